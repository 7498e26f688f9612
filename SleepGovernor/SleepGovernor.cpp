#include "SleepGovernor.h"

SleepGovernor* SleepGovernor::pManager = nullptr;

SleepGovernor::SleepGovernor()
    : QTimer(nullptr)
    , pCallback_(nullptr)
    , state(ssActive)
    , suspendTimeout_(0)
{
    setSingleShot(true);
    transitions.reserve(9);
    transitions.append(Transition(ssActive, ssSuspending, evPowerBtn));
    transitions.append(Transition(ssActive, ssSuspending, evSleepCoverPressed));
    transitions.append(Transition(ssActive, ssSuspending, evFifo));
    transitions.append(Transition(ssActive, ssSuspending, evTimeout));
    transitions.append(Transition(ssSuspending, ssActive, evPowerBtn));
    transitions.append(Transition(ssSuspending, ssActive, evSleepCoverReleased));
    transitions.append(Transition(ssSuspending, ssResuming, evResume));
    transitions.append(Transition(ssResuming, ssActive, evPowerBtn));
    transitions.append(Transition(ssResuming, ssActive, evSleepCoverReleased));
}

SleepGovernor::~SleepGovernor()
{
}

SleepGovernor* SleepGovernor::instanse()
{
    if (!pManager)
        pManager = new SleepGovernor();
    return pManager;
}

void SleepGovernor::cleanup()
{
    if (pManager) {
        delete pManager;
        pManager = nullptr;
    }
}

void SleepGovernor::event(Event e)
{
    for (const Transition& t : qAsConst(transitions)) {
        if (t.oldState == state && t.event == e) {
            state = t.newState;
            // The observer may post further events from inside the callback;
            // they run to completion here and this call then ends at once.
            if (pCallback_)
                pCallback_->onStateChanged(t);
            return;
        }
    }
}

void SleepGovernor::setSuspendTimeout(int ms)
{
    suspendTimeout_ = ms;
    // A negative interval (an overflowed minutes value) cannot run a timer;
    // treat it like 0 instead of warning on every restart.
    if (ms <= 0)
        stop();
    else
        start(ms);
}

void SleepGovernor::activity()
{
    if (suspendTimeout_ > 0 && state == ssActive)
        start(suspendTimeout_);
}

void SleepGovernor::setCallBack(SleepGovernorCallback* p)
{
    pCallback_ = p;
}

void SleepGovernor::timerEvent(QTimerEvent*)
{
    // QTimer::timerEvent is bypassed, so the single-shot stop happens here;
    // it comes first so an observer that restarts the timer keeps it running.
    stop();
    event(evTimeout);
}

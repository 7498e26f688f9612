#ifndef SLEEPGOVERNOR_H
#define SLEEPGOVERNOR_H

#include <QTimer>
#include <QVector>

#if defined(SLEEPGOVERNOR_LIBRARY)
#  define SLEEPGOVERNOR_EXPORT Q_DECL_EXPORT
#else
#  define SLEEPGOVERNOR_EXPORT Q_DECL_IMPORT
#endif

class SleepGovernorCallback;

// The device's sleep state machine and, at the same time, its inactivity
// timer. One instance, reached through instanse(); every call happens on the
// GUI thread.
class SLEEPGOVERNOR_EXPORT SleepGovernor : public QTimer
{
public:
    enum State {
        ssActive = 0,
        ssSuspending = 1,
        ssResuming = 2,
        ssLast = 3
    };

    enum Event {
        evPowerBtn = 0,
        evSleepCoverPressed = 1,
        evSleepCoverReleased = 2,
        evFifo = 3,
        evTimeout = 4,
        evResume = 5,
        evLast = 6
    };

    struct Transition {
        Transition() : oldState(ssActive), newState(ssActive), event(evResume) {}
        Transition(State o, State n, Event e) : oldState(o), newState(n), event(e) {}

        State oldState;
        State newState;
        Event event;
    };

    static SleepGovernor* instanse();
    static void cleanup();

    // Deliberately not QObject::event(): posting a sleep event is a plain call.
    void event(Event e);
    void setSuspendTimeout(int ms);
    int getSuspendTimeout() const { return suspendTimeout_; }
    void activity();
    void setCallBack(SleepGovernorCallback* p);

    static const char* get_state_name(State s)
    {
        static const char* const names[] = { "Active", "Suspending", "Resuming" };
        const int count = int(sizeof(names) / sizeof(names[0]));
        return (int(s) >= 0 && int(s) < count) ? names[s] : "";
    }

    static const char* get_event_name(Event e)
    {
        static const char* const names[] = {
            "PowerBtn", "SleepCoverPressed", "SleepCoverReleased",
            "Fifo", "TimerEvent", "Resume"
        };
        const int count = int(sizeof(names) / sizeof(names[0]));
        return (int(e) >= 0 && int(e) < count) ? names[e] : "";
    }

private:
    SleepGovernor();
    ~SleepGovernor() override;
    Q_DISABLE_COPY(SleepGovernor)

    void timerEvent(QTimerEvent* e) override;

    static SleepGovernor* pManager;
    SleepGovernorCallback* pCallback_;
    QVector<Transition> transitions;
    State state;
    int suspendTimeout_;
};

// The one observer of the state machine; told synchronously, after the state
// has changed, which table row fired.
class SleepGovernorCallback
{
public:
    virtual ~SleepGovernorCallback() {}
    virtual void onStateChanged(const SleepGovernor::Transition& t) = 0;
};

#endif // SLEEPGOVERNOR_H

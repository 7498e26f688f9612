#include "SuspendCallback.h"

SuspendCallback::SuspendCallback()
    : screenSaver(nullptr)
    , imageCounter(0)
    , frontLightWasOn(false)
    , coverClosed(false)
{
}

SuspendCallback::~SuspendCallback() {}
void SuspendCallback::onStateChanged(const SleepGovernor::Transition&) {}
void SuspendCallback::onFinished(int, QProcess::ExitStatus) {}
void SuspendCallback::onReadyReadStandardOutput() {}
void SuspendCallback::onReadyReadStandardError() {}

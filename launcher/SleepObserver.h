#ifndef SLEEPOBSERVER_H
#define SLEEPOBSERVER_H

// What the sleep sequence (SuspendCallback) tells the page beneath it: the
// device goes to sleep, once the sleep picture is on the screen and
// "suspend.sh" has started, and it has woken, once the screen is back. The
// list page hands both on to a running application that asked for them.
class SleepObserver
{
public:
    virtual ~SleepObserver() = default;
    virtual void onSuspend() = 0;
    virtual void onResume() = 0;
};

#endif // SLEEPOBSERVER_H

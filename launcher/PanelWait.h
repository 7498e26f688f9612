#ifndef PANELWAIT_H
#define PANELWAIT_H

// The screen first, then what follows it: the suspend script, a signal to
// the child, the end of the program. What the windows show is composed now,
// and on an e-ink panel its update is awaited, at most kBoundMs; an update
// still running then is logged and the caller goes on.
class PanelWait
{
public:
    static constexpr int kBoundMs = 3000;

    // Whether the time the panel took is logged, or only its running late.
    enum Report { TimeTaken, LateOnly };

    // `what` names the picture in the log line ("Sleep picture"). Returns
    // whether the panel finished in time.
    static bool show(const char* what, Report report = TimeTaken);
};

#endif // PANELWAIT_H

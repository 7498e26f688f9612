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

    // `what` names the picture in the log line ("Sleep picture"); the line
    // says how long the panel took. Returns whether it finished in time.
    static bool show(const char* what);
};

#endif // PANELWAIT_H

#ifndef EINK_VIRTUALCONSOLE_H
#define EINK_VIRTUALCONSOLE_H

#include <QString>

// The kernel's virtual console under the framebuffer. While the platform
// draws, the console must not: its framebuffer console would blink its
// cursor over the page and put its text screen back after a wake, and
// keys would be typed into it. So it is switched to graphics mode with its
// keyboard off and its cursor hidden, as Qt's own framebuffer platform
// does, and put back as it was when this object goes and when a signal
// ends the program (one the program does not handle itself: those end in
// an orderly exit that destroys this object). A console that cannot be
// opened, or is none, gets one log line and is left alone.
class VirtualConsole
{
public:
    // device: the console; empty for the first of /dev/tty0, /dev/tty and
    // /dev/console below prefix that can be opened.
    VirtualConsole(const QString& device, const QString& prefix);
    ~VirtualConsole();

    bool isSwitched() const { return fd_ >= 0; }

private:
    Q_DISABLE_COPY(VirtualConsole)

    static int openConsole(const QString& device, const QString& prefix, QString* tried);
    void switchToGraphics();
    void catchEndingSignals();
    void releaseEndingSignals();

    int fd_ = -1;
};

#endif // EINK_VIRTUALCONSOLE_H

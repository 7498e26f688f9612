#ifndef PIPETHREAD_H
#define PIPETHREAD_H

#include <QByteArray>
#include <QSemaphore>
#include <QString>
#include <QThread>

class PathChangeWatch;

// Reads one-line commands from the named pipe in $NORTHQUILL_FIFO on a thread
// of its own and hands each to the GUI thread as a queued signal.
//
// Protocol: a writer opens the pipe, writes one command and a line feed, and
// closes it; only the first line of each opening counts. The reader never
// blocks without also watching an internal wake-up, so stop() ends it at once
// in every state (waiting for a writer, in the middle of a line, or after it
// has left its loop). The thread starts once the owner's thread has run its
// event loop past the first paint (AfterFirstFrame), and commands are taken
// only from then on: the owner connects the signals after constructing this
// object, and a command read before that would be lost.
class PipeThread : public QThread
{
    Q_OBJECT
public:
    enum Command {
        NoCommand,
        Quit,
        Exit,
        Suspend,
        DisableFullUpdate,
        FrontLightDlg,
        FrontLightToggle,
        FrontLightPlus,
        FrontLightMinus,
        TurnControlOff,
        TurnControlOn,
        TurnNotifyOn
    };

    // Every command is a few bytes; a longer first line is cut here and the
    // rest of that opening is thrown away unread.
    static const int MaxLineBytes = 4096;

    explicit PipeThread(QObject* parent = nullptr);
    ~PipeThread() override;

    // Wakes the reader and joins it; returns within a bounded time in every
    // state of the reader. Safe to call more than once.
    void stop();

    // The pure parts of the reader, usable on their own (tests, fuzzing).
    // Decodes the first line of what one writer sent: the default text codec,
    // without its line feed or carriage return and line feed.
    static QString firstLine(const QByteArray& bytes);
    static Command commandFor(const QString& line);
    // Whether the reader waits for the next command after this one.
    static bool continuesAfter(Command command);
    // Reads from fd (non-blocking) until a line feed, end of file or
    // MaxLineBytes bytes, whichever comes first; returns the bytes read, at
    // most up to and including the line feed. Returns early with *stopped set
    // when wakeFd becomes readable or the calling thread is asked to stop.
    static QByteArray readFirstLine(int fd, int wakeFd, bool* stopped);

signals:
    void sigExit();
    void sigSuspend();
    void sigFrontLightDlg();
    void sigFrontLightToggle();
    void sigFrontLightPlus();
    void sigFrontLightMinus();
    void sigTurnControlOff();
    void sigTurnControlOn();
    void sigTurnNotifyOn();

protected:
    void run() override;

private:
    bool waitForEventLoop();
    void readCommands(const QByteArray& path);
    int openWhenThere(const QByteArray& path, PathChangeWatch& watch, bool* failing);
    static int followPath(int fd, const QByteArray& path);
    static int reopenEmpty(int fd, const QByteArray& path, bool* failing);
    void dispatch(Command command);

    QSemaphore eventLoopRunning_;
    int wakeFd_;
    bool stopRequested_ = false;
};

#endif // PIPETHREAD_H

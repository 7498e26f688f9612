#ifndef PIPETHREAD_H
#define PIPETHREAD_H

#include <QThread>

// Reads one-line commands from the named pipe in $NORTHQUILL_FIFO on a thread
// of its own and hands each to the GUI thread as a queued signal.
class PipeThread : public QThread
{
    Q_OBJECT
public:
    explicit PipeThread(QObject* parent = nullptr);
    ~PipeThread() override;

    // Wakes a reader that waits on the pipe with "quit" and joins it; returns
    // within a bounded time in every state of the reader.
    void stop();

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
};

#endif // PIPETHREAD_H

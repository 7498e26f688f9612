#ifndef WIDGET_H
#define WIDGET_H

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "ChildProcess.h"
#include "PipeThread.h"
#include "ui_Widget.h"

class QKeyEvent;

// The launcher's main window: one button per application of
// "applications.ini", Settings and Exit; it runs the one child application.
class Widget : public QWidget
{
    Q_OBJECT
public:
    explicit Widget(QWidget* parent = nullptr);
    ~Widget() override;

    void execute(const QString& name);

public slots:
    void frontLightPlus();
    void frontLightMinus();
    void frontLightToggle();
    void controlOff();
    void controlOn();
    void notifyOn();
    void onSuspend();
    void onResume();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private slots:
    void button();
    void execute();
    void onSuspendRequest();
    void onFrontLightDlg();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void onReadyReadStandardError();
    void onReadyReadStandardOutput();
    void on_btnSettings_clicked();

private:
    void loadApplications();
    void endApplication();
    // The window server's screen: its owner follows the child.
    void watchScreen();
    void childStarted();
    void childEnded();

    Ui_Launcher ui;
    ChildProcess process;
    QString command;
    QTimer execTimer;
    QMap<QString, QString> appMap;
    PipeThread pipeThread;
    bool notifyChild;
    // The close key whose press this window saw; a release whose press went
    // to a dialog (Escape closes a dialog on the press) must not close it.
    int closeKeyPressed = 0;
};

extern Widget* pMainWnd;

#endif // WIDGET_H

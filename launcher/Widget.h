#ifndef WIDGET_H
#define WIDGET_H

#include <QMap>
#include <QProcess>
#include <QString>
#include <QWidget>

#include "ApplicationRunner.h"
#include "PipeThread.h"
#include "SleepObserver.h"
#include "ui_Widget.h"

class QKeyEvent;

// The launcher's main window: one button per application of
// "applications.ini", Settings and Exit. It shows the list page and asks the
// ApplicationRunner for a start; the child's life, its output, its signals
// and its requests ("n+", "c-", "c+") are the runner's, and the slots of
// those names here forward to it. The command pipe's table is
// connectCommands().
class Widget : public QWidget, public SleepObserver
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
    void onSuspend() override;
    void onResume() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private slots:
    void button();
    // Forward to the runner, which starts the child and sees it end.
    void execute();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void onSuspendRequest();
    void onFrontLightDlg();
    void on_btnSettings_clicked();
    void showList();

private:
    void loadApplications();
    void connectCommands();
    void watchPointer();

    Ui_Launcher ui;
    QMap<QString, QString> appMap;
    ApplicationRunner runner;
    PipeThread pipeThread;
    // The close key whose press this window saw; a release whose press went
    // to a dialog (Escape closes a dialog on the press) must not close it.
    int closeKeyPressed = 0;
};

extern Widget* pMainWnd;

#endif // WIDGET_H

#include <QBrush>
#include <QtGlobal>

#include <limits>
#include <signal.h>

#include "Application.h"
#include "Config.h"
#include "KeyDeviceManager.h"
#include "Log.h"
#include "MyKeyboardFilter.h"
#include "PanelWait.h"
#include "ProjectLogHandler.h"
#include "SleepGovernor.h"
#include "Subreaper.h"
#include "SuspendCallback.h"
#include "TerminationSignals.h"
#include "Widget.h"
#include "WindowServer.h"

int main(int argc, char** argv)
{
    // A log on a pipe or FIFO whose reader has gone must not end the
    // launcher: the write fails and the line is dropped. Children get the
    // default back (ChildProcess).
    ::signal(SIGPIPE, SIG_IGN);
    // A service manager may stop the launcher while it is still starting.
    TerminationSignals::catchSignals();
    ProjectLogHandler::install();
    // Read by the application object as it is made: Qt's keyboard plugin
    // gets the keyboards the window server leaves out.
    if (qEnvironmentVariableIsSet("QT_QPA_GENERIC_PLUGINS"))
        qputenv("QT_QPA_GENERIC_PLUGINS", KeyDeviceManager::withKeyboardsLeftOut(qgetenv("QT_QPA_GENERIC_PLUGINS")));

    Application app("launcher", argc, argv);
    // Before the first child: what children leave behind comes to the
    // launcher, and goes when the launcher goes.
    Subreaper subreaper;
    // A service manager, init's shutdown or a terminal ends the launcher the
    // way "exit" does: the window closes, and what follows the event loop
    // stores the settings, hands on the light and ends the application.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, [](int sig) {
        g_pLog->write(2, Log::Info, "Received %s, exiting", TerminationSignals::name(sig));
        if (pMainWnd)
            pMainWnd->close();
    });
    // Every blink of a text cursor is an update of the e-ink panel, twice a
    // second for as long as a field has the focus: the cursor stays on.
    QApplication::setCursorFlashTime(0);
    SuspendCallback handler;
    SleepGovernor::instanse()->setCallBack(&handler);

    g_pLog->setLevel(g_pConfig->readInt("log_level", 0));
    const int sleepMinutes = g_pConfig->readInt("sleep_timeout", 10);
    // A stored value that is negative, or so large that the milliseconds
    // would overflow an int, is clamped to 0 (never) .. INT_MAX / 60000
    // minutes; the log line still shows the value as stored.
    const int safeMinutes = qBound(0, sleepMinutes, std::numeric_limits<int>::max() / 60000);
    SleepGovernor* governor = SleepGovernor::instanse();
    governor->setSuspendTimeout(safeMinutes * 60000);
    g_pLog->write(1, Log::Info, "Sleep timeout: %d", sleepMinutes);
    // Read back from the state machine: a reader that sleeps too early or
    // never shows here what its timer really got (the tests read it too).
    g_pLog->write(2, Log::Info, "Inactivity timer: %d ms, %s", governor->interval(),
                  governor->isActive() ? "running" : "stopped");

    // Handed to the window server for the whole run, never freed; held here
    // as well, so that it stays reachable to the very end of the process
    // instead of showing as lost once the server has gone.
    static MyKeyboardFilter* const keyFilter = new MyKeyboardFilter;
    WindowServer::addKeyboardFilter(keyFilter);
    WindowServer::setBackground(QBrush(Qt::white, Qt::SolidPattern));

    pMainWnd = new Widget();
    // The sleep sequence tells the page of each sleep and wake-up.
    handler.setObserver(pMainWnd);
    const int exitCode = app.exec();
    // The last picture the user sees stays on the panel: it is whole.
    PanelWait::show("Last picture");

    // The window stops the pipe reader and stores the light before the state
    // machine goes, and the state machine goes before the handler it calls.
    delete pMainWnd;
    pMainWnd = nullptr;
    handler.setObserver(nullptr);
    SleepGovernor::cleanup();
    return exitCode;
}

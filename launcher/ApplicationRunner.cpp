#include "ApplicationRunner.h"

#include <QFile>
#include <QStringList>

#include <signal.h>
#include <sys/types.h>

#include "BuildSettings.h"
#include "Config.h"
#include "DisplayWarden.h"
#include "Log.h"
#include "PanelWait.h"
#include "Platform.h"
#include "WindowServer.h"

namespace {

const int kStartWaitMs = 30000;

// The window server's socket in $XDG_RUNTIME_DIR, by this setting.
const char* const kSocketKey = "wayland_socket";
const char* const kSocketDefault = "wayland-launcher";

} // namespace

ApplicationRunner::ApplicationRunner(QObject* parent)
    : QObject(parent)
{
    execTimer.setInterval(0);
    execTimer.setSingleShot(true);
    connect(&execTimer, &QTimer::timeout, this, QOverload<>::of(&ApplicationRunner::execute));
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ApplicationRunner::finished);
    process.logOutput(this);
    connect(&clients, &ClientDisplay::clientShown, this, &ApplicationRunner::composeClient);
    connect(&clients, &ClientDisplay::clientsGone, this, &ApplicationRunner::clientsGone);
}

ApplicationRunner::~ApplicationRunner()
{
    // The end of a child still running must not reach the slots of an
    // object that is already half destroyed.
    disconnect(&process, nullptr, this, nullptr);
    endApplication();
}

void ApplicationRunner::endApplication()
{
    if (process.state() == QProcess::NotRunning && !process.groupAlive())
        return;
    // SIGTERM gives the application (a reader storing its position) the
    // grace to end by itself; what is left of its group then gets SIGKILL.
    const bool wasRunning = process.state() != QProcess::NotRunning;
    process.endGroup(kChildGraceMs);
    if (wasRunning && process.state() == QProcess::NotRunning)
        process.logExit();
}

void ApplicationRunner::execute(const QString& command)
{
    this->command = command;
    execTimer.start();
}

void ApplicationRunner::execute()
{
    g_pLog->write(2, Log::Info, "Executing: %s", QFile::encodeName(command).constData());

    QStringList arguments = QProcess::splitCommand(command);
    // An empty program makes the start fail, which brings the list back.
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    startClientServer();
    process.setProcessEnvironment(clients.clientEnvironment(childEnvironment()));
    // The blank page is on the screen before the child can draw, and from
    // its first moment nothing of the launcher's is composed over it.
    PanelWait::show("Blank page", PanelWait::LateOnly);
    giveScreen();
    process.start(program, arguments, QIODevice::ReadWrite);
    notifyChild = false;
    const bool running = process.waitForStarted(kStartWaitMs);
    command.clear();
    if (running) {
        emit started();
        return;
    }
    emit ended();
    takeScreenBack();
}

void ApplicationRunner::finished(int /*exitCode*/, QProcess::ExitStatus /*exitStatus*/)
{
    process.logExit();
    // What it left behind would go on drawing on the screen and reading the
    // input devices the launcher now takes back, and keep the device busy.
    process.endRemains(kChildGraceMs);
    // The child may have turned the screen; the configured orientation wins.
    Platform::get()->setOrientation(g_pConfig->readInt("orientation", 0));
    // "dfu" was the child's request; it ends with the child.
    DisplayWarden::instanse()->setAllowFullUpdate(true);
    clients.hideClients();
    // The list page first: a see-through dialog still open shows it beneath
    // itself once the screen is back.
    emit ended();
    takeScreenBack();
}

// Started with the first application, not with the launcher: a launcher
// that never starts one pays nothing for it.
void ApplicationRunner::startClientServer()
{
    clients.start(g_pConfig->readQString(kSocketKey, kSocketDefault));
}

// The child's first full-screen picture: from now on the launcher composes
// it, and the blank page, the screen given away and the child reading its
// own devices are over.
void ApplicationRunner::composeClient()
{
    if (process.state() != QProcess::Running || clients.clientsShown())
        return;
    takeScreenBack();
    clients.showClients();
}

// The child closed its windows but runs on: the blank page until it ends.
void ApplicationRunner::clientsGone()
{
    clients.hideClients();
}

QProcessEnvironment ApplicationRunner::childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the launcher's own input (its devices are read by the window
    // server, and the touch screen by the plugins named); a child reads the
    // devices itself.
    for (const char* name : { "QT_QPA_GENERIC_PLUGINS", "QT_QPA_FB_DISABLE_INPUT",
                              "QT_QPA_EGLFS_DISABLE_INPUT" })
        env.remove(QString::fromLatin1(name));
    return ChildProcess::readerEnvironment(env);
}

// The screen follows the child: its own from its start to its end.
void ApplicationRunner::giveScreen()
{
    if (WindowServer* server = WindowServer::instance())
        server->giveScreenAway();
}

void ApplicationRunner::takeScreenBack()
{
    WindowServer* server = WindowServer::instance();
    if (!server)
        return;
    // "c-" was the child's request; it ends with the child.
    server->openMouse();
    if (!server->isKeyboardOpen())
        server->openKeyboard();
    server->takeScreenBack();
}

void ApplicationRunner::signalChild(int sig)
{
    const qint64 pid = process.processId();
    // A pid of 0 or below would address a whole process group.
    if (process.state() == QProcess::Running && notifyChild && pid > 0)
        ::kill(pid_t(pid), sig);
}

void ApplicationRunner::onSuspend()
{
    signalChild(SIGUSR1);
}

void ApplicationRunner::onResume()
{
    signalChild(SIGUSR2);
}

void ApplicationRunner::notifyOn()
{
    notifyChild = true;
}

void ApplicationRunner::controlOff()
{
    WindowServer* server = WindowServer::instance();
    // "c-" is the running child's request and ends with it; one that comes
    // when no child owns the screen or is composed (the child has ended
    // already) would leave the power keys dead.
    if (!server || !(server->screenGivenAway() || clients.clientsShown()))
        return;
    server->closeMouse();
    server->closeKeyboard();
}

void ApplicationRunner::controlOn()
{
    if (WindowServer* server = WindowServer::instance()) {
        server->openMouse();
        server->openKeyboard();
    }
}

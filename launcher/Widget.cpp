#include "Widget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStringList>

#include <signal.h>
#include <sys/types.h>

#include "ActivationKeys.h"
#include "ApplicationList.h"
#include "BuildSettings.h"
#include "Config.h"
#include "FrontLight.h"
#include "FrontlightDlg.h"
#include "Log.h"
#include "PanelWait.h"
#include "Platform.h"
#include "SettingsDialog.h"
#include "SleepGovernor.h"
#include "WindowServer.h"

Widget* pMainWnd = nullptr;

namespace {

const int kListPage = 0;
const int kBlankPage = 1;
const int kStartWaitMs = 30000;

void logChildOutput(QByteArray bytes)
{
    bytes.replace('\n', ' ');
    // The child's bytes are an argument, never the format.
    g_pLog->write(2, Log::Info, "process >> %s", bytes.constData());
}

void signalChild(const QProcess& process, bool notifyChild, int sig)
{
    const qint64 pid = process.processId();
    // A pid of 0 or below would address a whole process group.
    if (process.state() == QProcess::Running && notifyChild && pid > 0)
        ::kill(pid_t(pid), sig);
}

} // namespace

Widget::Widget(QWidget* parent)
    : QWidget(parent)
    , notifyChild(false)
{
    // Every widget created from here on inherits the larger font.
    QFont f = font();
    f.setPointSize(14);
    setFont(f);

    ui.setupUi(this);

    execTimer.setInterval(0);
    execTimer.setSingleShot(true);

    // The form's style sheet stops Qt from passing the window's font on to
    // its widgets (a widget under a style sheet takes the application font),
    // so give every widget of the page the window's font itself; the list
    // buttons get it as they are made.
    const QList<QWidget*> children = findChildren<QWidget*>();
    for (QWidget* child : children)
        child->setFont(font());
    loadApplications();

    connect(&execTimer, &QTimer::timeout, this, QOverload<>::of(&Widget::execute));
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &Widget::finished);
    connect(&process, &QProcess::readyReadStandardError, this, &Widget::onReadyReadStandardError);
    connect(&process, &QProcess::readyReadStandardOutput, this, &Widget::onReadyReadStandardOutput);

    // X servers without a window manager ignore the full-screen state; the
    // screen's geometry makes the window cover it there too.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    showFullScreen();

    connect(&pipeThread, &PipeThread::sigExit, this, &Widget::close);
    connect(&pipeThread, &PipeThread::sigSuspend, this, &Widget::onSuspendRequest);
    connect(&pipeThread, &PipeThread::sigFrontLightDlg, this, &Widget::onFrontLightDlg);
    connect(&pipeThread, &PipeThread::sigFrontLightToggle, this, &Widget::frontLightToggle);
    connect(&pipeThread, &PipeThread::sigFrontLightPlus, this, &Widget::frontLightPlus);
    connect(&pipeThread, &PipeThread::sigFrontLightMinus, this, &Widget::frontLightMinus);
    connect(&pipeThread, &PipeThread::sigTurnControlOff, this, &Widget::controlOff);
    connect(&pipeThread, &PipeThread::sigTurnControlOn, this, &Widget::controlOn);
    connect(&pipeThread, &PipeThread::sigTurnNotifyOn, this, &Widget::notifyOn);
    watchScreen();

    front_light_startup();
    Platform::get()->setOrientation(g_pConfig->readInt("orientation", 0));

    const QString autorun = g_pConfig->readQString("autorun", "Off");
    if (autorun != QLatin1String("Off"))
        execute(autorun);
}

Widget::~Widget()
{
    pipeThread.stop();
    front_light_cleanup();
    // The end of a child still running must not reach the slots of a window
    // that is already half destroyed.
    disconnect(&process, nullptr, this, nullptr);
    endApplication();
}

void Widget::endApplication()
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

void Widget::watchScreen()
{
    WindowServer* server = WindowServer::instance();
    if (!server)
        return;
    // Taps and touches are activity too, also those meant for a child.
    connect(server, &WindowServer::pointerActivity, this, [] { SleepGovernor::instanse()->activity(); });
}

void Widget::childStarted()
{
    if (WindowServer* server = WindowServer::instance())
        server->giveScreenToChild();
}

void Widget::childEnded()
{
    if (WindowServer* server = WindowServer::instance())
        server->takeScreenBack();
}

bool Widget::eventFilter(QObject* watched, QEvent* event)
{
    // Up and Down walk the buttons, as a reader's keys have no Tab.
    if (event->type() == QEvent::KeyPress) {
        if (ActivationKeys::activate(watched, static_cast<QKeyEvent*>(event)))
            return true;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            focusNextPrevChild(key == Qt::Key_Down);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Widget::loadApplications()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString path = appDir + QDir::separator() + QStringLiteral("applications.ini");
    const QVector<ApplicationList::Entry> entries = ApplicationList::load(path, appDir);

    QPushButton* first = nullptr;
    QPushButton* last = nullptr;
    for (const ApplicationList::Entry& entry : entries) {
        // Made outside any window and given its font there, then added to
        // the list: styled once, when it joins the window. A button made in
        // the list is styled as it is made and again by its font change.
        QPushButton* btn = new QPushButton(entry.name);
        btn->setFont(font());
        if (!first)
            first = btn;
        last = btn;
        // A later line with the same name wins; each line keeps its button.
        appMap.insert(entry.name, entry.command);
        ui.verticalLayout_3->addWidget(btn);
        connect(btn, &QPushButton::clicked, this, &Widget::button);
        btn->installEventFilter(this);
        g_pLog->write(2, Log::Info, "Added: %s -> %s", entry.name.toUtf8().constData(),
                      QFile::encodeName(entry.command).constData());
    }

    ui.btnSettings->installEventFilter(this);
    ui.btnExit->installEventFilter(this);
    if (first) {
        setTabOrder(last, ui.btnSettings);
        setTabOrder(ui.btnSettings, ui.btnExit);
        first->setFocus();
    }

    // Keeps the buttons packed at the top of the list.
    ui.verticalLayout_3->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

static bool isCloseKey(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Home || key == Qt::Key_Back;
}

void Widget::keyPressEvent(QKeyEvent* e)
{
    if (!e->isAutoRepeat())
        closeKeyPressed = isCloseKey(e->key()) ? e->key() : 0;
    QWidget::keyPressEvent(e);
}

void Widget::keyReleaseEvent(QKeyEvent* e)
{
    if (e->isAutoRepeat())
        return;
    // Each press counts for its own release only: a release whose press went
    // elsewhere must not find an old press still remembered.
    const bool pressedHere = isCloseKey(e->key()) && e->key() == closeKeyPressed;
    closeKeyPressed = 0;
    if (pressedHere)
        close();
}

void Widget::changeEvent(QEvent* e)
{
    // Keys pressed while another window (a dialog) is active are that
    // window's; a press seen before it took over is forgotten.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow())
        closeKeyPressed = 0;
    QWidget::changeEvent(e);
}

void Widget::execute(const QString& name)
{
    const auto it = appMap.constFind(name);
    if (it == appMap.constEnd())
        return;
    // A later request before the timer fires replaces this one.
    command = it.value();
    execTimer.start();
    ui.stackedWidget->setCurrentIndex(kBlankPage);
}

void Widget::execute()
{
    g_pLog->write(2, Log::Info, "Executing: %s", QFile::encodeName(command).constData());

    QStringList arguments = QProcess::splitCommand(command);
    // An empty program makes the start fail, which brings the list back.
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    process.setProcessEnvironment(WindowServer::childEnvironment());
    // The blank page is on the screen before the child can draw, and from
    // its first moment nothing of the launcher's is composed over it.
    PanelWait::show("Blank page");
    childStarted();
    process.start(program, arguments, QIODevice::ReadWrite);
    notifyChild = false;
    if (!process.waitForStarted(kStartWaitMs)) {
        childEnded();
        ui.stackedWidget->setCurrentIndex(kListPage);
    }
    command.clear();
}

void Widget::button()
{
    if (process.state() != QProcess::NotRunning)
        return;
    QPushButton* btn = qobject_cast<QPushButton*>(sender());
    if (!btn)
        return;
    execute(btn->text());
}

void Widget::finished(int /*exitCode*/, QProcess::ExitStatus /*exitStatus*/)
{
    process.logExit();
    // What it left behind would go on drawing on the screen and reading the
    // input devices the launcher now takes back, and keep the device busy.
    process.endRemains(kChildGraceMs);
    // The child may have turned the screen; the configured orientation wins.
    Platform::get()->setOrientation(g_pConfig->readInt("orientation", 0));
    // The list first: a see-through dialog still open shows it, once the
    // screen is back, beneath itself.
    ui.stackedWidget->setCurrentIndex(kListPage);
    childEnded();
}

void Widget::onReadyReadStandardError()
{
    logChildOutput(process.readAllStandardError());
}

void Widget::onReadyReadStandardOutput()
{
    logChildOutput(process.readAllStandardOutput());
}

void Widget::onSuspend()
{
    signalChild(process, notifyChild, SIGUSR1);
}

void Widget::onResume()
{
    signalChild(process, notifyChild, SIGUSR2);
}

void Widget::notifyOn()
{
    notifyChild = true;
}

void Widget::controlOff()
{
    WindowServer* server = WindowServer::instance();
    // "c-" is the running child's request and ends with it; one that comes
    // when no child owns the screen (the child has ended already) would
    // leave the power keys dead.
    if (!server || !server->childOwnsScreen())
        return;
    server->closeMouse();
    server->closeKeyboard();
}

void Widget::controlOn()
{
    WindowServer* server = WindowServer::instance();
    if (server) {
        server->openMouse();
        server->openKeyboard();
    }
    update();
}

void Widget::frontLightToggle()
{
    front_light_set_on(!front_light_is_on());
}

void Widget::frontLightPlus()
{
    front_light_set_level(front_light_get_level() + 1);
}

void Widget::frontLightMinus()
{
    front_light_set_level(front_light_get_level() - 1);
}

void Widget::onSuspendRequest()
{
    SleepGovernor::instanse()->event(SleepGovernor::evFifo);
}

void Widget::onFrontLightDlg()
{
    // Each "fld" would stack one more modal dialog on the last: one is enough.
    if (findChild<FrontlightDlg*>()) {
        g_pLog->write(2, Log::Info, "Front light dialog already open");
        return;
    }
    FrontlightDlg dlg(this);
    dlg.exec();
}

void Widget::on_btnSettings_clicked()
{
    SettingsDialog dlg(this, appMap);
    dlg.exec(true);
}

#include "Widget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpacerItem>

#include "ApplicationList.h"
#include "Config.h"
#include "FrontLight.h"
#include "FrontlightDlg.h"
#include "Log.h"
#include "LogBatch.h"
#include "PageButton.h"
#include "Platform.h"
#include "SettingsDialog.h"
#include "SleepGovernor.h"
#include "WindowServer.h"

Widget* pMainWnd = nullptr;

namespace {

const int kListPage = 0;
const int kBlankPage = 1;

} // namespace

// Built in the order the start-up needs: the page with its fonts and the
// list of applications, then shown; then the command pipe's table, before
// the event loop can hand on a command; the light and the orientation
// restored before an application started by "autorun" may change them.
Widget::Widget(QWidget* parent)
    : QWidget(parent)
{
    // Every widget created from here on inherits the larger font.
    QFont f = font();
    f.setPointSize(14);
    setFont(f);

    ui.setupUi(this);

    // The form's style sheet stops Qt from passing the window's font on to
    // its widgets (a widget under a style sheet takes the application font),
    // so give every widget of the page the window's font itself; the list
    // buttons get it as they are made.
    const QList<QWidget*> children = findChildren<QWidget*>();
    for (QWidget* child : children)
        child->setFont(font());
    loadApplications();
    connect(&runner, &ApplicationRunner::ended, this, &Widget::showList);

    // Where the platform ignores the full-screen state (an X server without
    // a window manager) the window server gives the window the screen's
    // geometry as it shows.
    showFullScreen();

    connectCommands();
    watchPointer();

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
    // The runner, destroyed after this, ends a child still running.
}

// The command pipe: one command, one slot.
void Widget::connectCommands()
{
    connect(&pipeThread, &PipeThread::sigExit, this, &Widget::close);                           // "exit"
    connect(&pipeThread, &PipeThread::sigSuspend, this, &Widget::onSuspendRequest);             // "suspend"
    connect(&pipeThread, &PipeThread::sigFrontLightDlg, this, &Widget::onFrontLightDlg);        // "fld"
    connect(&pipeThread, &PipeThread::sigFrontLightToggle, this, &Widget::frontLightToggle);    // "flt"
    connect(&pipeThread, &PipeThread::sigFrontLightPlus, this, &Widget::frontLightPlus);        // "fl+"
    connect(&pipeThread, &PipeThread::sigFrontLightMinus, this, &Widget::frontLightMinus);      // "fl-"
    connect(&pipeThread, &PipeThread::sigTurnControlOff, this, &Widget::controlOff);            // "c-"
    connect(&pipeThread, &PipeThread::sigTurnControlOn, this, &Widget::controlOn);              // "c+"
    connect(&pipeThread, &PipeThread::sigTurnNotifyOn, this, &Widget::notifyOn);                // "n+"
}

void Widget::watchPointer()
{
    WindowServer* server = WindowServer::instance();
    if (!server)
        return;
    // Taps and touches are activity too, also those meant for a child.
    connect(server, &WindowServer::pointerActivity, this, [] { SleepGovernor::instanse()->activity(); });
}

void Widget::loadApplications()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString path = appDir + QDir::separator() + QStringLiteral("applications.ini");
    const QVector<ApplicationList::Entry> entries = ApplicationList::load(path, appDir);

    PageButton* first = nullptr;
    PageButton* last = nullptr;
    // A line for each application, written together.
    const LogBatch addedLines(g_pLog);
    for (const ApplicationList::Entry& entry : entries) {
        // Made outside any window and given its font there, then added to
        // the list: styled once, when it joins the window. A button made in
        // the list is styled as it is made and again by its font change.
        auto* btn = new PageButton(entry.name);
        btn->setFont(font());
        if (!first)
            first = btn;
        last = btn;
        // A later line with the same name wins; each line keeps its button.
        appMap.insert(entry.name, entry.command);
        ui.verticalLayout_3->addWidget(btn);
        connect(btn, &QPushButton::clicked, this, &Widget::button);
        g_pLog->write(2, Log::Info, "Added: %s -> %s", entry.name.toUtf8().constData(),
                      QFile::encodeName(entry.command).constData());
    }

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
    runner.execute(it.value());
    ui.stackedWidget->setCurrentIndex(kBlankPage);
}

void Widget::execute()
{
    runner.execute();
}

void Widget::button()
{
    if (runner.isBusy())
        return;
    QPushButton* btn = qobject_cast<QPushButton*>(sender());
    if (!btn)
        return;
    execute(btn->text());
}

void Widget::finished(int exitCode, QProcess::ExitStatus exitStatus)
{
    runner.finished(exitCode, exitStatus);
}

// The child has ended or could not start.
void Widget::showList()
{
    ui.stackedWidget->setCurrentIndex(kListPage);
}

void Widget::onSuspend()
{
    runner.onSuspend();
}

void Widget::onResume()
{
    runner.onResume();
}

void Widget::notifyOn()
{
    runner.notifyOn();
}

void Widget::controlOff()
{
    runner.controlOff();
}

void Widget::controlOn()
{
    runner.controlOn();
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

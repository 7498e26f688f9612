#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "FrontLight.h"
#include "FrontlightDlg.h"
#include "LauncherTestMain.h"
#include "Platform.h"
#include "SleepGovernor.h"
#include "WidgetTestSupport.h"
#include "WindowServer.h"

using namespace WidgetTest;

namespace {
class RecordingObserver : public SleepGovernorCallback
{
public:
    void onStateChanged(const SleepGovernor::Transition& t) override { events.append(int(t.event)); }
    QList<int> events;
};
} // namespace

// The launcher window: its list of applications, keys, start-up and the
// slots the command pipe reaches.
class tst_Widget : public QObject
{
    Q_OBJECT
public:
    explicit tst_Widget(const SimulatedDevice& device) : device_(device) {}

private slots:
    void init();
    void cleanup();
    void listFromFile();
    void emptyList();
    void buttonsUseTheLargeFont();
    void duplicateNamesStartTheLaterCommand();
    void closeKeys_data();
    void closeKeys();
    void exitButtonCloses();
    void activationKeysStartTheFocusedApplication_data();
    void activationKeysStartTheFocusedApplication();
    void upAndDownWalkTheButtons();
    void autorun_data();
    void autorun();
    void startupAndShutdown();
    void pipeSlots();
    void frontLightDialogOpensOnce();

private:
    QStringList messagesSince(int before) const { return device_.logMessages().mid(before); }

    const SimulatedDevice& device_;
};

void tst_Widget::init()
{
    removeApplications();
    device_.setRotation(0);
}

void tst_Widget::cleanup()
{
    removeApplications();
    SleepGovernor::cleanup();
    // A window deleted while its child still ran leaves the screen given
    // away (at exit that does not matter); the next test starts afresh.
    if (WindowServer* server = WindowServer::instance())
        server->takeScreenBack();
}

void tst_Widget::listFromFile()
{
    writeApplications("B=/x/b\n"
                      "  A  =  rel arg  \n"
                      "[Section]\n"
                      "A=/x/a2\n"
                      "#c=/x/c\n"
                      "Empty=\n");
    const int before = device_.logMessages().size();
    auto w = makeWidget(device_);

    QCOMPARE(buttonTexts(*w), (QStringList { "B", "A", "A", "#c", "Empty" }));
    QStringList added;
    for (const QString& m : messagesSince(before))
        if (m.startsWith("Added: "))
            added << m;
    QCOMPARE(added, (QStringList { "Added: B -> /x/b",
                                   "Added: A -> " + appDir() + "/rel arg",
                                   "Added: A -> /x/a2",
                                   "Added: #c -> /x/c",
                                   "Added: Empty -> " + appDir() + "/" }));

    // Focus on the first application; Tab walks the list in file order,
    // then Settings, then Exit.
    const QVector<QPushButton*> buttons = appButtons(*w);
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTRY_COMPARE(QApplication::focusWidget(), buttons.first());
    QStringList chain;
    QWidget* current = buttons.first();
    for (int i = 0; i < buttons.size() + 2; ++i) {
        chain << current->objectName() + ":" + qobject_cast<QPushButton*>(current)->text();
        QTest::keyClick(current, Qt::Key_Tab);
        current = QApplication::focusWidget();
        QVERIFY(current);
    }
    QCOMPARE(chain, (QStringList { ":B", ":A", ":A", ":#c", ":Empty", "btnSettings:Settings", "btnExit:Exit" }));
}

void tst_Widget::emptyList()
{
    const int before = device_.logMessages().size();
    auto w = makeWidget(device_);
    QVERIFY(appButtons(*w).isEmpty());
    QVERIFY(w->findChild<QPushButton*>("btnSettings"));
    QVERIFY(w->findChild<QPushButton*>("btnExit"));
    for (const QString& m : messagesSince(before))
        QVERIFY2(!m.startsWith("Added: "), qPrintable(m));
    QCOMPARE(page(*w), 0);
}

// A reader is held at arm's length: every button of the page is 14 pt.
void tst_Widget::buttonsUseTheLargeFont()
{
    writeApplications("A=/bin/true\nB=/bin/true\n");
    auto w = makeWidget(device_);
    const QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 4);
    for (QPushButton* b : buttons) {
        b->ensurePolished();
        QCOMPARE(QFontInfo(b->font()).pointSize(), 14);
    }
}

void tst_Widget::duplicateNamesStartTheLaterCommand()
{
    writeApplications("A=/nonexistent/one\nA=/nonexistent/two\n");
    auto w = makeWidget(device_);
    const QVector<QPushButton*> buttons = appButtons(*w);
    QCOMPARE(buttons.size(), 2);
    const int before = device_.logMessages().size();
    buttons.first()->click();
    QCOMPARE(page(*w), 1);
    QTRY_COMPARE(page(*w), 0);
    QVERIFY(messagesSince(before).contains("Executing: /nonexistent/two"));
    QVERIFY(!messagesSince(before).contains("Executing: /nonexistent/one"));
}

void tst_Widget::closeKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("closes");
    QTest::newRow("escape clicked") << int(Qt::Key_Escape) << "click" << true;
    QTest::newRow("home clicked") << int(Qt::Key_Home) << "click" << true;
    QTest::newRow("back clicked") << int(Qt::Key_Back) << "click" << true;
    QTest::newRow("escape pressed only") << int(Qt::Key_Escape) << "press" << false;
    QTest::newRow("back pressed only") << int(Qt::Key_Back) << "press" << false;
    // The press closed a dialog above the window; only the release is left.
    QTest::newRow("escape released only") << int(Qt::Key_Escape) << "release" << false;
    // A press is forgotten at the next release, whatever its key, and when
    // another window (a dialog) takes over the keys.
    QTest::newRow("escape pressed, other key released, escape released")
        << int(Qt::Key_Escape) << "press, other release, release" << false;
    QTest::newRow("escape pressed, window deactivated, escape released")
        << int(Qt::Key_Escape) << "press, deactivate, release" << false;
    QTest::newRow("escape clicked after a deactivation")
        << int(Qt::Key_Escape) << "deactivate, click" << true;
    QTest::newRow("other key clicked") << int(Qt::Key_A) << "click" << false;
    // Enter starts the focused application; the window stays.
    QTest::newRow("enter clicked") << int(Qt::Key_Return) << "click" << false;
}

void tst_Widget::closeKeys()
{
    QFETCH(int, key);
    QFETCH(QString, how);
    QFETCH(bool, closes);
    writeApplications("A=/bin/true\n");
    auto w = makeWidget(device_);
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // Sent to the focused application button: the key reaches the window.
    QWidget* target = QApplication::focusWidget();
    QVERIFY(target);
    const QStringList steps = how.split(", ");
    for (const QString& step : steps) {
        if (step == "click" || step == "press")
            QTest::keyPress(target, Qt::Key(key));
        if (step == "click" || step == "release")
            QTest::keyRelease(target, Qt::Key(key));
        if (step == "other release")
            QTest::keyRelease(target, Qt::Key_A);
        if (step == "deactivate") {
            QWidget other;
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QVERIFY(!w->isActiveWindow());
            other.close();
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
            target->setFocus();
        }
    }
    QCoreApplication::processEvents();
    QCOMPARE(w->isVisible(), !closes);
}

void tst_Widget::exitButtonCloses()
{
    auto w = makeWidget(device_);
    QVERIFY(w->isVisible());
    w->findChild<QPushButton*>("btnExit")->click();
    QVERIFY(!w->isVisible());
}

void tst_Widget::activationKeysStartTheFocusedApplication_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("starts");
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Select") << int(Qt::Key_Select) << true;
    QTest::newRow("a letter") << int(Qt::Key_A) << false;
}

// The second application has the focus: the centre key starts it, not the
// first.
void tst_Widget::activationKeysStartTheFocusedApplication()
{
    QFETCH(int, key);
    QFETCH(bool, starts);
    writeApplications("One=/nonexistent/one\nTwo=/nonexistent/two\n");
    auto w = makeWidget(device_);
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    const QVector<QPushButton*> buttons = appButtons(*w);
    QCOMPARE(buttons.size(), 2);
    QVERIFY(buttons.first()->hasFocus());
    buttons.at(1)->setFocus();
    QVERIFY(buttons.at(1)->hasFocus());

    const int before = device_.logMessages().size();
    // With no text: Qt's test keys have none for Select.
    QTest::sendKeyEvent(QTest::Press, buttons.at(1), Qt::Key(key), QString(), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, buttons.at(1), Qt::Key(key), QString(), Qt::NoModifier);
    QCOMPARE(page(*w), starts ? 1 : 0);
    // The start fails and brings the list back.
    QTRY_COMPARE(page(*w), 0);
    QCOMPARE(messagesSince(before).contains("Executing: /nonexistent/two"), starts);
    QVERIFY(!messagesSince(before).contains("Executing: /nonexistent/one"));
}

// A reader's keys have no Tab: Down walks the page's buttons in list order,
// on to Settings and Exit and round again; Up walks back. A button walked to
// below the fold is scrolled into view.
void tst_Widget::upAndDownWalkTheButtons()
{
    QByteArray list;
    const int count = 60;
    for (int i = 0; i < count; ++i)
        list += "Book " + QByteArray::number(i) + "=/nonexistent/book\n";
    writeApplications(list);
    auto w = makeWidget(device_);
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    const QVector<QPushButton*> buttons = appButtons(*w);
    QCOMPARE(buttons.size(), count);
    QWidget* settings = w->findChild<QPushButton*>("btnSettings");
    QWidget* exit = w->findChild<QPushButton*>("btnExit");
    auto* scroll = w->findChild<QScrollArea*>("scrollArea");
    QVERIFY(buttons.last()->visibleRegion().isEmpty());

    auto press = [](int key) {
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QTest::keyClick(focused, Qt::Key(key));
    };
    QTRY_COMPARE(QApplication::focusWidget(), buttons.first());
    for (int i = 1; i < count; ++i) {
        press(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), buttons.at(i));
    }
    // The last one is on the screen, whole.
    QCOMPARE(buttons.last()->visibleRegion().boundingRect(), buttons.last()->rect());
    QVERIFY(scroll->verticalScrollBar()->value() > 0);
    const struct {
        int key;
        QWidget* focus;
    } round[] = {
        { Qt::Key_Down, settings }, { Qt::Key_Down, exit }, { Qt::Key_Down, buttons.first() },
        { Qt::Key_Up, exit },       { Qt::Key_Up, settings }, { Qt::Key_Up, buttons.last() },
    };
    for (const auto& step : round) {
        press(step.key);
        QCOMPARE(QApplication::focusWidget(), step.focus);
        // Back at the top of the list, the list is scrolled back too.
        if (step.focus == buttons.first())
            QCOMPARE(scroll->verticalScrollBar()->value(), 0);
    }
    // Walking is no start.
    QCOMPARE(page(*w), 0);
}

void tst_Widget::autorun_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("starts");
    QTest::newRow("absent") << QByteArray() << false;
    QTest::newRow("Off") << QByteArray("[General]\nautorun=Off\n") << false;
    QTest::newRow("listed name") << QByteArray("[General]\nautorun=Clock\n") << true;
    QTest::newRow("other case") << QByteArray("[General]\nautorun=clock\n") << false;
    QTest::newRow("not listed") << QByteArray("[General]\nautorun=Gone\n") << false;
}

void tst_Widget::autorun()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, starts);
    writeApplications("Clock=/nonexistent/clock\nOff=/nonexistent/off\n");
    const int before = device_.logMessages().size();
    auto w = makeWidget(device_, config);
    // The start itself waits for the event loop.
    QCOMPARE(page(*w), starts ? 1 : 0);
    QVERIFY(!messagesSince(before).join('\n').contains("Executing: "));
    if (starts) {
        QTRY_VERIFY(messagesSince(before).contains("Executing: /nonexistent/clock"));
    } else {
        // A start would come on the next pass of the event loop: a wait
        // that checks that none comes.
        QTest::qWait(50);
        QVERIFY(!messagesSince(before).contains("Executing: /nonexistent/clock"));
    }
    QVERIFY(!messagesSince(before).contains("Executing: /nonexistent/off"));
    QTRY_COMPARE(page(*w), 0);
}

void tst_Widget::startupAndShutdown()
{
    const QString record = device_.path() + "/tool.record";
    QFile::remove(record);
    qputenv("PROPERTY_TOOL_RECORD", QFile::encodeName(record));
    Platform::get()->frontLightSetOn(false);
    Platform::get()->frontLightSetLevel(9);

    auto w = makeWidget(device_, "[General]\nfrontlight_on=1\norientation=3\n");
    QVERIFY(front_light_is_on());
    QCOMPARE(device_.rotation(), 3);
    QVERIFY(w->isFullScreen());

    w.reset();
    QCOMPARE(g_pConfig->readInt("frontlight_on", -1), 1);
    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll().split('\n').size(), 2);   // one run and the final line end
    qunsetenv("PROPERTY_TOOL_RECORD");
}

void tst_Widget::pipeSlots()
{
    const QString go = device_.appDir() + "/go";
    QFile::remove(go);
    device_.writeScript("wait.sh", "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.02; done\n");
    writeApplications("Wait=" + QFile::encodeName(device_.appDir() + "/wait.sh") + "\n");
    auto w = makeWidget(device_);
    RecordingObserver observer;
    SleepGovernor::instanse()->setCallBack(&observer);

    Platform::get()->frontLightSetOn(true);
    Platform::get()->frontLightSetLevel(12);
    int before = device_.logMessages().size();
    w->frontLightPlus();
    w->frontLightMinus();
    w->frontLightMinus();
    w->frontLightToggle();
    // The window's pipe reader logs its start and end from its own thread,
    // whenever that runs.
    QStringList lightLines;
    for (const QString& m : messagesSince(before))
        if (!m.startsWith("Pipe thread"))
            lightLines << m;
    QCOMPARE(lightLines, (QStringList { "front_light_set_level( 13 )",
                                                   "front_light_set_level( 12 )",
                                                   "front_light_set_level( 11 )",
                                                   "front_light_set_on( 0 )" }));
    QVERIFY(!front_light_is_on());

    WindowServer* server = WindowServer::instance();
    // With no child, there is nobody to hand the devices to.
    w->controlOff();
    QVERIFY(server->isMouseOpen());
    QVERIFY(server->isKeyboardOpen());
    w->execute("Wait");
    QTRY_VERIFY(server->screenGivenAway());
    w->controlOff();
    QVERIFY(!server->isMouseOpen());
    QVERIFY(!server->isKeyboardOpen());
    w->controlOn();
    QVERIFY(server->isMouseOpen());
    QVERIFY(server->isKeyboardOpen());
    // Given back when the child ends, also without "c+".
    w->controlOff();
    QVERIFY(!server->isKeyboardOpen());
    QFile(go).open(QIODevice::WriteOnly);
    QTRY_VERIFY(!server->screenGivenAway());
    QVERIFY(server->isMouseOpen());
    QVERIFY(server->isKeyboardOpen());

    QVERIFY(QMetaObject::invokeMethod(w.get(), "onSuspendRequest"));
    QCOMPARE(observer.events, QList<int> { int(SleepGovernor::evFifo) });
}


// "fld" again and again, as a burst on the pipe brings it: the first opens
// the dialog, the others, served by its event loop, only say so.
void tst_Widget::frontLightDialogOpensOnce()
{
    auto w = makeWidget(device_);
    const int before = device_.logMessages().size();
    for (int i = 0; i < 5; ++i)
        QMetaObject::invokeMethod(w.get(), "onFrontLightDlg", Qt::QueuedConnection);
    int dialogs = -1;
    QMetaObject::invokeMethod(w.get(), [&] {
        const QList<FrontlightDlg*> open = w->findChildren<FrontlightDlg*>();
        dialogs = open.size();
        for (FrontlightDlg* dlg : open)
            dlg->accept();
    }, Qt::QueuedConnection);
    QTRY_COMPARE(dialogs, 1);
    QTRY_VERIFY(w->findChildren<FrontlightDlg*>().isEmpty());
    QCOMPARE(messagesSince(before).count("Front light dialog already open"), 4);
}

LAUNCHER_TEST_MAIN(tst_Widget)
#include "tst_widget.moc"

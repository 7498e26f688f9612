#include <QtTest>

#include <algorithm>

#include "LauncherTestMain.h"
#include "WidgetTestSupport.h"

using namespace WidgetTest;

// The window's child runner with real child programs: start, output, end,
// failed starts, ignored presses and the sleep and wake signals.
class tst_WidgetRunner : public QObject
{
    Q_OBJECT
public:
    explicit tst_WidgetRunner(const SimulatedDevice& device) : device_(device) {}

private slots:
    void init();
    void cleanup();
    void childEnds_data();
    void childEnds();
    void failedStart_data();
    void failedStart();
    void argumentsSplitWithQuotes();
    void pressIgnoredWhileChildRuns();
    void laterRequestReplacesEarlier();
    void sleepAndWakeSignals();
    void childEnvironmentLeavesOutLauncherInput();
    void seeThroughWindowGetsTheListWhenTheChildEnds();

private:
    QString script(const QString& name) const { return device_.appDir() + "/" + name; }
    // The argument is the log size noted before the action under test; what is logged from there
    // on is returned.
    QStringList messagesSince(int before) const;
    int countSince(int before, const QString& text) const;
    // Returns nullptr when no button has this text; callers use the result directly, so they pass
    // names they have put in the list.
    QPushButton* buttonNamed(const Widget& w, const QString& text) const;
    // The file's existence is the signal, so it stays empty; the temporary QFile closes it at
    // once.
    void release() const { QFile(device_.appDir() + "/go").open(QIODevice::WriteOnly); }

    // Held by reference: the device must outlive the test object.
    const SimulatedDevice& device_;
};

void tst_WidgetRunner::init()
{
    // A "go" left by an earlier test would let the waiter end at once.
    QFile::remove(device_.appDir() + "/go");
    // The stored orientation is 1; the screen stands at 3, as a child may leave it.
    device_.setRotation(3);
    // A child that waits until the test lets it go, and tells of its signals.
    device_.writeScript("waiter.sh",
                        "trap 'echo usr1' USR1\n"
                        "trap 'echo usr2' USR2\n"
                        "echo started\n"
                        "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.02; done\n");
}

void tst_WidgetRunner::cleanup()
{
    removeApplications();
}

// The window's pipe reader logs its start and end from its own thread,
// whenever that runs: those lines may come after the mark.
QStringList tst_WidgetRunner::messagesSince(int before) const
{
    QStringList messages = device_.logMessages().mid(before);
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [](const QString& m) { return m.startsWith("Pipe thread "); }),
                   messages.end());
    return messages;
}

int tst_WidgetRunner::countSince(int before, const QString& text) const
{
    // Counts whole lines equal to the text, not lines containing it.
    return messagesSince(before).count(text);
}

QPushButton* tst_WidgetRunner::buttonNamed(const Widget& w, const QString& text) const
{
    for (QPushButton* b : appButtons(w))
        if (b->text() == text)
            return b;
    return nullptr;
}

// Orientation 1 differs from the 3 set by the tests, so a restored rotation can be told from an
// untouched one.
static const QByteArray kConfig("[General]\norientation=1\n");

void tst_WidgetRunner::childEnds_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("logged");
    // Each line of the output one line of the log.
    QTest::newRow("stdout") << QByteArray("printf 'a\\nb\\n'\n") << QStringList{ "process >> a", "process >> b" };
    QTest::newRow("stderr") << QByteArray("printf 'oops\\n' >&2\n") << QStringList{ "process >> oops" };
    QTest::newRow("exit code") << QByteArray("printf 'bye'\nexit 3\n") << QStringList{ "process >> bye" };
    QTest::newRow("format characters") << QByteArray("printf '%%s%%n%%d\\n'\n") << QStringList{ "process >> %s%n%d" };
    QTest::newRow("crash") << QByteArray("printf 'x\\n'\nkill -9 $$\n") << QStringList{ "process >> x" };
}

void tst_WidgetRunner::childEnds()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, logged);
    device_.writeScript("child.sh", body);
    writeApplications("Child=" + script("child.sh").toLocal8Bit() + "\n");
    auto w = makeWidget(device_, kConfig);
    QCOMPARE(device_.rotation(), 1);
    device_.setRotation(3);
    const int before = device_.logMessages().size();

    appButtons(*w).first()->click();
    QCOMPARE(page(*w), 1);
    QTRY_COMPARE(page(*w), 0);
    QCOMPARE(countSince(before, "Executing: " + script("child.sh")), 1);
    QCOMPARE(messagesSince(before).filter(QRegularExpression("^process >> ")), logged);
    // The configured orientation wins over what the child left behind.
    QCOMPARE(device_.rotation(), 1);
}

void tst_WidgetRunner::failedStart_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("command");
    QTest::newRow("missing program") << QByteArray("App=/nonexistent/program --flag\n") << "/nonexistent/program --flag";
    // An empty command is logged as the application directory with a slash, and a directory cannot
    // be executed.
    QTest::newRow("empty command") << QByteArray("App=\n") << appDir() + "/";
    QTest::newRow("not executable") << QByteArray("App=" + QFile::encodeName(device_.configPath()) + "\n")
                                    << device_.configPath();
    // Three quotes in a row stand for one literal quote, so the program sought is /" while the log
    // shows the command unsplit.
    QTest::newRow("only quotes") << QByteArray("App=/\"\"\"\n") << "/\"\"\"";
}

void tst_WidgetRunner::failedStart()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, command);
    writeApplications(list);
    auto w = makeWidget(device_, kConfig);
    device_.setRotation(3);
    // Marked after the window is made, because the whole list of later messages is compared below.
    const int before = device_.logMessages().size();

    appButtons(*w).first()->click();
    QCOMPARE(page(*w), 1);
    QTRY_COMPARE(page(*w), 0);
    QCOMPARE(messagesSince(before), QStringList { "Executing: " + command });
    // No finished() for a child that never ran: the orientation stays. A
    // wait that checks that nothing happens.
    QTest::qWait(20);
    QCOMPARE(device_.rotation(), 3);
}

void tst_WidgetRunner::argumentsSplitWithQuotes()
{
    // printf repeats its format for each argument, so the brackets show where every argument
    // starts and ends.
    device_.writeScript("show-args.sh", "printf '[%s]' \"$@\"\n");
    // Quotes group words, runs of spaces separate once, tripled quotes give a literal one, and
    // quotes inside a word join its parts: a"b c"d becomes ab cd.
    const QString cmd = script("show-args.sh") + " \"one two\"   three \"\"\"q\"\"\" a\"b c\"d";
    writeApplications("Args=" + cmd.toLocal8Bit() + "\n");
    auto w = makeWidget(device_, kConfig);
    const int before = device_.logMessages().size();
    appButtons(*w).first()->click();
    QTRY_VERIFY2(messagesSince(before).contains("process >> [one two][three][\"q\"][ab cd]"),
                 qPrintable(messagesSince(before).join('\n')));
    QTRY_COMPARE(page(*w), 0);
}

void tst_WidgetRunner::pressIgnoredWhileChildRuns()
{
    device_.writeScript("other.sh", "echo other\n");
    writeApplications("Wait=" + script("waiter.sh").toLocal8Bit() + "\nOther=" + script("other.sh").toLocal8Bit() + "\n");
    auto w = makeWidget(device_, kConfig);
    const int before = device_.logMessages().size();

    buttonNamed(*w, "Wait")->click();
    QTRY_VERIFY(messagesSince(before).contains("process >> started"));
    buttonNamed(*w, "Other")->click();
    buttonNamed(*w, "Wait")->click();
    // A start would come on the next pass of the event loop: a wait that
    // checks that none comes.
    QTest::qWait(50);
    QCOMPARE(page(*w), 1);
    QCOMPARE(messagesSince(before).filter("Executing: ").size(), 1);

    release();
    QTRY_COMPARE(page(*w), 0);
    buttonNamed(*w, "Other")->click();
    QTRY_VERIFY(messagesSince(before).contains("process >> other"));
    QCOMPARE(messagesSince(before).filter("Executing: ").size(), 2);
}

void tst_WidgetRunner::laterRequestReplacesEarlier()
{
    device_.writeScript("first.sh", "echo first\n");
    device_.writeScript("second.sh", "echo second\n");
    writeApplications("First=" + script("first.sh").toLocal8Bit() + "\nSecond=" + script("second.sh").toLocal8Bit() + "\n");
    auto w = makeWidget(device_, kConfig);
    const int before = device_.logMessages().size();

    w->execute("First");
    w->execute("Nobody");   // not listed: changes nothing
    w->execute("Second");
    QTRY_VERIFY(messagesSince(before).contains("process >> second"));
    QTRY_COMPARE(page(*w), 0);
    QCOMPARE(messagesSince(before).filter("Executing: "), QStringList { "Executing: " + script("second.sh") });
}

void tst_WidgetRunner::sleepAndWakeSignals()
{
    writeApplications("Wait=" + script("waiter.sh").toLocal8Bit() + "\n");
    auto w = makeWidget(device_, kConfig);
    int before = device_.logMessages().size();

    // Nothing runs: nothing to signal.
    w->onSuspend();
    w->onResume();

    appButtons(*w).first()->click();
    QTRY_VERIFY(messagesSince(before).contains("process >> started"));
    // Not opted in: no SIGUSR1. Then opted in: SIGUSR2 arrives alone, which
    // shows the first signal was never sent.
    w->onSuspend();
    w->notifyOn();
    w->onResume();
    QTRY_VERIFY(messagesSince(before).join('\n').contains("usr2"));
    QVERIFY(!messagesSince(before).join('\n').contains("usr1"));
    w->onSuspend();
    QTRY_VERIFY(messagesSince(before).join('\n').contains("usr1"));
    release();
    QTRY_COMPARE(page(*w), 0);

    // A new start forgets the opt-in of the child before.
    QFile::remove(device_.appDir() + "/go");
    before = device_.logMessages().size();
    w->notifyOn();   // while nothing runs: cleared by the start
    appButtons(*w).first()->click();
    QTRY_VERIFY(messagesSince(before).contains("process >> started"));
    w->onSuspend();
    w->notifyOn();
    w->onResume();
    QTRY_VERIFY(messagesSince(before).join('\n').contains("usr2"));
    QVERIFY(!messagesSince(before).join('\n').contains("usr1"));
    release();
    QTRY_COMPARE(page(*w), 0);
}

void tst_WidgetRunner::childEnvironmentLeavesOutLauncherInput()
{
    qputenv("QT_QPA_GENERIC_PLUGINS", "evdevtouch");
    qputenv("QT_QPA_FB_DISABLE_INPUT", "1");
    qputenv("QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS", "rotate=90");
    const QProcessEnvironment env = ApplicationRunner::childEnvironment();
    QVERIFY(!env.contains("QT_QPA_GENERIC_PLUGINS"));
    QVERIFY(!env.contains("QT_QPA_FB_DISABLE_INPUT"));
    // What describes the hardware stays, and so does everything else.
    QCOMPARE(env.value("QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS"), QString("rotate=90"));
    QCOMPARE(env.value("PATH"), QString::fromLocal8Bit(qgetenv("PATH")));
    // The variables belong to the whole test process and would otherwise reach whatever runs after
    // this.
    qunsetenv("QT_QPA_GENERIC_PLUGINS");
    qunsetenv("QT_QPA_FB_DISABLE_INPUT");
    qunsetenv("QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS");
}

// A see-through window open over the child when it ends (a dialog the
// child asked for) is given what lies beneath it once the screen is back:
// that must be the list page, shown before the screen is taken back, not
// the blank page the child ran over.
void tst_WidgetRunner::seeThroughWindowGetsTheListWhenTheChildEnds()
{
    writeApplications("Wait=" + script("waiter.sh").toLocal8Bit() + "\n");
    auto w = makeWidget(device_, kConfig);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QImage list = w->grab().toImage();
    const int before = device_.logMessages().size();
    appButtons(*w).first()->click();
    QTRY_VERIFY(messagesSince(before).contains("process >> started"));
    QCOMPARE(page(*w), 1);

    QWidget glass;
    glass.setAttribute(Qt::WA_TranslucentBackground);
    glass.showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&glass));
    QVERIFY(glass.grab().toImage() != list);

    release();
    QTRY_COMPARE(page(*w), 0);
    QCOMPARE(glass.grab().toImage().convertToFormat(list.format()), list);
}

LAUNCHER_TEST_MAIN(tst_WidgetRunner)
#include "tst_widget_runner.moc"

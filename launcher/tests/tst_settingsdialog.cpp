/*
 * Drives the real settings dialog through its child widgets and checks what each change does to
 * the stored configuration, the running objects and the log. setUp() first puts the process-wide
 * objects (configuration, sleep governor, platform and log) into a known state, because they keep
 * their values from one row to the next. A test then builds the dialog and usually passes its
 * steps to runDialog(), which performs them inside the dialog's own event loop. Results are read
 * back afterwards from the file, the live objects and the log of the simulated device.
 */
#include <QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include "Config.h"
#include "FrontlightDlg.h"
#include "HearthTestMain.h"
#include "Log.h"
#include "Platform.h"
#include "SettingsDialog.h"
#include "SimulatedDevice.h"
#include "SleepGovernor.h"
#include "VirtualKeyboard.h"

// The settings dialog against the live objects and the store of a simulated
// device.
class tst_SettingsDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void untouchedChangesNothing_data();
    void untouchedChangesNothing();
    void controls_data();
    void controls();
    void autostartList_data();
    void autostartList();
    void keyboardTypesSleepTimeout();
    void frontlightOpensAbove();

private:
    void setUp(const QByteArray& config, int timeoutMs, int level, int orientation);
    QString stored(const char* key) const;
    QByteArray configBytes() const;
    int logCount(const QString& message) const;

    SimulatedDevice device;
};

// QMap keeps its keys sorted, so "Notes" comes before "Reader" in the autostart box whatever the
// order here.
static const QMap<QString, QString> someApps = {
    { "Reader", "/opt/reader" },
    { "Notes", "/opt/notes" },
};

// Finds a child by object name and type; a widget of that name but another type counts as missing.
// qFatal ends the whole run, so callers use the result without checking for null.
template<typename T>
static T* field(QDialog& dlg, const char* name)
{
    T* w = dlg.findChild<T*>(name);
    if (!w)
        qFatal("no %s in the dialog", name);
    return w;
}

// Runs the dialog as the launcher does; the steps run inside its event loop.
// A dialog left open fails the test instead of hanging it.
static int runDialog(SettingsDialog& dlg, const std::function<void()>& steps)
{
    // A zero timer fires once exec() below is handling events. With dlg as its context, it is
    // dropped if the dialog is destroyed first.
    QTimer::singleShot(0, &dlg, steps);
    // Open child dialogs are rejected first, because a nested exec() would otherwise keep the
    // outer one from returning. The dialog as context also means that this timer cannot fire on a
    // later test's dialog.
    QTimer::singleShot(10000, &dlg, [&dlg] {
        for (QDialog* child : dlg.findChildren<QDialog*>())
            child->reject();
        dlg.reject();
    });
    return dlg.exec(true);
}

void tst_SettingsDialog::initTestCase()
{
    QVERIFY(device.isValid());
    device.exportEnvironment();
    g_pLog->reopen();
}

void tst_SettingsDialog::cleanup()
{
    // Rows raise the log level of the shared log; this lowers it again even when a check has
    // failed.
    g_pLog->setLevel(0);
}

// The live values are set directly, apart from the stored ones, so a row can pair any file with
// any running state. The file must be complete and stamped before setPath(), and the dialog is
// built after this call.
void tst_SettingsDialog::setUp(const QByteArray& config, int timeoutMs, int level, int orientation)
{
    device.writeConfig(config);
    // QSettings keeps parsed files process-wide and re-reads one only when
    // its size or time differs; each row's file gets a time of its own.
    static int rows = 0;
    QFile file(device.configPath());
    // ReadWrite keeps the content just written, where WriteOnly would truncate it. The file has to
    // be open for its time to be set.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The first call stamps 00:00:01 on 1 January 2001, the second 00:00:02, and so on, so even
    // two files of equal size are told apart.
    QVERIFY(file.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addSecs(++rows),
                             QFileDevice::FileModificationTime));
    file.close();
    g_pConfig->setPath(device.configPath());   // drops what the store had read
    SleepGovernor::instanse()->setSuspendTimeout(timeoutMs);
    Platform::get()->setOrientation(orientation);
    g_pLog->setLevel(level);
}

// What a later run of the program would read.
QString tst_SettingsDialog::stored(const char* key) const
{
    // A new Config does not share the state of g_pConfig. The default "<absent>" separates a key
    // that was never written from one stored with an empty value.
    Config fresh;
    fresh.setPath(device.configPath());
    return fresh.readQString(key, "<absent>");
}

QByteArray tst_SettingsDialog::configBytes() const
{
    QFile f(device.configPath());
    // The marker keeps a file that cannot be opened from passing as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

int tst_SettingsDialog::logCount(const QString& message) const
{
    // Counts lines that equal the message as a whole, so "Suspend timeout: 1" does not match
    // "Suspend timeout: 15".
    return device.logMessages().count(message);
}

void tst_SettingsDialog::untouchedChangesNothing_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("shownTimeout");
    QTest::addColumn<int>("shownLevel");
    QTest::addColumn<QString>("shownAutostart");

    QTest::newRow("empty store") << QByteArray() << 10 * 60000 << 0 << 0 << 10 << 0 << "Off";
    QTest::newRow("values in range") << QByteArray("[General]\nautorun=Reader\nsleep_timeout=5\n")
                                     << 5 * 60000 << 1 << 2 << 5 << 1 << "Reader";
    // The controls show clamped values, but nothing is applied or stored.
    QTest::newRow("beyond the controls' ranges")
        << QByteArray("[General]\nsleep_timeout=200\nlog_level=3\nautorun=Gone\n")
        << 200 * 60000 << 3 << 3 << 120 << 2 << "Off";
    // 90500 ms is a little over one and a half minutes and shows as 1, rounded down. Closing the
    // dialog must leave 90500 and not turn it into 60000.
    QTest::newRow("timeout not in whole minutes") << QByteArray() << 90500 << 0 << 1 << 1 << 0 << "Off";
}

void tst_SettingsDialog::untouchedChangesNothing()
{
    QFETCH(QByteArray, config);
    QFETCH(int, timeoutMs);
    QFETCH(int, level);
    QFETCH(int, orientation);
    QFETCH(int, shownTimeout);
    QFETCH(int, shownLevel);
    QFETCH(QString, shownAutostart);
    setUp(config, timeoutMs, level, orientation);
    // Both the content and the time are taken after setUp(), so they describe the file as the
    // dialog finds it.
    const QByteArray before = configBytes();
    const QDateTime modified = QFileInfo(device.configPath()).lastModified();
    // filter() matches part of a line, so this counts timeout lines with any value.
    const int timeoutLines = device.logMessages().filter("Suspend timeout").size();

    SettingsDialog dlg(nullptr, someApps);
    QCOMPARE(field<QComboBox>(dlg, "cbOrientation")->currentIndex(), orientation);
    QCOMPARE(field<QSpinBox>(dlg, "spbSleepTimeout")->value(), shownTimeout);
    QCOMPARE(field<QSpinBox>(dlg, "spbLogLevel")->value(), shownLevel);
    QCOMPARE(field<QComboBox>(dlg, "cbAutostart")->currentText(), shownAutostart);

    // The button accepts the dialog. If the time limit had closed it instead, the result would be
    // Rejected.
    const int result = runDialog(dlg, [&dlg] { field<QPushButton>(dlg, "pushButton")->click(); });
    QCOMPARE(result, int(QDialog::Accepted));

    QCOMPARE(configBytes(), before);
    // The file carries a time in 2001 from setUp(), so even a rewrite with identical bytes would
    // show here.
    QCOMPARE(QFileInfo(device.configPath()).lastModified(), modified);
    QCOMPARE(SleepGovernor::instanse()->getSuspendTimeout(), timeoutMs);
    QCOMPARE(int(g_pLog->level), level);
    QCOMPARE(Platform::get()->getOrientation(), orientation);
    // The count also catches a timeout that was logged again although its value ended up the same.
    QCOMPARE(device.logMessages().filter("Suspend timeout").size(), timeoutLines);
}

void tst_SettingsDialog::controls_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("value");      // index of a combo box, value of a spin box
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("live");       // orientation, timeout in ms or level; -1: none

    // From orientation 1, 10 minutes, level 0 and autostart "Notes".
    QTest::newRow("orientation 180") << "cbOrientation" << 2 << "orientation" << "2" << 2;
    QTest::newRow("orientation 0") << "cbOrientation" << 0 << "orientation" << "0" << 0;
    // 0 minutes switches the timeout off: the live value is 0 and the governor must not be active.
    QTest::newRow("sleep timeout never") << "spbSleepTimeout" << 0 << "sleep_timeout" << "0" << 0;
    QTest::newRow("sleep timeout 1") << "spbSleepTimeout" << 1 << "sleep_timeout" << "1" << 60000;
    // Minutes are stored as shown but applied in milliseconds: 120 * 60000 = 7200000.
    QTest::newRow("sleep timeout two hours") << "spbSleepTimeout" << 120 << "sleep_timeout" << "120" << 7200000;
    QTest::newRow("log level 2") << "spbLogLevel" << 2 << "log_level" << "2" << 2;
    QTest::newRow("log level 1") << "spbLogLevel" << 1 << "log_level" << "1" << 1;
    // Items: "Off", "Notes", "Reader".
    QTest::newRow("autostart Reader") << "cbAutostart" << 2 << "autorun" << "Reader" << -1;
    QTest::newRow("autostart Off") << "cbAutostart" << 0 << "autorun" << "Off" << -1;
}

void tst_SettingsDialog::controls()
{
    QFETCH(QString, control);
    QFETCH(int, value);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(int, live);
    setUp("[General]\nautorun=Notes\n", 10 * 60000, 0, 1);

    SettingsDialog dlg(nullptr, someApps);
    QCOMPARE(field<QComboBox>(dlg, "cbAutostart")->currentText(), QString("Notes"));
    // Taken after setUp(), which sets a timeout itself, so the later difference of one belongs to
    // the dialog. Only the sleep timeout rows use it.
    const int linesBefore = logCount(QString("Suspend timeout: %1").arg(value));

    runDialog(dlg, [&] {
        // The data names the control without its type. A combo box takes the value as an index;
        // anything else must be a spin box, or field() stops the run.
        if (QComboBox* combo = qobject_cast<QComboBox*>(dlg.findChild<QWidget*>(control)))
            combo->setCurrentIndex(value);
        else
            field<QSpinBox>(dlg, qPrintable(control))->setValue(value);
        field<QPushButton>(dlg, "pushButton")->click();
    });

    // The local variable from QFETCH hides the member function of the same name, hence this->.
    QCOMPARE(this->stored(qPrintable(key)), stored);
    // Only this key was written next to what was there.
    QStringList keys = QSettings(device.configPath(), QSettings::IniFormat).allKeys();
    keys.sort();
    QStringList expectedKeys{ "autorun", key };
    // In the autostart rows the key is "autorun" itself, which leaves one expected key instead of
    // two.
    expectedKeys.removeDuplicates();
    expectedKeys.sort();
    QCOMPARE(keys, expectedKeys);

    if (control == "cbOrientation") {
        QCOMPARE(Platform::get()->getOrientation(), live);
    } else if (control == "spbSleepTimeout") {
        QCOMPARE(SleepGovernor::instanse()->getSuspendTimeout(), live);
        // Checks both sides of the rule: the governor runs for 1 and 120 minutes and stands still
        // for 0.
        QCOMPARE(SleepGovernor::instanse()->isActive(), live > 0);
        // Exactly one more line, so a single change must not apply the timeout twice.
        QCOMPARE(logCount(QString("Suspend timeout: %1").arg(value)), linesBefore + 1);
    } else if (control == "spbLogLevel") {
        QCOMPARE(int(g_pLog->level), live);
    }
}

void tst_SettingsDialog::autostartList_data()
{
    QTest::addColumn<QStringList>("apps");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("current");

    const QStringList mixed{ "zeta", "Alpha", "beta", "Zulu" };
    // "Off" stays first and the names follow in QMap order, which compares character codes:
    // capitals come before small letters, so "Zulu" stands ahead of "beta".
    const QStringList sorted{ "Off", "Alpha", "Zulu", "beta", "zeta" };
    QTest::newRow("no applications") << QStringList() << QByteArray() << QStringList{ "Off" } << "Off";
    QTest::newRow("nothing stored") << mixed << QByteArray() << sorted << "Off";
    QTest::newRow("Off stored") << mixed << QByteArray("[General]\nautorun=Off\n") << sorted << "Off";
    QTest::newRow("listed name") << mixed << QByteArray("[General]\nautorun=beta\n") << sorted << "beta";
    QTest::newRow("upper-case name") << mixed << QByteArray("[General]\nautorun=Zulu\n") << sorted << "Zulu";
    // Names are matched with case, so "alpha" does not select "Alpha" and the box falls back to
    // "Off".
    QTest::newRow("name in other case") << mixed << QByteArray("[General]\nautorun=alpha\n") << sorted << "Off";
    QTest::newRow("stale name") << mixed << QByteArray("[General]\nautorun=Gone\n") << sorted << "Off";
}

void tst_SettingsDialog::autostartList()
{
    QFETCH(QStringList, apps);
    QFETCH(QByteArray, config);
    QFETCH(QStringList, items);
    QFETCH(QString, current);
    setUp(config, 10 * 60000, 0, 0);

    QMap<QString, QString> map;
    for (const QString& name : apps)
        map.insert(name, "/opt/" + name);
    {
        // Built but never run. The inner block destroys the dialog before the file is compared, so
        // a write from either the constructor or the destructor would be noticed.
        SettingsDialog dlg(nullptr, map);
        QComboBox* box = field<QComboBox>(dlg, "cbAutostart");
        QStringList shown;
        for (int i = 0; i < box->count(); ++i)
            shown << box->itemText(i);
        QCOMPARE(shown, items);
        QCOMPARE(box->currentText(), current);
    }
    // A stale name stays stored until the user picks an entry.
    QCOMPARE(configBytes(), config);
}

void tst_SettingsDialog::keyboardTypesSleepTimeout()
{
    setUp(QByteArray(), 10 * 60000, 0, 0);
    SettingsDialog dlg(nullptr, someApps);
    QSpinBox* spin = field<QSpinBox>(dlg, "spbSleepTimeout");
    QCOMPARE(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
    VirtualKeyboard* keyboard = dlg.getVirtualKeyboard();
    // Starting counts, since earlier rows of this run may have logged the same timeouts to the
    // same log.
    const int ones = logCount("Suspend timeout: 1");
    const int fifteens = logCount("Suspend timeout: 15");

    // Results are kept in flags and checked after the dialog has closed. A failed check inside the
    // lambda would leave just the lambda, skip the closing click and hold the dialog open until
    // the time limit.
    bool shownOnTap = false;
    bool hiddenOnDone = false;
    runDialog(dlg, [&] {
        QVERIFY(!keyboard->isVisible());
        // The tap goes to the line edit inside the spin box, the widget that receives it on
        // screen, while the keyboard is expected to name the spin box as its target.
        QTest::mouseClick(spin->findChild<QLineEdit*>(), Qt::LeftButton);
        shownOnTap = keyboard->isVisible() && keyboard->target() == spin;
        // The first key replaces the 10 shown at the start, so the value goes from 10 to 1 and
        // then to 15.
        QTest::mouseClick(keyboard->findChild<QPushButton*>("key1"), Qt::LeftButton);
        QTest::mouseClick(keyboard->findChild<QPushButton*>("key5"), Qt::LeftButton);
        QTest::mouseClick(keyboard->findChild<QPushButton*>("keyDone"), Qt::LeftButton);
        // Done closes the keyboard alone; the settings dialog must stay open for the final click.
        hiddenOnDone = !keyboard->isVisible() && dlg.isVisible();
        field<QPushButton>(dlg, "pushButton")->click();
    });

    QVERIFY(shownOnTap);
    QVERIFY(hiddenOnDone);
    QCOMPARE(spin->value(), 15);
    QCOMPARE(stored("sleep_timeout"), QString("15"));
    QCOMPARE(SleepGovernor::instanse()->getSuspendTimeout(), 15 * 60000);
    // Keyboard tracking: every value typed on the way is applied and stored.
    const QStringList log = device.logMessages();
    QCOMPARE(log.count("Suspend timeout: 1"), ones + 1);
    QCOMPARE(log.count("Suspend timeout: 15"), fifteens + 1);
    // The last "1" must come before the last "15", so the value left in force is the complete one.
    QVERIFY(log.lastIndexOf("Suspend timeout: 1") < log.lastIndexOf("Suspend timeout: 15"));
}

void tst_SettingsDialog::frontlightOpensAbove()
{
    setUp("[General]\nautorun=Reader\n", 5 * 60000, 1, 2);
    SettingsDialog dlg(nullptr, someApps);

    bool sawFrontlight = false;
    bool backInSettings = false;
    const int result = runDialog(dlg, [&] {
        // Queued before the click, because the click blocks until the frontlight dialog closes.
        // The timer then fires inside that dialog's event loop, where it can be examined and
        // closed.
        QTimer::singleShot(0, &dlg, [&] {
            FrontlightDlg* light = dlg.findChild<FrontlightDlg*>();
            // The null check comes first, so a dialog that never opened gives false instead of a
            // crash.
            sawFrontlight = light && light->isVisible() && light->isFullScreen()
                && light->parentWidget() == &dlg && QApplication::activeModalWidget() == light;
            if (light)
                QTest::keyRelease(light, Qt::Key_Back);
        });
        field<QPushButton>(dlg, "btnFrontlight")->click();   // returns once it has closed
        // Finding no child any more means that the frontlight dialog was destroyed, not merely
        // hidden.
        backInSettings = dlg.isVisible() && !dlg.findChild<FrontlightDlg*>();
        field<QPushButton>(dlg, "pushButton")->click();
    });

    QCOMPARE(result, int(QDialog::Accepted));
    // Modal as well as on top: shown before exec(), it must still be modal.
    QVERIFY(sawFrontlight);
    QVERIFY(backInSettings);
    // The controls must still show what setUp() put in place: opening the frontlight dialog
    // neither resets nor reloads them.
    QCOMPARE(field<QComboBox>(dlg, "cbOrientation")->currentIndex(), 2);
    QCOMPARE(field<QSpinBox>(dlg, "spbSleepTimeout")->value(), 5);
    QCOMPARE(field<QSpinBox>(dlg, "spbLogLevel")->value(), 1);
    QCOMPARE(field<QComboBox>(dlg, "cbAutostart")->currentText(), QString("Reader"));
}

HEARTH_TEST_MAIN(tst_SettingsDialog)
#include "tst_settingsdialog.moc"

/*
 * Feeds key events to MyKeyboardFilter and checks what each one causes: whether it is swallowed,
 * what is logged, which governor events are posted, whether the idle timer restarts and whether
 * the front light changes. A table drives one check that calls the filter directly; two further
 * tests cover a press and release pair and delivery to a real window. The sleep governor and the
 * platform are reached through static accessors and shared by the tests, so state is set up before
 * the filter is called and the governor is cleaned up afterwards.
 */
#include <QtTest>

#include "FrontLight.h"
#include "LauncherTestMain.h"
#include "MyKeyboardFilter.h"
#include "Platform.h"
#include "SleepGovernor.h"

namespace {

// Keeps events as ints so that a whole list can be compared with the table's int column. The one
// instance lives as long as the test object, so its list carries over between rows until cleared.
class RecordingObserver : public SleepGovernorCallback
{
public:
    void onStateChanged(const SleepGovernor::Transition& t) override { events.append(int(t.event)); }
    QList<int> events;
};

// Qt key codes under which the device's keys arrive. Key_PowerOff is the sleep cover here, not a
// power key: its press means closed, its release opened.
const int kLight = Qt::Key_BrightnessAdjust;
const int kPower = Qt::Key_PowerDown;
const int kCover = Qt::Key_PowerOff;

} // namespace

// The hardware key filter's decision for every kind of key event.
class tst_KeyboardFilter : public QObject
{
    Q_OBJECT
public:
    explicit tst_KeyboardFilter(const SimulatedDevice& device) : device_(device) {}

private slots:
    void cleanup();
    void decision_data();
    void decision();
    void lightKeyPairTogglesOnce();
    void deviceKeysNeverReachAWindow();

private:
    // Held by reference, so the device must outlive this object.
    const SimulatedDevice& device_;
    RecordingObserver observer_;
};

void tst_KeyboardFilter::cleanup()
{
    // QtTest calls this after each test function and after each data row, so no row inherits the
    // governor of the one before.
    SleepGovernor::cleanup();
}

void tst_KeyboardFilter::decision_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("isPress");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<bool>("startSuspended");
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<int>("event");          // -1: none posted
    QTest::addColumn<bool>("activity");
    QTest::addColumn<bool>("swallowed");
    QTest::addColumn<bool>("lightToggled");

    const QStringList none;
    // The argument is 1 because decision() switches the light off first, so a toggle can only
    // switch it on.
    const QStringList lightOn { "Light button", "front_light_set_on( 1 )" };
    //                                key     press  repeat susp.  log                                   event                               activity swallow toggle
    QTest::newRow("light press")      << kLight << true  << false << false << none    << -1                                  << true  << true  << false;
    QTest::newRow("light release")    << kLight << false << false << false << lightOn << -1                                  << true  << true  << true;
    QTest::newRow("light repeat")     << kLight << false << true  << false << none    << -1                                  << true  << true  << false;
    // Asleep, the light key still toggles and logs, but does not count as activity.
    QTest::newRow("light while asleep") << kLight << false << false << true << lightOn << -1                                 << false << true  << true;
    QTest::newRow("power press")      << kPower << true  << false << false << none    << -1                                  << false << true  << false;
    QTest::newRow("power release")    << kPower << false << false << false << QStringList { "Power button" }
                                      << int(SleepGovernor::evPowerBtn)                                                     << false << true  << false;
    QTest::newRow("power repeat")     << kPower << false << true  << false << none    << -1                                  << false << true  << false;
    QTest::newRow("cover closes")     << kCover << true  << false << false << QStringList { "Sleep cover button pressed" }
                                      << int(SleepGovernor::evSleepCoverPressed)                                            << false << true  << false;
    QTest::newRow("cover opens")      << kCover << false << false << true  << QStringList { "Sleep cover button released" }
                                      << int(SleepGovernor::evSleepCoverReleased)                                           << false << true  << false;
    // A repeated press posts nothing, so holding the cover closed gives a single event.
    QTest::newRow("cover repeat")     << kCover << true  << true  << false << none    << -1                                  << false << true  << false;
    QTest::newRow("other press")      << int(Qt::Key_A) << true << false << false << none << -1                             << true  << false << false;
    QTest::newRow("other release")    << int(Qt::Key_Escape) << false << false << false << none << -1                       << true  << false << false;
    QTest::newRow("other repeat")     << int(Qt::Key_Down) << true << true << false << none << -1                           << true  << false << false;
    QTest::newRow("other while asleep") << int(Qt::Key_A) << false << false << true << none << -1                           << false << false << false;
}

void tst_KeyboardFilter::decision()
{
    QFETCH(int, key);
    QFETCH(bool, isPress);
    QFETCH(bool, autoRepeat);
    QFETCH(bool, startSuspended);
    QFETCH(QStringList, logLines);
    QFETCH(int, event);
    QFETCH(bool, activity);
    QFETCH(bool, swallowed);
    QFETCH(bool, lightToggled);

    SleepGovernor* governor = SleepGovernor::instanse();
    governor->setCallBack(&observer_);
    governor->setSuspendTimeout(600000);
    if (startSuspended)
        governor->event(SleepGovernor::evPowerBtn);
    // Whether activity() restarted the timer shows as an active timer again.
    governor->stop();
    // Drops whatever the power event above reported, leaving only what the filter causes.
    observer_.events.clear();
    Platform::get()->frontLightSetOn(false);
    // Taken after the light is switched off, so that a log line from that call is not counted as
    // the filter's.
    const int before = device_.logMessages().size();

    MyKeyboardFilter filter;
    QCOMPARE(filter.filter(0, key, 0, isPress, autoRepeat), swallowed);

    QCOMPARE(device_.logMessages().mid(before), logLines);
    // The whole list is compared, so a surplus event fails as well as a missing one.
    QCOMPARE(observer_.events, event < 0 ? QList<int>() : QList<int> { event });
    QCOMPARE(governor->isActive(), activity);
    // The light started off, so being on now means that it was toggled.
    QCOMPARE(front_light_is_on(), lightToggled);
}

// Starts with the light on, the reverse of decision(). The press is swallowed but leaves the light
// alone; the release switches it off.
void tst_KeyboardFilter::lightKeyPairTogglesOnce()
{
    Platform::get()->frontLightSetOn(true);
    MyKeyboardFilter filter;
    QVERIFY(filter.filter(0, kLight, 0, true, false));
    QVERIFY(front_light_is_on());
    QVERIFY(filter.filter(0, kLight, 0, false, false));
    QVERIFY(!front_light_is_on());
}

namespace {
// Presses and releases share one list, so a click that gets through adds its key twice.
class KeyRecorder : public QWidget
{
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { keys.append(e->key()); }
    void keyReleaseEvent(QKeyEvent* e) override { keys.append(e->key()); }
};
} // namespace

void tst_KeyboardFilter::deviceKeysNeverReachAWindow()
{
    MyKeyboardFilter* filter = new MyKeyboardFilter;
    WindowServer::addKeyboardFilter(filter);
    KeyRecorder window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int key : { kLight, kPower, kCover, int(Qt::Key_A) })
        QTest::sendKeyEvent(QTest::Click, &window, Qt::Key(key), QString(), Qt::NoModifier);
    // Uninstalled before the delete, so that the window server is not left with a dangling
    // pointer.
    WindowServer::removeKeyboardFilter();
    delete filter;
    // Four clicks make eight events; the six from the device keys are swallowed, leaving the press
    // and release of A.
    QCOMPARE(window.keys, (QList<int> { Qt::Key_A, Qt::Key_A }));
}

LAUNCHER_TEST_MAIN(tst_KeyboardFilter)
#include "tst_keyboardfilter.moc"

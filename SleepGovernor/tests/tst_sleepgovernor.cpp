/*
 * Drives the sleep state machine through its public calls and checks which transitions it reports
 * and when its timer runs. Each test starts without an instance, so the first machine() call
 * builds one in Active with no observer and no timeout. Recorder is set as the observer and logs
 * the start and end of each callback; probeState() finds the hidden state by pressing the power
 * button and reading the row that fired. The machine keeps only a plain pointer to a Recorder on
 * the test's stack, so the instance is deleted between tests, before anything can call a dead
 * observer.
 */
#include <QtTest>

#include <functional>

#include "SleepGovernor.h"

using State = SleepGovernor::State;
using Event = SleepGovernor::Event;
using Transition = SleepGovernor::Transition;

// QVariant needs these declarations to carry the enums through addColumn() and QFETCH. The macro
// specialises a Qt template, so it has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(SleepGovernor::State)
Q_DECLARE_METATYPE(SleepGovernor::Event)

namespace {

// Records every call, in order, with a marker for its end so nesting shows.
class Recorder : public SleepGovernorCallback
{
public:
    // Holds copies of the transition's fields, not a reference to it, so the log can still be read
    // after the machine and its table are deleted.
    struct Call
    {
        bool end;
        State oldState;
        State newState;
        Event event;
    };

    // An event posted by the hook logs its own pair of entries between these two. Outer P with
    // inner C gives P start, C start, C end, P end.
    void onStateChanged(const Transition& t) override
    {
        calls.append({ false, t.oldState, t.newState, t.event });
        // Calling an empty std::function throws, and the hook is empty unless a test sets it.
        if (hook)
            hook(t);
        calls.append({ true, t.oldState, t.newState, t.event });
    }

    // Completed transitions only (one entry per call).
    QVector<Call> transitions() const
    {
        // Keeps the start entries, so nested transitions come out in the order they fired, outer
        // before inner.
        QVector<Call> out;
        for (const Call& c : calls)
            if (!c.end)
                out.append(c);
        return out;
    }

    QVector<Call> calls;
    std::function<void(const Transition&)> hook;
};

// Leaves the end flag out of the comparison, so it fits start and end entries alike.
bool sameTransition(const Recorder::Call& c, State o, State n, Event e)
{
    return c.oldState == o && c.newState == n && c.event == e;
}

} // namespace

class tst_SleepGovernor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void transitionTable_data();
    void transitionTable();
    void transitionsWithoutObserver();
    void observerReplacedAndRemoved();
    void observerSeesNewState();
    void nestedEventFromObserver();

    void timeoutMovesToSuspending();
    void activityRestartsOnlyWhenActive();
    void zeroTimeoutStopsTimer();
    void negativeTimeoutStopsTimer();
    void expiryOutsideActiveIsIgnored();

    void cleanupAndNewInstance();

    void names_data();
    void names();
    void outOfRangeNames_data();
    void outOfRangeNames();

private:
    SleepGovernor* machine() const { return SleepGovernor::instanse(); }
    void driveTo(State s);
    State probeState(Recorder& r);
};

void tst_SleepGovernor::init()
{
    // QtTest runs this before each test function and before each data row, so no row inherits the
    // state that the row before it left. Without an instance the call does nothing.
    SleepGovernor::cleanup();
}

void tst_SleepGovernor::cleanup()
{
    SleepGovernor::cleanup();
}

// Works from Active only. For Resuming it posts evPowerBtn (Active to Suspending) and then
// evResume (Suspending to Resuming); started in Suspending, the first press would lead back to
// Active instead. Active itself needs no event.
void tst_SleepGovernor::driveTo(State s)
{
    if (s == SleepGovernor::ssSuspending || s == SleepGovernor::ssResuming)
        machine()->event(SleepGovernor::evPowerBtn);
    if (s == SleepGovernor::ssResuming)
        machine()->event(SleepGovernor::evResume);
}

// There is no getter for the state: the power button moves every state, and
// the row that fires names the state it started from. Changes the state.
State tst_SleepGovernor::probeState(Recorder& r)
{
    machine()->setCallBack(&r);
    // Counting from here lets a recorder that already holds entries be used again.
    const int before = r.transitions().size();
    machine()->event(SleepGovernor::evPowerBtn);
    const QVector<Recorder::Call> t = r.transitions();
    // Exactly one new row must have fired. Anything else gives ssLast, which is no real state, so
    // the caller's comparison fails.
    if (t.size() != before + 1)
        return SleepGovernor::ssLast;
    return t.last().oldState;
}

// Covers the full product of 3 states and 6 events, 18 rows, of which 9 fire. Where nothing fires,
// "to" repeats "from", so the test also proves that the state stayed put. A new row in the
// machine's table needs its row here changed too.
void tst_SleepGovernor::transitionTable_data()
{
    QTest::addColumn<State>("from");
    QTest::addColumn<Event>("event");
    QTest::addColumn<bool>("fires");
    QTest::addColumn<State>("to");

    const State A = SleepGovernor::ssActive;
    const State S = SleepGovernor::ssSuspending;
    const State R = SleepGovernor::ssResuming;
    struct Row { State from; Event event; bool fires; State to; };
    const Row rows[] = {
        { A, SleepGovernor::evPowerBtn, true, S },
        { A, SleepGovernor::evSleepCoverPressed, true, S },
        { A, SleepGovernor::evSleepCoverReleased, false, A },
        { A, SleepGovernor::evFifo, true, S },
        { A, SleepGovernor::evTimeout, true, S },
        { A, SleepGovernor::evResume, false, A },
        { S, SleepGovernor::evPowerBtn, true, A },
        { S, SleepGovernor::evSleepCoverPressed, false, S },
        { S, SleepGovernor::evSleepCoverReleased, true, A },
        { S, SleepGovernor::evFifo, false, S },
        { S, SleepGovernor::evTimeout, false, S },
        { S, SleepGovernor::evResume, true, R },
        { R, SleepGovernor::evPowerBtn, true, A },
        { R, SleepGovernor::evSleepCoverPressed, false, R },
        { R, SleepGovernor::evSleepCoverReleased, true, A },
        { R, SleepGovernor::evFifo, false, R },
        { R, SleepGovernor::evTimeout, false, R },
        { R, SleepGovernor::evResume, false, R },
    };
    for (const Row& r : rows) {
        // Builds row names such as "Active+PowerBtn", so a failure names the pair at once.
        QTest::addRow("%s+%s", SleepGovernor::get_state_name(r.from),
                      SleepGovernor::get_event_name(r.event))
                << r.from << r.event << r.fires << r.to;
    }
}

void tst_SleepGovernor::transitionTable()
{
    QFETCH(State, from);
    QFETCH(Event, event);
    QFETCH(bool, fires);
    QFETCH(State, to);

    // Runs before the recorder is installed, so the steps towards the starting state are not
    // logged and only the event under test is counted.
    driveTo(from);
    Recorder r;
    machine()->setCallBack(&r);
    machine()->event(event);

    const QVector<Recorder::Call> t = r.transitions();
    if (fires) {
        QCOMPARE(t.size(), 1);
        QVERIFY(sameTransition(t[0], from, to, event));
    } else {
        QCOMPARE(t.size(), 0);
    }
    // Comes last because the probe itself moves the state and adds an entry to r; the copy in t
    // was taken before that.
    QCOMPARE(probeState(r), to);
}

void tst_SleepGovernor::transitionsWithoutObserver()
{
    machine()->event(SleepGovernor::evPowerBtn);
    Recorder r;
    // The probe's own press moves Suspending on to Active. That is why the next part can begin
    // with evSleepCoverPressed, which fires only from Active.
    QCOMPARE(probeState(r), SleepGovernor::ssSuspending);

    machine()->setCallBack(nullptr);
    machine()->event(SleepGovernor::evSleepCoverPressed);
    machine()->event(SleepGovernor::evResume);
    QCOMPARE(probeState(r), SleepGovernor::ssResuming);
}

void tst_SleepGovernor::observerReplacedAndRemoved()
{
    Recorder first, second;
    machine()->setCallBack(&first);
    // There is a single observer slot, so the second call replaces the first observer instead of
    // adding to it.
    machine()->setCallBack(&second);
    machine()->event(SleepGovernor::evPowerBtn);
    QCOMPARE(first.calls.size(), 0);
    QCOMPARE(second.transitions().size(), 1);

    machine()->setCallBack(nullptr);
    // This press still moves Suspending to Active, but with no observer left the count stays at 1.
    machine()->event(SleepGovernor::evPowerBtn);
    QCOMPARE(second.transitions().size(), 1);
}

// The state is switched before the observer runs: activity() from inside
// the callback on the way back to Active restarts the timer.
void tst_SleepGovernor::observerSeesNewState()
{
    Recorder r;
    machine()->setCallBack(&r);
    machine()->setSuspendTimeout(50);
    QTRY_COMPARE(r.transitions().size(), 1);
    QVERIFY(!machine()->isActive());

    // activity() starts the timer only in Active. If the state were switched after the callback,
    // this call would do nothing and the isActive() check below would fail.
    r.hook = [this](const Transition& t) {
        if (t.newState == SleepGovernor::ssActive)
            machine()->activity();
    };
    machine()->event(SleepGovernor::evPowerBtn);
    QVERIFY(machine()->isActive());
    // The three are the first timeout, the power press back to Active, and the timeout of the
    // timer restarted by the hook. The last one enters Suspending, so the hook does not start the
    // timer again.
    QTRY_COMPARE(r.transitions().size(), 3);
    QVERIFY(sameTransition(r.transitions()[2], SleepGovernor::ssActive,
                           SleepGovernor::ssSuspending, SleepGovernor::evTimeout));
}

void tst_SleepGovernor::nestedEventFromObserver()
{
    Recorder r;
    machine()->setCallBack(&r);
    driveTo(SleepGovernor::ssSuspending);
    // Drops the entry logged by driveTo(), so that the indexes 0 to 3 below belong to the nested
    // call alone.
    r.calls.clear();

    // On wake-up the observer finds the cover still closed and posts it again.
    bool innerDoneBeforeOuterReturned = false;
    // Only the outer power press posts an event; for the inner cover event the hook returns at
    // once.
    r.hook = [&](const Transition& t) {
        if (t.event != SleepGovernor::evPowerBtn)
            return;
        machine()->event(SleepGovernor::evSleepCoverPressed);
        // The outer end entry is not logged yet, so the last entry is the inner end if the inner
        // call has finished. The reference must be used before the next append, which may move the
        // vector's storage.
        const Recorder::Call& last = r.calls.last();
        innerDoneBeforeOuterReturned = last.end
                && sameTransition(last, SleepGovernor::ssActive, SleepGovernor::ssSuspending,
                                  SleepGovernor::evSleepCoverPressed);
    };
    machine()->event(SleepGovernor::evPowerBtn);
    QVERIFY(innerDoneBeforeOuterReturned);

    // Outer start, inner start, inner end, outer end; nothing after.
    QCOMPARE(r.calls.size(), 4);
    QVERIFY(!r.calls[0].end && sameTransition(r.calls[0], SleepGovernor::ssSuspending,
                                              SleepGovernor::ssActive, SleepGovernor::evPowerBtn));
    QVERIFY(!r.calls[1].end && r.calls[1].event == SleepGovernor::evSleepCoverPressed);
    QVERIFY(r.calls[2].end && r.calls[2].event == SleepGovernor::evSleepCoverPressed);
    QVERIFY(r.calls[3].end && r.calls[3].event == SleepGovernor::evPowerBtn);

    // With the hook still set, the probe's press would post a second event, two rows would fire
    // and probeState() would return ssLast.
    r.hook = nullptr;
    QCOMPARE(probeState(r), SleepGovernor::ssSuspending);
}

void tst_SleepGovernor::timeoutMovesToSuspending()
{
    Recorder r;
    machine()->setCallBack(&r);
    machine()->setSuspendTimeout(50);
    QCOMPARE(machine()->getSuspendTimeout(), 50);
    QVERIFY(machine()->isActive());

    QTRY_COMPARE(r.transitions().size(), 1);
    QVERIFY(sameTransition(r.transitions()[0], SleepGovernor::ssActive,
                           SleepGovernor::ssSuspending, SleepGovernor::evTimeout));
    // Fires once per start: nothing left running after the expiry.
    QVERIFY(!machine()->isActive());
}

void tst_SleepGovernor::activityRestartsOnlyWhenActive()
{
    Recorder r;
    machine()->setCallBack(&r);
    // Coarse timers round remainingTime(); precision changes nothing else.
    machine()->setTimerType(Qt::PreciseTimer);
    // A minute is far longer than the waits in this test, so the timer cannot expire on its own
    // here.
    machine()->setSuspendTimeout(60000);
    QTest::qWait(100);
    // After 100 ms about 59900 ms are left; a restart brings it back to about 60000, which the
    // strict comparison detects.
    const int beforeActivity = machine()->remainingTime();
    machine()->activity();
    QVERIFY(machine()->remainingTime() > beforeActivity);

    // Asleep: a running timer is not pushed back...
    machine()->event(SleepGovernor::evPowerBtn);
    QTest::qWait(100);
    const int asleep = machine()->remainingTime();
    machine()->activity();
    // The press did not stop the timer, so the remaining time can only shrink or stay equal; a
    // larger value would mean a restart.
    QVERIFY(machine()->remainingTime() <= asleep);

    // ...and a stopped one is not started, in Suspending or Resuming.
    machine()->stop();
    // stop() leaves the stored timeout at 60000, so here it is the state alone that keeps
    // activity() from starting the timer.
    machine()->activity();
    QVERIFY(!machine()->isActive());
    machine()->event(SleepGovernor::evResume);
    machine()->activity();
    QVERIFY(!machine()->isActive());

    // Back to Active, activity() starts it again with the stored timeout.
    machine()->event(SleepGovernor::evPowerBtn);
    machine()->activity();
    QVERIFY(machine()->isActive());
    QCOMPARE(machine()->interval(), 60000);
}

void tst_SleepGovernor::zeroTimeoutStopsTimer()
{
    Recorder r;
    machine()->setCallBack(&r);
    machine()->setSuspendTimeout(50);
    machine()->setSuspendTimeout(0);
    QVERIFY(!machine()->isActive());
    // The state is Active, so only the stored timeout of 0 holds activity() back.
    machine()->activity();
    QVERIFY(!machine()->isActive());
    // Three times the earlier 50 ms, long enough for a timer that was not stopped to show itself.
    QTest::qWait(150);
    QCOMPARE(r.calls.size(), 0);

    machine()->setSuspendTimeout(50);
    QTRY_COMPARE(r.transitions().size(), 1);
    QCOMPARE(r.transitions()[0].event, SleepGovernor::evTimeout);
}

void tst_SleepGovernor::negativeTimeoutStopsTimer()
{
    machine()->setSuspendTimeout(60000);
    machine()->setSuspendTimeout(-60000);
    QVERIFY(!machine()->isActive());
    // The stored value is -60000, so the check for a timeout above 0 in activity() has to reject
    // negative values as well as 0.
    machine()->activity();
    QVERIFY(!machine()->isActive());
}

void tst_SleepGovernor::expiryOutsideActiveIsIgnored()
{
    Recorder r;
    machine()->setCallBack(&r);
    driveTo(SleepGovernor::ssSuspending);
    r.calls.clear();

    // Unlike activity(), setSuspendTimeout() starts the timer in any state, which makes an expiry
    // in Suspending possible.
    machine()->setSuspendTimeout(50);
    QVERIFY(machine()->isActive());
    // The timer stops itself before it posts evTimeout, so its end shows even though no row
    // matches the event and no callback runs.
    QTRY_VERIFY(!machine()->isActive());
    QCOMPARE(r.calls.size(), 0);
    QCOMPARE(probeState(r), SleepGovernor::ssSuspending);
}

void tst_SleepGovernor::cleanupAndNewInstance()
{
    Recorder r;
    machine()->setCallBack(&r);
    machine()->setSuspendTimeout(50);
    machine()->event(SleepGovernor::evPowerBtn);

    SleepGovernor::cleanup();
    // The second call finds no instance and must do nothing.
    SleepGovernor::cleanup();
    // The old timer went with the old machine.
    QTest::qWait(150);
    QCOMPARE(r.transitions().size(), 1);

    SleepGovernor* fresh = SleepGovernor::instanse();
    QCOMPARE(SleepGovernor::instanse(), fresh);
    // The old machine had a timeout of 50, a running timer and the state Suspending; none of it
    // may carry over.
    QCOMPARE(fresh->getSuspendTimeout(), 0);
    QVERIFY(!fresh->isActive());
    QVERIFY(fresh->isSingleShot());
    // No observer: the power button changes the state silently, and only
    // Active goes to Suspending on it.
    fresh->event(SleepGovernor::evPowerBtn);
    QCOMPARE(r.transitions().size(), 1);
    Recorder probe;
    QCOMPARE(probeState(probe), SleepGovernor::ssSuspending);
}

void tst_SleepGovernor::names_data()
{
    // Plain int lets one table hold both enums; isState picks the lookup function in the test.
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("isState");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("ssActive") << int(SleepGovernor::ssActive) << true << QByteArray("Active");
    QTest::newRow("ssSuspending") << int(SleepGovernor::ssSuspending) << true << QByteArray("Suspending");
    QTest::newRow("ssResuming") << int(SleepGovernor::ssResuming) << true << QByteArray("Resuming");
    QTest::newRow("evPowerBtn") << int(SleepGovernor::evPowerBtn) << false << QByteArray("PowerBtn");
    QTest::newRow("evSleepCoverPressed") << int(SleepGovernor::evSleepCoverPressed) << false
                                         << QByteArray("SleepCoverPressed");
    QTest::newRow("evSleepCoverReleased") << int(SleepGovernor::evSleepCoverReleased) << false
                                          << QByteArray("SleepCoverReleased");
    QTest::newRow("evFifo") << int(SleepGovernor::evFifo) << false << QByteArray("Fifo");
    // The text for evTimeout is "TimerEvent", not the enumerator's own name.
    QTest::newRow("evTimeout") << int(SleepGovernor::evTimeout) << false << QByteArray("TimerEvent");
    QTest::newRow("evResume") << int(SleepGovernor::evResume) << false << QByteArray("Resume");
}

void tst_SleepGovernor::names()
{
    QFETCH(int, value);
    QFETCH(bool, isState);
    QFETCH(QByteArray, name);
    const char* actual = isState ? SleepGovernor::get_state_name(State(value))
                                 : SleepGovernor::get_event_name(Event(value));
    QCOMPARE(QByteArray(actual), name);
}

void tst_SleepGovernor::outOfRangeNames_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("isState");
    // ssLast (3) and evLast (6) are the first values past their tables, where an index check that
    // is off by one would show.
    QTest::newRow("ssLast") << int(SleepGovernor::ssLast) << true;
    QTest::newRow("state -1") << -1 << true;
    QTest::newRow("state 1000") << 1000 << true;
    QTest::newRow("evLast") << int(SleepGovernor::evLast) << false;
    QTest::newRow("event -1") << -1 << false;
    QTest::newRow("event 1000") << 1000 << false;
}

// A value outside the enumeration must give a readable text that is no
// real name, never something read from past the table.
void tst_SleepGovernor::outOfRangeNames()
{
    QFETCH(int, value);
    QFETCH(bool, isState);
    const char* actual = isState ? SleepGovernor::get_state_name(State(value))
                                 : SleepGovernor::get_event_name(Event(value));
    // Has to come before the loop: a null pointer would make an empty QByteArray, which differs
    // from each real name and would pass.
    QVERIFY(actual);
    const QByteArray text(actual);
    // The Last enumerators equal the number of real values, so the loop visits 0 to 2 for states
    // and 0 to 5 for events.
    const int count = isState ? int(SleepGovernor::ssLast) : int(SleepGovernor::evLast);
    for (int i = 0; i < count; ++i) {
        const char* real = isState ? SleepGovernor::get_state_name(State(i))
                                   : SleepGovernor::get_event_name(Event(i));
        QVERIFY2(text != real, real);
    }
}

// Creates a QCoreApplication, which is all the timers need for their event loop.
QTEST_GUILESS_MAIN(tst_SleepGovernor)
#include "tst_sleepgovernor.moc"

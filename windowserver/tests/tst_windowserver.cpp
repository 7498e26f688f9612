#include <QtTest>
#include <QtWidgets>

#include "HearthTestMain.h"
#include "WindowServer.h"

// Stands for the framebuffer platforms' screen compositor, which composes
// the screen when it receives an update request; it notes how many times the
// window had painted by then.
class QFbScreen : public QObject
{
    Q_OBJECT
public:
    // The counter is held by reference so that each composition reads its current value. The
    // counted window must therefore outlive this object; the tests declare the window first, so it
    // is destroyed last.
    explicit QFbScreen(const int& paints) : paints_(paints) {}
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest)
            return QObject::event(event);
        // Logs the paint count at the moment of delivery, so the list's size is the number of
        // compositions and each entry tells how fresh the window was.
        paintsAtComposition << paints_;
        return true;
    }
    QList<int> paintsAtComposition;

private:
    const int& paints_;
};

namespace {

struct KeyCall {
    int unicode;
    int keycode;
    int modifiers;
    bool isPress;
    bool autoRepeat;
};

// Records every key and swallows the ones it is told to.
class RecordingFilter : public WindowServer::KeyboardFilter
{
public:
    explicit RecordingFilter(QList<int> swallow = {}) : swallow_(swallow) {}
    bool filter(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat) override
    {
        // Recorded before the verdict, so swallowed keys appear in the log too.
        calls << KeyCall{ unicode, keycode, modifiers, isPress, autoRepeat };
        // Only the key code is compared, so a listed key loses both its press and its release,
        // whatever the modifiers.
        return swallow_.contains(keycode);
    }
    // Press and release each give an entry, in order of arrival: one click of B yields B, B. A key
    // filtered twice would show up as extra entries.
    QList<int> keycodes() const
    {
        QList<int> codes;
        for (const KeyCall& c : calls)
            codes << c.keycode;
        return codes;
    }
    QList<KeyCall> calls;

private:
    QList<int> swallow_;
};

// A window with a focused line edit, a button and a Ctrl+Q shortcut.
class Form : public QWidget
{
public:
    // The children are parented to the form, which deletes them, so a Form can live on the stack
    // of a test.
    Form() : edit(new QLineEdit(this)), button(new QPushButton("Press", this)),
             shortcut(new QShortcut(QKeySequence("Ctrl+Q"), this))
    {
        auto layout = new QVBoxLayout(this);
        layout->addWidget(edit);
        layout->addWidget(button);
        QObject::connect(shortcut, &QShortcut::activated, [this] { ++shortcuts; });
        resize(200, 100);
    }
    bool showFocused()
    {
        show();
        activateWindow();
        edit->setFocus();
        // Keys sent to the window reach the line edit only once the window is active and the edit
        // has focus. The result is false if activation times out, so callers check it before
        // sending anything.
        return QTest::qWaitForWindowActive(this);
    }
    QLineEdit* edit;
    QPushButton* button;
    QShortcut* shortcut;
    int shortcuts = 0;
};

// The route a simulated key takes: directly to the line edit, or to the native window, from where
// Qt tries shortcuts and then passes it to the focused widget.
enum Target { ToWidget, ToWindow };

class CountingWindow : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// When a repaint is asked for, relative to the compositor's request.
enum RepaintAsked { BeforeRequest, AfterRequest, AfterPostedEvents };

// The window route needs the native handle, which exists only after the form has been shown, so
// call showFocused() first.
void click(Target target, Form& form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (target == ToWidget)
        QTest::keyClick(form.edit, key, modifiers);
    else
        QTest::keyClick(form.windowHandle(), key, modifiers);
}

// Takes a character rather than a key code so that the case of the typed text is given: 'A'
// arrives as "A", while click() with Key_C types "c".
void clickChar(Target target, Form& form, char key, Qt::KeyboardModifiers modifiers)
{
    if (target == ToWidget)
        QTest::keyClick(form.edit, key, modifiers);
    else
        QTest::keyClick(form.windowHandle(), key, modifiers);
}

} // namespace

// Needed to store the enums in test data columns and fetch them back. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(RepaintAsked)

// The window-server layer: key filters, input open/close and background.
class tst_WindowServer : public QObject
{
    Q_OBJECT
private slots:
    void instanceIsTheApplications();
    void keySeenOnceBeforeWidget_data();
    void keySeenOnceBeforeWidget();
    void swallowedKeyNeverReachesWidget_data();
    void swallowedKeyNeverReachesWidget();
    void swallowedKeyTriggersNoShortcut();
    void unswallowedShortcutSeenOnce();
    void newestFilterFirst();
    void syntheticKeysNotFiltered();
    void closedKeyboardDropsKeys_data();
    void closedKeyboardDropsKeys();
    void closedMouseDropsClicks();
    void background();
    void compositionWaitsForRepaints_data();
    void compositionWaitsForRepaints();
    void showNowComposesBeforeItReturns_data();
    void showNowComposesBeforeItReturns();
    void cleanup();

private:
    // Filters made by install(), owned here until cleanup() removes and deletes them.
    QList<RecordingFilter*> installed_;
    RecordingFilter* install(QList<int> swallow = {})
    {
        auto f = new RecordingFilter(swallow);
        WindowServer::addKeyboardFilter(f);
        installed_ << f;
        return f;
    }
};

// Qt Test calls this even when a check failed and returned early, so a test that stopped with
// input closed or filters installed does not disturb the next. Removal takes no argument, hence
// one call for each installed filter.
void tst_WindowServer::cleanup()
{
    for (RecordingFilter* f : qAsConst(installed_)) {
        WindowServer::removeKeyboardFilter();
        delete f;
    }
    installed_.clear();
    WindowServer::instance()->openKeyboard();
    WindowServer::instance()->openMouse();
}

void tst_WindowServer::instanceIsTheApplications()
{
    auto app = qobject_cast<Application*>(qApp);
    QVERIFY(app);
    QVERIFY(WindowServer::instance());
    QCOMPARE(WindowServer::instance(), app->windowServer());
}

void tst_WindowServer::keySeenOnceBeforeWidget_data()
{
    QTest::addColumn<Target>("target");
    QTest::newRow("widget") << ToWidget;
    QTest::newRow("window") << ToWindow;
}

void tst_WindowServer::keySeenOnceBeforeWidget()
{
    QFETCH(Target, target);
    Form form;
    QVERIFY(form.showFocused());
    RecordingFilter* filter = install();

    // The filter sees the key while the widget has not had it yet.
    QString textWhenFiltered = "unset";
    // Added after the recording filter, so it is asked first, and it returns false to let the key
    // go on. It looks only at presses, because by the release the edit already holds "A".
    struct Probe : WindowServer::KeyboardFilter {
        Form* form;
        QString* seen;
        bool filter(int, int, int, bool isPress, bool) override
        {
            if (isPress)
                *seen = form->edit->text();
            return false;
        }
    } probe;
    probe.form = &form;
    probe.seen = &textWhenFiltered;
    WindowServer::addKeyboardFilter(&probe);

    clickChar(target, form, 'A', Qt::ShiftModifier);
    // The probe lives on the stack, so it is removed before the checks below, any of which may
    // return from the function.
    WindowServer::removeKeyboardFilter();

    QCOMPARE(form.edit->text(), QString("A"));
    QCOMPARE(textWhenFiltered, QString());
    // Shift-A is four events: Shift down, A down, A up, Shift up. Entries 1 and 2 are therefore
    // the press and release of A examined next.
    QCOMPARE(filter->keycodes(),
             QList<int>({ Qt::Key_Shift, Qt::Key_A, Qt::Key_A, Qt::Key_Shift }));
    const KeyCall press = filter->calls.at(1);
    const KeyCall release = filter->calls.at(2);
    QCOMPARE(press.keycode, int(Qt::Key_A));
    QCOMPARE(press.unicode, int('A'));
    QCOMPARE(press.modifiers, int(Qt::ShiftModifier));
    QVERIFY(press.isPress);
    QVERIFY(!press.autoRepeat);
    QCOMPARE(release.keycode, int(Qt::Key_A));
    QVERIFY(!release.isPress);
}

void tst_WindowServer::swallowedKeyNeverReachesWidget_data()
{
    keySeenOnceBeforeWidget_data();
}

void tst_WindowServer::swallowedKeyNeverReachesWidget()
{
    QFETCH(Target, target);
    Form form;
    QVERIFY(form.showFocused());
    RecordingFilter* filter = install({ Qt::Key_B });

    click(target, form, Qt::Key_B);
    click(target, form, Qt::Key_C);

    // Only C gets through to the edit, yet the log holds both keys, since swallowing happens after
    // recording.
    QCOMPARE(form.edit->text(), QString("c"));
    QCOMPARE(filter->keycodes(), QList<int>({ Qt::Key_B, Qt::Key_B, Qt::Key_C, Qt::Key_C }));
}

void tst_WindowServer::swallowedKeyTriggersNoShortcut()
{
    Form form;
    QVERIFY(form.showFocused());
    RecordingFilter* filter = install({ Qt::Key_Q });

    // Goes through the window because that is the route on which shortcuts are tried. Control
    // itself is not swallowed, so the shortcut fails for want of Q alone.
    click(ToWindow, form, Qt::Key_Q, Qt::ControlModifier);

    QCOMPARE(form.shortcuts, 0);
    QCOMPARE(filter->keycodes(),
             QList<int>({ Qt::Key_Control, Qt::Key_Q, Qt::Key_Q, Qt::Key_Control }));
}

void tst_WindowServer::unswallowedShortcutSeenOnce()
{
    Form form;
    QVERIFY(form.showFocused());
    RecordingFilter* filter = install();

    click(ToWindow, form, Qt::Key_Q, Qt::ControlModifier);
    click(ToWindow, form, Qt::Key_D);

    QCOMPARE(form.shortcuts, 1);
    QCOMPARE(form.edit->text(), QString("d"));
    // Qt offers a key to shortcuts and may then deliver it as a key event, so one press could
    // reach a filter twice. Exactly two entries for Q, one down and one up, rule that out.
    QCOMPARE(filter->keycodes(), QList<int>({ Qt::Key_Control, Qt::Key_Q, Qt::Key_Q,
                                              Qt::Key_Control, Qt::Key_D, Qt::Key_D }));
}

void tst_WindowServer::newestFilterFirst()
{
    Form form;
    QVERIFY(form.showFocused());
    RecordingFilter* older = install();
    RecordingFilter* newer = install({ Qt::Key_E });

    click(ToWindow, form, Qt::Key_E);
    click(ToWindow, form, Qt::Key_F);

    QCOMPARE(newer->keycodes(), QList<int>({ Qt::Key_E, Qt::Key_E, Qt::Key_F, Qt::Key_F }));
    // The newer filter swallowed E, so the older one is never asked about it; F is passed on and
    // reaches both.
    QCOMPARE(older->keycodes(), QList<int>({ Qt::Key_F, Qt::Key_F }));
    QCOMPARE(form.edit->text(), QString("f"));
}

void tst_WindowServer::syntheticKeysNotFiltered()
{
    Form form;
    QVERIFY(form.showFocused());
    RecordingFilter* filter = install({ Qt::Key_G });

    // The filter would swallow G if it were asked, so "g" in the edit and an empty log both show
    // that it was bypassed. sendEvent() marks events as not coming from the window system.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier, "g");
    QApplication::sendEvent(form.edit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_G, Qt::NoModifier, "g");
    QApplication::sendEvent(form.edit, &release);

    QCOMPARE(form.edit->text(), QString("g"));
    QVERIFY(filter->calls.isEmpty());
}

void tst_WindowServer::closedKeyboardDropsKeys_data()
{
    keySeenOnceBeforeWidget_data();
}

void tst_WindowServer::closedKeyboardDropsKeys()
{
    QFETCH(Target, target);
    Form form;
    QVERIFY(form.showFocused());
    RecordingFilter* filter = install();
    WindowServer* server = WindowServer::instance();

    server->closeKeyboard();
    // A second close must leave the keyboard closed rather than toggle it; the repeated open below
    // checks the same the other way.
    server->closeKeyboard();
    QVERIFY(!server->isKeyboardOpen());
    click(target, form, Qt::Key_H);
    click(target, form, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(form.edit->text(), QString());
    // Shortcuts are offered a key before its key event; only a window is
    // offered it as a system event (a key sent straight to a widget comes
    // from test tools alone).
    if (target == ToWindow)
        QCOMPARE(form.shortcuts, 0);
    // Keys dropped while closed do not reach the filters either.
    QVERIFY(filter->calls.isEmpty());

    server->openKeyboard();
    server->openKeyboard();
    QVERIFY(server->isKeyboardOpen());
    click(target, form, Qt::Key_I);
    QCOMPARE(form.edit->text(), QString("i"));
    QCOMPARE(filter->keycodes(), QList<int>({ Qt::Key_I, Qt::Key_I }));
}

void tst_WindowServer::closedMouseDropsClicks()
{
    Form form;
    QVERIFY(form.showFocused());
    QSignalSpy clicked(form.button, &QPushButton::clicked);
    WindowServer* server = WindowServer::instance();

    server->closeMouse();
    server->closeMouse();
    QVERIFY(!server->isMouseOpen());
    QTest::mouseClick(form.button, Qt::LeftButton);
    // The button's geometry is relative to the form, which is the window itself, so its centre
    // serves as a window position.
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      form.button->geometry().center());
    QCOMPARE(clicked.count(), 0);

    server->openMouse();
    server->openMouse();
    QVERIFY(server->isMouseOpen());
    QTest::mouseClick(form.button, Qt::LeftButton);
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      form.button->geometry().center());
    // One click for each route; a total above two would mean that clicks made while closed had
    // been kept.
    QCOMPARE(clicked.count(), 2);
}

void tst_WindowServer::background()
{
    const QBrush brush(QColor(12, 34, 56), Qt::SolidPattern);
    WindowServer::setBackground(brush);
    QCOMPARE(WindowServer::background(), brush);
    QCOMPARE(QApplication::palette().brush(QPalette::Window), brush);
    QWidget widget;
    // A widget created after the change takes the new colour from the application palette.
    QCOMPARE(widget.palette().color(QPalette::Window), QColor(12, 34, 56));
}

void tst_WindowServer::compositionWaitsForRepaints_data()
{
    QTest::addColumn<RepaintAsked>("asked");
    QTest::newRow("asked before the request") << BeforeRequest;
    // A window shown: its second paint is asked for after the request.
    QTest::newRow("asked after the request") << AfterRequest;
    // The activation reaches the window after the posted events of the
    // pass that composes.
    QTest::newRow("asked after the posted events") << AfterPostedEvents;
}

// A composition requested while a window has a repaint pending shows the
// repainted window, and is one composition.
void tst_WindowServer::compositionWaitsForRepaints()
{
    QFETCH(RepaintAsked, asked);
    CountingWindow window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.paints > 0);
    // A repaint the showing left pending runs now, not in the middle of
    // what is counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const int paintsBefore = window.paints;
    QFbScreen compositor(window.paints);

    if (asked == BeforeRequest)
        window.update();
    QCoreApplication::postEvent(&compositor, new QEvent(QEvent::UpdateRequest));
    if (asked == AfterRequest)
        window.update();
    if (asked == AfterPostedEvents)
        QTimer::singleShot(0, &window, [&window] { window.update(); });

    QTRY_COMPARE(compositor.paintsAtComposition.size(), 1);
    QCOMPARE(compositor.paintsAtComposition.first(), paintsBefore + 1);
    // A wait that checks that no second composition comes.
    QTest::qWait(20);
    QCOMPARE(compositor.paintsAtComposition.size(), 1);
    QCOMPARE(window.paints, paintsBefore + 1);
}

void tst_WindowServer::showNowComposesBeforeItReturns_data()
{
    QTest::addColumn<bool>("requestPending");
    // The window flushed and the compositor asked to compose.
    QTest::newRow("request pending") << true;
    // The window's repaint is asked after the last composition.
    QTest::newRow("no request yet") << false;
}

// What comes after showNow() (a child's start, the suspend script) finds
// the repainted window composed, and no composition left to come later
// over what the child draws.
void tst_WindowServer::showNowComposesBeforeItReturns()
{
    QFETCH(bool, requestPending);
    CountingWindow window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.paints > 0);
    QFbScreen compositor(window.paints);
    // The compositor the server knows: the one that asked to compose.
    QCoreApplication::postEvent(&compositor, new QEvent(QEvent::UpdateRequest));
    QTRY_COMPARE(compositor.paintsAtComposition.size(), 1);
    // Taken after the first composition, and later compared with the count it logged, so no paint
    // may fall between the two.
    const int paintsBefore = window.paints;

    window.update();
    if (requestPending)
        QCoreApplication::postEvent(&compositor, new QEvent(QEvent::UpdateRequest));
    WindowServer::instance()->showNow();
    // Checked with no event loop run in between, so the paint and the composition must both have
    // happened inside showNow().
    QCOMPARE(window.paints, paintsBefore + 1);
    // From a baseline of 1 the log must read 1, 2. In the row without a request, the second entry
    // can come only from showNow() itself bringing about the composition.
    QCOMPARE(compositor.paintsAtComposition, QList<int>({ paintsBefore, paintsBefore + 1 }));

    // A wait that checks that no composition comes later.
    QTest::qWait(30);
    QCOMPARE(compositor.paintsAtComposition.size(), 2);
    QCOMPARE(window.paints, paintsBefore + 1);
}

// The application object has to be an Application, as the first test checks. The moc output is
// included below because classes with Q_OBJECT are defined in this source file.
HEARTH_TEST_MAIN(tst_WindowServer)
#include "tst_windowserver.moc"

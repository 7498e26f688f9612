#include <QtTest>
#include <QtWidgets>

#include "HearthTestMain.h"
#include "KeyDeviceInput.h"
#include "PagePicture.h"
#include "SeeThroughBackground.h"
#include "SimulatedDevice.h"
#include "StderrCapture.h"
#include "WindowServer.h"

#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface.h>

#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

// The window server's screen rules, in-process: who takes input while a
// child owns the screen, device keys as Qt keys at the focus window,
// pointer activity, stay-on-top stacking, see-through windows and the page
// that keeps the child's picture.
class tst_ScreenOwner : public QObject
{
    Q_OBJECT
private slots:
    void deviceKeyReachesFocusWindow_data();
    void deviceKeyReachesFocusWindow();
    void pointerIsActivityAlsoWhenDropped();
    void stayOnTopWindowStaysAbove();
    void coveredPointerReachesNothing_data();
    void coveredPointerReachesNothing();
    void keysReachNothingBeneathStayOnTop_data();
    void keysReachNothingBeneathStayOnTop();
    void dialogOverChildTakesTapsAfterMouseClosed();
    void seeThroughWindowShowsWhatWasThere();
    void whatThePlatformComposesIsLeftToIt_data();
    void whatThePlatformComposesIsLeftToIt();
    void pageKeepsTheChildsScreen();
    void panelHeldAgainOnceTheDialogsClosingIsComposed();
    void seeThroughWindowShowsThePageWhenTheChildEnds();
    void unreadChildsScreenIsLogged();
    void cleanup();
};

// Stands for the framebuffer platforms' screen compositor, which the
// window server knows by its class; counts its compositions.
class QFbScreen : public QObject
{
    Q_OBJECT
public:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest)
            return QObject::event(event);
        ++compositions;
        return true;
    }
    int compositions = 0;
};

namespace {

struct Typed {
    int key;
    quint32 scanCode;
    QString text;
    bool isPress;
};

// Records the keys it gets as the focus widget.
class KeyTarget : public QWidget
{
public:
    explicit KeyTarget(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        resize(200, 100);
    }
    QList<Typed> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { keys << Typed{ e->key(), e->nativeScanCode(), e->text(), true }; }
    void keyReleaseEvent(QKeyEvent* e) override { keys << Typed{ e->key(), e->nativeScanCode(), e->text(), false }; }
};

// Swallows the power button and the light key, as the launcher's filter
// does, and records.
class PowerFilter : public WindowServer::KeyboardFilter
{
public:
    bool filter(int, int keycode, int, bool, bool) override
    {
        seen << keycode;
        return keycode == Qt::Key_PowerDown || keycode == Qt::Key_BrightnessAdjust;
    }
    QList<int> seen;
};

// The server reads the device's key pipe, and the filter hears its keys
// (the test removes it).
void listenToKeys(const SimulatedDevice& device, PowerFilter* filter)
{
    WindowServer::addKeyboardFilter(filter);
    qputenv("HEARTH_KEYS", QFile::encodeName(device.keysPath()));
    WindowServer::instance()->openKeyboard();
}

bool writeKeys(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

// What the page's contents are; it paints nothing while a child owns the
// screen, so it is let paint for the look.
QColor pageShows(QWidget* page)
{
    const bool enabled = page->updatesEnabled();
    page->setUpdatesEnabled(true);
    const QColor colour = page->grab().toImage().pixelColor(20, 20);
    page->setUpdatesEnabled(enabled);
    return colour;
}

QWidget* coloured(const QColor& colour, Qt::WindowFlags flags = Qt::WindowFlags())
{
    auto* w = new QWidget(nullptr, flags);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAttribute(Qt::WA_DeleteOnClose);
    return w;
}

// A see-through window over that part of the screen, shown.
QWidget* seeThroughShown(const QRect& geometry)
{
    auto* glass = new QWidget;
    glass->setAttribute(Qt::WA_DeleteOnClose);
    glass->setAttribute(Qt::WA_TranslucentBackground);
    glass->setGeometry(geometry);
    glass->show();
    return glass;
}

// The child has drawn the whole screen in one colour, into the device's
// framebuffer, which the server reads.
bool childDrew(const SimulatedDevice& device, const QColor& colour)
{
    QImage picture(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
    picture.fill(colour);
    if (!device.addFramebuffer(picture))
        return false;
    qputenv("HEARTH_SYSFS", QFile::encodeName(device.sysfsPath()));
    return true;
}

// Records every pointer event it gets, of every kind.
class PointerTarget : public QWidget
{
public:
    PointerTarget()
    {
        setAttribute(Qt::WA_AcceptTouchEvents);
        setAttribute(Qt::WA_DeleteOnClose);
    }
    QList<QEvent::Type> got;

protected:
    bool event(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::Wheel:
            got << e->type();
            e->accept();
            return true;
        default:
            return QWidget::event(e);
        }
    }
};

enum class Pointer { Mouse, Touch, TwoFingers, Tablet, Wheel };

// One tap of that kind, as the platform hands it to the window: the first
// finger at `at`, a second one (TwoFingers) at `second`.
void tap(QWindow* window, Pointer kind, const QPoint& at, const QPoint& second)
{
    static QTouchDevice* touchScreen = QTest::createTouchDevice();
    switch (kind) {
    case Pointer::Mouse:
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
        break;
    case Pointer::Touch:
        QTest::touchEvent(window, touchScreen).press(0, at, window);
        QTest::touchEvent(window, touchScreen).release(0, at, window);
        break;
    case Pointer::TwoFingers:
        QTest::touchEvent(window, touchScreen).press(0, at, window).press(1, second, window);
        QTest::touchEvent(window, touchScreen).release(0, at, window).release(1, second, window);
        break;
    case Pointer::Tablet:
        for (Qt::MouseButtons buttons : { Qt::MouseButtons(Qt::LeftButton), Qt::MouseButtons(Qt::NoButton) })
            QWindowSystemInterface::handleTabletEvent(window, at, window->mapToGlobal(at), int(QTabletEvent::Stylus),
                                                      int(QTabletEvent::Pen), buttons, 0.5, 0, 0, 0, 0, 0, 1);
        break;
    case Pointer::Wheel:
        QWindowSystemInterface::handleWheelEvent(window, at, window->mapToGlobal(at), QPoint(), QPoint(0, 120));
        break;
    }
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
}

} // namespace

void tst_ScreenOwner::cleanup()
{
    WindowServer* server = WindowServer::instance();
    server->takeScreenBack();
    server->openMouse();
    qputenv("HEARTH_KEYS", "");
    server->openKeyboard();
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        w->close();
    QCoreApplication::processEvents();
}

void tst_ScreenOwner::deviceKeyReachesFocusWindow_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("childOwns");
    QTest::addColumn<bool>("dialogOverChild");
    // Empty: the key reaches no window.
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<QString>("text");

    QTest::newRow("page key") << int(KEY_NEXT) << false << false << int(Qt::Key_PageDown) << QString();
    QTest::newRow("letter") << int(KEY_M) << false << false << int(Qt::Key_M) << QString("m");
    QTest::newRow("unknown key, with its code") << int(KEY_F20) << false << false << int(Qt::Key_unknown) << QString();
    QTest::newRow("power, swallowed") << int(KEY_POWER) << false << false << 0 << QString();
    QTest::newRow("a child owns the screen") << int(KEY_NEXT) << true << false << 0 << QString();
    QTest::newRow("dialog opened over the child") << int(KEY_NEXT) << true << true << int(Qt::Key_PageDown) << QString();
}

void tst_ScreenOwner::deviceKeyReachesFocusWindow()
{
    QFETCH(int, code);
    QFETCH(bool, childOwns);
    QFETCH(bool, dialogOverChild);
    QFETCH(int, qtKey);
    QFETCH(QString, text);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    WindowServer* server = WindowServer::instance();
    PowerFilter filter;
    listenToKeys(device, &filter);

    KeyTarget page;
    page.show();
    page.activateWindow();
    page.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    if (childOwns)
        server->giveScreenAway();
    QDialog dialog(&page);
    KeyTarget* inDialog = new KeyTarget(&dialog);
    if (dialogOverChild) {
        // Modal, as the launcher's dialogs are.
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        dialog.activateWindow();
        inDialog->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
    }

    QVERIFY(writeKeys(device.keysPath(), KeyDeviceInput::inputRecord(EV_KEY, code, 1) + KeyDeviceInput::inputRecord(EV_SYN, SYN_REPORT, 0)
                                             + KeyDeviceInput::inputRecord(EV_KEY, code, 0) + KeyDeviceInput::inputRecord(EV_KEY, KEY_LIGHTS_TOGGLE, 0)));
    // Every key passes the filters, whoever owns the screen.
    QTRY_COMPARE(filter.seen.size(), 3);
    WindowServer::removeKeyboardFilter();

    const QList<Typed>& got = dialogOverChild ? inDialog->keys : page.keys;
    const QList<Typed>& other = dialogOverChild ? page.keys : inDialog->keys;
    QCOMPARE(other.size(), 0);
    if (qtKey == 0) {
        QCOMPARE(got.size(), 0);
        return;
    }
    QCOMPARE(got.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(got.at(i).key, qtKey);
        QCOMPARE(got.at(i).scanCode, quint32(code));
        QCOMPARE(got.at(i).text, text);
        QCOMPARE(got.at(i).isPress, i == 0);
    }
}

void tst_ScreenOwner::pointerIsActivityAlsoWhenDropped()
{
    WindowServer* server = WindowServer::instance();
    QSignalSpy activity(server, &WindowServer::pointerActivity);
    QWidget window;
    QPushButton* button = new QPushButton("Press", &window);
    button->resize(100, 40);
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(button, &QPushButton::clicked);

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(activity.count() >= 2);

    // A child owns the screen: the tap is the child's, but still activity.
    server->giveScreenAway();
    const int before = activity.count();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(activity.count() >= before + 2);

    server->takeScreenBack();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 2);
}

void tst_ScreenOwner::stayOnTopWindowStaysAbove()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget* top = coloured(Qt::red, Qt::WindowStaysOnTopHint);
    top->setGeometry(screen);
    top->show();
    QVERIFY(QTest::qWaitForWindowExposed(top));

    // Shown later, the other window still lies beneath.
    QWidget* below = coloured(Qt::green);
    QPushButton* button = new QPushButton("Press", below);
    button->setGeometry(10, 10, 100, 40);
    below->setGeometry(screen);
    below->show();
    QVERIFY(QTest::qWaitForWindowExposed(below));
    below->raise();
    QSignalSpy clicked(button, &QPushButton::clicked);

    const QImage shown = WindowServer::instance()->screenPicture();
    QCOMPARE(shown.pixelColor(button->mapToGlobal(button->rect().center())), QColor(Qt::red));
    // What the user taps there is the window on top: the control gets nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 0);

    top->close();
    QCoreApplication::processEvents();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(WindowServer::instance()->screenPicture().pixelColor(5, 5), QColor(Qt::green));
}

void tst_ScreenOwner::coveredPointerReachesNothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("covered");
    QTest::addColumn<bool>("secondCovered");
    QTest::newRow("mouse, covered") << int(Pointer::Mouse) << true << false;
    QTest::newRow("mouse, beside the cover") << int(Pointer::Mouse) << false << false;
    QTest::newRow("touch, covered") << int(Pointer::Touch) << true << false;
    QTest::newRow("touch, beside the cover") << int(Pointer::Touch) << false << false;
    QTest::newRow("two fingers, the second covered") << int(Pointer::TwoFingers) << false << true;
    QTest::newRow("two fingers, beside the cover") << int(Pointer::TwoFingers) << false << false;
    QTest::newRow("pen, covered") << int(Pointer::Tablet) << true << false;
    QTest::newRow("pen, beside the cover") << int(Pointer::Tablet) << false << false;
    QTest::newRow("wheel, covered") << int(Pointer::Wheel) << true << false;
    QTest::newRow("wheel, beside the cover") << int(Pointer::Wheel) << false << false;
}

// A stay-on-top window over the left half of a window: what the platform
// hands the window beneath is dropped where the cover lies, for every kind
// of pointer, and still counts as activity.
void tst_ScreenOwner::coveredPointerReachesNothing()
{
    QFETCH(int, kind);
    QFETCH(bool, covered);
    QFETCH(bool, secondCovered);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    PointerTarget* below = new PointerTarget;
    below->setGeometry(screen);
    below->show();
    QVERIFY(QTest::qWaitForWindowExposed(below));
    QWidget* cover = coloured(Qt::red, Qt::WindowStaysOnTopHint);
    cover->setGeometry(screen.x(), screen.y(), screen.width() / 2, screen.height());
    cover->show();
    QVERIFY(QTest::qWaitForWindowExposed(cover));

    const QPoint left(screen.width() / 4, screen.height() / 2);
    const QPoint right(screen.width() * 3 / 4, screen.height() / 2);
    QSignalSpy activity(WindowServer::instance(), &WindowServer::pointerActivity);
    tap(below->windowHandle(), Pointer(kind), covered ? left : right,
        secondCovered ? left : right + QPoint(10, 10));

    QVERIFY(activity.count() >= 1);
    if (covered || secondCovered)
        QCOMPARE(below->got, QList<QEvent::Type>());
    else
        QVERIFY2(below->got.size() >= 1, "the tap beside the cover is the window's");
}

void tst_ScreenOwner::keysReachNothingBeneathStayOnTop_data()
{
    QTest::addColumn<bool>("fromDevice");
    QTest::newRow("key device") << true;
    QTest::newRow("Qt key at the window") << false;
}

// A dialog is open when the sleep picture covers the screen: the keys
// pressed then are heard (the power button wakes the device) but reach
// neither the dialog nor anything else beneath the picture.
void tst_ScreenOwner::keysReachNothingBeneathStayOnTop()
{
    QFETCH(bool, fromDevice);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    PowerFilter filter;
    listenToKeys(device, &filter);

    KeyTarget page;
    page.show();
    QDialog dialog(&page);
    KeyTarget* inDialog = new KeyTarget(&dialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    dialog.activateWindow();
    inDialog->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWidget* sleepPicture = coloured(Qt::black, Qt::WindowStaysOnTopHint);
    sleepPicture->setGeometry(QGuiApplication::primaryScreen()->geometry());
    sleepPicture->show();
    QVERIFY(QTest::qWaitForWindowExposed(sleepPicture));

    if (fromDevice) {
        QVERIFY(writeKeys(device.keysPath(), KeyDeviceInput::inputRecord(EV_KEY, KEY_NEXT, 1)
                                                 + KeyDeviceInput::inputRecord(EV_KEY, KEY_NEXT, 0)));
        QTRY_COMPARE(filter.seen.size(), 2);
    } else {
        QTest::keyClick(dialog.windowHandle(), Qt::Key_PageDown);
        QCOMPARE(filter.seen.size(), 2);
    }
    QCOMPARE(inDialog->keys.size(), 0);
    QCOMPARE(page.keys.size(), 0);

    // The picture closes: the dialog has its keys again.
    sleepPicture->close();
    QCoreApplication::processEvents();
    QTest::keyClick(dialog.windowHandle(), Qt::Key_PageDown);
    WindowServer::removeKeyboardFilter();
    QCOMPARE(inDialog->keys.size(), 2);
}

// "c-": the child has the mouse closed. A dialog opened over it still
// takes taps while it is open; the page beneath takes none.
void tst_ScreenOwner::dialogOverChildTakesTapsAfterMouseClosed()
{
    WindowServer* server = WindowServer::instance();
    QWidget page;
    QPushButton* onPage = new QPushButton("Page", &page);
    onPage->setGeometry(0, 0, 100, 40);
    page.resize(200, 100);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    server->giveScreenAway();
    server->closeMouse();

    QDialog dialog(&page);
    QPushButton* onDialog = new QPushButton("Dialog", &dialog);
    onDialog->setGeometry(0, 0, 100, 40);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy dialogClicked(onDialog, &QPushButton::clicked);
    QSignalSpy pageClicked(onPage, &QPushButton::clicked);

    QTest::mouseClick(onDialog, Qt::LeftButton);
    QCOMPARE(dialogClicked.count(), 1);
    dialog.close();
    QCoreApplication::processEvents();
    // Closed, it is no window over the child any more.
    QTest::mouseClick(onDialog, Qt::LeftButton);
    QCOMPARE(dialogClicked.count(), 1);
    QTest::mouseClick(onPage, Qt::LeftButton);
    QCOMPARE(pageClicked.count(), 0);
    QVERIFY(!server->isMouseOpen());
}

void tst_ScreenOwner::seeThroughWindowShowsWhatWasThere()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget* under = coloured(QColor(0, 0, 200));
    under->setGeometry(screen);
    under->show();
    QVERIFY(QTest::qWaitForWindowExposed(under));

    // A see-through window with a small white panel, as the front light
    // dialog is; shown full screen from a smaller form size.
    QWidget* glass = new QWidget;
    glass->setAttribute(Qt::WA_DeleteOnClose);
    glass->setAttribute(Qt::WA_TranslucentBackground);
    QWidget* panel = coloured(Qt::white);
    panel->setParent(glass);
    panel->setGeometry(0, 0, 50, 20);
    glass->resize(100, 100);
    glass->showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(glass));
    QCOMPARE(glass->geometry(), screen);

    const QImage painted = glass->grab().toImage();
    QCOMPARE(painted.pixelColor(25, 10), QColor(Qt::white));
    const QColor seen = painted.pixelColor(screen.width() / 2, screen.height() / 2);
    QCOMPARE(seen, QColor(0, 0, 200));
    QCOMPARE(seen.alpha(), 255);
}

// Counts the times a window is restacked.
class RestackCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ZOrderChange)
            ++restacked;
        return false;
    }
    int restacked = 0;
};

void tst_ScreenOwner::whatThePlatformComposesIsLeftToIt_data()
{
    QTest::addColumn<bool>("platformComposes");
    QTest::newRow("Qt's framebuffer compositor") << false;
    QTest::newRow("a compositor that blends and keeps stay-on-top above") << true;
}

// The platform says what its compositor does (the reader's own does both):
// the server then neither paints a see-through window's background nor
// raises a stay-on-top window again over the next one shown.
void tst_ScreenOwner::whatThePlatformComposesIsLeftToIt()
{
    QFETCH(bool, platformComposes);
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    QVERIFY(native);
    native->setProperty("blendsTranslucentWindows", platformComposes);
    native->setProperty("keepsStayOnTopAbove", platformComposes);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    QWidget* top = coloured(Qt::red, Qt::WindowStaysOnTopHint);
    top->setGeometry(screen.x(), screen.y(), 100, 100);
    top->show();
    QVERIFY(QTest::qWaitForWindowExposed(top));
    RestackCounter counter;
    top->installEventFilter(&counter);
    QWidget* glass = seeThroughShown(screen);
    QVERIFY(QTest::qWaitForWindowExposed(glass));
    native->setProperty("blendsTranslucentWindows", QVariant());
    native->setProperty("keepsStayOnTopAbove", QVariant());

    QCOMPARE(glass->findChild<SeeThroughBackground*>() != nullptr, !platformComposes);
    QCOMPARE(counter.restacked > 0, !platformComposes);
}

void tst_ScreenOwner::pageKeepsTheChildsScreen()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(childDrew(device, QColor(0, 160, 0)));

    WindowServer* server = WindowServer::instance();
    QWidget* page = coloured(Qt::white);
    page->setGeometry(screen);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    server->giveScreenAway();
    QVERIFY(server->screenGivenAway());
    // The page paints nothing over the child.
    QVERIFY(!page->updatesEnabled());
    QVERIFY(!page->findChild<PagePicture*>());

    // Something opens over the child: the page takes the child's picture
    // first, so that it is there once that window closes.
    QWidget* cover = coloured(Qt::blue, Qt::WindowStaysOnTopHint);
    cover->setGeometry(screen);
    cover->show();
    QVERIFY(QTest::qWaitForWindowExposed(cover));
    QVERIFY(page->findChild<PagePicture*>());
    QCOMPARE(pageShows(page), QColor(0, 160, 0));
    QVERIFY(!page->updatesEnabled());

    // The child draws on; a second window opening while the first is up
    // does not take that window into the page's picture.
    QVERIFY(childDrew(device, QColor(160, 0, 0)));
    QWidget* second = coloured(Qt::yellow);
    second->setGeometry(screen);
    second->show();
    QCOMPARE(pageShows(page), QColor(0, 160, 0));

    server->takeScreenBack();
    QVERIFY(page->updatesEnabled());
    QVERIFY(!page->findChild<PagePicture*>());
    QCOMPARE(page->grab().toImage().pixelColor(20, 20), QColor(Qt::white));
    qputenv("HEARTH_SYSFS", "");
}

// While the child owns the screen the panel is held, but for a dialog
// opened over it: that reaches the panel, and so does the composition of
// its closing; the hold comes back only after that. The sleep picture keeps
// the hold (it is sent by the held path).
void tst_ScreenOwner::panelHeldAgainOnceTheDialogsClosingIsComposed()
{
    WindowServer* server = WindowServer::instance();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget* page = coloured(Qt::white);
    page->setGeometry(screen);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    QVERIFY(!server->panelHeld());
    server->giveScreenAway();
    QVERIFY(server->panelHeld());

    QWidget* sleepPicture = coloured(Qt::black, Qt::WindowStaysOnTopHint);
    sleepPicture->setGeometry(screen);
    sleepPicture->show();
    QVERIFY(QTest::qWaitForWindowExposed(sleepPicture));
    QVERIFY(server->panelHeld());
    sleepPicture->close();
    QCoreApplication::processEvents();
    QVERIFY(server->panelHeld());

    auto* dialog = new QDialog(page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(!server->panelHeld());
    QFbScreen compositor;
    dialog->close();
    QVERIFY(!server->panelHeld());
    QCoreApplication::postEvent(&compositor, new QEvent(QEvent::UpdateRequest));
    QTRY_COMPARE(compositor.compositions, 1);
    QVERIFY(server->panelHeld());

    server->takeScreenBack();
    QVERIFY(!server->panelHeld());
}

// A see-through dialog opened over the child shows the child's screen;
// the child ends while it is open: beneath it is the page again.
void tst_ScreenOwner::seeThroughWindowShowsThePageWhenTheChildEnds()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(childDrew(device, QColor(0, 160, 0)));

    WindowServer* server = WindowServer::instance();
    QWidget* page = coloured(QColor(0, 0, 200));
    page->setGeometry(screen);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    server->giveScreenAway();

    QWidget* glass = seeThroughShown(screen);
    QVERIFY(QTest::qWaitForWindowExposed(glass));
    const QPoint middle(screen.width() / 2, screen.height() / 2);
    QCOMPARE(glass->grab().toImage().pixelColor(middle), QColor(0, 160, 0));

    server->takeScreenBack();
    QCOMPARE(glass->grab().toImage().pixelColor(middle), QColor(0, 0, 200));
    qputenv("HEARTH_SYSFS", "");
}

// The child's screen cannot be read when a window opens over it: the
// page shows the blank page later, and the log says why, once.
void tst_ScreenOwner::unreadChildsScreenIsLogged()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(childDrew(device, QColor(0, 160, 0)));
    device.writeSysfs("sys/class/graphics/fb0/bits_per_pixel", "12");

    WindowServer* server = WindowServer::instance();
    QWidget* page = coloured(Qt::white);
    page->setGeometry(screen);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    server->giveScreenAway();
    StderrCapture log;
    QWidget* cover = coloured(Qt::blue, Qt::WindowStaysOnTopHint);
    cover->setGeometry(screen);
    cover->show();
    QVERIFY(QTest::qWaitForWindowExposed(cover));
    QCOMPARE(log.count("Child's screen not read (depth 12 not read): the blank page is shown instead"), 1);
    qputenv("HEARTH_SYSFS", "");
}
HEARTH_TEST_MAIN(tst_ScreenOwner)
#include "tst_screenowner.moc"

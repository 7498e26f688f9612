#include <QtTest>
#include <QtWidgets>

#include "HearthTestMain.h"
#include "LauncherProcess.h"
#include "PagePicture.h"
#include "SimulatedDevice.h"
#include "WindowServer.h"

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
    void seeThroughWindowShowsWhatWasThere();
    void pageKeepsTheChildsScreen();
    void cleanup();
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

} // namespace

void tst_ScreenOwner::cleanup()
{
    WindowServer* server = WindowServer::instance();
    server->takeScreenBack();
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
    WindowServer::addKeyboardFilter(&filter);
    qputenv("HEARTH_KEYS", QFile::encodeName(device.keysPath()));
    server->openKeyboard();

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

    QVERIFY(writeKeys(device.keysPath(), LauncherProcess::inputRecord(EV_KEY, code, 1) + LauncherProcess::inputRecord(EV_SYN, SYN_REPORT, 0)
                                             + LauncherProcess::inputRecord(EV_KEY, code, 0) + LauncherProcess::inputRecord(EV_KEY, KEY_LIGHTS_TOGGLE, 0)));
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

void tst_ScreenOwner::pageKeepsTheChildsScreen()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QImage childDrew(screen.size(), QImage::Format_RGB32);
    childDrew.fill(QColor(0, 160, 0));
    QVERIFY(device.addFramebuffer(childDrew));
    qputenv("HEARTH_SYSFS", QFile::encodeName(device.sysfsPath()));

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
    childDrew.fill(QColor(160, 0, 0));
    QVERIFY(device.addFramebuffer(childDrew));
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

HEARTH_TEST_MAIN(tst_ScreenOwner)
#include "tst_screenowner.moc"

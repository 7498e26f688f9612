#include <QtTest>

#include "SimulatedDevice.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <qpa/qplatformnativeinterface.h>

#include <atomic>

// The platform itself, in this process: Qt loads it for the simulated
// device made before the application object, whose framebuffer file the
// tests read.
class tst_EinkScreen : public QObject
{
    Q_OBJECT
public:
    tst_EinkScreen(const SimulatedDevice& device, const QString& touchDevice)
        : device_(device), touchDevice_(touchDevice)
    {
    }

private slots:
    void init();
    void cleanup();
    void seeThroughWindowBlendsLive();
    void stayOnTopWindowStaysAbove();
    void programIsToldWhatTheCompositorDoes_data();
    void programIsToldWhatTheCompositorDoes();
    void rotationLaysWindowsOut();

private:
    QRgb pixel(const QPoint& at) const;

    const SimulatedDevice& device_;
    const QString touchDevice_;
};

namespace {

const QSize kScreen(600, 800);

// A window of one colour.
class Plain : public QWidget
{
public:
    explicit Plain(const QColor& colour, Qt::WindowFlags flags = Qt::WindowFlags())
        : QWidget(nullptr, flags), colour_(colour)
    {
    }
    void setColour(const QColor& colour)
    {
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};

// See-through but for a panel at the bottom.
class Panel : public QWidget
{
public:
    Panel() { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(0, height() - 100, width(), 100, Qt::blue); }
};

// Counts the attempts of Qt's touch handler to open the touch device,
// which it names in a warning when the device is not there.
class TouchOpens
{
public:
    explicit TouchOpens(const QString& path)
    {
        path_ = path;
        attempts_ = 0;
        previous_ = qInstallMessageHandler(&TouchOpens::note);
    }
    ~TouchOpens() { qInstallMessageHandler(previous_); }
    int count() const { return attempts_; }

private:
    static void note(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.startsWith("evdevtouch: Cannot open input device") && message.contains(path_))
            ++attempts_;
        previous_(type, context, message);
    }

    static QString path_;
    static std::atomic<int> attempts_;
    static QtMessageHandler previous_;
};

QString TouchOpens::path_;
std::atomic<int> TouchOpens::attempts_;
QtMessageHandler TouchOpens::previous_ = nullptr;

} // namespace

QRgb tst_EinkScreen::pixel(const QPoint& at) const
{
    const QImage screen = device_.framebuffer();
    return screen.rect().contains(at) ? screen.pixel(at) & 0xffffff : 0x1000000;
}

void tst_EinkScreen::init()
{
    device_.setRotation(0);
}

void tst_EinkScreen::cleanup()
{
    qDeleteAll(QApplication::topLevelWidgets());
    device_.setRotation(0);
    QTRY_COMPARE(QGuiApplication::primaryScreen()->geometry().size(), kScreen);
}

void tst_EinkScreen::seeThroughWindowBlendsLive()
{
    Plain* page = new Plain(Qt::red);
    page->showFullScreen();
    QTRY_COMPARE(pixel(QPoint(300, 300)), qRgb(255, 0, 0) & 0xffffff);

    Panel* panel = new Panel;
    panel->showFullScreen();
    QTRY_COMPARE(pixel(QPoint(300, 750)), qRgb(0, 0, 255) & 0xffffff);
    QCOMPARE(pixel(QPoint(300, 300)), qRgb(255, 0, 0) & 0xffffff);

    // What lies beneath changes while the see-through window is up: the
    // screen shows the change, not what it showed when the window opened.
    page->setColour(Qt::green);
    QTRY_COMPARE(pixel(QPoint(300, 300)), qRgb(0, 255, 0) & 0xffffff);
    QCOMPARE(pixel(QPoint(300, 750)), qRgb(0, 0, 255) & 0xffffff);
    // What the screen's picture shows is what was composed.
    const QImage grabbed = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QCOMPARE(grabbed.size(), kScreen);
    QCOMPARE(grabbed.pixel(300, 300) & 0xffffff, qRgb(0, 255, 0) & 0xffffff);
    QCOMPARE(grabbed.pixel(300, 750) & 0xffffff, qRgb(0, 0, 255) & 0xffffff);
}

void tst_EinkScreen::stayOnTopWindowStaysAbove()
{
    Plain* page = new Plain(Qt::cyan);
    page->showFullScreen();
    QTRY_COMPARE(pixel(QPoint(500, 700)), qRgb(0, 255, 255) & 0xffffff);
    Plain* top = new Plain(Qt::yellow, Qt::WindowStaysOnTopHint);
    top->setGeometry(100, 100, 200, 200);
    top->show();
    QTRY_COMPARE(pixel(QPoint(200, 200)), qRgb(255, 255, 0) & 0xffffff);

    // Shown after it, raised, activated: each other window stays beneath.
    Plain* other = new Plain(Qt::magenta);
    other->setGeometry(0, 0, 400, 400);
    other->show();
    QTRY_COMPARE(pixel(QPoint(350, 350)), qRgb(255, 0, 255) & 0xffffff);
    QCOMPARE(pixel(QPoint(200, 200)), qRgb(255, 255, 0) & 0xffffff);
    page->raise();
    page->activateWindow();
    QTRY_COMPARE(pixel(QPoint(350, 350)), qRgb(0, 255, 255) & 0xffffff);
    QCOMPARE(pixel(QPoint(200, 200)), qRgb(255, 255, 0) & 0xffffff);
}

void tst_EinkScreen::programIsToldWhatTheCompositorDoes_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::newRow("blends") << QByteArray("blendsTranslucentWindows");
    QTest::newRow("stay-on-top above") << QByteArray("keepsStayOnTopAbove");
}

// The two tests above show the compositor doing it; a program's window
// server asks these so that it does not do the same over again.
void tst_EinkScreen::programIsToldWhatTheCompositorDoes()
{
    QFETCH(QByteArray, property);
    const QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    QVERIFY(native);
    QCOMPARE(native->property(property.constData()), QVariant(true));
}

void tst_EinkScreen::rotationLaysWindowsOut()
{
    Plain* page = new Plain(Qt::magenta);
    page->showFullScreen();
    QTRY_COMPARE(pixel(QPoint(300, 700)), qRgb(255, 0, 255) & 0xffffff);
    QScreen* screen = QGuiApplication::primaryScreen();
    QSignalSpy changed(screen, &QScreen::geometryChanged);
    // The touch screen is opened again for each new rotation: its handler
    // takes the rotation when it opens the device.
    TouchOpens touchOpens(touchDevice_);

    // Written as the launcher writes it: the driver turns the screen.
    device_.setRotation(1);
    QTRY_COMPARE(screen->geometry().size(), QSize(800, 600));
    QCOMPARE(changed.count(), 1);
    QTRY_COMPARE(touchOpens.count(), 1);
    QTRY_COMPARE(page->size(), QSize(800, 600));
    // The whole turned screen is the page, line by line at the new length.
    QTRY_COMPARE(pixel(QPoint(799, 599)), qRgb(255, 0, 255) & 0xffffff);
    QCOMPARE(pixel(QPoint(700, 10)), qRgb(255, 0, 255) & 0xffffff);
    QCOMPARE(device_.readSysfs("sys/class/graphics/fb0/virtual_size"), QString("800,600"));

    // The same rotation written again changes nothing: a wait that checks
    // that nothing happens.
    device_.setRotation(1);
    QTest::qWait(100);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(touchOpens.count(), 1);

    device_.setRotation(0);
    QTRY_COMPARE(screen->geometry().size(), kScreen);
    QTRY_COMPARE(touchOpens.count(), 2);
    QTRY_COMPARE(page->size(), kScreen);
    QTRY_COMPARE(pixel(QPoint(599, 799)), qRgb(255, 0, 255) & 0xffffff);
}

int main(int argc, char** argv)
{
    // Before the application object: Qt opens the screen as it starts.
    SimulatedDevice device;
    QImage black(kScreen, QImage::Format_RGB32);
    black.fill(Qt::black);
    if (!device.addFramebuffer(black, 32, 2432))
        return 1;
    device.exportEnvironment();
    qputenv("QT_QPA_PLATFORM", "eink");
    qputenv("QT_QPA_PLATFORM_PLUGIN_PATH", EINK_PLUGIN_DIR);
    // The touch screen: a device path that names nothing, so that each of
    // the handler's opens shows in a warning.
    const QString touch = QString("/dev/input/tst_einkscreen-%1-touch").arg(QCoreApplication::applicationPid());
    if (QFile::exists(touch))
        return 1;
    qputenv("QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS", QFile::encodeName(touch));
    qunsetenv("QT_QPA_FB_DISABLE_INPUT");
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("eink"))
        return 1;
    tst_EinkScreen test(device, touch);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_einkscreen.moc"

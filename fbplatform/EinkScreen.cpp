#include "EinkScreen.h"

#include "BandedConversion.h"
#include "DisplayWarden.h"
#include "EinkLog.h"
#include "PathChangeNotifier.h"
#include "SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QtFbSupport/private/qfbbackingstore_p.h>
#include <QtFbSupport/private/qfbwindow_p.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcEink, "eink")

namespace {

// Where the driver reports no physical size: that of a 96 dpi screen, as
// the other framebuffer platforms assume.
const qreal kDefaultDpi = 96.0;

const int kFirstRetryMs = 100;
const int kLastRetryMs = 5000;

// Empty when the variable is unset, so the paths built on it are then the system's own.
QString sysfsPrefix()
{
    return QFile::decodeName(qgetenv("HEARTH_SYSFS"));
}

bool staysOnTop(const QFbWindow* window)
{
    return window->window()->flags().testFlag(Qt::WindowStaysOnTopHint);
}

} // namespace

EinkScreen::EinkScreen(const QStringList& parameters)
    : devicePath_(sysfsPrefix() + QStringLiteral("/dev/fb0"))
{
    for (const QString& parameter : parameters) {
        if (parameter.startsWith(QLatin1String("fb=")))
            devicePath_ = parameter.mid(3);
        else if (parameter.startsWith(QLatin1String("mmsize="))) {
            const QStringList mm = parameter.mid(7).split(QLatin1Char('x'));
            if (mm.size() == 2)
                mmSize_ = QSize(mm.at(0).toInt(), mm.at(1).toInt());
        }
    }
    rotatePath_ = sysfsPrefix() + QStringLiteral("/sys/class/graphics/")
        + QFileInfo(devicePath_).fileName() + QStringLiteral("/rotate");
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &EinkScreen::rereadDevice);
}

EinkScreen::~EinkScreen()
{
    if (device_.isOpen() && !lost_)
        DisplayWarden::instanse()->detachFramebuffer();
}

bool EinkScreen::initialize()
{
    if (!device_.open(devicePath_)) {
        // A program that ran on, showing nothing, would look started to
        // whatever started it (and its way back would never run).
        qCCritical(lcEink, "%s: nothing can be shown; the program ends", qPrintable(device_.errorString()));
        return false;
    }
    rotation_ = readRotation();
    takeGeometry();
    mDepth = device_.bitsPerPixel();
    // Composition in one format; the copy into the device converts.
    mFormat = QImage::Format_RGB32;
    initializeCompositor();
    DisplayWarden::instanse()->attachFramebuffer(device_.fd(), device_.image(), device_.driverId());
    watchRotation();
    return true;
}

void EinkScreen::takeGeometry()
{
    const QSize size = device_.size();
    mGeometry = QRect(QPoint(0, 0), size);
    if (!mmSize_.isEmpty()) {
        // Given for the panel as it is mounted: it turns with the picture.
        const bool across = (size.width() > size.height()) != (mmSize_.width() > mmSize_.height());
        // With mmsize=90x120 and a screen turned to 800x600, one is wide and the other tall, so
        // the result is 120 by 90 mm.
        mPhysicalSize = across ? QSizeF(mmSize_.height(), mmSize_.width()) : QSizeF(mmSize_);
    } else if (!device_.physicalSize().isEmpty()) {
        mPhysicalSize = device_.physicalSize();
    } else {
        mPhysicalSize = QSizeF(size.width() * 25.4 / kDefaultDpi, size.height() * 25.4 / kDefaultDpi);
    }
}

QRegion EinkScreen::doRedraw()
{
    if (mScreenImage.isNull()) {
        mRepaintRegion = QRegion();
        composingFailed();
        return QRegion();
    }
    const QRegion composed = compose();
    if (composed.isEmpty() || !device_.isOpen() || lost_)
        return composed;
    if (!copyToDevice(composed))
        return QRegion();
    composingFailed_ = false;
    // The device holds the pixels before the panel is asked to show them.
    DisplayWarden::instanse()->screenComposed(composed);
    return composed;
}

bool EinkScreen::composingFailed()
{
    if (!composingFailed_)
        qCWarning(lcEink, "no memory to compose the screen; the pass is skipped, the panel keeps its picture");
    composingFailed_ = true;
    return false;
}

// Qt's own pass copies every window's pixels over those beneath; this one
// blends a window with an alpha channel over them. What no window covers
// is the paper's white; with no window left at all (the program ending)
// the panel keeps the page it shows.
QRegion EinkScreen::compose()
{
    const QRect screenRect(QPoint(0, 0), mGeometry.size());
    QRegion composed;
    const bool anyVisible = std::any_of(mWindowStack.cbegin(), mWindowStack.cend(),
                                        [](const QFbWindow* window) { return window->window()->isVisible(); });
    if (!anyVisible) {
        mRepaintRegion = QRegion();
        return composed;
    }
    QPainter painter(&mScreenImage);
    for (const QRect& dirty : qAsConst(mRepaintRegion)) {
        const QRect rect = dirty.intersected(screenRect);
        if (rect.isEmpty())
            continue;
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect, Qt::white);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (int i = lowestVisibleLayer(rect); i >= 0; --i)
            drawWindow(painter, mWindowStack.at(i), rect);
        composed += rect;
    }
    mRepaintRegion = QRegion();
    return composed;
}

// The stack index of the lowest window that shows in rect: nothing beneath
// an opaque window covering all of it does.
int EinkScreen::lowestVisibleLayer(const QRect& rect) const
{
    for (int i = 0; i < mWindowStack.size(); ++i) {
        const QFbWindow* window = mWindowStack.at(i);
        if (window->window()->isVisible() && window->backingStore()
            && !window->backingStore()->image().hasAlphaChannel() && window->geometry().contains(rect))
            return i;
    }
    // No single window hides the rest, so the whole stack is drawn; an empty stack gives -1.
    return mWindowStack.size() - 1;
}

void EinkScreen::drawWindow(QPainter& painter, QFbWindow* window, const QRect& rect)
{
    QFbBackingStore* store = window->backingStore();
    if (!store || !window->window()->isVisible())
        return;
    const QRect geometry = window->geometry().translated(-mGeometry.topLeft());
    const QRect area = rect.intersected(geometry);
    if (area.isEmpty())
        return;
    // The lock keeps the window from painting into its image while it is read here.
    store->lock();
    painter.drawImage(area, store->image(), area.translated(-geometry.topLeft()));
    store->unlock();
}

bool EinkScreen::copyToDevice(const QRegion& region)
{
    QImage target = device_.image();
    for (const QRect& area : region) {
        if (!BandedConversion::convertInto(mScreenImage, area, target, area.topLeft()))
            return composingFailed();
    }
    return true;
}

QPixmap EinkScreen::grabWindow(WId window, int x, int y, int width, int height) const
{
    // What has been composed; the screen image is only touched on this thread.
    QRect area = mGeometry;
    if (window) {
        const QFbWindow* fbWindow = windowForId(window);
        if (!fbWindow)
            return QPixmap();
        area = fbWindow->geometry();
    }
    // A negative width or height reaches to the far edge: x = 10 in a 600 wide window gives 590.
    const QRect wanted(area.x() + x, area.y() + y, width < 0 ? area.width() - x : width,
                       height < 0 ? area.height() - y : height);
    return QPixmap::fromImage(mScreenImage.copy(wanted.intersected(mGeometry)));
}

// The partition is stable, so the order within each group survives: with T staying on top, A, T, B
// becomes T, A, B. It has to follow each change that the base class makes to the stack.
void EinkScreen::keepStayOnTopAbove()
{
    // The stack runs from the top window down.
    std::stable_partition(mWindowStack.begin(), mWindowStack.end(), staysOnTop);
}

void EinkScreen::addWindow(QFbWindow* window)
{
    QFbScreen::addWindow(window);
    keepStayOnTopAbove();
}

void EinkScreen::raise(QFbWindow* window)
{
    QFbScreen::raise(window);
    keepStayOnTopAbove();
}

void EinkScreen::lower(QFbWindow* window)
{
    QFbScreen::lower(window);
    keepStayOnTopAbove();
}

int EinkScreen::readRotation() const
{
    // Never a blocking open: a rotate that is a named pipe would hold the start.
    bool ok = false;
    const int value = SafeFile::readAttribute(rotatePath_, nullptr, 16).trimmed().toInt(&ok);
    return ok && value >= 0 && value <= 3 ? value : rotation_;
}

void EinkScreen::watchRotation()
{
    auto* watch = new PathChangeNotifier(QFile::encodeName(rotatePath_), PathChangeWatch::PathAndContents, this);
    if (!QFile::exists(rotatePath_) || !watch->isWatching()) {
        qCWarning(lcEink, "%s cannot be watched; the screen keeps its geometry", qPrintable(rotatePath_));
        delete watch;
        return;
    }
    connect(watch, &PathChangeNotifier::changed, this, &EinkScreen::rotateWritten);
}

void EinkScreen::rotateWritten()
{
    retry_.stop();
    rereadDevice();
}

void EinkScreen::rereadDevice()
{
    const int rotation = readRotation();
    const FramebufferDevice::Reread answer = device_.reread();
    if (answer == FramebufferDevice::Reread::Failed) {
        loseDevice();
        return;
    }
    const bool turned = rotation != rotation_;
    if (answer == FramebufferDevice::Reread::Unchanged && !turned && !lost_)
        return;
    if (lost_)
        qCWarning(lcEink, "%s answers again (%dx%d)", qPrintable(devicePath_), device_.size().width(), device_.size().height());
    lost_ = false;
    retryMs_ = 0;
    takeGeometry();
    DisplayWarden::instanse()->attachFramebuffer(device_.fd(), device_.image(), device_.driverId());
    // Resizes the screen image and the full-screen windows, tells Qt.
    setGeometry(mGeometry);
    setDirty(mGeometry);
    if (turned) {
        rotation_ = rotation;
        emit rotationChanged(rotation_);
    }
}

void EinkScreen::loseDevice()
{
    if (!lost_) {
        qCWarning(lcEink, "%s; the screen keeps its last picture until the driver answers again",
                 qPrintable(device_.errorString()));
        DisplayWarden::instanse()->detachFramebuffer();
    }
    lost_ = true;
    retryMs_ = retryMs_ ? qMin(retryMs_ * 2, kLastRetryMs) : kFirstRetryMs;
    retry_.start(retryMs_);
}

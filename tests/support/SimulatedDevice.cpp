/*
 * Builds a throwaway device in a temporary directory and gives tests access to its files.
 * Construction runs the layout script and then creates the runtime directory, each step only if
 * the one before succeeded, and isValid() reports the outcome. After that the object keeps no
 * state of its own: setters and getters go straight to files below that directory, so a launcher
 * started with environment() and the test see each other's changes. Text goes out through
 * writeFile(), while input device bitmaps are formatted by capabilityBitmap() first. The log
 * readers parse what the launcher wrote.
 */
#include "SimulatedDevice.h"

#include "FramebufferReadback.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QVector>

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the script that lays out the device; true when it succeeded. Made
// with fork and exec: a device is laid out before any QCoreApplication
// exists, which QProcess needs.
bool layOut(const QString& dir)
{
    // Encoded before the fork, so the child has nothing left to do but exec.
    const QByteArray path = QFile::encodeName(dir);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    // execlp() returns only when it fails. _exit() then ends the child without running the exit
    // handlers or flushing the stdio buffers it inherited from the test, and 127 reaches the
    // parent as a failed layout.
    if (pid == 0) {
        ::execlp("sh", "sh", SIM_DEVICE_SCRIPT, path.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait while the script still runs, so EINTR means wait again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Laid out by the simulator's own script, so the tests, the simulator and
// the benchmarks run on the same device.
SimulatedDevice::SimulatedDevice()
    : valid_(dir_.isValid() && layOut(dir_.path())
             && ::mkdir(QFile::encodeName(runtimePath()).constData(), 0700) == 0)
{
}

// Destroying dir_ removes the directory and everything in it, so paths taken from this object must
// not outlive it.
SimulatedDevice::~SimulatedDevice()
{
}

QProcessEnvironment SimulatedDevice::environment() const
{
    // Starts from the inherited variables so that a child still finds PATH and the like; insert()
    // replaces an inherited value of the same name.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HEARTH_CONFIG", configPath());
    env.insert("HEARTH_LOG", logPath());
    env.insert("HEARTH_SYSFS", sysfsPath());
    env.insert("HEARTH_ROOT", rootPath());
    env.insert("HEARTH_KEYS", keysPath());
    env.insert("NORTHQUILL_FIFO", fifoPath());
    env.insert("XDG_RUNTIME_DIR", runtimePath());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

void SimulatedDevice::exportEnvironment() const
{
    const QProcessEnvironment env = environment();
    // QT_QPA_PLATFORM is the one variable of environment() not exported here. The names are listed
    // by hand, so a device variable added there has to be added here as well.
    for (const char* name : { "HEARTH_CONFIG", "HEARTH_LOG", "HEARTH_SYSFS", "HEARTH_ROOT",
                              "HEARTH_KEYS", "NORTHQUILL_FIFO", "XDG_RUNTIME_DIR" })
        qputenv(name, QFile::encodeName(env.value(name)));
}

QString SimulatedDevice::readSysfs(const QString& relative) const
{
    QFile f(sysfsPath() + "/" + relative);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Trimming drops the newline writeSysfs() appends, which lets callers compare with "0"
    // directly. A file that cannot be opened gives a null string, which the numeric getters turn
    // into 0 and lightOn() into false.
    return QString::fromLatin1(f.readAll()).trimmed();
}

void SimulatedDevice::writeSysfs(const QString& relative, const QString& value) const
{
    writeFile(sysfsPath() + "/" + relative, value.toLatin1() + '\n');
}

int SimulatedDevice::lightBrightness() const
{
    return readSysfs("sys/class/backlight/simlight/brightness").toInt();
}

bool SimulatedDevice::lightOn() const
{
    return readSysfs("sys/class/backlight/simlight/bl_power") == "0";
}

void SimulatedDevice::setLight(bool on, int brightness) const
{
    // lightOn() takes anything but "0" as off. The brightness is written in both cases, so
    // lightBrightness() returns it even while the light is off.
    writeSysfs("sys/class/backlight/simlight/bl_power", on ? "0" : "4");
    writeSysfs("sys/class/backlight/simlight/brightness", QString::number(brightness));
}

int SimulatedDevice::rotation() const
{
    return readSysfs("sys/class/graphics/fb0/rotate").toInt();
}

void SimulatedDevice::setRotation(int rotation) const
{
    // Only the attribute changes here. A process with SimulatedPanel.c that has already applied
    // another rotation rewrites virtual_size and stride at its next geometry request.
    writeSysfs("sys/class/graphics/fb0/rotate", QString::number(rotation));
}

void SimulatedDevice::setBattery(int percent) const
{
    writeSysfs("sys/class/power_supply/battery/capacity", QString::number(percent));
}

bool SimulatedDevice::addPicture(const QString& name, const QSize& size, const char* format) const
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(Qt::gray));
    // The format decides the encoding, not the suffix: with the default, a name ending in .jpg
    // still holds PNG data.
    return image.save(sleepPath() + "/" + name, format);
}

// A 24-bit framebuffer holds blue, green, red in that order (red at bit
// offset 16 of a little-endian pixel), written here byte by byte so the
// reader's own format choice is not used to check itself.
static QByteArray line24(const QImage& picture, int y)
{
    QByteArray line;
    for (int x = 0; x < picture.width(); ++x) {
        const QRgb p = picture.pixel(x, y);
        line += char(qBlue(p));
        line += char(qGreen(p));
        line += char(qRed(p));
    }
    return line;
}

QByteArray SimulatedDevice::framebufferBytes(const QImage& picture, int bitsPerPixel, int stride)
{
    QImage::Format format = QImage::Format_RGB32;
    if (bitsPerPixel == 8)
        format = QImage::Format_Grayscale8;
    else if (bitsPerPixel == 16)
        format = QImage::Format_RGB16;
    const QImage pixels = picture.convertToFormat(format);
    const int lineBytes = picture.width() * bitsPerPixel / 8;
    // A stride of 0, or one too short for a line, becomes the line's own length, so the padding
    // count below cannot go negative. For example, 600 pixels at 16 bits need 1200 bytes, and a
    // stride of 1216 leaves 16 of padding.
    if (stride < lineBytes)
        stride = lineBytes;
    QByteArray bytes;
    for (int y = 0; y < pixels.height(); ++y) {
        QByteArray line = bitsPerPixel == 24
            ? line24(picture, y)
            : QByteArray(reinterpret_cast<const char*>(pixels.constScanLine(y)), lineBytes);
        // What lies past the visible line is the driver's: never shown.
        line.append(QByteArray(stride - lineBytes, '\x5a'));
        bytes += line;
    }
    return bytes;
}

bool SimulatedDevice::addFramebuffer(const QImage& picture, int bitsPerPixel, int stride) const
{
    // Same rule as in framebufferBytes(), repeated because the stride attribute must hold the
    // value the lines are really written with. At 600 x 800 and 32 bits that is 2400, and the file
    // is 1920000 bytes long.
    const int lineBytes = picture.width() * bitsPerPixel / 8;
    if (stride < lineBytes)
        stride = lineBytes;
    if (!QDir(sysfsPath()).mkpath("dev"))
        return false;
    writeSysfs("sys/class/graphics/fb0/virtual_size", QString("%1,%2").arg(picture.width()).arg(picture.height()));
    writeSysfs("sys/class/graphics/fb0/bits_per_pixel", QString::number(bitsPerPixel));
    writeSysfs("sys/class/graphics/fb0/stride", QString::number(stride));
    writeFile(framebufferPath(), framebufferBytes(picture, bitsPerPixel, stride));
    return QFile::exists(framebufferPath());
}

QImage SimulatedDevice::framebuffer() const
{
    return FramebufferReadback(sysfsPath()).read();
}

void SimulatedDevice::writeScript(const QString& name, const QByteArray& body) const
{
    const QString file = appDir() + "/" + name;
    writeFile(file, "#!/bin/sh\n" + body);
    // A newly written file is not executable, so the mode is set afterwards, to 0750.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                    | QFile::ReadGroup | QFile::ExeGroup);
}

void SimulatedDevice::writeApplications(const QByteArray& content) const
{
    writeFile(appDir() + "/applications.ini", content);
}

void SimulatedDevice::writeConfig(const QByteArray& content) const
{
    writeFile(configPath(), content);
}

bool SimulatedDevice::addInputDevice(const QString& name, const QList<int>& keys,
                                     const QList<int>& switches, bool touch) const
{
    const QString caps = "sys/class/input/" + name + "/device/capabilities";
    if (!QDir(sysfsPath()).mkpath(caps) || !QDir(sysfsPath()).mkpath("dev/input"))
        return false;
    // With 64-bit words the touch axes become "60000000000003". Without touch the bitmap is "0",
    // and SimulatedEvdev.c then leaves EV_ABS out of the event types.
    const QList<int> axes = touch ? QList<int>{ 0x00, 0x01, 0x35, 0x36 } : QList<int>();
    writeFile(sysfsPath() + "/" + caps + "/key", capabilityBitmap(keys) + '\n');
    writeFile(sysfsPath() + "/" + caps + "/sw", capabilityBitmap(switches) + '\n');
    writeFile(sysfsPath() + "/" + caps + "/abs", capabilityBitmap(axes) + '\n');
    writeFile(sysfsPath() + "/" + caps + "/rel", capabilityBitmap(QList<int>()) + '\n');
    // Made last, when the capabilities are already in place. mkfifo() fails if the name exists, so
    // adding the same device twice returns false, although its bitmaps have been rewritten by
    // then.
    return ::mkfifo(QFile::encodeName(inputDevicePath(name)).constData(), 0600) == 0;
}

void SimulatedDevice::setSwitches(const QString& name, const QList<int>& closed) const
{
    // Replaces the whole set: a switch not listed in closed reads as open. The device folder must
    // already exist from addInputDevice().
    writeFile(sysfsPath() + "/sys/class/input/" + name + "/device/switch_state", capabilityBitmap(closed) + '\n');
}

QByteArray SimulatedDevice::capabilityBitmap(const QList<int>& bits)
{
    const int wordBits = int(sizeof(unsigned long)) * 8;
    // At least one word, so an empty list gives "0" and not an empty text. Bits must not be
    // negative; duplicates do no harm.
    int words = 1;
    for (int bit : bits)
        words = qMax(words, bit / wordBits + 1);
    QVector<unsigned long> bitmap(words, 0);
    for (int bit : bits)
        bitmap[bit / wordBits] |= 1UL << (bit % wordBits);
    QByteArray text;
    for (int i = words - 1; i >= 0; --i) {
        // Only leading zero words are skipped. Later ones stay because a word's place gives its
        // value: with 64-bit words, bit 128 alone gives "1 0 0".
        if (text.isEmpty() && bitmap[i] == 0 && i > 0)
            continue;
        if (!text.isEmpty())
            text += ' ';
        text += QByteArray::number(qulonglong(bitmap[i]), 16);
    }
    return text;
}

QByteArray SimulatedDevice::readLog() const
{
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QStringList SimulatedDevice::logMessages() const
{
    // Lines look like "<date> <time> [<level>] <message>".
    QStringList messages;
    const QList<QByteArray> lines = readLog().split('\n');
    for (const QByteArray& line : lines) {
        // The first "] " ends the prefix, so a later one stays part of the message. Lines without
        // it are dropped, including the empty piece after the final newline.
        const int close = line.indexOf("] ");
        if (close >= 0)
            messages << QString::fromLocal8Bit(line.mid(close + 2));
    }
    return messages;
}

QList<SimulatedDevice::LogLine> SimulatedDevice::logLines() const
{
    // "<date> <time> [<level>] <message>"; a line of another form (a cut
    // line, output of something else) gets level -1.
    QList<LogLine> lines;
    const QList<QByteArray> raw = readLog().split('\n');
    for (const QByteArray& line : raw) {
        const int open = line.indexOf(" [");
        const int close = line.indexOf("] ");
        // Skips the same lines as logMessages(), so entries of both lists correspond by index for
        // the same log content.
        if (close < 0)
            continue;
        bool ok = false;
        // "<date> <time> [2] ready" gives level 2 and message "ready". If the brackets hold no
        // number, or none open before the close, ok stays false and the level is -1.
        const int level = open >= 0 && open < close ? line.mid(open + 2, close - open - 2).toInt(&ok) : -1;
        lines.append({ ok ? level : -1, QString::fromLocal8Bit(line.mid(close + 2)) });
    }
    return lines;
}

void SimulatedDevice::writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // Replaces the old content but creates no folders, which is why addFramebuffer() and
    // addInputDevice() call mkpath() first.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

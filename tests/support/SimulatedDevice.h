#ifndef SIMULATEDDEVICE_H
#define SIMULATEDDEVICE_H

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

// A reader laid out in a temporary directory by scripts/sim-device.sh, as the
// simulator and the benchmarks lay theirs out: a sysfs tree (backlight with
// maximum 24, a battery at 87 %, fb0 rotate), a root folder with an empty
// "sleep" folder, an application directory, an empty config file, the
// command pipe and a key device pipe; the log file is the launcher's. Shared
// by every test that needs a device.
class QImage;

class SimulatedDevice
{
public:
    SimulatedDevice();
    ~SimulatedDevice();

    bool isValid() const { return valid_; }

    QString path() const { return dir_.path(); }
    QString sysfsPath() const { return path() + "/sysfs"; }
    QString rootPath() const { return path() + "/root"; }
    QString sleepPath() const { return rootPath() + "/sleep"; }
    QString appDir() const { return path() + "/app"; }
    QString configPath() const { return path() + "/config.ini"; }
    QString logPath() const { return path() + "/launcher.log"; }
    QString fifoPath() const { return path() + "/command.fifo"; }
    // $XDG_RUNTIME_DIR of a launcher on this device (mode 0700): its window
    // server's socket, apart from every other launcher's.
    QString runtimePath() const { return path() + "/run"; }
    QString keysPath() const { return path() + "/keys.fifo"; }
    QString backlightPath() const { return sysfsPath() + "/sys/class/backlight/simlight"; }

    // HEARTH_CONFIG, HEARTH_LOG, HEARTH_SYSFS, HEARTH_ROOT, HEARTH_KEYS and
    // NORTHQUILL_FIFO pointing at this device.
    QProcessEnvironment environment() const;
    // The same variables put into this process's own environment (for unit
    // tests that run the classes in-process).
    void exportEnvironment() const;

    // Files of the sysfs tree, by path relative to the prefix, e.g.
    // "sys/class/backlight/simlight/brightness".
    QString readSysfs(const QString& relative) const;
    void writeSysfs(const QString& relative, const QString& value) const;

    int lightBrightness() const;
    bool lightOn() const;                  // bl_power reads 0
    void setLight(bool on, int brightness) const;
    int rotation() const;
    void setRotation(int rotation) const;
    void setBattery(int percent) const;

    // A framebuffer device: dev/fb0 holding the picture in the given depth
    // (8: grey, 16: RGB565, 32: XRGB8888) with lines of stride bytes (0: as
    // wide as a line), and its geometry in sys/class/graphics/fb0.
    bool addFramebuffer(const QImage& picture, int bitsPerPixel = 32, int stride = 0) const;
    // The picture as addFramebuffer() stores it, for a child to copy there.
    static QByteArray framebufferBytes(const QImage& picture, int bitsPerPixel, int stride);
    QString framebufferPath() const { return sysfsPath() + "/dev/fb0"; }
    // What the framebuffer device holds now, by its current geometry in
    // sys/class/graphics/fb0 (a null image when it cannot be read).
    QImage framebuffer() const;
    // Where the simulated panel driver writes its journal (PanelJournal).
    QString panelJournalPath() const { return path() + "/panel.journal"; }

    // Writes a picture of the given size into the sleep folder.
    bool addPicture(const QString& name, const QSize& size, const char* format = "PNG") const;
    // Writes an executable shell script into the application directory.
    void writeScript(const QString& name, const QByteArray& body) const;
    void writeApplications(const QByteArray& content) const;
    void writeConfig(const QByteArray& content) const;

    // An input device as the kernel shows it: sys/class/input/<name> with the
    // capability bitmaps of the key and switch codes it reports (and absolute
    // axes for a touch screen), and dev/input/<name> as a named pipe that
    // carries its records, both below the sysfs prefix.
    bool addInputDevice(const QString& name, const QList<int>& keys,
                        const QList<int>& switches = QList<int>(), bool touch = false) const;
    QString inputDevicePath(const QString& name) const { return sysfsPath() + "/dev/input/" + name; }
    // The switch positions the device reports when asked (EVIOCGSW), kept
    // in a file of the simulation's own beside its capabilities; answered
    // in a launcher run with LauncherProcess::useSimulatedInputDevices().
    void setSwitches(const QString& name, const QList<int>& closed) const;
    // A bitmap in the kernel's text form: hexadecimal words of a C long, most
    // significant first, leading empty words left out.
    static QByteArray capabilityBitmap(const QList<int>& bits);

    QByteArray readLog() const;
    // The log's lines with the timestamp and level prefix removed.
    QStringList logMessages() const;
    // The log's lines with the level each was written at.
    struct LogLine {
        int level;
        QString message;
    };
    QList<LogLine> logLines() const;

private:
    static void writeFile(const QString& path, const QByteArray& content);

    QTemporaryDir dir_;
    bool valid_;
};

#endif // SIMULATEDDEVICE_H

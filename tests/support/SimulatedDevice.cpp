#include "SimulatedDevice.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>

#include <sys/stat.h>
#include <sys/types.h>

SimulatedDevice::SimulatedDevice()
    : valid_(dir_.isValid())
{
    if (!valid_)
        return;
    QDir d(path());
    valid_ = d.mkpath("sysfs/sys/class/backlight/simlight")
        && d.mkpath("sysfs/sys/class/power_supply/ac")
        && d.mkpath("sysfs/sys/class/power_supply/battery")
        && d.mkpath("sysfs/sys/class/graphics/fb0")
        && d.mkpath("root/sleep")
        && d.mkpath("app");
    if (!valid_)
        return;
    writeSysfs("sys/class/backlight/simlight/max_brightness", "24");
    writeSysfs("sys/class/backlight/simlight/brightness", "12");
    writeSysfs("sys/class/backlight/simlight/bl_power", "4");
    writeSysfs("sys/class/power_supply/ac/type", "Mains");
    writeSysfs("sys/class/power_supply/battery/type", "Battery");
    writeSysfs("sys/class/power_supply/battery/capacity", "87");
    writeSysfs("sys/class/graphics/fb0/rotate", "0");
    writeFile(configPath(), QByteArray());
    valid_ = ::mkfifo(QFile::encodeName(fifoPath()).constData(), 0600) == 0
        && ::mkfifo(QFile::encodeName(keysPath()).constData(), 0600) == 0;
}

SimulatedDevice::~SimulatedDevice()
{
}

QProcessEnvironment SimulatedDevice::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HEARTH_CONFIG", configPath());
    env.insert("HEARTH_LOG", logPath());
    env.insert("HEARTH_SYSFS", sysfsPath());
    env.insert("HEARTH_ROOT", rootPath());
    env.insert("HEARTH_KEYS", keysPath());
    env.insert("NORTHQUILL_FIFO", fifoPath());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

void SimulatedDevice::exportEnvironment() const
{
    const QProcessEnvironment env = environment();
    for (const char* name : { "HEARTH_CONFIG", "HEARTH_LOG", "HEARTH_SYSFS", "HEARTH_ROOT",
                              "HEARTH_KEYS", "NORTHQUILL_FIFO" })
        qputenv(name, QFile::encodeName(env.value(name)));
}

QString SimulatedDevice::readSysfs(const QString& relative) const
{
    QFile f(sysfsPath() + "/" + relative);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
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
    writeSysfs("sys/class/backlight/simlight/bl_power", on ? "0" : "4");
    writeSysfs("sys/class/backlight/simlight/brightness", QString::number(brightness));
}

int SimulatedDevice::rotation() const
{
    return readSysfs("sys/class/graphics/fb0/rotate").toInt();
}

void SimulatedDevice::setRotation(int rotation) const
{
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
    return image.save(sleepPath() + "/" + name, format);
}

void SimulatedDevice::writeScript(const QString& name, const QByteArray& body) const
{
    const QString file = appDir() + "/" + name;
    writeFile(file, "#!/bin/sh\n" + body);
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
        const int close = line.indexOf("] ");
        if (close >= 0)
            messages << QString::fromLocal8Bit(line.mid(close + 2));
    }
    return messages;
}

void SimulatedDevice::writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

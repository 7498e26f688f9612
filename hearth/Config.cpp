#include "Config.h"

#include <QSettings>
#include <QStandardPaths>

static Config theConfig;
Config* g_pConfig = &theConfig;

Config::Config() : path_(QString::fromLocal8Bit(qgetenv("HEARTH_CONFIG"))) {}
Config::~Config() {}

QString Config::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/hearth/launcher.ini";
}

QString Config::path() const { return path_.isEmpty() ? defaultPath() : path_; }
void Config::setPath(const QString& p) { path_ = p; settings_.reset(); }

QSettings* Config::settings() const
{
    if (!settings_)
        settings_.reset(new QSettings(path(), QSettings::IniFormat));
    return settings_.get();
}

int Config::readInt(const char* key, int def) const
{
    bool ok = false;
    const int v = settings()->value(key, def).toInt(&ok);
    return ok ? v : def;
}

QString Config::readQString(const char* key, const char* def) const
{
    return settings()->value(key, QString::fromUtf8(def)).toString();
}

void Config::writeInt(const char* key, int value) { settings()->setValue(key, value); commit(key); }
void Config::writeQString(const char* key, const QString& value) { settings()->setValue(key, value); commit(key); }
void Config::commit(const char*) { settings()->sync(); }

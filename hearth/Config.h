#ifndef HEARTH_CONFIG_H
#define HEARTH_CONFIG_H

#include <QMap>
#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

// The persistent key/value store: an INI file at $HEARTH_CONFIG, else under the
// user's configuration directory. Every write is on disk, atomically, before it
// returns; an absent, unreadable or unparsable value reads as the default. A
// store that could not be read is never written: it would lose the keys
// that could not be read.
// GUI thread only.
class Config
{
public:
    Config();
    ~Config();

    int readInt(const char* key, int def) const;
    QString readQString(const char* key, const char* def) const;
    void writeInt(const char* key, int value);
    void writeQString(const char* key, const QString& value);

    QString path() const;
    // Points the store at another file (tests, and a changed HEARTH_CONFIG).
    void setPath(const QString& path);

    static QString defaultPath();

private:
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    QString absolutePath() const;
    QSettings* settings() const;
    bool checkReadable() const;
    QVariant value(const char* key) const;
    void store(const char* key, const QVariant& value);

    QString path_;
    mutable std::unique_ptr<QSettings> settings_;
    // The values the file lacks: written while it could not be read, or
    // whose save failed. They read back from here and go with the next save
    // that reaches the file. Whether the file could be read is recorded by
    // its name in Config.cpp, where Qt's reader and writer of the format
    // find it too.
    QMap<QString, QVariant> unsaved_;
};

extern Config* g_pConfig;

#endif // HEARTH_CONFIG_H

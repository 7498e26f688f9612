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
    QSettings* settings() const;
    bool checkReadable() const;
    QVariant value(const char* key) const;
    void store(const char* key, const QVariant& value);

    QString path_;
    mutable std::unique_ptr<QSettings> settings_;
    bool unsaved_ = false;   // the file lacks a value that a failed save kept in memory
    // The file could not be read (not a regular file, no permission, the
    // read failed): nothing is saved to it, values written meanwhile wait
    // in pending_ and read back from there.
    mutable bool unreadable_ = false;
    QMap<QString, QVariant> pending_;
};

extern Config* g_pConfig;

#endif // HEARTH_CONFIG_H

#ifndef HEARTH_KEYDEVICEMANAGER_H
#define HEARTH_KEYDEVICEMANAGER_H

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class KeyDeviceReader;
class PathWatcher;

// The hardware key devices the process reads itself, one KeyDeviceReader
// each (which reads, frames and decodes one device and follows its path).
//
// Which ones: the paths in $HEARTH_KEYS (colon-separated; set but empty:
// none). When it is not set, every event device in ${HEARTH_SYSFS}/dev/input
// whose capabilities (EVIOCGBIT) hold the power key, the cover switch or the
// light key, and every other one that reports keys and no pointer axes (page
// keys, Home, Back; not a touch screen or a mouse). That folder is watched
// while the devices are open: a key device that appears is opened, one that
// goes away is closed, both logged.
class KeyDeviceManager : public QObject
{
    Q_OBJECT
public:
    enum Role {
        NotKeys,      // no input device, or one that is no keyboard
        SystemKeys,   // power key, cover switch or light key
        OtherKeys     // keys and no pointer axes
    };

    explicit KeyDeviceManager(QObject* parent = nullptr);
    ~KeyDeviceManager() override;

    // Opens every device (reading $HEARTH_KEYS anew) that is not open yet.
    void open();
    // Closes them all, so that another process can have them.
    void close();
    QStringList paths() const;

    // What the input device at path reports, as its driver tells; -1 in fd
    // when it could not be asked, else the descriptor asked, left open.
    static Role roleOf(const QString& path, int* fd);

signals:
    void keyEvent(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text);

private slots:
    void folderChanged();

private:
    void useListed(const QStringList& listed);
    void discover();
    void watchFolder(bool on);
    KeyDeviceReader* addReader(const QString& path);
    void removeReader(KeyDeviceReader* reader);
    KeyDeviceReader* readerFor(const QString& path) const;

    QList<KeyDeviceReader*> readers_;
    bool isOpen_;
    bool discovering_;
    QString folder_;
    PathWatcher* watch_;
};

#endif // HEARTH_KEYDEVICEMANAGER_H

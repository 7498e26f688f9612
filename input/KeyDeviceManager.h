#ifndef HEARTH_KEYDEVICEMANAGER_H
#define HEARTH_KEYDEVICEMANAGER_H

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class InotifyInstance;
class KeyDeviceReader;
class PathChangeNotifier;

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
//
// The keyboards it leaves out go to Qt's keyboard plugin (evdevkeyboard),
// so that each key reaches the program exactly once: see
// withKeyboardsLeftOut().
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

    // The keyboards (keys and no pointer axes, as their capabilities in
    // ${HEARTH_SYSFS}/sys/class/input tell) at ${HEARTH_SYSFS}/dev/input
    // that a $HEARTH_KEYS that is set does not name; none when it is not
    // set, since those are all read here then.
    static QStringList keyboardsLeftOut();
    // Qt's generic plugins (as QT_QPA_GENERIC_PLUGINS names them) with each
    // evdevkeyboard that names no device given the keyboards left out, or
    // taken away when there are none: on its own it would read every
    // keyboard, those read here as well. For before the application object
    // is made, which loads the plugins.
    static QByteArray withKeyboardsLeftOut(const QByteArray& plugins);

signals:
    void keyEvent(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text);

private slots:
    void folderChanged();

private:
    static QStringList listedPaths();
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
    PathChangeNotifier* watch_;
    // The one inotify instance of the folder's watch and every reader's.
    InotifyInstance* paths_;
};

#endif // HEARTH_KEYDEVICEMANAGER_H

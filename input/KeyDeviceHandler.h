#ifndef HEARTH_KEYDEVICEHANDLER_H
#define HEARTH_KEYDEVICEHANDLER_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// One opening of a key device (an evdev device, a named pipe carrying its
// records, or a file of them): reads what is there when the event loop says
// so, frames the bytes into records, drops a report the kernel tore
// (SYN_DROPPED up to the next SYN_REPORT) and decodes the keys
// (decodeRecord(), through EvdevKeyTable). It knows nothing of the path: the
// KeyDeviceReader that made it follows the path and makes a new handler
// whenever the device is there again.
class KeyDeviceHandler : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Device, Pipe, File };

    // A decoded key record.
    struct Key {
        int keycode;
        bool isPress;
        bool autoRepeat;
        int scanCode = 0;   // the evdev code
        QString text;       // what the key types, if anything
    };

    // Turns one struct input_event (as raw bytes of its exact size) into a
    // key; false for records that are not keys (sync, other event types) and
    // for a size other than recordSize(). Any bytes are safe to pass.
    static bool decodeRecord(const char* data, int size, Key* key);
    static int recordSize();

    // Opens the device at path; null (errno set) when it cannot be read as
    // a key device: a folder, or a character device that is no input device
    // (it could be read for ever).
    static KeyDeviceHandler* open(const QString& path, QObject* parent);
    ~KeyDeviceHandler() override;

    int fd() const { return fd_; }
    Kind kind() const { return kind_; }
    // Lets go of the device at once; nothing more is read or sent, even
    // from inside a slot of this handler's signals.
    void stop();
    // The writer of a named pipe has left: takes the next read end (before
    // this one goes, NamedPipe) and drops a half-sent record. False, with
    // errno set, when there is no pipe at the path any more.
    bool reopen(const QString& path);

signals:
    void keyDecoded(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text);
    // Records were lost and the report after them is over: what the device
    // holds now (the cover's position) has to be asked.
    void recordsLost();
    void writerLeft();
    // End of file (error 0) or a read error: the device is gone or done.
    void ended(int error);

private slots:
    void readRecords();

private:
    KeyDeviceHandler(int fd, Kind kind, QObject* parent);
    static int check(int fd, Kind* kind);
    void listen();
    void frameRecords();

    int fd_;
    Kind kind_;
    bool dropping_;   // after SYN_DROPPED, up to the next SYN_REPORT
    QSocketNotifier* notifier_;
    QByteArray pending_;
};

#endif // HEARTH_KEYDEVICEHANDLER_H

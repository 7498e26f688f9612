#ifndef HEARTH_KEYDEVICEREADER_H
#define HEARTH_KEYDEVICEREADER_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// One evdev input device (or a named pipe carrying the same records), read
// without blocking through a socket notifier. Power button, sleep cover and
// front light key are turned into Qt key codes; any other key is reported as
// Qt::Key_unknown. A device that is missing, ends or fails is logged once and
// closed; a named pipe is reopened so that a new writer can send records.
class KeyDeviceReader : public QObject
{
    Q_OBJECT
public:
    // A decoded key record.
    struct Key {
        int keycode;
        bool isPress;
        bool autoRepeat;
    };

    explicit KeyDeviceReader(const QString& path, QObject* parent = nullptr);
    ~KeyDeviceReader() override;

    void open();
    void close();
    bool isOpen() const { return fd_ >= 0; }
    QString path() const { return path_; }

    // Turns one struct input_event (as raw bytes of its exact size) into a
    // key; false for records that are not keys (sync, other event types).
    static bool decodeRecord(const char* data, int size, Key* key);
    static int recordSize();

signals:
    void keyEvent(int keycode, bool isPress, bool autoRepeat);

private slots:
    void readRecords();

private:
    void fail(const char* what);

    QString path_;
    int fd_;
    bool isFifo_;
    bool failureLogged_;
    QSocketNotifier* notifier_;
    QByteArray pending_;
};

#endif // HEARTH_KEYDEVICEREADER_H

#ifndef HEARTH_KEYDEVICEREADER_H
#define HEARTH_KEYDEVICEREADER_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// One evdev input device (or a named pipe carrying the same records), read
// without blocking through a socket notifier.
//
// Mapping of struct input_event records to Qt key codes:
//   EV_KEY KEY_POWER          -> Qt::Key_PowerDown (power button)
//   EV_SW  SW_LID             -> Qt::Key_PowerOff  (sleep cover; 1, closed, is
//                                a press and 0, open, a release)
//   EV_KEY KEY_LIGHTS_TOGGLE  -> Qt::Key_BrightnessAdjust (front light key; the
//                                kernel's code for a key that switches a light
//                                on and off, which is what this key does)
//   any other EV_KEY code     -> Qt::Key_unknown ("some other key")
// EV_KEY values: 1 press, 0 release, 2 auto-repeat (a press with autoRepeat
// set). Other event types (EV_SYN, EV_MSC, EV_ABS, ...), other switches and
// other values are not keys.
//
// A device that is missing, ends or fails is logged once and closed. A named
// pipe is reopened at once after its writer has left, so that a new writer
// can send records; a half-sent record is then dropped. Character devices
// that are not input devices are refused, since they could be read forever.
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
    // key; false for records that are not keys (sync, other event types) and
    // for a size other than recordSize(). Any bytes are safe to pass.
    static bool decodeRecord(const char* data, int size, Key* key);
    static int recordSize();

signals:
    void keyEvent(int keycode, bool isPress, bool autoRepeat);

private slots:
    void readRecords();

private:
    bool openDevice();
    void closeDevice();
    void deliverRecords();
    void fail(const char* what);

    QString path_;
    int fd_;
    bool isFifo_;
    bool failureLogged_;
    bool endLogged_;
    QSocketNotifier* notifier_;
    QByteArray pending_;
};

#endif // HEARTH_KEYDEVICEREADER_H

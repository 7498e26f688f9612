#ifndef HEARTH_KEYDEVICEREADER_H
#define HEARTH_KEYDEVICEREADER_H

#include <QByteArray>
#include <QObject>
#include <QString>

class KeyDeviceHandler;
class InotifyInstance;
class PathChangeNotifier;
class QTimer;

// One key device path: an evdev input device (or a named pipe carrying the
// same records) read without blocking. This object follows the path and
// keeps its state (closed, open, lost); each opening is a KeyDeviceHandler,
// which reads, frames and decodes.
//
// Records become Qt keys through EvdevKeyTable (power button, light key,
// Escape, Home, Back, arrows, page keys, digits, letters, ...; any other
// EV_KEY code is Qt::Key_unknown, its code kept as the scan code). The sleep
// cover, EV_SW SW_LID, is Qt::Key_PowerOff: 1, closed, a press and 0, open,
// a release. EV_KEY values: 1 press, 0 release, 2 auto-repeat (a press with
// autoRepeat set). Other event types, other switches and other values are
// not keys.
//
// The device's path is watched (PathChangeNotifier: inotify on the nearest
// folder that exists on the way to it and to a link's target, no polling)
// from open() to
// close(): a device that fails, vanishes, ends or is replaced at its path is
// closed, and opened again whenever a device or pipe is there again (after a
// file of another kind, a folder above it removed and made again, a link's
// target come back); a failed open is tried a few more times, the waits
// doubling, and again after each change at the path. One log line when it
// is lost, one when it is back. On every
// open the cover switch's position is asked for (EVIOCGSW), and after the
// kernel reports lost records (SYN_DROPPED) the records up to the next
// SYN_REPORT are dropped and the position is asked for again: a position
// other than the last one delivered goes out as the key it stands for.
//
// A named pipe is reopened at once after its writer has left, so that a new
// writer can send records; a half-sent record is then dropped. A regular file
// is read to its end and then closed until something else is at the path.
// Character devices that are not input devices are refused, since they could
// be read forever.
class KeyDeviceReader : public QObject
{
    Q_OBJECT
public:
    // Opening attempts after a failed open, until the path changes again.
    static const int kMaxRetries = 5;

    // Closed: not wanted (before open(), after close()). Open: being read.
    // Lost: wanted, but nothing readable at the path; waits for it.
    enum class State { Closed, Open, Lost };

    // With paths, the path is watched on that shared inotify instance.
    explicit KeyDeviceReader(const QString& path, QObject* parent = nullptr, InotifyInstance* paths = nullptr);
    ~KeyDeviceReader() override;

    // Opens the device and keeps it open (reopening it as it comes and goes)
    // until close().
    void open();
    void close();
    bool isOpen() const { return state_ == State::Open; }
    State state() const { return state_; }
    QString path() const { return path_; }

signals:
    void keyEvent(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text);

protected:
    // The cover switch's position as the device reports it now; false when
    // the device has no cover switch or cannot tell (a named pipe).
    virtual bool readCoverSwitch(bool* closed);

private slots:
    void pathChanged();
    void retryOpen();
    void syncCoverSwitch();

private:
    void attempt();
    void closeDevice();
    void lose(const char* why);
    void retryLater(int error);
    void ended(int error);
    void writerLeft();
    void deliver(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text);
    void watchPath(bool on);
    bool isEndedFile() const;

    QString path_;
    State state_;
    KeyDeviceHandler* handler_;   // while open
    bool coverClosed_;            // the position last delivered
    bool writerLeftLogged_;
    int retriesLeft_;
    // The regular file read to its end (device and inode), not read again.
    quint64 endedDevice_;
    quint64 endedInode_;
    PathChangeNotifier* watch_;
    InotifyInstance* const paths_;
    QTimer* retryTimer_;
};

#endif // HEARTH_KEYDEVICEREADER_H

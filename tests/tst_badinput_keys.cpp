#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "RandomBytes.h"
#include "SimulatedDevice.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// Damaged input from the key device: nothing is misread as a device key,
// and the next whole key (or, where the device is gone, the next command)
// still works.
class tst_BadInputKeys : public QObject
{
    Q_OBJECT
public:
    enum Kind { Bytes, Vanish };
    Q_ENUM(Kind)

private slots:
    void badInput_data();
    void badInput();
};

// Writes bytes into the key pipe in one opening, as a device driver
// that dies half way would leave them.
static bool writeKeys(const SimulatedDevice& device, const QByteArray& bytes)
{
    QElapsedTimer timer;
    timer.start();
    int fd;
    while ((fd = ::open(QFile::encodeName(device.keysPath()).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (timer.elapsed() > 5000)
            return false;
        QThread::msleep(1);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

// "c-" then "c+": the window server lets go of its input devices and opens
// them again. Neither shows in the log, so each gets time to be read on its
// own opening of the pipe.
static bool reopenKeyDevices(const LauncherProcess& launcher)
{
    for (const char* command : { "c-\n", "c+\n" }) {
        if (!launcher.sendCommand(command))
            return false;
        QTest::qWait(300);
    }
    return true;
}

void tst_BadInputKeys::badInput_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray powerPress = KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 1);
    const QByteArray powerRelease = KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0);
    const int half = int(sizeof(input_event)) / 2;

    QTest::newRow("truncated record") << Bytes << powerRelease.left(half);
    QTest::newRow("record one byte short") << Bytes << powerRelease.left(powerRelease.size() - 1);
    // The half record shifts everything after it: what follows must not
    // be read as keys at the wrong offset once a new writer comes.
    QTest::newRow("truncated record before whole ones")
        << Bytes << powerPress.left(half) + powerPress + powerRelease + powerPress.left(3);
    QTest::newRow("garbage bytes") << Bytes << randomBytes(4000, 5);
    QTest::newRow("garbage, odd length") << Bytes << randomBytes(24 * 1000 + 7, 6);
    QTest::newRow("records of unknown types") << Bytes
        << KeyDeviceInput::inputRecord(EV_ABS, 0, 100) + KeyDeviceInput::inputRecord(EV_SW, SW_LID + 3, 1) + KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 9)
           + KeyDeviceInput::inputRecord(EV_SW, SW_LID, -1) + KeyDeviceInput::inputRecord(0xffff, 0xffff, -1);
    QTest::newRow("device vanishing") << Vanish << QByteArray();
}

void tst_BadInputKeys::badInput()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, bytes);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess launcher(device);
    launcher.process().setStandardErrorFile(device.path() + "/stderr.log");
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());

    if (kind == Vanish) {
        QVERIFY(QFile::remove(device.keysPath()));
        // Letting go of the keyboard and taking it back reopens the
        // devices: this one is gone, which is logged.
        QVERIFY(reopenKeyDevices(launcher));
        QVERIFY2(launcher.waitForLog("Key device " + device.keysPath() + ": No such file"), launcher.logTail());
        QVERIFY2(launcher.answersCommand(), launcher.logTail());
        QVERIFY2(launcher.answersCommand(), launcher.logTail());
        // Back again, it is read again the next time it is opened.
        QCOMPARE(::mkfifo(QFile::encodeName(device.keysPath()).constData(), 0600), 0);
        QVERIFY(reopenKeyDevices(launcher));
        QVERIFY2(launcher.answersKey(), launcher.logTail());
        QCOMPARE(launcher.countLog("Change state:"), 0);
        QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
        return;
    }

    QVERIFY(writeKeys(device, bytes));
    // A named pipe has no record boundaries: what is left of a cut record
    // is dropped when the reader sees the writer leave, so the next writer
    // must come after that. (An input device only ever hands out whole
    // records.)
    QTest::qWait(300);
    // The next whole key is read as it is.
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    // Nothing of the damaged input was taken as the power button or the
    // cover: the device never went to sleep.
    QCOMPARE(launcher.countLog("Power button"), 0);
    QCOMPARE(launcher.countLog("Sleep cover button"), 0);
    QCOMPARE(launcher.countLog("Change state:"), 0);
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

QTEST_GUILESS_MAIN(tst_BadInputKeys)
#include "tst_badinput_keys.moc"

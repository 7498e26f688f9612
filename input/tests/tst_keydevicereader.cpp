/*
 * Tests the path from raw evdev records to Qt keys, mostly by writing records into a named pipe
 * that stands for the device and watching the keys that come out. A test opens the reader first,
 * then a PipeWriter, since the pipe takes a non-blocking writer just while somebody reads it, and
 * compares the keys in order. Other tests take the device away, replace it or make its open fail,
 * and follow the reader's state and its log lines. The last ones check how capability bitmaps are
 * parsed and which keyboards are handed to Qt's plugin. Delivery goes through the event loop, so
 * results are awaited with QTRY_ macros, and a fixed wait is used to show that nothing more
 * happens.
 */
#include <QtTest>

#include "CapabilityBitmap.h"
#include "EvdevKeyTable.h"
#include "KeyDeviceManager.h"
#include "HearthTestMain.h"
#include "KeyDeviceHandler.h"
#include "KeyDeviceInput.h"
#include "KeyDeviceReader.h"
#include "SimulatedDevice.h"
#include "StderrCapture.h"
#include "WindowServer.h"

#include <QRandomGenerator>
#include <QSocketNotifier>

#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The writing end of a key pipe, as the simulator or a test holds it.
class PipeWriter
{
public:
    // O_NONBLOCK makes the open fail with ENXIO when nobody has the pipe open for reading, where a
    // blocking open would hang. So isOpen() also tells whether a reader holds the pipe, which
    // windowServerFiltersDeviceKeys() relies on.
    explicit PipeWriter(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~PipeWriter() { close(); }
    bool isOpen() const { return fd_ >= 0; }
    bool write(const QByteArray& bytes)
    {
        // A short write counts as failure, and so does -1 from a full pipe. The records here are
        // far below PIPE_BUF, so the kernel puts them into the pipe in one piece.
        return ::write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Bytes the reader has not taken yet.
    int unread() const
    {
        // A failing ioctl gives -1, not 0, so that waiting for 0 cannot pass by mistake.
        int n = -1;
        return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
    }
    void close()
    {
        // May be called before the destructor runs: fd_ is set to -1, so a second call does not
        // close a descriptor number that has been given out again since.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The first three arguments of keyEvent(). The scan code and the text are left out here;
// keyTable() checks them.
struct Key {
    int keycode;
    bool isPress;
    bool autoRepeat;
    bool operator==(const Key& o) const
    {
        return keycode == o.keycode && isPress == o.isPress && autoRepeat == o.autoRepeat;
    }
};

// QCOMPARE finds this overload by its argument type and prints both sides with it on a failure. It
// frees the result with delete[], hence qstrdup(). A repeated press of Qt::Key_A reads "Key(0x41,
// press, repeat)".
char* toString(const Key& key)
{
    return qstrdup(QByteArray("Key(0x" + QByteArray::number(key.keycode, 16)
                              + (key.isPress ? ", press" : ", release")
                              + (key.autoRepeat ? ", repeat)" : ")")).constData());
}

// Reads the spy without emptying it, so each call gives the keys since the spy was made, not just
// those since the last call.
QList<Key> keysOf(const QSignalSpy& spy)
{
    QList<Key> keys;
    for (const QList<QVariant>& args : spy)
        keys << Key{ args.at(0).toInt(), args.at(1).toBool(), args.at(2).toBool() };
    return keys;
}

// A filter that only records.
class KeyRecorder : public WindowServer::KeyboardFilter
{
public:
    bool filter(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat) override
    {
        // Device keys in this test have no text and no modifiers. Anything else goes into foreign,
        // which the test expects to stay 0, so a stray event shows up without upsetting the list
        // of keys.
        if (unicode == 0 && modifiers == 0)
            keys << Key{ keycode, isPress, autoRepeat };
        else
            ++foreign;
        return false;
    }
    QList<Key> keys;
    int foreign = 0;
};

// User and system time of the whole process, all threads together; just the difference of two
// calls is of use. With 1.25 s user and 0.5 s system time it gives 1 * 1000000 + 250000 + 500000 =
// 1750000.
qint64 cpuMicroseconds()
{
    rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000
        + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

// The marker many tests send last: once it has arrived, the records written before it have been
// handled.
const Key PowerRelease{ Qt::Key_PowerDown, false, false };

// A device whose cover switch reports the given position, as EVIOCGSW on a
// real one would; a named pipe cannot be asked.
class CoverReader : public KeyDeviceReader
{
public:
    using KeyDeviceReader::KeyDeviceReader;
    // What the device would answer now, set by the test. The base class keeps the position last
    // delivered on its own, and a key goes out when the two differ.
    bool coverClosed = false;
    // Raised before the answer is used, but syncCoverSwitch() asks and delivers in one call. Once
    // the event loop is back and the test sees the new count, a key due for it has already been
    // emitted.
    int asked = 0;

protected:
    bool readCoverSwitch(bool* closed) override
    {
        ++asked;
        *closed = coverClosed;
        // True means that the device could tell. With false, as for a plain pipe,
        // syncCoverSwitch() would return without comparing positions.
        return true;
    }
};

} // namespace


// Lets QList<Key> be a test data column: Qt registers a QList of a declared type by itself.
Q_DECLARE_METATYPE(Key)

// Hardware key devices: evdev records from a named pipe or a file.
class tst_KeyDeviceReader : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in this order. A slot whose name ends in _data is not a test
    // itself but fills the table for the one it is named after, which then runs once per row.
    void mapping_data();
    void mapping();
    void keyTable_data();
    void keyTable();
    void coverPositionReadOnOpen_data();
    void coverPositionReadOnOpen();
    void droppedRecordsSkippedAndCoverAsked();
    void removedAndMadeAgainIsReopened();
    void replacedAtPathIsReopened();
    void decodeRecordTakesAnyBytes();
    void recordSplitOverTwoWrites();
    void halfRecordDroppedForNewWriter();
    void writerLeavesReopenedWithoutSpinning();
    void regularFileEndsAndStaysClosed();
    void missingDeviceLoggedOnce();
    void readAgainWhenBack_data();
    void readAgainWhenBack();
    void failedOpenRetriesStop();
    void nonInputDeviceRefused();
    void windowServerFiltersDeviceKeys();
    void capabilityBitmapText_data();
    void capabilityBitmapText();
    void keyboardsLeftToQt_data();
    void keyboardsLeftToQt();
};

// Each row holds the raw records to send and the keys they must give. The power release that
// mapping() adds at the end is not listed here.
void tst_KeyDeviceReader::mapping_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QList<Key>>("expected");
    const int unknown = Qt::Key_unknown;
    const int power = Qt::Key_PowerDown;
    const int cover = Qt::Key_PowerOff;
    const int light = Qt::Key_BrightnessAdjust;

    QTest::newRow("power press") << KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 1) << QList<Key>{ { power, true, false } };
    QTest::newRow("power release") << KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0) << QList<Key>{ { power, false, false } };
    QTest::newRow("power repeat") << KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 2) << QList<Key>{ { power, true, true } };
    QTest::newRow("cover closes") << KeyDeviceInput::inputRecord(EV_SW, SW_LID, 1) << QList<Key>{ { cover, true, false } };
    QTest::newRow("cover opens") << KeyDeviceInput::inputRecord(EV_SW, SW_LID, 0) << QList<Key>{ { cover, false, false } };
    QTest::newRow("light press") << KeyDeviceInput::inputRecord(EV_KEY, KEY_LIGHTS_TOGGLE, 1) << QList<Key>{ { light, true, false } };
    QTest::newRow("light release") << KeyDeviceInput::inputRecord(EV_KEY, KEY_LIGHTS_TOGGLE, 0) << QList<Key>{ { light, false, false } };
    QTest::newRow("light repeat") << KeyDeviceInput::inputRecord(EV_KEY, KEY_LIGHTS_TOGGLE, 2) << QList<Key>{ { light, true, true } };
    QTest::newRow("other key press") << KeyDeviceInput::inputRecord(EV_KEY, KEY_NEXTSONG, 1) << QList<Key>{ { unknown, true, false } };
    QTest::newRow("other key release") << KeyDeviceInput::inputRecord(EV_KEY, KEY_F13, 0) << QList<Key>{ { unknown, false, false } };
    QTest::newRow("page key repeat") << KeyDeviceInput::inputRecord(EV_KEY, KEY_PAGEDOWN, 2) << QList<Key>{ { Qt::Key_PageDown, true, true } };
    // Three records but one key: the EV_MSC and EV_SYN records around the press give none.
    QTest::newRow("press with scan and sync")
        << KeyDeviceInput::inputRecord(EV_MSC, MSC_SCAN, 116) + KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 1) + KeyDeviceInput::inputRecord(EV_SYN, SYN_REPORT, 0)
        << QList<Key>{ { power, true, false } };
    // From here on the rows expect no key at all, so the marker sent by mapping() must be the
    // first and sole key to arrive.
    QTest::newRow("sync") << KeyDeviceInput::inputRecord(EV_SYN, SYN_REPORT, 0) << QList<Key>();
    QTest::newRow("absolute axis") << KeyDeviceInput::inputRecord(EV_ABS, ABS_X, 100) << QList<Key>();
    QTest::newRow("other switch") << KeyDeviceInput::inputRecord(EV_SW, SW_HEADPHONE_INSERT, 1) << QList<Key>();
    // The cover switch has no repeat: 2 is a valid value for a key but not for the switch.
    QTest::newRow("odd cover value") << KeyDeviceInput::inputRecord(EV_SW, SW_LID, 2) << QList<Key>();
    QTest::newRow("odd key value") << KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 3) << QList<Key>();
    // The value field of a record is signed, so -1 must not be taken for "not zero, hence a
    // press".
    QTest::newRow("negative key value") << KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, -1) << QList<Key>();
}

// Sends one row's records through a real pipe and compares the full list of keys, so a missing,
// extra or reordered key fails.
void tst_KeyDeviceReader::mapping()
{
    QFETCH(QByteArray, records);
    QFETCH(QList<Key>, expected);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    KeyDeviceReader reader(device.keysPath());
    // Has to come before the PipeWriter, whose open would fail without a reader.
    reader.open();
    QVERIFY(reader.isOpen());
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);

    PipeWriter writer(device.keysPath());
    QVERIFY(writer.isOpen());
    // A known key after the case shows when everything has been read.
    QVERIFY(writer.write(records + KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0)));
    // The fetched list is this run's own copy. For the "sync" row it grows from no entry to one,
    // so the wait below cannot pass before anything was read.
    expected << PowerRelease;
    QTRY_COMPARE(spy.count(), expected.size());
    // The count alone would not do: a wrongly decoded key would stand before the marker, and the
    // comparison by content and order shows it.
    QCOMPARE(keysOf(spy), expected);
}

// One row per evdev code: the Qt key it must become and the text it types, empty for keys that
// type nothing.
void tst_KeyDeviceReader::keyTable_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<QString>("text");

    QTest::newRow("Escape") << int(KEY_ESC) << int(Qt::Key_Escape) << QString("\x1b");
    QTest::newRow("Home") << int(KEY_HOME) << int(Qt::Key_Home) << QString();
    QTest::newRow("Back") << int(KEY_BACK) << int(Qt::Key_Back) << QString();
    QTest::newRow("Menu") << int(KEY_MENU) << int(Qt::Key_Menu) << QString();
    QTest::newRow("Enter") << int(KEY_ENTER) << int(Qt::Key_Return) << QString("\r");
    QTest::newRow("Select") << int(KEY_SELECT) << int(Qt::Key_Select) << QString();
    // Two codes may share a Qt key, as here and for the page keys below. The scan code, which
    // keyTable() checks as well, still tells them apart.
    QTest::newRow("OK is Select") << int(KEY_OK) << int(Qt::Key_Select) << QString();
    QTest::newRow("Up") << int(KEY_UP) << int(Qt::Key_Up) << QString();
    QTest::newRow("Down") << int(KEY_DOWN) << int(Qt::Key_Down) << QString();
    QTest::newRow("Left") << int(KEY_LEFT) << int(Qt::Key_Left) << QString();
    QTest::newRow("Right") << int(KEY_RIGHT) << int(Qt::Key_Right) << QString();
    QTest::newRow("page forward") << int(KEY_NEXT) << int(Qt::Key_PageDown) << QString();
    QTest::newRow("page back") << int(KEY_PREVIOUS) << int(Qt::Key_PageUp) << QString();
    QTest::newRow("Page Down") << int(KEY_PAGEDOWN) << int(Qt::Key_PageDown) << QString();
    QTest::newRow("Page Up") << int(KEY_PAGEUP) << int(Qt::Key_PageUp) << QString();
    QTest::newRow("digit 0") << int(KEY_0) << int(Qt::Key_0) << QString("0");
    QTest::newRow("digit 7") << int(KEY_7) << int(Qt::Key_7) << QString("7");
    QTest::newRow("letter a") << int(KEY_A) << int(Qt::Key_A) << QString("a");
    QTest::newRow("letter z") << int(KEY_Z) << int(Qt::Key_Z) << QString("z");
    QTest::newRow("power") << int(KEY_POWER) << int(Qt::Key_PowerDown) << QString();
    QTest::newRow("light") << int(KEY_LIGHTS_TOGGLE) << int(Qt::Key_BrightnessAdjust) << QString();
    // Qt::Key_unknown stands for many codes, so the scan code is what identifies such a key to a
    // receiver.
    QTest::newRow("unknown keeps its code") << int(KEY_F13) << int(Qt::Key_unknown) << QString();
}

void tst_KeyDeviceReader::keyTable()
{
    QFETCH(int, code);
    QFETCH(int, qtKey);
    QFETCH(QString, text);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    KeyDeviceReader reader(device.keysPath());
    reader.open();
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);
    PipeWriter writer(device.keysPath());
    QVERIFY(writer.isOpen());
    // A press and a release with a sync between them, as a device sends them. The sync gives no
    // key, hence two signals.
    QVERIFY(writer.write(KeyDeviceInput::inputRecord(EV_KEY, code, 1) + KeyDeviceInput::inputRecord(EV_SYN, SYN_REPORT, 0) + KeyDeviceInput::inputRecord(EV_KEY, code, 0)));
    QTRY_COMPARE(spy.count(), 2);
    // qAsConst() keeps the loop from detaching, and so copying, the spy's list.
    for (const QList<QVariant>& args : qAsConst(spy)) {
        QCOMPARE(args.at(0).toInt(), qtKey);
        // Argument 3 is the evdev code as sent and argument 4 the text. Both must be the same on
        // the press and on the release.
        QCOMPARE(args.at(3).toInt(), code);
        QCOMPARE(args.at(4).toString(), text);
    }
    QCOMPARE(spy.at(0).at(1).toBool(), true);
    QCOMPARE(spy.at(1).at(1).toBool(), false);
}

// A new reader takes the cover to be open. So a cover found closed is news and goes out as a
// press, while an open one gives nothing.
void tst_KeyDeviceReader::coverPositionReadOnOpen_data()
{
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QList<Key>>("expected");
    QTest::newRow("closed: a press") << true << QList<Key>{ { Qt::Key_PowerOff, true, false } };
    QTest::newRow("open, as last seen: nothing") << false << QList<Key>();
}

// For the row that starts closed: the first open gives a press, the second, with the cover now
// open, a release, and the third nothing, since the position is the one last delivered. The other
// row gives nothing, then a press, then nothing.
void tst_KeyDeviceReader::coverPositionReadOnOpen()
{
    QFETCH(bool, closed);
    QFETCH(QList<Key>, expected);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    CoverReader reader(device.keysPath());
    reader.coverClosed = closed;
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);
    reader.open();
    // Delivered from the event loop, once the filters are in place.
    QCOMPARE(spy.count(), 0);
    // The question is queued by the open, so it is asked when this wait runs the event loop.
    QTRY_COMPARE(reader.asked, 1);
    QCOMPARE(keysOf(spy), expected);

    // Closed and opened again (as "c-" and "c+" do), the position that
    // changed meanwhile is delivered; one that did not is not repeated.
    reader.close();
    // Changed while the reader is closed, so no record can tell of it; asking on the next open is
    // how it is noticed.
    reader.coverClosed = !closed;
    reader.open();
    QTRY_COMPARE(reader.asked, 2);
    expected << Key{ Qt::Key_PowerOff, !closed, false };
    QCOMPARE(keysOf(spy), expected);
    // close() keeps the last delivered position. If it were forgotten, a closed cover would be
    // reported again on each open.
    reader.close();
    reader.open();
    QTRY_COMPARE(reader.asked, 3);
    QCOMPARE(keysOf(spy), expected);
}

void tst_KeyDeviceReader::droppedRecordsSkippedAndCoverAsked()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    CoverReader reader(device.keysPath());
    reader.open();
    // Lets the question that belongs to the open pass first. Otherwise the second one, caused by
    // the lost records, could not be told from it.
    QTRY_COMPARE(reader.asked, 1);
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);
    PipeWriter writer(device.keysPath());
    QVERIFY(writer.isOpen());

    // The cover closed while the kernel's buffer was full.
    reader.coverClosed = true;
    // The power press is delivered. SYN_DROPPED starts the skipping, which takes the power release
    // and the light press with it. SYN_REPORT ends it and the cover is asked for: closed now, open
    // before, so a press goes out. The last light release is read as usual. That makes three keys
    // from six records.
    QVERIFY(writer.write(KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 1) + KeyDeviceInput::inputRecord(EV_SYN, SYN_DROPPED, 0)
                         + KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0) + KeyDeviceInput::inputRecord(EV_KEY, KEY_LIGHTS_TOGGLE, 1)
                         + KeyDeviceInput::inputRecord(EV_SYN, SYN_REPORT, 0) + KeyDeviceInput::inputRecord(EV_KEY, KEY_LIGHTS_TOGGLE, 0)));
    QTRY_COMPARE(spy.count(), 3);
    QCOMPARE(reader.asked, 2);
    // The cover's key stands before the light release: the position is asked for when the skipping
    // ends, not after the rest of the records.
    QCOMPARE(keysOf(spy), QList<Key>({ { Qt::Key_PowerDown, true, false },
                                       { Qt::Key_PowerOff, true, false },
                                       { Qt::Key_BrightnessAdjust, false, false } }));
}

void tst_KeyDeviceReader::removedAndMadeAgainIsReopened()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    StderrCapture log;
    KeyDeviceReader reader(device.keysPath());
    reader.open();
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);
    // Log lines hold the path in this form followed by ": " and the reason, so the searches below
    // find lines about this device alone.
    const QByteArray name = QFile::encodeName(device.keysPath());

    // A second round shows that the watch outlives a loss and that each loss and each return is
    // logged anew, once: the counts must equal the round.
    for (int round = 1; round <= 2; ++round) {
        QVERIFY(QFile::remove(device.keysPath()));
        QTRY_VERIFY(!reader.isOpen());
        // With nothing at the path the reason is the text of ENOENT; "replaced" is for a path that
        // holds something else.
        QTRY_COMPARE(log.peek().count(name + ": No such file or directory"), round);
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        // The new pipe is noticed by the watch alone: for ENOENT on a watched path no retry timer
        // is started.
        QTRY_VERIFY(reader.isOpen());
        QTRY_COMPARE(log.peek().count(name + ": back"), round);

        PipeWriter writer(device.keysPath());
        QVERIFY(writer.isOpen());
        QVERIFY(writer.write(KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0)));
        QTRY_COMPARE(spy.count(), round);
    }
    // Watched, not polled: no time is spent while nothing happens.
    const qint64 before = cpuMicroseconds();
    // 300 ms of rest may cost at most 100000 us, a third of it. A loop that polls without pause
    // would use nearly the whole time.
    QTest::qWait(300);
    QVERIFY(cpuMicroseconds() - before < 100000);
}

void tst_KeyDeviceReader::replacedAtPathIsReopened()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    StderrCapture log;
    KeyDeviceReader reader(device.keysPath());
    reader.open();
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);
    const QByteArray name = QFile::encodeName(device.keysPath());

    // A new node moved over the old one: the old pipe would never be
    // written again.
    const QString fresh = device.path() + "/keys.new";
    // Made in the same folder, so that the rename is one atomic step. The path is never empty, and
    // the reader has to notice that another file is there, not that one is missing.
    QCOMPARE(::mkfifo(QFile::encodeName(fresh).constData(), 0600), 0);
    QCOMPARE(::rename(QFile::encodeName(fresh).constData(), name.constData()), 0);
    // "back" is logged after "replaced", so once it is there the count of the other can be checked
    // without a wait.
    QTRY_COMPARE(log.peek().count(name + ": back"), 1);
    QCOMPARE(log.peek().count(name + ": replaced"), 1);
    PipeWriter writer(device.keysPath());
    QVERIFY(writer.isOpen());
    QVERIFY(writer.write(KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0)));
    QTRY_COMPARE(spy.count(), 1);
}

void tst_KeyDeviceReader::decodeRecordTakesAnyBytes()
{
    const int size = KeyDeviceHandler::recordSize();
    const QByteArray power = KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 1);
    // Longer than a record on purpose: the largest wrong size below is 4 * size, so the memory is
    // there whatever size is passed. The refusal must come from the size, not from the bytes.
    const QByteArray big(4 * size, '\xff');
    KeyDeviceHandler::Key key;
    QVERIFY(KeyDeviceHandler::decodeRecord(power.constData(), size, &key));
    QVERIFY(!KeyDeviceHandler::decodeRecord(nullptr, size, &key));
    QVERIFY(!KeyDeviceHandler::decodeRecord(power.constData(), size, nullptr));
    for (int wrong : { -1, 0, 1, size - 1, size + 1, 4 * size })
        QVERIFY(!KeyDeviceHandler::decodeRecord(big.constData(), wrong, &key));

    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(20240601);
    QByteArray bytes(size, '\0');
    for (int i = 0; i < 20000; ++i) {
        for (char& c : bytes)
            c = char(random.bounded(256));
        // Make key and switch records common among the random ones.
        if (i % 2)
            bytes[int(offsetof(input_event, type))] = char(i % 4 == 1 ? EV_KEY : EV_SW);
        // A record may be refused. One that is accepted must give the cover's key or the key the
        // table holds for its scan code.
        if (KeyDeviceHandler::decodeRecord(bytes.constData(), size, &key))
            QVERIFY2(key.keycode == Qt::Key_PowerOff || key.keycode == EvdevKeyTable::lookup(key.scanCode).qtKey,
                     QByteArray::number(key.keycode, 16));
    }
}

void tst_KeyDeviceReader::recordSplitOverTwoWrites()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    KeyDeviceReader reader(device.keysPath());
    reader.open();
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);
    PipeWriter writer(device.keysPath());
    QVERIFY(writer.isOpen());

    const QByteArray cover = KeyDeviceInput::inputRecord(EV_SW, SW_LID, 1);
    QVERIFY(writer.write(cover.left(5)));
    // Waits until the reader has taken the five bytes. Without this both writes could be picked up
    // by one read and nothing would have been split.
    QTRY_COMPARE(writer.unread(), 0);
    QCOMPARE(spy.count(), 0);
    // The rest of the first record, then a second one cut in its middle.
    const QByteArray release = KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0);
    // With records of 24 bytes, as on 64-bit Linux, the missing 19 bytes complete the cover record
    // and 11 of the next stay behind. Exactly one key may come out until the other 13 follow.
    QVERIFY(writer.write(cover.mid(5) + release.left(11)));
    QTRY_COMPARE(spy.count(), 1);
    QVERIFY(writer.write(release.mid(11)));
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(keysOf(spy), QList<Key>({ { Qt::Key_PowerOff, true, false }, PowerRelease }));
}

void tst_KeyDeviceReader::halfRecordDroppedForNewWriter()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    StderrCapture log;
    KeyDeviceReader reader(device.keysPath());
    reader.open();
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);
    {
        // The block ends the writer's life: its destructor closes the last writing end, which the
        // reader sees as a hang-up.
        PipeWriter garbage(device.keysPath());
        QVERIFY(garbage.isOpen());
        // The length is given since the bytes hold zeros, at which a plain string would end. Seven
        // bytes are less than one record.
        QVERIFY(garbage.write(QByteArray("\x01\x00\x74\x00\xff\x13\x37", 7)));
        // The bytes must be in the reader's hands, not still in the pipe, when the writer leaves;
        // what is tested is that the reader drops them.
        QTRY_COMPARE(garbage.unread(), 0);
    }
    // The next writer must not come before the hang-up was seen: with a writer present again there
    // would be none, and the half record would rightly be kept.
    QTRY_VERIFY(log.peek().contains("writer left"));
    QVERIFY(reader.isOpen());

    PipeWriter writer(device.keysPath());
    QVERIFY(writer.isOpen());
    QVERIFY(writer.write(KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0)));
    QTRY_COMPARE(spy.count(), 1);
    // Had the seven bytes been kept, the new record would start seven bytes off and the release
    // would not be decoded.
    QCOMPARE(keysOf(spy), QList<Key>({ PowerRelease }));
}

// Each round has two writers, one after the other, with an idle time between them. The count of
// keys is 1 and 2 after the first round's writes, 3 and 4 after the second's.
void tst_KeyDeviceReader::writerLeavesReopenedWithoutSpinning()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    StderrCapture log;
    KeyDeviceReader reader(device.keysPath());
    reader.open();
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);

    for (int round = 0; round < 2; ++round) {
        PipeWriter writer(device.keysPath());
        QVERIFY(writer.isOpen());
        QVERIFY(writer.write(KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 1)));
        QTRY_COMPARE(spy.count(), 2 * round + 1);
        // Closed by hand, since the object itself lives until the end of the round.
        writer.close();
        QTRY_VERIFY(log.peek().contains("writer left"));

        // With no writer the reader must sleep, not poll a hung-up pipe.
        const qint64 before = cpuMicroseconds();
        QTest::qWait(300);
        const qint64 used = cpuMicroseconds() - before;
        QVERIFY2(used < 100000, qPrintable(QString("%1 us of CPU while idle").arg(used)));
        // A writer leaving is not a loss: the pipe is reopened in place and the state stays Open.
        QVERIFY(reader.isOpen());

        PipeWriter next(device.keysPath());
        QVERIFY(next.isOpen());
        QVERIFY(next.write(KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0)));
        QTRY_COMPARE(spy.count(), 2 * round + 2);
    }
    // Writers left several times, yet there is one line: a simulator that opens the pipe for each
    // key would otherwise fill the log.
    QCOMPARE(log.text().count("writer left"), 1);
}

void tst_KeyDeviceReader::regularFileEndsAndStaysClosed()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 1) + KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0));
    // The reader opens the file by its name, so the records must have left this object's buffer
    // first.
    file.flush();

    StderrCapture log;
    KeyDeviceReader reader(file.fileName());
    // Connected before open(), so that no key read from the file can be missed.
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);
    reader.open();
    QTRY_COMPARE(spy.count(), 2);
    // At the end of the file the reader goes to Lost and remembers the file's device and inode. A
    // change at the path then does not make it read the same file again.
    QTRY_VERIFY(!reader.isOpen());
    // A wait that checks that it is not opened again.
    QTest::qWait(50);
    QVERIFY(!reader.isOpen());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(log.text().count("end of file"), 1);
}

void tst_KeyDeviceReader::missingDeviceLoggedOnce()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/no-such-device";
    StderrCapture log;
    KeyDeviceReader reader(path);
    reader.open();
    QVERIFY(!reader.isOpen());
    // The state is Lost by now, not Closed, so a second open() returns at once, without another
    // attempt or log line.
    reader.open();
    QVERIFY(!reader.isOpen());
    const QByteArray text = log.text();
    // Counts the path itself, whatever the reason given, so a line saying that the path is not
    // watched would fail this too.
    QCOMPARE(text.count(QFile::encodeName(path)), 1);
}

void tst_KeyDeviceReader::readAgainWhenBack_data()
{
    // Shell commands in a fresh folder; the reader reads "dev/keys".
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QByteArray>("gone");     // what takes the pipe away
    QTest::addColumn<QByteArray>("back");     // what puts one there again
    // The redirection leaves an empty regular file, which the reader opens and finds at its end at
    // once.
    QTest::newRow("a regular file in between")
        << QByteArray("mkdir dev && mkfifo dev/keys") << QByteArray("rm dev/keys && : > dev/keys")
        << QByteArray("rm dev/keys && mkfifo dev/keys");
    QTest::newRow("a folder in between")
        << QByteArray("mkdir dev && mkfifo dev/keys") << QByteArray("rm dev/keys && mkdir dev/keys")
        << QByteArray("rmdir dev/keys && mkfifo dev/keys");
    QTest::newRow("its folder removed and made again")
        << QByteArray("mkdir dev && mkfifo dev/keys") << QByteArray("rm -r dev")
        << QByteArray("mkdir dev && mkfifo dev/keys");
    // Nothing to set up or to take away: the reader starts out lost, with even the folder above
    // the path missing.
    QTest::newRow("its folder missing at start")
        << QByteArray() << QByteArray() << QByteArray("mkdir dev && mkfifo dev/keys");
    // The folder that holds the link does not change when the target goes and comes back, so the
    // reader has to watch the way to the target as well.
    QTest::newRow("a link whose target comes back")
        << QByteArray("mkdir dev by-id && mkfifo by-id/kbd && ln -s ../by-id/kbd dev/keys")
        << QByteArray("rm -r by-id") << QByteArray("mkdir by-id && mkfifo by-id/kbd");
}

// Whatever took the device away, it is read again (and logged as back) as
// soon as a pipe or device is at the path again.
void tst_KeyDeviceReader::readAgainWhenBack()
{
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, gone);
    QFETCH(QByteArray, back);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Waits for the shell without running the event loop, so the reader hears of the changes after
    // the whole command line is done. A failed command shows in the exit code and fails the test
    // here, not later as a puzzling timeout.
    const auto run = [&dir](const QByteArray& command) {
        QProcess sh;
        sh.setWorkingDirectory(dir.path());
        sh.start("/bin/sh", { "-ec", QString::fromLocal8Bit(command) });
        return sh.waitForFinished(10000) && sh.exitCode() == 0;
    };
    const QString path = dir.path() + "/dev/keys";
    const QByteArray name = QFile::encodeName(path);
    StderrCapture log;
    if (!setup.isEmpty())
        QVERIFY(run(setup));
    KeyDeviceReader reader(path);
    QSignalSpy spy(&reader, &KeyDeviceReader::keyEvent);
    reader.open();
    if (!gone.isEmpty()) {
        QVERIFY(reader.isOpen());
        QVERIFY(run(gone));
    }
    // In the case of a regular file the reader is briefly Open again before it reaches the end,
    // hence a wait for the state and not a single look.
    QTRY_COMPARE(reader.state(), KeyDeviceReader::State::Lost);
    // Past the first retry: what brings it back is the watch of the path.
    // The retry shows nowhere, so this wait is fixed.
    QTest::qWait(100);

    // A regular file in between is read to its end: it was back, too.
    const int backBefore = log.peek().count(name + ": back");
    QVERIFY(run(back));
    QTRY_VERIFY(reader.isOpen());
    // Compared with the count from before: for the regular file in between this goes from 1 to 2,
    // for a device missing at the start from 0 to 1.
    QTRY_COMPARE(log.peek().count(name + ": back"), backBefore + 1);
    PipeWriter writer(path);
    QVERIFY(writer.isOpen());
    QVERIFY(writer.write(KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0)));
    // The sole key written in this test, so nothing may have been made up while files came and
    // went.
    QTRY_COMPARE(keysOf(spy), QList<Key>({ PowerRelease }));
}

// An open that keeps failing (here: a folder at the path) is tried a few
// more times, then not until the path changes: endless retries would keep
// the device awake.
void tst_KeyDeviceReader::failedOpenRetriesStop()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/keys";
    // A missing path would not do here: ENOENT is left to the watch and not retried. A folder
    // makes the open fail for another reason, which is.
    QVERIFY(QDir().mkdir(path));
    // Each attempt opens the folder, which inotify reports.
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(opens >= 0);
    QVERIFY(::inotify_add_watch(opens, QFile::encodeName(path).constData(), IN_OPEN) >= 0);
    // Read as they come: inotify folds an event into an unread one just
    // like it.
    int count = 0;
    // Runs its slot from the event loop, which the QTRY_ macros and qWait() keep going.
    QSocketNotifier notifier(opens, QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, [opens, &count] {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        // The descriptor does not block, so this empties it and ends with -1. Events for the
        // watched folder itself carry no name and have the bare size of the struct, 16 bytes: 32
        // bytes read are two opens.
        while ((n = ::read(opens, buffer, sizeof buffer)) > 0)
            count += int(n / ssize_t(sizeof(inotify_event)));
    });
    // Returns the count and starts again from 0, so that the check after the long wait sees later
    // opens alone.
    const auto countOpens = [&count] { return std::exchange(count, 0); };

    StderrCapture log;
    KeyDeviceReader reader(path);
    reader.open();
    // The first attempt is made inside open(), so the loss shows without running the event loop.
    QCOMPARE(reader.state(), KeyDeviceReader::State::Lost);
    // The waits double from 100 ms: 3.1 s for five retries.
    QTRY_COMPARE_WITH_TIMEOUT(count, 1 + KeyDeviceReader::kMaxRetries, 10000);
    // One attempt from open() and five retries, after 100, 200, 400, 800 and 1600 ms. The next
    // wait would be 3200 ms, which the pause below exceeds.
    QCOMPARE(countOpens(), 1 + KeyDeviceReader::kMaxRetries);
    // Longer than the wait that would come next (twice the last one): a
    // wait that checks that no more attempts come.
    QTest::qWait(3500);
    QCOMPARE(countOpens(), 0);
    // Six attempts failed for the same reason, but the loss is logged on the change to Lost only.
    QCOMPARE(log.text().count(QFile::encodeName(path) + ": Is a directory"), 1);
    ::close(opens);
}

void tst_KeyDeviceReader::nonInputDeviceRefused()
{
    // Always readable: taken as a key device it would be read for ever.
    if (!QFile::exists("/dev/zero"))
        QSKIP("no /dev/zero");
    StderrCapture log;
    KeyDeviceReader reader("/dev/zero");
    reader.open();
    QVERIFY(!reader.isOpen());
    QCOMPARE(log.text().count("/dev/zero"), 1);
}

void tst_KeyDeviceReader::windowServerFiltersDeviceKeys()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    WindowServer* server = WindowServer::instance();
    QVERIFY(server);
    KeyRecorder recorder;
    WindowServer::addKeyboardFilter(&recorder);
    // The empty entries around the path must be passed over, not opened as devices. Set before
    // openKeyboard(), as the list is read anew when the devices are opened.
    qputenv("HEARTH_KEYS", QFile::encodeName(":" + device.keysPath() + "::"));
    server->openKeyboard();

    {
        PipeWriter writer(device.keysPath());
        QVERIFY(writer.isOpen());
        QVERIFY(writer.write(KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 1) + KeyDeviceInput::inputRecord(EV_SYN, SYN_REPORT, 0)
                             + KeyDeviceInput::inputRecord(EV_KEY, KEY_POWER, 0) + KeyDeviceInput::inputRecord(EV_SW, SW_LID, 1)));
        // Inside the block, so that the writer is still there while its records are read. Four
        // records give three keys, the sync none.
        QTRY_COMPARE(recorder.keys.size(), 3);
    }
    QCOMPARE(recorder.keys, QList<Key>({ { Qt::Key_PowerDown, true, false }, PowerRelease,
                                         { Qt::Key_PowerOff, true, false } }));

    // Closed, the device is let go: nobody reads the pipe any more.
    server->closeKeyboard();
    {
        // No reader is left, so the non-blocking open has to fail, and ENXIO tells this from a
        // pipe that is missing.
        PipeWriter writer(device.keysPath());
        QVERIFY(!writer.isOpen());
        QCOMPARE(errno, ENXIO);
    }

    server->openKeyboard();
    {
        PipeWriter writer(device.keysPath());
        QVERIFY(writer.isOpen());
        QVERIFY(writer.write(KeyDeviceInput::inputRecord(EV_KEY, KEY_LIGHTS_TOGGLE, 0)));
        QTRY_COMPARE(recorder.keys.size(), 4);
    }
    QCOMPARE(recorder.keys.last(), Key({ Qt::Key_BrightnessAdjust, false, false }));
    // Across both openings, no event came with a character or modifiers.
    QCOMPARE(recorder.foreign, 0);

    // Set but empty names no device, so the server lets go of the pipe before it is removed. The
    // filter goes too, since the recorder lives on this function's stack.
    qputenv("HEARTH_KEYS", "");
    server->openKeyboard();
    WindowServer::removeKeyboardFilter();
}

void tst_KeyDeviceReader::capabilityBitmapText_data()
{
    // The text is made of hexadecimal words as wide as an unsigned long, so bit positions past the
    // first word depend on the platform: 64 or 32 bits a word.
    const int wordBits = int(8 * sizeof(unsigned long));
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<int>>("set");
    QTest::addColumn<QList<int>>("clear");

    // Valid without a single bit: a device that reports nothing differs from a text that cannot be
    // read.
    QTest::newRow("none") << QByteArray("0\n") << true << QList<int>() << QList<int>{ 0, 1, KEY_POWER };
    // Hexadecimal a is binary 1010, so bits 1 and 3 are set.
    QTest::newRow("one word") << QByteArray("a\n") << true << QList<int>{ 1, 3 } << QList<int>{ 0, 2, 4 };
    // The highest word comes first.
    QTest::newRow("words") << QByteArray("3 0 1") << true << QList<int>{ 0, 2 * wordBits, 2 * wordBits + 1 }
                           << QList<int>{ 1, wordBits, 3 * wordBits };
    // Checks that the simulation and the parser agree on the format, which the tests with
    // simulated devices depend on.
    QTest::newRow("as written by the simulation")
        << SimulatedDevice::capabilityBitmap({ KEY_A, KEY_POWER, KEY_LIGHTS_TOGGLE }) << true
        << QList<int>{ KEY_A, KEY_POWER, KEY_LIGHTS_TOGGLE } << QList<int>{ KEY_B, KEY_HOME };
    // From here on the text is not valid, and no bit may be reported, not even from words that
    // could be read.
    QTest::newRow("empty") << QByteArray() << false << QList<int>() << QList<int>{ 0 };
    QTest::newRow("garbage") << QByteArray("g* zz 1x") << false << QList<int>() << QList<int>{ 0, 1 };
    // The good word would set bit wordBits; the bad one beside it makes the whole text invalid.
    QTest::newRow("one bad word") << QByteArray("1 -") << false << QList<int>() << QList<int>{ wordBits };
    QTest::newRow("prefixed") << QByteArray("0x1f") << false << QList<int>() << QList<int>{ 0 };
    QTest::newRow("two blanks") << QByteArray("1  1") << false << QList<int>() << QList<int>{ 0 };
    // 64 / 4 + 1 = 17 digits, one more than a 64-bit word can hold. Such a word must be refused,
    // not cut.
    QTest::newRow("word too long") << QByteArray(wordBits / 4 + 1, '1') << false << QList<int>() << QList<int>{ 0 };
}

void tst_KeyDeviceReader::capabilityBitmapText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QList<int>, set);
    QFETCH(QList<int>, clear);

    const CapabilityBitmap bitmap = CapabilityBitmap::fromText(text);
    QCOMPARE(bitmap.isValid(), valid);
    // An invalid bitmap has an empty set in the table, so this also demands that it holds no bits.
    QCOMPARE(bitmap.any(), !set.isEmpty());
    for (int code : set)
        QVERIFY2(bitmap.has(code), qPrintable(QString::number(code)));
    for (int code : clear)
        QVERIFY2(!bitmap.has(code), qPrintable(QString::number(code)));
    // A code below the range is answered with false, for valid and invalid bitmaps alike.
    QVERIFY(!bitmap.has(-1));
}

// One simulated input device: the name of its event node, the key and switch codes it reports, and
// whether it is a touch screen. A touch screen reports a key code too (BTN_TOUCH), yet must not
// count as a keyboard.
struct InputDevice {
    QString name;
    QList<int> keys;
    QList<int> switches;
    bool touch;
};
Q_DECLARE_METATYPE(QList<InputDevice>)

void tst_KeyDeviceReader::keyboardsLeftToQt_data()
{
    QTest::addColumn<QList<InputDevice>>("devices");
    // Files below the sysfs prefix written as they are: path=content.
    QTest::addColumn<QStringList>("rawFiles");
    // Unset when null.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("plugins");
    // @PREFIX@ in keys and expected stands for the simulated root folder, which is not known until
    // the test runs.
    QTest::addColumn<QString>("expected");

    const InputDevice keyboard{ "event0", { KEY_A, KEY_HOME, KEY_PAGEUP }, {}, false };
    const InputDevice power{ "event1", { KEY_POWER }, {}, false };
    const InputDevice cover{ "event2", {}, { SW_LID }, false };
    const InputDevice touch{ "event3", { BTN_TOUCH }, {}, true };
    const InputDevice light{ "event6", { KEY_LIGHTS_TOGGLE }, {}, false };
    // Of these, event0, event1 and event6 count as keyboards. The cover has a switch but no keys,
    // and the touch screen is left out for its axes.
    const QList<InputDevice> reader{ keyboard, power, cover, touch, light };

    // Found here, every keyboard is read here.
    QTest::newRow("key devices found") << reader << QStringList() << QString() << "evdevtouch,evdevkeyboard:"
                                       << "evdevtouch";
    // event1 is read here, so the plugin gets the two other keyboards, event0 and event6.
    QTest::newRow("one named") << reader << QStringList() << "@PREFIX@/dev/input/event1" << "evdevkeyboard:"
                               << "evdevkeyboard:@PREFIX@/dev/input/event0:@PREFIX@/dev/input/event6";
    // No keyboard is left over, so the plugin is taken away: without a device named it would read
    // them all. Empty entries in the list are passed over.
    QTest::newRow("all named") << reader << QStringList()
                               << ":@PREFIX@/dev/input/event0:@PREFIX@/dev/input/event1::@PREFIX@/dev/input/event6"
                               << "evdevtouch,evdevkeyboard:" << "evdevtouch";
    // The empty text is not null, so the variable is set and names nothing: both keyboards go to
    // Qt. A plugin given without a colon gets one.
    QTest::newRow("none named, bare plugin") << QList<InputDevice>{ keyboard, power } << QStringList() << ""
                                             << "evdevtouch,evdevkeyboard"
                                             << "evdevtouch,evdevkeyboard:@PREFIX@/dev/input/event0:@PREFIX@/dev/input/event1";
    QTest::newRow("options kept") << QList<InputDevice>{ keyboard } << QStringList() << ""
                                  << "evdevkeyboard:grab=1" << "evdevkeyboard:grab=1:@PREFIX@/dev/input/event0";
    // A keyboard plugin that names its devices, and other plugins, stay.
    QTest::newRow("devices named for Qt") << reader << QStringList() << "" << "evdevkeyboard:/dev/input/event9,tslib"
                                          << "evdevkeyboard:/dev/input/event9,tslib";
    // Unreadable bitmaps make no keyboard.
    QTest::newRow("garbage bitmaps")
        << QList<InputDevice>{ power }
        << QStringList{ "sys/class/input/event7/device/capabilities/key=g* zz 1x",
                        "sys/class/input/event7/device/capabilities/sw=-",
                        "sys/class/input/event8/device/capabilities/key=1 -" }
        << "" << "evdevtouch,evdevkeyboard:" << "evdevtouch,evdevkeyboard:@PREFIX@/dev/input/event1";
    // Past the first words of a long bitmap.
    QTest::newRow("keys far up") << QList<InputDevice>{ { "event4", { KEY_MAX - 1 }, {}, false } } << QStringList()
                                 << "" << "evdevkeyboard:" << "evdevkeyboard:@PREFIX@/dev/input/event4";
    // No keyboard at all also removes the plugin, and as it was the sole one the result is empty.
    QTest::newRow("no input devices") << QList<InputDevice>() << QStringList() << "" << "evdevkeyboard:" << "";
}

void tst_KeyDeviceReader::keyboardsLeftToQt()
{
    QFETCH(QList<InputDevice>, devices);
    QFETCH(QStringList, rawFiles);
    QFETCH(QString, keys);
    QFETCH(QString, plugins);
    QFETCH(QString, expected);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    for (const InputDevice& d : devices)
        QVERIFY(device.addInputDevice(d.name, d.keys, d.switches, d.touch));
    for (const QString& file : rawFiles) {
        // Split at the first "=": the path stands before it, the content after it.
        const int eq = file.indexOf('=');
        const QString path = device.sysfsPath() + "/" + file.left(eq);
        // The folders of these devices do not exist yet, as they were not made by
        // addInputDevice().
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.mid(eq + 1).toLatin1() + '\n');
    }
    const QByteArray sysfs = qgetenv("HEARTH_SYSFS");
    const QByteArray keysWere = qgetenv("HEARTH_KEYS");
    // Asked separately, since qgetenv() gives an empty value both for an unset variable and for
    // one set to nothing, and here these two mean different things.
    const bool keysWereSet = qEnvironmentVariableIsSet("HEARTH_KEYS");
    qputenv("HEARTH_SYSFS", QFile::encodeName(device.sysfsPath()));
    if (keys.isNull())
        qunsetenv("HEARTH_KEYS");
    else
        qputenv("HEARTH_KEYS", QFile::encodeName(QString(keys).replace("@PREFIX@", device.sysfsPath())));
    const QByteArray result = KeyDeviceManager::withKeyboardsLeftOut(plugins.toLatin1());
    // Put back before the comparison: a failing QCOMPARE returns from the function at once and
    // would leave the changed environment to whatever runs next.
    qputenv("HEARTH_SYSFS", sysfs);
    if (keysWereSet)
        qputenv("HEARTH_KEYS", keysWere);
    else
        qunsetenv("HEARTH_KEYS");
    QCOMPARE(QFile::decodeName(result), expected.replace("@PREFIX@", device.sysfsPath()));
}

HEARTH_TEST_MAIN(tst_KeyDeviceReader)
#include "tst_keydevicereader.moc"

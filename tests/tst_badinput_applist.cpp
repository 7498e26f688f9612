/*
 * Runs the launcher in its own process against one prepared applications.ini per data row and
 * judges it by its log and its answers. badList_data() supplies the file kind, the content and the
 * expected outcome; badList() puts the file in place before starting the launcher, then waits for
 * start-up, probes the pipe and the keys, and only then counts log lines. Each row gets a fresh
 * SimulatedDevice, so no list carries over to the next.
 */
#include <QtTest>

#include "BuildSpeed.h"
#include "FileAccessRules.h"
#include "LauncherProcess.h"
#include "RandomBytes.h"
#include "SimulatedDevice.h"

// A damaged or hostile "applications.ini": the launcher starts, lists what
// it can read, and keeps serving the pipe and the keys.
class tst_BadInputApplicationList : public QObject
{
    Q_OBJECT
public:
    enum Kind { File, Directory, Unreadable };
    // Q_ENUM registers the type with Qt's meta-type system, which lets it be a test data column.
    Q_ENUM(Kind)

private slots:
    void initTestCase();
    void badList_data();
    void badList();
};

void tst_BadInputApplicationList::initTestCase()
{
    // The "no read permission" row means something only where mode bits are enforced; a failure
    // here keeps QtTest from running any row.
    QVERIFY(obeyFileModeBits());
}

void tst_BadInputApplicationList::badList_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("content");
    // Number of "Added:" lines, -1 where the decoder decides.
    QTest::addColumn<int>("added");
    QTest::addColumn<bool>("okListed");

    const QByteArray ok = "ok=/bin/true\n";
    const QByteArray mb(1 << 20, 'x');

    // The line ends after the garbage make sure that "ok" starts on a line of its own.
    QTest::newRow("binary garbage") << File << randomBytes(256 * 1024, 7) + "\n\n" + ok << -1 << true;
    QTest::newRow("1 MB line without =") << File << mb + "\n" + ok << 1 << true;
    QTest::newRow("1 MB name") << File << mb + "=/bin/true\n" + ok << 2 << true;
    QTest::newRow("1 MB command") << File << "big=/" + mb + "\n" + ok << 2 << true;
    // A line of nothing but "=" still counts as an entry, hence 2 with "ok".
    QTest::newRow("1 MB of =") << File << QByteArray(1 << 20, '=') + "\n" + ok << 2 << true;
    QTest::newRow("names not valid UTF-8")
        << File
        << QByteArray("a\xff\xfe=/bin/true\n\xc3\x28=/bin/true\ncaf\xe9=/bin/true\n"
                      "\xed\xa0\x80=/bin/true\n\xf4\x90\x80\x80=/bin/true\n") + ok
        << 6 << true;
    // The text stream takes these two bytes for a UTF-16 byte order mark
    // and decodes the whole file so.
    QTest::newRow("starts with FF FE") << File << QByteArray("\xff\xfe=/bin/true\n") + ok << -1 << false;
    // The explicit length of 18 is needed because a plain C string would end at the first NUL,
    // after "a".
    QTest::newRow("NUL bytes") << File << QByteArray("a\0b=/bin/true\n\0\0\0\n", 18) + ok << 2 << true;

    QByteArray many;
    // Five-digit padding gives names such as app00042; badList() rebuilds the last one the same
    // way.
    for (int i = 0; i < BuildSpeed::manyApplications; ++i)
        many += "app" + QByteArray::number(i).rightJustified(5, '0') + "=/bin/true\n";
    QTest::addRow("%d entries", BuildSpeed::manyApplications) << File << many << BuildSpeed::manyApplications << false;

    QTest::newRow("directory in its place") << Directory << QByteArray() << 0 << false;
    QTest::newRow("no read permission") << Unreadable << ok << 0 << false;
}

void tst_BadInputApplicationList::badList()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, added);
    QFETCH(bool, okListed);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString list = device.appDir() + "/applications.ini";
    switch (kind) {
    case File:
        device.writeApplications(content);
        break;
    case Directory:
        // mkdir() also fails if something already exists at that path.
        QVERIFY(QDir().mkdir(list));
        break;
    case Unreadable:
        device.writeApplications(content);
        // Write-only for the owner: the valid "ok" entry is in the file, yet none may be listed.
        QVERIFY(QFile::setPermissions(list, QFileDevice::WriteOwner));
        break;
    }

    LauncherProcess launcher(device);
    launcher.process().setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(launcher.start());
    // Thousands of buttons take a while to build under the sanitizers.
    QVERIFY2(launcher.waitForLog("front_light_set_on(", 120000), launcher.logTail());
    QVERIFY2(launcher.answersCommand(120000), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());

    if (okListed)
        QVERIFY2(launcher.countLog("Added: ok -> /bin/true") == 1, launcher.logTail());
    if (added >= 0)
        QCOMPARE(launcher.countLog("Added: "), added);
    // The count alone would not show that the end of the list arrived intact; for 300 entries the
    // last is app00299.
    if (added == BuildSpeed::manyApplications) {
        const QString last = QString::number(added - 1).rightJustified(5, '0');
        QCOMPARE(launcher.countLog("Added: app" + last + " -> /bin/true"), 1);
    }
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

QTEST_GUILESS_MAIN(tst_BadInputApplicationList)
#include "tst_badinput_applist.moc"

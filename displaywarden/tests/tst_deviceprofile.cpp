/*
 * Runs tables of setting strings through three parsers and compares each result with the expected
 * value. The tables share one shape: a raw value, what it parses to, and whether a warning must be
 * logged. An unset or malformed value has to end in the default, and a malformed one also has to
 * complain.
 */
#include <QtTest>

#include "DeviceProfile.h"
#include "WaveformTable.h"

// Lets QtTest carry the enum in a data column; addColumn and QFETCH need the type registered.
Q_DECLARE_METATYPE(DeviceProfile::Backend)

// The device profile comes from the start script's environment file: what a
// person may have written there, well or badly.
class tst_DeviceProfile : public QObject
{
    Q_OBJECT
private slots:
    void waveformNumbers_data();
    void waveformNumbers();
    void backend_data();
    void backend();
    void flashEvery_data();
    void flashEvery();
};

void tst_DeviceProfile::waveformNumbers_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QList<uint>>("expected");   // init, du, gc16, gc4, a2, auto
    QTest::addColumn<bool>("complains");

    const QList<uint> defaults{ 0, 1, 2, 3, 4, 257 };
    QTest::newRow("unset") << QByteArray() << defaults << false;
    QTest::newRow("all given") << QByteArray("init=0,du=1,gc16=2,gc4=3,a2=4,auto=257") << defaults << false;
    // The order of entries does not matter: a2=6 lands in the fifth place and gc16=5 in the third,
    // and the other four keep their defaults.
    QTest::newRow("a subset") << QByteArray("a2=6,gc16=5") << QList<uint>{ 0, 1, 5, 3, 6, 257 } << false;
    QTest::newRow("spaces and case") << QByteArray(" DU = 7 , auto=2 ") << QList<uint>{ 0, 7, 2, 3, 4, 2 } << false;
    // du=7 is valid and comes first, yet 7 must not survive: one bad entry resets the whole table.
    QTest::newRow("unknown name") << QByteArray("du=7,gl16=5") << defaults << true;
    QTest::newRow("not a number") << QByteArray("du=fast") << defaults << true;
    QTest::newRow("negative") << QByteArray("du=-1") << defaults << true;
    QTest::newRow("no value") << QByteArray("du") << defaults << true;
}

void tst_DeviceProfile::waveformNumbers()
{
    QFETCH(QByteArray, setting);
    QFETCH(QList<uint>, expected);
    QFETCH(bool, complains);

    // ignoreMessage also makes the test fail if no such warning arrives, so it checks the
    // complaint as well as hiding it. It must be set before the call that logs.
    if (complains)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DISPLAYWARDEN_WAVEFORMS: bad entry .*defaults? "));
    const WaveformTable table = WaveformTable::fromProfile(setting);
    // Same order as the numbers in the expected column, or the lists cannot match.
    const Waveform order[] = { Waveform::Init, Waveform::Du, Waveform::Gc16, Waveform::Gc4, Waveform::A2,
                               Waveform::Auto };
    QList<uint> got;
    for (Waveform w : order)
        got.append(table.number(w));
    QCOMPARE(got, expected);
}

void tst_DeviceProfile::backend_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<DeviceProfile::Backend>("expected");
    QTest::addColumn<bool>("complains");
    QTest::newRow("unset") << QByteArray() << DeviceProfile::Backend::Auto << false;
    QTest::newRow("auto") << QByteArray("auto") << DeviceProfile::Backend::Auto << false;
    QTest::newRow("mxcfb") << QByteArray("mxcfb") << DeviceProfile::Backend::Mxcfb << false;
    // The trailing newline must not spoil the match.
    QTest::newRow("mxcfb-v2") << QByteArray("mxcfb-v2\n") << DeviceProfile::Backend::MxcfbV2 << false;
    QTest::newRow("none") << QByteArray("none") << DeviceProfile::Backend::None << false;
    QTest::newRow("misspelt") << QByteArray("mxcfb2") << DeviceProfile::Backend::Auto << true;
}

void tst_DeviceProfile::backend()
{
    QFETCH(QByteArray, value);
    QFETCH(DeviceProfile::Backend, expected);
    QFETCH(bool, complains);
    if (complains)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DISPLAYWARDEN_BACKEND: unknown value"));
    QCOMPARE(DeviceProfile::parseBackend(value), expected);
}

void tst_DeviceProfile::flashEvery_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("complains");
    QTest::newRow("unset") << QByteArray() << 6 << false;
    QTest::newRow("ten") << QByteArray("10") << 10 << false;
    QTest::newRow("every one") << QByteArray("1") << 1 << false;
    // Zero is the boundary: 1 is accepted, while 0 and below fall back to 6 with a warning.
    QTest::newRow("zero") << QByteArray("0") << 6 << true;
    QTest::newRow("negative") << QByteArray("-3") << 6 << true;
    QTest::newRow("words") << QByteArray("often") << 6 << true;
}

void tst_DeviceProfile::flashEvery()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    QFETCH(bool, complains);
    if (complains)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DISPLAYWARDEN_FLASH_EVERY: bad value"));
    QCOMPARE(DeviceProfile::parseFlashEvery(value), expected);
}

QTEST_GUILESS_MAIN(tst_DeviceProfile)
#include "tst_deviceprofile.moc"

/*
 * Sends updates and waits through the backend and then reads the simulated driver's journal to see
 * what reached it. Environment variables choose how the driver behaves, so a test sets them before
 * the request they should affect. Before each test or data row, init() removes the journal, clears
 * those settings and opens a new descriptor, which keeps the journal counts independent. Two tests
 * put an UpdatePolicy on top, to check that it stops asking a driver without an update interface
 * and keeps composing over one that never completes.
 */
#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "MxcfbBackend.h"
#include "PanelJournal.h"
#include "UpdatePolicy.h"

Q_DECLARE_METATYPE(MxcfbBackend::Layout)
Q_DECLARE_METATYPE(Waveform)

namespace {

const QSize kScreen(200, 100);

QStringList g_warnings;

// Keeps warnings only; other messages are dropped while this handler is installed.
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        g_warnings.append(message);
}

// A short write counts as failure, so a test never starts on a truncated file.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

UpdateRequest request(const QRect& rect, Waveform waveform, bool flash, quint32 marker)
{
    UpdateRequest r;
    r.rect = rect;
    r.waveform = waveform;
    r.flash = flash;
    r.marker = marker;
    return r;
}

} // namespace

// The i.MX EPDC backend against the simulated panel driver (linked in: it
// answers the framebuffer ioctls on the simulated device file, and journals
// each request as the driver received it).
class tst_MxcfbBackend : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void layouts_data();
    void layouts();
    void requestFields_data();
    void requestFields();
    void waitForms_data();
    void waitForms();
    void driverWithoutInterface_data();
    void driverWithoutInterface();
    void refusedRequestsLoggedOnce();
    void neverCompletingDriver();

private:
    // The full record, including refusals and waits; updates() below gives just the requests the
    // driver accepted. Tests that count attempts need the first, tests that check what was
    // accepted the second.
    QList<PanelRequest> journal() const { return PanelJournal::read(journalPath_); }
    QList<PanelRequest> updates() const { return PanelJournal::updates(journalPath_); }

    QTemporaryDir dir_;
    QString journalPath_;
    int fd_ = -1;
};

// The attributes and the device file must agree: 200 by 100 pixels at 8 bits with a stride of 200
// bytes makes 20000 bytes, all 0xff. Everything lives under the temporary directory, and both
// variables point into it.
void tst_MxcfbBackend::initTestCase()
{
    QVERIFY(dir_.isValid());
    const QString attributes = dir_.path() + "/sys/class/graphics/fb0";
    QVERIFY(QDir().mkpath(attributes));
    QVERIFY(QDir().mkpath(dir_.path() + "/dev"));
    QVERIFY(writeFile(attributes + "/virtual_size", "200,100\n"));
    QVERIFY(writeFile(attributes + "/bits_per_pixel", "8\n"));
    QVERIFY(writeFile(attributes + "/stride", "200\n"));
    QVERIFY(writeFile(attributes + "/rotate", "0\n"));
    QVERIFY(writeFile(dir_.path() + "/dev/fb0", QByteArray(kScreen.width() * kScreen.height(), '\xff')));
    qputenv("HEARTH_SYSFS", QFile::encodeName(dir_.path()));
    journalPath_ = dir_.path() + "/panel.journal";
    qputenv("SIMFB_JOURNAL", QFile::encodeName(journalPath_));
}

void tst_MxcfbBackend::init()
{
    // Tests index the journal from 0 and compare its size, so entries of an earlier row would
    // shift them.
    QFile::remove(journalPath_);
    // The environment belongs to the process, so a setting such as "enotty" would otherwise carry
    // over into the next test.
    for (const char* name : { "SIMFB_LAYOUT", "SIMFB_ANSWER", "SIMFB_NEVER_COMPLETE", "SIMFB_TIMEOUT_MS", "SIMFB_DELAYS" })
        qunsetenv(name);
    // Quick completions: the waits are about answers, not time.
    qputenv("SIMFB_DELAYS", "0:20,1:10,2:20,3:20,4:5,257:20");
    fd_ = ::open(QFile::encodeName(dir_.path() + "/dev/fb0").constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(fd_ >= 0);
}

void tst_MxcfbBackend::cleanup()
{
    // layouts() closes the descriptor itself and leaves -1. Closing the old number again could hit
    // a descriptor opened since.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void tst_MxcfbBackend::layouts_data()
{
    // driverLayout is what the driver accepts, first is what the backend tries first, and fixed
    // forbids it to try the other. refusedFirst is the number of refusals expected over all the
    // sends.
    QTest::addColumn<QByteArray>("driverLayout");
    QTest::addColumn<MxcfbBackend::Layout>("first");
    QTest::addColumn<bool>("fixed");
    QTest::addColumn<int>("expectedSize");
    QTest::addColumn<int>("refusedFirst");

    using L = MxcfbBackend::Layout;
    QTest::newRow("v1 set by the profile") << QByteArray("v1") << L::V1 << true << 64 << 0;
    QTest::newRow("v2 set by the profile") << QByteArray("v2") << L::V2 << true << 72 << 0;
    QTest::newRow("v1 as guessed") << QByteArray("v1") << L::V1 << false << 64 << 0;
    QTest::newRow("v2 driver, v1 guessed") << QByteArray("v2") << L::V1 << false << 72 << 1;
    // The guess has to be corrected in both directions: here the 72 byte form is refused once and
    // the 64 byte form is used from then on.
    QTest::newRow("v1 driver, v2 guessed") << QByteArray("v1") << L::V2 << false << 64 << 1;
}

void tst_MxcfbBackend::layouts()
{
    QFETCH(QByteArray, driverLayout);
    QFETCH(MxcfbBackend::Layout, first);
    QFETCH(bool, fixed);
    QFETCH(int, expectedSize);
    QFETCH(int, refusedFirst);

    qputenv("SIMFB_LAYOUT", driverLayout);
    MxcfbBackend backend(fd_, "mxc_epdc_fb", first, fixed, WaveformTable());
    // The backend works on its own descriptor.
    ::close(fd_);
    fd_ = -1;
    // Three sends show that the layout found is remembered: a v2 driver with v1 guessed gives one
    // refusal and three updates, where guessing afresh each time would give three refusals.
    for (quint32 marker = 1; marker <= 3; ++marker)
        QCOMPARE(backend.send(request(QRect(10, 20, 30, 40), Waveform::Auto, false, marker)),
                 PanelBackend::SendResult::Sent);

    const QList<PanelRequest> all = journal();
    int refused = 0;
    // The comparison adds 1 for a refusal and 0 for anything else.
    for (const PanelRequest& r : all)
        refused += r.kind == PanelRequest::Refused;
    // The wrong guess costs one refusal, once.
    QCOMPARE(refused, refusedFirst);
    if (refusedFirst)
        QCOMPARE(all.at(0).kind, PanelRequest::Refused);
    const QList<PanelRequest> sent = updates();
    QCOMPARE(sent.size(), 3);
    for (const PanelRequest& r : sent) {
        QCOMPARE(r.size, expectedSize);
        QCOMPARE(r.region, QRect(10, 20, 30, 40));
    }
}

void tst_MxcfbBackend::requestFields_data()
{
    // number and flags are the values expected in the driver's request, after the waveform has
    // been looked up in the table built by requestFields().
    QTest::addColumn<QByteArray>("driverLayout");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<Waveform>("waveform");
    QTest::addColumn<bool>("flash");
    QTest::addColumn<int>("number");
    QTest::addColumn<quint32>("flags");

    // Waveform numbers from the device's table, not fixed ones.
    for (const QByteArray& layout : { QByteArray("v1"), QByteArray("v2") }) {
        const QByteArray n = " (" + layout + ")";
        QTest::newRow("fast" + n) << layout << QRect(5, 60, 150, 20) << Waveform::Du << false << 11 << 0u;
        QTest::newRow("full quality flash" + n) << layout << QRect(0, 0, 200, 100) << Waveform::Gc16 << true << 12 << 0u;
        QTest::newRow("fastest, monochrome" + n) << layout << QRect(0, 0, 2, 2) << Waveform::A2 << false << 14 << 2u;
        // The rectangle covers x 192 to 199 and y 96 to 99, so it ends exactly in the bottom right
        // corner. Position and size must arrive unchanged there, with no pixel lost or added.
        QTest::newRow("driver's choice" + n) << layout << QRect(199 - 7, 99 - 3, 8, 4) << Waveform::Auto << false << 257 << 0u;
    }
}

void tst_MxcfbBackend::requestFields()
{
    QFETCH(QByteArray, driverLayout);
    QFETCH(QRect, rect);
    QFETCH(Waveform, waveform);
    QFETCH(bool, flash);
    QFETCH(int, number);
    QFETCH(quint32, flags);

    qputenv("SIMFB_LAYOUT", driverLayout);
    // Overrides three numbers with values unlike the defaults, so a hard-coded number would show.
    // auto is not given and keeps 257, which the last row of each layout expects.
    const WaveformTable table = WaveformTable::fromProfile("du=11,gc16=12,a2=14");
    const auto layout = driverLayout == "v2" ? MxcfbBackend::Layout::V2 : MxcfbBackend::Layout::V1;
    // The layout is fixed to the driver's own, so one send leaves exactly one update to inspect.
    MxcfbBackend backend(fd_, "mxc_epdc_fb", layout, true, table);
    QCOMPARE(backend.send(request(rect, waveform, flash, 4242)), PanelBackend::SendResult::Sent);

    const QList<PanelRequest> sent = updates();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).region, rect);
    QCOMPARE(sent.at(0).waveform, number);
    QCOMPARE(sent.at(0).mode, flash ? 1 : 0);
    QCOMPARE(sent.at(0).marker, 4242u);
    QCOMPARE(sent.at(0).flags, flags);
}

void tst_MxcfbBackend::waitForms_data()
{
    QTest::addColumn<MxcfbBackend::Layout>("layout");
    QTest::addColumn<QString>("form");
    QTest::newRow("v1: the bare marker") << MxcfbBackend::Layout::V1 << "marker";
    QTest::newRow("v2: marker and collision") << MxcfbBackend::Layout::V2 << "collision";
}

// The journal must hold three entries in order: the update, the wait for marker 7 and the wait for
// marker 99. An unknown marker is still asked of the driver, and its answer counts as done.
void tst_MxcfbBackend::waitForms()
{
    QFETCH(MxcfbBackend::Layout, layout);
    QFETCH(QString, form);

    qputenv("SIMFB_LAYOUT", layout == MxcfbBackend::Layout::V2 ? "v2" : "v1");
    MxcfbBackend backend(fd_, "mxc_epdc_fb", layout, true, WaveformTable());
    QCOMPARE(backend.send(request(QRect(0, 0, 50, 50), Waveform::Gc16, false, 7)), PanelBackend::SendResult::Sent);
    QCOMPARE(backend.waitForCompletion(7), PanelBackend::WaitResult::Done);
    // A marker the driver does not know (long completed): nothing to wait for.
    QCOMPARE(backend.waitForCompletion(99), PanelBackend::WaitResult::Done);

    const QList<PanelRequest> all = journal();
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.at(1).kind, PanelRequest::Wait);
    QCOMPARE(all.at(1).marker, 7u);
    QVERIFY2(all.at(1).text.contains("form=" + form), qPrintable(all.at(1).text));
    // A positive result is a completion; 0 is how the journal shows the driver's timeout, as
    // neverCompletingDriver() relies on.
    QVERIFY(all.at(1).result > 0);
    // Returned no earlier than the update's completion.
    QVERIFY(all.at(1).timeUs >= all.at(0).doneUs);
}

void tst_MxcfbBackend::driverWithoutInterface_data()
{
    QTest::addColumn<bool>("fixed");
    QTest::newRow("layout from the driver") << false;
    QTest::newRow("layout set by the profile") << true;
}

void tst_MxcfbBackend::driverWithoutInterface()
{
    QFETCH(bool, fixed);
    qputenv("SIMFB_ANSWER", "enotty");
    MxcfbBackend backend(fd_, "plain", MxcfbBackend::Layout::V1, fixed, WaveformTable());
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^panel updates: none .*ENOTTY"));
    // ENOTTY must come back as Unsupported rather than Refused: a refusal concerns one request,
    // while this ends all sending.
    QCOMPARE(backend.send(request(QRect(0, 0, 50, 50), Waveform::Gc16, false, 1)),
             PanelBackend::SendResult::Unsupported);
    QCOMPARE(updates().size(), 0);

    // Through the policy: nothing more is asked of the driver at all.
    QImage screen(kScreen, QImage::Format_Grayscale8);
    screen.fill(Qt::white);
    // Forgets what the first backend asked, so that the count below covers the policy's requests
    // alone.
    QFile::remove(journalPath_);
    auto shared = std::make_shared<MxcfbBackend>(fd_, "plain", MxcfbBackend::Layout::V1, fixed, WaveformTable());
    UpdatePolicy policy(shared, screen, UpdatePolicy::Settings());
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^panel updates: none"));
    // Each pass turns the whole screen to the other colour, so there is always a change to send,
    // and the steps of 1000 ms exceed the default repeatMs of 500.
    for (int i = 0; i < 4; ++i) {
        screen.fill(i % 2 ? Qt::black : Qt::white);
        policy.compose(QRegion(screen.rect()), i * 1000, true);
    }
    // Nothing was accepted, so there is nothing to wait for and the answer is true at once rather
    // than a timeout.
    QVERIFY(policy.waitForPanel(100));
    const int asked = journal().size();
    // A fixed layout costs one request; a guessed one costs two, as the other layout is tried as
    // well. Four passes that each asked again would give 4 or 8.
    QCOMPARE(asked, fixed ? 1 : 2);
}

// Three refusals, one success and one more refusal make two runs, hence two warnings. The success
// in the middle has to rearm the logging.
void tst_MxcfbBackend::refusedRequestsLoggedOnce()
{
    qputenv("SIMFB_ANSWER", "einval");
    MxcfbBackend backend(fd_, "mxc_epdc_fb", MxcfbBackend::Layout::V1, false, WaveformTable());
    g_warnings.clear();
    // Collects the warnings so they can be counted. The results are stored and compared only after
    // the old handler is back, because a failing QCOMPARE returns from the function and would
    // leave this one installed.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    PanelBackend::SendResult results[5];
    for (quint32 m = 1; m <= 3; ++m)
        results[m - 1] = backend.send(request(QRect(0, 0, 50, 50), Waveform::Auto, false, m));
    // Without the setting the driver accepts again. The same backend must recover, as its earlier
    // refusals are not final.
    qunsetenv("SIMFB_ANSWER");
    results[3] = backend.send(request(QRect(0, 0, 50, 50), Waveform::Auto, false, 4));
    qputenv("SIMFB_ANSWER", "einval");
    results[4] = backend.send(request(QRect(0, 0, 50, 50), Waveform::Auto, false, 5));
    qInstallMessageHandler(previous);

    for (int i : { 0, 1, 2, 4 })
        QCOMPARE(results[i], PanelBackend::SendResult::Refused);
    QCOMPARE(results[3], PanelBackend::SendResult::Sent);
    // One line per run of refusals.
    QCOMPARE(g_warnings.size(), 2);
    for (const QString& w : g_warnings)
        QVERIFY2(w.startsWith("panel driver refused update 0,0 50x50") && w.contains(strerror(EINVAL)),
                 qPrintable(w));
    QCOMPARE(updates().size(), 1);
}

// Two time limits are kept apart here: the caller's, which must end a wait early, and the driver's
// own 1500 ms, which must not pass for a completion.
void tst_MxcfbBackend::neverCompletingDriver()
{
    qputenv("SIMFB_NEVER_COMPLETE", "1");
    qputenv("SIMFB_TIMEOUT_MS", "1500");
    // Declared before the policy, so it is destroyed after it; the policy needs the image's memory
    // for as long as it lives.
    QImage screen(kScreen, QImage::Format_Grayscale8);
    screen.fill(Qt::white);
    auto backend = std::make_shared<MxcfbBackend>(fd_, "mxc_epdc_fb", MxcfbBackend::Layout::V1, true, WaveformTable());
    UpdatePolicy policy(backend, screen, UpdatePolicy::Settings());
    policy.compose(QRegion(screen.rect()), 0, true);

    QElapsedTimer timer;
    timer.start();
    QVERIFY(!policy.waitForPanel(200));
    // The bound lies between the 200 ms asked for and the driver's 1500 ms: a call that sat out
    // the driver's wait would exceed 1400.
    QVERIFY2(timer.elapsed() < 1400, qPrintable(QString::number(timer.elapsed())));

    // Composition goes on meanwhile.
    screen.fill(Qt::black);
    // 50 by 50 is 2500 of 20000 pixels, an eighth of the screen, so this is an ordinary pass and
    // does not wait for the unfinished first update.
    policy.compose(QRegion(0, 0, 50, 50), 1000, true);
    QCOMPARE(updates().size(), 2);

    // The driver's own timeout is not a completion either.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not complete within the driver's timeout"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not complete within the driver's timeout"));
    // 5000 ms leaves room for two driver timeouts of 1500 ms in a row, one for each update sent.
    // Both warnings expected above must appear or the test fails.
    QVERIFY(!policy.waitForPanel(5000));
    bool driverTimedOut = false;
    for (const PanelRequest& r : journal())
        driverTimedOut |= r.kind == PanelRequest::Wait && r.result == 0;
    // Confirms that the false above came with a wait the driver itself gave up on, not just with
    // the caller's limit.
    QVERIFY(driverTimedOut);
}

QTEST_GUILESS_MAIN(tst_MxcfbBackend)
#include "tst_mxcfbbackend.moc"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include <QTemporaryFile>

#include "DisplayWarden.h"

namespace {

QStringList g_messages;

void keepMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    g_messages.append(QString::fromLatin1(context.category) + QLatin1String(": ") + message);
}

} // namespace

// The pipe reader calls the service from its own thread while the GUI
// thread may use it too.
class tst_DisplayWarden : public QObject
{
    Q_OBJECT
private slots:
    void firstUseFromManyThreads();
    void flagSetOnOtherThreads();
    void driverWithoutUpdateInterface();
    void nextPassShownWaitsForThePass();
};

// Must run first: nothing in this process has touched the service yet.
void tst_DisplayWarden::firstUseFromManyThreads()
{
    const int threads = 8;
    std::atomic<bool> go(false);
    std::vector<DisplayWarden*> seen(threads, nullptr);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            seen[size_t(t)] = DisplayWarden::instanse();
        });
    }
    go = true;
    for (std::thread& w : workers)
        w.join();
    for (DisplayWarden* w : seen)
        QCOMPARE(w, DisplayWarden::instanse());
}

void tst_DisplayWarden::flagSetOnOtherThreads()
{
    DisplayWarden* warden = DisplayWarden::instanse();

    std::thread([warden] { warden->setAllowFullUpdate(false); }).join();
    QCOMPARE(warden->allowFullUpdate(), false);
    std::thread([warden] { warden->setAllowFullUpdate(true); }).join();
    QCOMPARE(warden->allowFullUpdate(), true);

    // Writers and readers at once; afterwards the last write stands.
    std::atomic<bool> stop(false);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([warden, t] {
            for (int i = 0; i < 20000; ++i)
                warden->setAllowFullUpdate((i + t) % 2 == 0);
        });
    }
    std::thread reader([warden, &stop] {
        while (!stop.load())
            (void)warden->allowFullUpdate();
    });
    for (std::thread& w : workers)
        w.join();
    stop = true;
    reader.join();

    std::thread([warden] { warden->setAllowFullUpdate(false); }).join();
    QCOMPARE(warden->allowFullUpdate(), false);
}

// A device that answers ENOTTY to every update request, as a plain LCD
// framebuffer does: here a regular file, which the kernel answers so.
void tst_DisplayWarden::driverWithoutUpdateInterface()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    QImage screen(64, 48, QImage::Format_Grayscale8);
    screen.fill(Qt::white);
    DisplayWarden* warden = DisplayWarden::instanse();

    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    warden->attachFramebuffer(file.handle(), screen, QByteArrayLiteral("plain lcd"));
    for (int i = 0; i < 5; ++i) {
        screen.fill(i % 2 ? Qt::black : Qt::white);
        warden->screenComposed(QRegion(screen.rect()));
    }
    warden->flashNextUpdate();
    warden->screenComposed(QRegion(screen.rect()));
    const bool waited = warden->waitForPanel(100);
    warden->detachFramebuffer();
    warden->screenComposed(QRegion(screen.rect()));
    qInstallMessageHandler(previous);

    QVERIFY(waited);
    // One line, at the first answer, saying why; nothing after.
    QCOMPARE(g_messages.size(), 1);
    QVERIFY2(g_messages.at(0).startsWith("displaywarden: panel updates: none"), qPrintable(g_messages.at(0)));
    QVERIFY2(g_messages.at(0).contains("ENOTTY"), qPrintable(g_messages.at(0)));
}

// The pace of a window server's clients: told after the next composition
// pass (here on a device with no update interface, so nothing is
// outstanding once the pass is made), on a later pass of the event loop;
// at once without a framebuffer; never when the caller has gone.
void tst_DisplayWarden::nextPassShownWaitsForThePass()
{
    DisplayWarden* warden = DisplayWarden::instanse();
    QObject caller;
    int told = 0;
    warden->whenNextPassShown(&caller, [&told] { ++told; });
    QCOMPARE(told, 0);   // a later pass of the event loop
    QTRY_COMPARE(told, 1);

    QTemporaryFile file;
    QVERIFY(file.open());
    QImage screen(64, 48, QImage::Format_Grayscale8);
    screen.fill(Qt::white);
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    warden->attachFramebuffer(file.handle(), screen, QByteArrayLiteral("plain lcd"));
    warden->whenNextPassShown(&caller, [&told] { ++told; });
    // A wait that checks that nothing happens: no pass yet.
    QTest::qWait(50);
    QCOMPARE(told, 1);
    warden->screenComposed(QRegion(screen.rect()));
    QTRY_COMPARE(told, 2);

    QScopedPointer<QObject> gone(new QObject);
    warden->whenNextPassShown(gone.data(), [&told] { ++told; });
    gone.reset();
    warden->screenComposed(QRegion(screen.rect()));
    // Detached: a wait still pending is let go, also for a caller that is there.
    warden->whenNextPassShown(&caller, [&told] { ++told; });
    warden->detachFramebuffer();
    qInstallMessageHandler(previous);
    QTRY_COMPARE(told, 3);
    QTest::qWait(50);
    QCOMPARE(told, 3);
}

QTEST_GUILESS_MAIN(tst_DisplayWarden)
#include "tst_displaywarden.moc"

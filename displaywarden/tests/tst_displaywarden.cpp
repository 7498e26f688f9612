#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "DisplayWarden.h"

// The pipe reader calls the service from its own thread while the GUI
// thread may use it too.
class tst_DisplayWarden : public QObject
{
    Q_OBJECT
private slots:
    void firstUseFromManyThreads();
    void flagSetOnOtherThreads();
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

QTEST_GUILESS_MAIN(tst_DisplayWarden)
#include "tst_displaywarden.moc"

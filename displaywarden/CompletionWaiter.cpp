#include "CompletionWaiter.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "PanelBackend.h"
#include "WardenLog.h"

namespace {

// Drivers keep only a handful of updates in flight; anything older than
// this has long completed and needs no wait of its own.
constexpr size_t kMaxOutstanding = 16;

} // namespace

// Lives as long as the thread does, which may outlive the waiter when the
// driver never answers.
struct CompletionWaiter::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::shared_ptr<PanelBackend>, quint32>> outstanding;
    bool inWait = false;         // the thread is inside the driver's wait
    int waiters = 0;             // callers waiting now
    std::vector<std::function<void()>> onDone;   // called when nothing is outstanding
    quint64 driverTimeouts = 0;
    bool stop = false;

    void run();
    void callDone(std::unique_lock<std::mutex>& lock);
};

void CompletionWaiter::Shared::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] {
            return stop || ((waiters > 0 || !onDone.empty()) && !outstanding.empty());
        });
        if (stop)
            return;
        const auto next = outstanding.front();
        inWait = true;
        lock.unlock();
        const PanelBackend::WaitResult result = next.first->waitForCompletion(next.second);
        lock.lock();
        inWait = false;
        if (!outstanding.empty() && outstanding.front() == next)
            outstanding.pop_front();
        if (result == PanelBackend::WaitResult::TimedOut) {
            ++driverTimeouts;
            qCWarning(lcDisplayWarden, "panel update %u did not complete within the driver's timeout",
                      next.second);
        } else if (result == PanelBackend::WaitResult::Failed) {
            // Waiting on is pointless; what the driver does with the rest is
            // not ours to know.
            outstanding.clear();
        }
        changed.notify_all();
        if (outstanding.empty())
            callDone(lock);
    }
}

void CompletionWaiter::Shared::callDone(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::function<void()>> calls;
    calls.swap(onDone);
    lock.unlock();
    for (const std::function<void()>& call : calls)
        call();
    lock.lock();
}

CompletionWaiter::CompletionWaiter()
    : shared_(std::make_shared<Shared>())
{
}

CompletionWaiter::~CompletionWaiter()
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->changed.notify_all();
}

void CompletionWaiter::startThread()
{
    if (threadStarted_)
        return;
    std::shared_ptr<Shared> shared = shared_;
    try {
        std::thread([shared] { shared->run(); }).detach();
    } catch (const std::system_error& e) {
        // The system refuses new threads (a program has used up its
        // processes): this wait runs out at its bound, the next tries again.
        if (!threadRefused_)
            qCWarning(lcDisplayWarden, "no thread to wait for the panel (%s); waits end at their time limit", e.what());
        threadRefused_ = true;
        return;
    }
    threadStarted_ = true;
}

void CompletionWaiter::sent(const std::shared_ptr<PanelBackend>& backend, quint32 marker)
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->outstanding.emplace_back(backend, marker);
    if (shared_->outstanding.size() > kMaxOutstanding)
        shared_->outstanding.pop_front();
}

void CompletionWaiter::clear()
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->outstanding.clear();
    // Nothing is left to complete: no one waits for it any more.
    if (!shared_->inWait)
        shared_->callDone(lock);
}

bool CompletionWaiter::hasOutstanding() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return !shared_->outstanding.empty() || shared_->inWait;
}

void CompletionWaiter::whenDone(std::function<void()> done)
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (shared_->outstanding.empty() && !shared_->inWait) {
        lock.unlock();
        done();
        return;
    }
    startThread();
    shared_->onDone.push_back(std::move(done));
    shared_->changed.notify_all();
}

bool CompletionWaiter::waitAll(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (shared_->outstanding.empty() && !shared_->inWait)
        return true;
    startThread();
    const quint64 timeoutsBefore = shared_->driverTimeouts;
    ++shared_->waiters;
    shared_->changed.notify_all();
    const bool done = shared_->changed.wait_for(lock, std::chrono::milliseconds(qMax(0, timeoutMs)), [this] {
        return shared_->outstanding.empty() && !shared_->inWait;
    });
    --shared_->waiters;
    return done && shared_->driverTimeouts == timeoutsBefore;
}

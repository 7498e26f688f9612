#ifndef RECORDINGBACKEND_H
#define RECORDINGBACKEND_H

#include <QStringList>
#include <QVector>

#include <condition_variable>
#include <mutex>

#include "PanelBackend.h"

// A panel backend that keeps what it was asked, in order, for the policy
// tests; the real one is tested against the simulated driver. Its waits
// answer at once, or block until released when stuck. (std::mutex, which
// the thread sanitizer sees, as the waits come from the service's thread.)
class RecordingBackend : public PanelBackend
{
public:
    QString describe() const override { return QStringLiteral("recording"); }

    SendResult send(const UpdateRequest& request) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests.append(request);
        events.append(QStringLiteral("send %1").arg(request.marker));
        return results.isEmpty() ? SendResult::Sent : results.takeFirst();
    }

    WaitResult waitForCompletion(quint32 marker) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        events.append(QStringLiteral("wait %1").arg(marker));
        ++waits;
        released_.wait(lock, [this] { return !stuck_; });
        return waitResult;
    }

    void setStuck(bool stuck)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stuck_ = stuck;
        released_.notify_all();
    }

    QStringList eventList()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events;
    }

    int waitCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits;
    }

    // GUI thread only (send() runs there).
    QVector<UpdateRequest> requests;
    QVector<SendResult> results;        // answers for the next sends
    WaitResult waitResult = WaitResult::Done;

private:
    std::mutex mutex_;
    std::condition_variable released_;
    QStringList events;
    int waits = 0;
    bool stuck_ = false;
};

#endif // RECORDINGBACKEND_H

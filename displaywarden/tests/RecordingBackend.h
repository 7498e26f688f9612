#ifndef RECORDINGBACKEND_H
#define RECORDINGBACKEND_H

#include <QMutex>
#include <QStringList>
#include <QVector>
#include <QWaitCondition>

#include "PanelBackend.h"

// A panel backend that keeps what it was asked, in order, for the policy
// tests; the real one is tested against the simulated driver. Its waits
// answer at once, or block until released when stuck.
class RecordingBackend : public PanelBackend
{
public:
    QString describe() const override { return QStringLiteral("recording"); }

    SendResult send(const UpdateRequest& request) override
    {
        QMutexLocker lock(&mutex_);
        requests.append(request);
        events.append(QStringLiteral("send %1").arg(request.marker));
        return results.isEmpty() ? SendResult::Sent : results.takeFirst();
    }

    WaitResult waitForCompletion(quint32 marker) override
    {
        QMutexLocker lock(&mutex_);
        events.append(QStringLiteral("wait %1").arg(marker));
        ++waits;
        while (stuck_)
            released_.wait(&mutex_);
        return waitResult;
    }

    void setStuck(bool stuck)
    {
        QMutexLocker lock(&mutex_);
        stuck_ = stuck;
        released_.wakeAll();
    }

    QStringList eventList()
    {
        QMutexLocker lock(&mutex_);
        return events;
    }

    int waitCount()
    {
        QMutexLocker lock(&mutex_);
        return waits;
    }

    // GUI thread only (send() runs there).
    QVector<UpdateRequest> requests;
    QVector<SendResult> results;        // answers for the next sends
    WaitResult waitResult = WaitResult::Done;

private:
    QMutex mutex_;
    QWaitCondition released_;
    QStringList events;
    int waits = 0;
    bool stuck_ = false;
};

#endif // RECORDINGBACKEND_H

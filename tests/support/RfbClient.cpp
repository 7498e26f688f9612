/*
 * Drives a libvncclient connection from the calling thread and records the updates that arrive.
 * readMessage() is the one place that handles server messages after the handshake, and the waits
 * are loops around it. While it runs, the library calls gotRect() for the rectangles and
 * finishedUpdate() at the end of an update, which moves them from pending_ to updates_. A lost
 * connection clears client_, which ends the waits before their time is up.
 */
#include "RfbClient.h"

#include <QThread>

#include <rfb/rfbclient.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Marks the client data that points back at the RfbClient.
char selfTag;

// libvncclient reports every connection attempt, and a refused one as an
// error; the retries are expected, and a failure shows in the result.
void quietLog(const char*, ...)
{
}

} // namespace

QRect RfbClient::Update::bounds() const
{
    // Uniting with a null rectangle gives the other one, so an update without rectangles has null
    // bounds.
    QRect r;
    for (const QRect& rect : rects)
        r |= rect;
    return r;
}

qint64 RfbClient::Update::area() const
{
    qint64 sum = 0;
    // The product is made in 64 bits. Pixels covered by two rectangles count twice.
    for (const QRect& rect : rects)
        sum += qint64(rect.width()) * rect.height();
    return sum;
}

RfbClient::RfbClient()
{
    // These are globals of the library, so they silence every client in the process.
    rfbClientLog = quietLog;
    rfbClientErr = quietLog;
}

RfbClient::~RfbClient()
{
    disconnect();
}

void RfbClient::disconnect()
{
    if (!client_)
        return;
    // The buffer is freed here and its pointer cleared before the cleanup, so the cleanup cannot
    // reach freed memory.
    std::free(client_->frameBuffer);
    client_->frameBuffer = nullptr;
    rfbClientCleanup(client_);
    client_ = nullptr;
}

bool RfbClient::connectToServer(quint16 port, int timeoutMs)
{
    disconnect();
    QElapsedTimer timer;
    timer.start();
    while (!client_) {
        // Eight bits per sample, three samples and four bytes per pixel. A failed attempt destroys
        // its client, so each retry needs a new one.
        rfbClient* c = rfbGetClient(8, 3, 4);
        // Lay the pixels out as QImage::Format_RGB32 holds them.
        c->format.redShift = 16;
        c->format.greenShift = 8;
        c->format.blueShift = 0;
        // The client owns its host string as malloc memory, hence the free and the strdup.
        std::free(c->serverHost);
        c->serverHost = strdup("127.0.0.1");
        c->serverPort = port;
        c->GotFrameBufferUpdate = gotRect;
        c->FinishedFrameBufferUpdate = finishedUpdate;
        rfbClientSetClientData(c, &selfTag, this);
        int argc = 0;
        // On failure rfbInitClient frees the client itself.
        if (rfbInitClient(c, &argc, nullptr)) {
            client_ = c;
            break;
        }
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    clock_.start();
    // rfbInitClient asked for the whole picture; wait until it is here.
    const int left = int(qMax<qint64>(1000, timeoutMs - timer.elapsed()));
    return waitForUpdate(left);
}

QSize RfbClient::size() const
{
    return client_ ? QSize(client_->width, client_->height) : QSize();
}

QImage RfbClient::frame() const
{
    if (!client_ || !client_->frameBuffer)
        return QImage();
    // The QImage made here merely borrows the client's buffer, which later messages overwrite;
    // copy() gives the caller pixels of its own.
    return QImage(client_->frameBuffer, client_->width, client_->height, client_->width * 4,
                  QImage::Format_RGB32).copy();
}

bool RfbClient::readMessage(int timeoutMs)
{
    if (!client_)
        return false;
    // WaitForMessage() takes microseconds: 20 ms become 20000.
    const int ready = WaitForMessage(client_, unsigned(qMax(0, timeoutMs)) * 1000u);
    if (ready < 0) {
        disconnect();
        return false;
    }
    if (ready == 0)
        return false;
    if (!HandleRFBServerMessage(client_)) {
        disconnect();
        return false;
    }
    return true;
}

bool RfbClient::waitForUpdate(int timeoutMs)
{
    const int before = updates_.size();
    QElapsedTimer timer;
    timer.start();
    // A message need not complete an update, so reading goes on until the count changes.
    while (updates_.size() == before) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !client_)
            return false;
        readMessage(int(left));
    }
    return true;
}

bool RfbClient::waitForFrame(const std::function<bool(const QImage&)>& accept, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!accept(frame())) {
        const qint64 left = timeoutMs - timer.elapsed();
        // The picture is judged once more at the end, since it may have changed without a
        // completed update.
        if (left <= 0 || !waitForUpdate(int(left)))
            return accept(frame());
    }
    return true;
}

void RfbClient::readFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    for (qint64 left = ms; left > 0 && client_; left = ms - timer.elapsed())
        readMessage(int(left));
}

bool RfbClient::sendPointer(const QPoint& pos, int buttonMask)
{
    return client_ && SendPointerEvent(client_, pos.x(), pos.y(), buttonMask);
}

bool RfbClient::tap(const QPoint& pos)
{
    return sendPointer(pos, 1) && sendPointer(pos, 0);
}

void RfbClient::gotRect(rfbClient* client, int x, int y, int w, int h)
{
    auto* self = static_cast<RfbClient*>(rfbClientGetClientData(client, &selfTag));
    self->pending_.append(QRect(x, y, w, h));
}

void RfbClient::finishedUpdate(rfbClient* client)
{
    auto* self = static_cast<RfbClient*>(rfbClientGetClientData(client, &selfTag));
    // Updates that finish before the clock was first started get time 0.
    self->updates_.append(Update{ self->clock_.isValid() ? self->clock_.elapsed() : 0, self->pending_ });
    self->pending_.clear();
}

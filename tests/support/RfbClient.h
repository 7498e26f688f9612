#ifndef SUPPORT_RFBCLIENT_H
#define SUPPORT_RFBCLIENT_H

#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QVector>

#include <functional>

struct _rfbClient;

// A viewer of the launcher's screen on Qt's vnc platform, which composes
// windows with the same framebuffer code as linuxfb: what it receives is
// what a reader's panel would be sent. Synchronous: every wait reads the
// server's messages on the calling thread until its condition holds or its
// bound runs out. After each update it asks for the next incremental one at
// once, so every change the server sends is recorded as it comes.
class RfbClient
{
public:
    struct Update {
        qint64 elapsedMs;          // since connectToServer()
        QVector<QRect> rects;
        QRect bounds() const;
        qint64 area() const;       // sum of the rectangles' areas
    };

    RfbClient();
    ~RfbClient();

    // Connects to 127.0.0.1:port, retrying until the server listens or
    // timeoutMs has passed, and waits for the first whole picture.
    bool connectToServer(quint16 port, int timeoutMs = 10000);
    bool isConnected() const { return client_ != nullptr; }
    QSize size() const;

    // The picture as the client holds it now (Format_RGB32).
    QImage frame() const;

    // Reads messages until one more update has been received, or timeoutMs.
    bool waitForUpdate(int timeoutMs);
    // Reads messages until accept(frame()) holds (checked at once and after
    // each update), or timeoutMs.
    bool waitForFrame(const std::function<bool(const QImage&)>& accept, int timeoutMs);
    // Reads messages for ms milliseconds, recording what arrives.
    void readFor(int ms);

    // Pointer input as a viewer sends it: the position in screen pixels and
    // the pressed buttons (bit 0 the left button). tap() is a press and a
    // release at one place, sent together as a quick touch reports them.
    bool sendPointer(const QPoint& pos, int buttonMask);
    bool tap(const QPoint& pos);

    const QVector<Update>& updates() const { return updates_; }
    void clearUpdates() { updates_.clear(); }
    qint64 elapsedMs() const { return clock_.elapsed(); }

private:
    Q_DISABLE_COPY(RfbClient)

    bool readMessage(int timeoutMs);
    void disconnect();
    static void gotRect(_rfbClient* client, int x, int y, int w, int h);
    static void finishedUpdate(_rfbClient* client);

    _rfbClient* client_ = nullptr;
    QVector<QRect> pending_;
    QVector<Update> updates_;
    QElapsedTimer clock_;
};

#endif // SUPPORT_RFBCLIENT_H

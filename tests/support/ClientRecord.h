#ifndef CLIENTRECORD_H
#define CLIENTRECORD_H

#include <QByteArray>
#include <QList>
#include <QString>

// What the test support's recording client (recording-client.cpp) wrote
// into its record, $RECORDING_CLIENT_LOG: one line per key, tap, size and
// window shown.
class ClientRecord
{
public:
    explicit ClientRecord(const QString& path) : path_(path) {}

    QString path() const { return path_; }
    QList<QByteArray> lines() const;
    // The "key ..." lines, in order.
    QList<QByteArray> keys() const;
    // The client's process id, 0 before it wrote it.
    qint64 pid() const;
    // Waits, serving the event loop, until the record holds this line.
    bool waitFor(const QByteArray& line, int timeoutMs = 10000) const;
    // The whole record on one line, for a failure message.
    QByteArray joined() const;

private:
    QString path_;
};

#endif // CLIENTRECORD_H

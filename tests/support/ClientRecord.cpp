/*
 * Every query reads the record file afresh and nothing is cached, so each answer reflects what the
 * file holds at that moment.
 */
#include "ClientRecord.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

QList<QByteArray> ClientRecord::lines() const
{
    QFile file(path_);
    // A file that can't be opened gives an empty list, the same as a record not begun.
    return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
}

QList<QByteArray> ClientRecord::keys() const
{
    QList<QByteArray> keys;
    for (const QByteArray& line : lines()) {
        if (line.startsWith("key "))
            keys << line;
    }
    return keys;
}

qint64 ClientRecord::pid() const
{
    for (const QByteArray& line : lines()) {
        if (line.startsWith("pid "))
            return line.mid(4).toLongLong();
    }
    return 0;
}

bool ClientRecord::waitFor(const QByteArray& line, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Matches a whole line, not a part, and looks once even when timeoutMs is 0.
    while (!lines().contains(line)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

QByteArray ClientRecord::joined() const
{
    return lines().join('|');
}

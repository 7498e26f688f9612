#ifndef RANDOMBYTES_H
#define RANDOMBYTES_H

#include <QByteArray>
#include <QRandomGenerator>

// Garbage for bad-input tests: the same bytes for the same seed, so a failing
// row can be run again as it was.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

#endif // RANDOMBYTES_H

#ifndef LARGEPNG_H
#define LARGEPNG_H

#include <QSize>
#include <QString>

// Writes a PNG of one grey level (8-bit RGB, optionally interlaced) of any size
// without ever holding its pixels: the compressed stream is produced run by
// run, so a 20000 x 20000 picture (1.2 GB of pixel data) costs a few MB of
// file and no memory to speak of. Used to check that a picture with huge
// dimensions cannot exhaust the reader's memory.
bool writeLargeGreyPng(const QString& path, const QSize& size, unsigned char grey,
                       bool interlaced = false);

#endif // LARGEPNG_H

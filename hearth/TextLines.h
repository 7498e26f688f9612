#ifndef HEARTH_TEXTLINES_H
#define HEARTH_TEXTLINES_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The lines of a text read from a file or a pipe, taken as QTextStream
// takes them: decoded in the encoding a byte order mark names, else in the
// locale's; split at each line feed, a carriage return before it dropped,
// and so is one that ends the text. Without the stream, start-up touches
// none of its code.
class TextLines
{
public:
    static QStringList split(const QByteArray& bytes);
    // The first line; an empty string when there is none.
    static QString first(const QByteArray& bytes);

private:
    static QString decode(const QByteArray& bytes);
    static QString withoutCarriageReturn(QString line);
};

#endif // HEARTH_TEXTLINES_H

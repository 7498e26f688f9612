#include "TextLines.h"

#include <QTextCodec>

QStringList TextLines::split(const QByteArray& bytes)
{
    QStringList lines = decode(bytes).split(QLatin1Char('\n'));
    // A text that ends with a line feed (or is empty) has no line after it.
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        line = withoutCarriageReturn(line);
    return lines;
}

QString TextLines::first(const QByteArray& bytes)
{
    const QString text = decode(bytes);
    return withoutCarriageReturn(text.left(text.indexOf(QLatin1Char('\n'))));
}

QString TextLines::decode(const QByteArray& bytes)
{
    // A decoder, as the stream has: a character cut off at the end is
    // left out, not replaced.
    QTextDecoder decoder(QTextCodec::codecForUtfText(bytes, QTextCodec::codecForLocale()));
    return decoder.toUnicode(bytes);
}

QString TextLines::withoutCarriageReturn(QString line)
{
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

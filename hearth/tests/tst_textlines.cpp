/*
 * Feeds each row's bytes to a QTextStream and to TextLines, and requires the same lines from both.
 * Rows that also spell out their lines check the stream first, which guards the reference itself
 * against a wrong assumption.
 */
#include <QtTest>

#include <QTextStream>

#include "TextLines.h"

// Lines are taken as Qt's text stream takes them: the stream itself is the
// reference for every row.
class tst_TextLines : public QObject
{
    Q_OBJECT
private slots:
    void likeTheTextStream_data();
    void likeTheTextStream();
};

// The stream keeps its default settings, so a byte order mark at the start selects the Unicode
// encoding and is not part of the first line.
static QStringList streamLines(const QByteArray& bytes)
{
    QStringList lines;
    QTextStream stream(bytes);
    while (!stream.atEnd())
        lines << stream.readLine();
    return lines;
}

// Writes the mark FF FE, then each UTF-16 unit low byte first: U+00FC becomes FC 00.
static QByteArray utf16le(const QString& text)
{
    QByteArray bytes("\xff\xfe", 2);
    for (QChar c : text)
        bytes.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return bytes;
}

void tst_TextLines::likeTheTextStream_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("nothing") << QByteArray() << QStringList();
    QTest::newRow("no line feed") << QByteArray("a=b") << QStringList { "a=b" };
    QTest::newRow("line feed") << QByteArray("a=b\n") << QStringList { "a=b" };
    QTest::newRow("carriage return and line feed") << QByteArray("a\r\nb\r\n") << QStringList { "a", "b" };
    QTest::newRow("carriage return at the end") << QByteArray("a\nb\r") << QStringList { "a", "b" };
    QTest::newRow("carriage return inside a line") << QByteArray("a\rb\n") << QStringList { "a\rb" };
    // Only the carriage return right before the line feed belongs to the line end; the other stays
    // as text.
    QTest::newRow("two carriage returns") << QByteArray("a\r\r\n") << QStringList { "a\r" };
    // Four lines, not five: the last line feed ends the fourth and starts no other.
    QTest::newRow("empty lines") << QByteArray("\n\na\n\n") << QStringList { "", "", "a", "" };
    QTest::newRow("only a line feed") << QByteArray("\n") << QStringList { "" };
    QTest::newRow("blanks kept") << QByteArray(" a \t\n") << QStringList { " a \t" };
    QTest::newRow("UTF-8") << QByteArray("f\xc3\xbc=x\n") << QStringList { QString::fromUtf8("f\xc3\xbc=x") };
    // The literal is split because "f" is a hex digit and would be read as part of the escape
    // before it.
    QTest::newRow("UTF-8 byte order mark")
        << QByteArray("\xef\xbb\xbf" "f\xc3\xbc=x\n") << QStringList { QString::fromUtf8("f\xc3\xbc=x") };
    QTest::newRow("UTF-16 byte order mark")
        << utf16le(QString::fromUtf8("B\xc3\xbc" "ch=/x\r\nb=/y\n")) << QStringList { QString::fromUtf8("B\xc3\xbc" "ch=/x"), "b=/y" };
    QTest::newRow("bytes that are no UTF-8") << QByteArray("\x80\xfe=\xc3\n\xff") << QStringList();
    QTest::newRow("a character cut off at the end") << QByteArray("qui&\xf4") << QStringList { "qui&" };
    QTest::newRow("a character cut off before a line feed") << QByteArray("a\xe2\x82\nb") << QStringList();
    QTest::newRow("a four-byte character") << QByteArray("\xf0\x9f\x98\x80\n")
                                           << QStringList { QString::fromUtf8("\xf0\x9f\x98\x80") };
    // The length is given because the constructor would otherwise stop at the zero byte.
    QTest::newRow("a zero byte") << QByteArray("a\0b\nc", 5) << QStringList();
}

void tst_TextLines::likeTheTextStream()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    // An empty list of lines means "not spelled out", except for empty input, where it is the real
    // answer.
    const QStringList reference = streamLines(bytes);
    // Rows without lines of their own are checked against the stream only.
    if (!lines.isEmpty() || bytes.isEmpty())
        QCOMPARE(reference, lines);
    QCOMPARE(TextLines::split(bytes), reference);
    // With no lines at all, value(0) gives an empty string, and first() must match that.
    QCOMPARE(TextLines::first(bytes), reference.value(0));
}

QTEST_APPLESS_MAIN(tst_TextLines)
#include "tst_textlines.moc"

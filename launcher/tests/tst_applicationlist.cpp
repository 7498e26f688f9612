/*
 * Feeds byte strings and files to ApplicationList and compares the entries that come back, with no
 * application object and no window. The table in parse_data() fixes the rule for each kind of
 * line, and parse() runs every row against the same application directory. missingFile() goes
 * through load() and the file system, while arbitraryBytes() checks only what must hold whatever
 * the input is.
 */
#include <QtTest>

#include "ApplicationList.h"

// The rules of the application list file, on the parser alone.
class tst_ApplicationList : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void missingFile();
    void arbitraryBytes();
};

using Entries = QVector<ApplicationList::Entry>;
// A test table carries its cells as QVariant, which needs the vector registered as a metatype.
Q_DECLARE_METATYPE(Entries)

static const QString kAppDir = QStringLiteral("/opt/reader");

static ApplicationList::Entry entry(const QString& name, const QString& command)
{
    return { name, command };
}

void tst_ApplicationList::parse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Entries>("expected");

    QTest::newRow("empty file") << QByteArray() << Entries();
    QTest::newRow("absolute command unchanged")
        << QByteArray("Clock=/usr/bin/xclock -digital\n")
        << Entries { entry("Clock", "/usr/bin/xclock -digital") };
    // Only the front of the command changes: the two blanks before "book.txt" come through as they
    // are.
    QTest::newRow("relative command under the app dir, arguments kept")
        << QByteArray("Reader=bin/reader --fast  book.txt\n")
        << Entries { entry("Reader", "/opt/reader/bin/reader --fast  book.txt") };
    // A command cannot hold an '=' of its own: "name=first=second" keeps "first" and loses the
    // rest.
    QTest::newRow("second = and after dropped")
        << QByteArray("name=first=second\n")
        << Entries { entry("name", "/opt/reader/first") };
    // An empty command is relative like any other, so it becomes "/opt/reader" plus a slash and
    // nothing after it.
    QTest::newRow("empty command is the app dir")
        << QByteArray("name=\n")
        << Entries { entry("name", "/opt/reader/") };
    QTest::newRow("empty name kept")
        << QByteArray("=/bin/true\n")
        << Entries { entry("", "/bin/true") };
    QTest::newRow("white space trimmed at the ends only")
        << QByteArray(" \tMy Book \t=  /usr/bin/my reader \r\n")
        << Entries { entry("My Book", "/usr/bin/my reader") };
    QTest::newRow("white space before the slash still counts as absolute")
        << QByteArray("A=   /bin/a\n")
        << Entries { entry("A", "/bin/a") };
    QTest::newRow("lines without = skipped")
        << QByteArray("[General]\n\njust text\nA=/bin/a\n   \n")
        << Entries { entry("A", "/bin/a") };
    QTest::newRow("no comment syntax")
        << QByteArray("#x=y\n;z=/bin/z\n")
        << Entries { entry("#x", "/opt/reader/y"), entry(";z", "/bin/z") };
    // The choice between them is the caller's: in Widget the map ends with "/bin/two" for "A",
    // while each line has its button.
    QTest::newRow("duplicates kept in file order")
        << QByteArray("A=/bin/one\nB=/bin/b\nA=/bin/two\n")
        << Entries { entry("A", "/bin/one"), entry("B", "/bin/b"), entry("A", "/bin/two") };
    QTest::newRow("last line without line end")
        << QByteArray("A=/bin/a\nB=/bin/b")
        << Entries { entry("A", "/bin/a"), entry("B", "/bin/b") };
    // The literal is split because a hex escape takes in every hex digit that follows, and the 'c'
    // of "cher" is one.
    QTest::newRow("UTF-8 name")
        << QByteArray("B\xc3\xbc" "cher=/bin/books\n")
        << Entries { entry(QString::fromUtf8("B\xc3\xbc" "cher"), "/bin/books") };
}

void tst_ApplicationList::parse()
{
    QFETCH(QByteArray, content);
    QFETCH(Entries, expected);
    const Entries actual = ApplicationList::parse(content, kAppDir);
    // A mismatch ends the test here, so the loop can index both vectors with one counter.
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual.at(i).name, expected.at(i).name);
        QCOMPARE(actual.at(i).command, expected.at(i).command);
    }
}

void tst_ApplicationList::missingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(ApplicationList::load(dir.path() + "/applications.ini", kAppDir).isEmpty());
    // A directory in place of the file reads as empty too.
    QVERIFY(ApplicationList::load(dir.path(), kAppDir).isEmpty());

    QFile file(dir.path() + "/applications.ini");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("A=a\n");
    file.close();
    const Entries entries = ApplicationList::load(file.fileName(), kAppDir);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).command, QString("/opt/reader/a"));
}

void tst_ApplicationList::arbitraryBytes()
{
    // Binary junk, NULs, lone carriage returns and invalid UTF-8: every entry
    // still obeys the directory rule and has been trimmed.
    QByteArray junk;
    // A formula and not a random source, so that a failure comes back with the same bytes.
    for (int i = 0; i < 4096; ++i)
        junk.append(char((i * 7919 + i / 13) & 0xff));
    // The length is given because the data begins with a NUL, at which the constructor would
    // otherwise stop.
    junk.append(QByteArray("\0=\0\r=\xff\xfe\n=", 9));
    const Entries entries = ApplicationList::parse(junk, kAppDir);
    QVERIFY(!entries.isEmpty());
    for (const ApplicationList::Entry& e : entries) {
        QVERIFY(e.command.startsWith('/'));
        QCOMPARE(e.name, e.name.trimmed());
    }
}

QTEST_APPLESS_MAIN(tst_ApplicationList)
#include "tst_applicationlist.moc"

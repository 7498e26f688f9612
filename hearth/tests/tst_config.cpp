/*
 * Tests Config against real files: what it reads from good and damaged INI text, what it keeps
 * when a read or a save fails, and whether each save leaves a whole file. Where a test needs a
 * fresh process, it starts this same program again with a mode argument, and main() then goes to
 * childMain() instead of the tests. Results are judged by the lines in the test's own log and by
 * parseOnDisk(), which looks at the file apart from the Config under test.
 */
#include <QtTest>

#include <QSettings>
#include <QTemporaryDir>

#include <cstring>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Config.h"
#include "Log.h"

namespace {

const char WriteArgument[] = "--config-write";
const char ReadArgument[] = "--config-read";
const char LoopArgument[] = "--config-write-forever";

// Child modes. Keys and values travel hex-encoded so the test does not
// depend on the locale's encoding of the command line.
int childMain(int argc, char** argv)
{
    // The arguments are used unchecked here; isChildMode() has already made sure that there are
    // four after the program's name.
    const QByteArray mode = argv[1];
    const QByteArray key = QByteArray::fromHex(argv[2]);
    const QByteArray type = argv[3];
    const QString value = QString::fromUtf8(QByteArray::fromHex(argv[4]));
    if (mode == WriteArgument) {
        if (type == "int")
            g_pConfig->writeInt(key.constData(), value.toInt());
        else
            g_pConfig->writeQString(key.constData(), value);
        return 0;
    }
    if (mode == ReadArgument) {
        // In read mode the last argument is the default to fall back on, not a value to store.
        const QString got = type == "int"
                ? QString::number(g_pConfig->readInt(key.constData(), value.toInt()))
                : g_pConfig->readQString(key.constData(), value.toUtf8().constData());
        // As hex the answer is plain ASCII whatever the value holds, so the line feed after it is
        // the only white space that runChild() trims.
        const QByteArray out = got.toUtf8().toHex() + '\n';
        return ::write(STDOUT_FILENO, out.constData(), size_t(out.size())) == out.size() ? 0 : 1;
    }
    if (mode == LoopArgument) {
        // A large value changing with every write, so a torn file would show.
        for (int n = 0;; ++n) {
            // The text is one letter 20000 times, "a" for n = 0, "b" for n = 1 and "a" again at
            // 26, so a file mixed from two writes would hold two letters. The loop ends only when
            // the process is killed.
            g_pConfig->writeQString(key.constData(), QString(20000, QChar('a' + n % 26)));
            g_pConfig->writeInt("counter", n);
        }
    }
    Q_UNUSED(argc);
    return 2;
}

bool isChildMode(int argc, char** argv)
{
    // The exact count lets ordinary test options, such as the name of a single test, go on to
    // QTest.
    return argc == 5 && (strcmp(argv[1], WriteArgument) == 0 || strcmp(argv[1], ReadArgument) == 0
                         || strcmp(argv[1], LoopArgument) == 0);
}

QStringList childArguments(const char* mode, const QByteArray& key, const char* type,
                           const QString& value)
{
    // The type stays readable; the key and the value become hex, so the value "2" travels as "32".
    // An empty value becomes an empty argument, which still counts as one of the four.
    return { QString::fromLatin1(mode), QString::fromLatin1(key.toHex()), QString::fromLatin1(type),
             QString::fromLatin1(value.toUtf8().toHex()) };
}

// Returns nothing because QVERIFY and QCOMPARE leave with a plain return. A failure here marks the
// test as failed but ends this helper only, so the caller's next lines still run.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), qint64(content.size()));
}

// A file that cannot be opened reads as empty, so failureLines() gives 0 for a log that does not
// exist.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QSettings shares parsed files within a process; a copy under a new name is
// parsed from disk.
struct OnDisk
{
    // Starts as an error, so that a file that could not be copied fails the callers' check for
    // NoError.
    QSettings::Status status = QSettings::AccessError;
    QMap<QString, QVariant> values;
};

OnDisk parseOnDisk(const QString& path)
{
    static int copies = 0;
    // The counter runs for the whole process: launcher.ini.check1, then launcher.ini.check2, so no
    // name comes twice.
    const QString copy = QStringLiteral("%1.check%2").arg(path).arg(++copies);
    OnDisk result;
    if (!QFile::copy(path, copy))
        return result;
    {
        QSettings s(copy, QSettings::IniFormat);
        result.status = s.status();
        for (const QString& k : s.allKeys())
            result.values.insert(k, s.value(k));
    }
    // Removed after the block above has ended the QSettings on it. everyWriteLeavesWholeFile()
    // lists the folder right after a call and expects no copy there.
    QFile::remove(copy);
    return result;
}

} // namespace

// QTest runs the private slots as tests, with init() and cleanup() around each data row; a slot
// whose name ends in _data supplies the rows for the test of the same name. A new test therefore
// starts with an empty folder and an empty log, and needs no clearing up of files made inside
// dir_.
class tst_Config : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void survivesRestart_data();
    void survivesRestart();
    void restartKeepsOtherKeys();
    void reads_data();
    void reads();
    void writeAfterDamageKeepsParsedKeys();
    void failedReadIsNeverWritten_data();
    void failedReadIsNeverWritten();
    void readFailingAtSaveLeavesFile();
    void unwritableStore_data();
    void unwritableStore();
    void createsDirectory();
    void defaultLocation();
    void everyWriteLeavesWholeFile();
    void unchangedValueIsNotRewritten();
    void killedWriterLeavesWholeFile();

private:
    QString configPath() const { return dir_->filePath(QStringLiteral("launcher.ini")); }
    QString logPath() const { return dir_->filePath(QStringLiteral("test.log")); }
    QByteArray runChild(const QStringList& arguments, const QString& configPath);
    int failureLines() const;

    // A pointer, so that init() can make a new folder for each row and cleanup() can delete it
    // before the next.
    std::unique_ptr<QTemporaryDir> dir_;
};

void tst_Config::init()
{
    dir_.reset(new QTemporaryDir);
    QVERIFY(dir_->isValid());
    // Set before the log reopens, so that its lines land in this test's folder, where
    // failureLines() counts them.
    qputenv("HEARTH_LOG", QFile::encodeName(logPath()));
    g_pLog->reopen();
}

void tst_Config::cleanup()
{
    // The log leaves the folder first; only then is the folder deleted.
    qunsetenv("HEARTH_LOG");
    g_pLog->reopen();
    dir_.reset();
}

QByteArray tst_Config::runChild(const QStringList& arguments, const QString& path)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HEARTH_CONFIG"), path);
    // The child must not write to this test's log, or its lines would be counted with those of the
    // Config under test.
    env.remove(QStringLiteral("HEARTH_LOG"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // The text returned on failure equals no expected value, so the caller's comparison fails and
    // shows what the child printed to standard error. A child in write mode prints nothing, and
    // success then comes back as an empty array.
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit
            || child.exitCode() != 0)
        return "child failed: " + child.readAllStandardError();
    return QByteArray::fromHex(child.readAllStandardOutput().trimmed());
}

int tst_Config::failureLines() const
{
    // Counts over the whole log of the running row, so a test that wants the failures of one step
    // compares the counts before and after it.
    return readFile(logPath()).count("Cannot save setting");
}

void tst_Config::survivesRestart_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("def");
    // Value and default differ in each row, so a write that was lost shows up as the default.
    QTest::newRow("int") << QByteArray("sleep_timeout") << QByteArray("int") << "1" << "10";
    QTest::newRow("int zero") << QByteArray("sleep_timeout") << QByteArray("int") << "0" << "10";
    QTest::newRow("negative int") << QByteArray("orientation") << QByteArray("int") << "-3" << "0";
    QTest::newRow("string") << QByteArray("autorun") << QByteArray("string") << "Reader" << "Off";
    QTest::newRow("non-ASCII string") << QByteArray("autorun") << QByteArray("string")
                                      << QString::fromUtf8("Bücher €") << "Off";
    QTest::newRow("INI syntax in a string") << QByteArray("autorun") << QByteArray("string")
                                            << "a, b; c = [d] \"e\" \\f" << "Off";
    // An empty value has to stay apart from a missing key, which would read as "Off".
    QTest::newRow("empty string") << QByteArray("autorun") << QByteArray("string") << "" << "Off";
    // Qt writes a leading "@" as "@@", so text that looks like a serialised
    // value is kept as text.
    QTest::newRow("leading at") << QByteArray("autorun") << QByteArray("string") << "@home" << "Off";
    QTest::newRow("serialised look") << QByteArray("autorun") << QByteArray("string")
                                     << "@Variant(\\0\\0\\0\\v)" << "Off";
}

void tst_Config::survivesRestart()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, type);
    QFETCH(QString, value);
    QFETCH(QString, def);

    // One process writes and another reads, so the value can only have come through the file.
    QCOMPARE(runChild(childArguments(WriteArgument, key, type, value), configPath()), QByteArray());
    QCOMPARE(QString::fromUtf8(runChild(childArguments(ReadArgument, key, type, def), configPath())),
             value);
}

void tst_Config::restartKeepsOtherKeys()
{
    QCOMPARE(runChild(childArguments(WriteArgument, "log_level", "int", "2"), configPath()), QByteArray());
    QCOMPARE(runChild(childArguments(WriteArgument, "autorun", "string", "Reader"), configPath()),
             QByteArray());
    // Changes a key that is already in the file, after another was added: the new value has to
    // replace the old one and leave autorun alone.
    QCOMPARE(runChild(childArguments(WriteArgument, "log_level", "int", "1"), configPath()), QByteArray());
    QCOMPARE(runChild(childArguments(ReadArgument, "log_level", "int", "0"), configPath()),
             QByteArray("1"));
    QCOMPARE(runChild(childArguments(ReadArgument, "autorun", "string", "Off"), configPath()),
             QByteArray("Reader"));
}

void tst_Config::reads_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("sleepTimeout");
    QTest::addColumn<QString>("autorun");
    // A null array means that reads() makes no file at all; the empty but not null one in the next
    // row makes a file of no bytes.
    QTest::newRow("no file") << QByteArray() << 10 << "Off";
    QTest::newRow("empty file") << QByteArray("") << 10 << "Off";
    QTest::newRow("good") << QByteArray("[General]\nsleep_timeout=3\nautorun=Reader\n") << 3 << "Reader";
    // In the INI format keys before the first section belong to the general group, so the value is
    // found.
    QTest::newRow("no section") << QByteArray("sleep_timeout=3\n") << 3 << "Off";
    QTest::newRow("not a number") << QByteArray("[General]\nsleep_timeout=abc\n") << 10 << "Off";
    // The number has to fill the whole value: "12abc" gives the default 10, not 12.
    QTest::newRow("number with junk") << QByteArray("[General]\nsleep_timeout=12abc\n") << 10 << "Off";
    QTest::newRow("empty value") << QByteArray("[General]\nsleep_timeout=\n") << 10 << "Off";
    // QSettings splits an unquoted value at its commas into a list; the reader has to give back
    // the text as it was typed.
    QTest::newRow("typed list") << QByteArray("[General]\nautorun=My Reader, Pro\n") << 10
                                << "My Reader, Pro";
    // The last line breaks off before its "=", so autorun falls back to its default while the
    // whole line before it still counts.
    QTest::newRow("truncated key") << QByteArray("[General]\nsleep_timeout=3\nautor") << 3 << "Off";
    QTest::newRow("truncated section") << QByteArray("[Gen") << 10 << "Off";
    // The length is passed because the text begins with NUL, where a constructor that takes only a
    // pointer would stop. The 1 taken off is the literal's own terminator.
    QTest::newRow("NUL bytes") << QByteArray("\0\0\n[General]\nsleep_timeout=4\n",
                                                    sizeof "\0\0\n[General]\nsleep_timeout=4\n" - 1) << 4 << "Off";
    QByteArray garbage;
    // Fixed arithmetic, so that each run sees the same bytes: 13, then 252, then 235. The factor
    // is odd, so each stretch of 256 bytes holds every byte value once.
    for (int i = 0; i < 4096; ++i)
        garbage += char((i * 7919 + 13) % 256);
    QTest::newRow("binary garbage") << garbage << 10 << "Off";
    // Not content but a mark: reads() makes a directory at the path instead of a file.
    QTest::newRow("directory") << QByteArray("<dir>") << 10 << "Off";
    // Serialised values claiming two thousand million list entries, in the
    // spellings Qt's reader decodes: none may reach its deserialiser.
    const QByteArray huge = "\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)";
    // In this row and those after it sleep_timeout has to fall back to 10, while the autorun line
    // that follows must still be read.
    QTest::newRow("serialised value") << "[General]\nsleep_timeout=@Variant(" + huge + "\nautorun=Reader\n"
                                      << 10 << "Reader";
    // Here the "@" is spelled as the escape \x40, so a search of the raw text for "@Variant" would
    // not find it.
    QTest::newRow("serialised, escaped at") << "[General]\nsleep_timeout=\\x40Variant(" + huge + "\nautorun=Reader\n"
                                            << 10 << "Reader";
    QTest::newRow("serialised, quoted") << "[General]\nsleep_timeout=\"@Variant(" + huge + "\"\nautorun=Reader\n"
                                        << 10 << "Reader";
    QTest::newRow("serialised, in a list") << "[General]\nsleep_timeout=1, @Variant(" + huge + "\nautorun=Reader\n"
                                           << 10 << "Reader";
    // The literal puts a backslash and a line feed inside the word, which the INI reader joins
    // into one line again.
    QTest::newRow("serialised, continued line") << "[General]\nsleep_timeout=@Var\\\niant(" + huge + "\nautorun=Reader\n"
                                                << 10 << "Reader";
}

void tst_Config::reads()
{
    QFETCH(QByteArray, content);
    QFETCH(int, sleepTimeout);
    QFETCH(QString, autorun);

    if (content == "<dir>")
        QVERIFY(QDir().mkdir(configPath()));
    else if (!content.isNull())
        writeFile(configPath(), content);
    // An object of its own instead of g_pConfig, so that nothing read for an earlier row is left
    // in it.
    Config config;
    config.setPath(configPath());
    QCOMPARE(config.readInt("sleep_timeout", 10), sleepTimeout);
    QCOMPARE(config.readQString("autorun", "Off"), autorun);
    // No row sets log_level, so damaged text must not bring it into being.
    QCOMPARE(config.readInt("log_level", 0), 0);
}

void tst_Config::writeAfterDamageKeepsParsedKeys()
{
    // log_level stands before the damage and has to survive it. Nothing is asked of sleep_timeout,
    // which follows the broken section header.
    writeFile(configPath(), QByteArray("[General]\nlog_level=2\n\x01\xff\xfe junk ==\n[bro\nsleep_timeout=5\nauto"));
    Config config;
    config.setPath(configPath());
    QCOMPARE(config.readInt("log_level", 0), 2);
    // The save writes the whole file anew, so a key that was parsed but not carried over would be
    // lost here.
    config.writeInt("orientation", 3);
    QCOMPARE(failureLines(), 0);

    const OnDisk disk = parseOnDisk(configPath());
    QCOMPARE(disk.status, QSettings::NoError);
    QCOMPARE(disk.values.value("log_level").toInt(), 2);
    QCOMPARE(disk.values.value("orientation").toInt(), 3);
}

void tst_Config::failedReadIsNeverWritten_data()
{
    // The write after the store reads again.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("value");
    QTest::newRow("a new key") << QByteArray("orientation") << 2;
    // The file holds it already: the write is skipped as unchanged unless
    // the store knows that values wait to be saved.
    QTest::newRow("a value the file holds") << QByteArray("sleep_timeout") << 3;
}

// A read that fails (here: no descriptor left for the copy in memory that
// the parser reads) leaves the store as unread: every key reads as its
// default, and a write stays in memory instead of replacing the file with
// the one key it knows.
void tst_Config::failedReadIsNeverWritten()
{
    QFETCH(QByteArray, key);
    QFETCH(int, value);
    const QByteArray content = "[General]\nsleep_timeout=3\nautorun=Reader\nmine=kept\n";
    writeFile(configPath(), content);
    // Let the process open one more file only: the store's own.
    const int lowest = ::dup(0);
    // dup() returns the lowest free number, which is the one the next open will get.
    QVERIFY(lowest >= 0);
    ::close(lowest);
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    // The limit is one above the highest number allowed: if lowest is 5, a limit of 6 lets 5 be
    // opened and refuses 6.
    tight.rlim_cur = rlim_t(lowest + 1);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Config config;
    config.setPath(configPath());
    const int timeout = config.readInt("sleep_timeout", 10);
    // Lifted before the result is compared. A failed check returns at once and would leave the
    // tight limit in force for the tests that follow.
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    QCOMPARE(timeout, 10);
    QVERIFY(readFile(logPath()).contains("Cannot read settings from " + QFile::encodeName(configPath())));
    config.writeInt("frontlight_on", 1);
    // The value is served from memory, since the file must not have it yet.
    QCOMPARE(config.readInt("frontlight_on", 0), 1);
    QCOMPARE(failureLines(), 1);
    QVERIFY(readFile(logPath()).contains("Cannot save setting frontlight_on to " + QFile::encodeName(configPath())
                                         + ": the settings could not be read"));
    QCOMPARE(readFile(configPath()), content);

    // Once the store reads again (the settings cache reads a file again
    // when it has changed), the value kept in memory goes to the file with
    // the next write, beside every key the file holds.
    writeFile(configPath(), content + "later=1\n");
    config.writeInt(key.constData(), value);
    const OnDisk disk = parseOnDisk(configPath());
    QCOMPARE(disk.status, QSettings::NoError);
    // Written while the store was unread, and expected to go along with the write of the other
    // key.
    QCOMPARE(disk.values.value("frontlight_on").toInt(), 1);
    QCOMPARE(disk.values.value(key).toInt(), value);
    QCOMPARE(disk.values.value("mine").toString(), QString("kept"));
    QCOMPARE(disk.values.value("sleep_timeout").toInt(), 3);
    QCOMPARE(disk.values.value("later").toInt(), 1);
}

// Another writer has replaced the file since it was read, so the save reads
// it again first, and that read fails (here: the copy in memory may not grow
// past a file size limit the new file is over). The save must not replace
// the file with the keys of the old read: the file stays as the other writer
// left it, the value stays in memory, and goes with the first save after a
// read that works.
void tst_Config::readFailingAtSaveLeavesFile()
{
    writeFile(configPath(), "[General]\nsleep_timeout=3\n");
    Config config;
    config.setPath(configPath());
    QCOMPARE(config.readInt("sleep_timeout", 10), 3);
    // A value of 8192 bytes puts the new file over the limit of 4096 set below, while the first
    // file is far under it.
    const QByteArray grown = "[General]\nsleep_timeout=4\nmine=" + QByteArray(8192, 'k') + "\n";
    writeFile(configPath(), grown);

    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = 4096;
    // Past the limit a write fails with EFBIG instead of ending the process.
    const sighandler_t oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, so it is in force for the one write only and is
    // lifted before anything is checked.
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    config.writeInt("orientation", 2);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ::signal(SIGXFSZ, oldHandler);

    QVERIFY(readFile(logPath()).contains("Cannot read settings from " + QFile::encodeName(configPath())));
    QCOMPARE(readFile(configPath()), grown);
    // The save failed, yet the value must still be there for this run.
    QCOMPARE(config.readInt("orientation", 0), 2);

    writeFile(configPath(), grown + "later=1\n");
    config.writeInt("frontlight_on", 1);
    const OnDisk disk = parseOnDisk(configPath());
    QCOMPARE(disk.status, QSettings::NoError);
    QCOMPARE(disk.values.value("orientation").toInt(), 2);
    QCOMPARE(disk.values.value("frontlight_on").toInt(), 1);
    // 4 comes from the other writer's file; 3 would mean that the save had used the keys of the
    // first read.
    QCOMPARE(disk.values.value("sleep_timeout").toInt(), 4);
    QCOMPARE(disk.values.value("mine").toString(), QString(8192, 'k'));
    QCOMPARE(disk.values.value("later").toInt(), 1);
}

void tst_Config::unwritableStore_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("parent is a file") << "parent-file";
    QTest::newRow("path is a directory") << "directory";
    QTest::newRow("read-only directory") << "ro-dir";
    QTest::newRow("read-only file") << "ro-file";
}

void tst_Config::unwritableStore()
{
    QFETCH(QString, setup);
    QString path = configPath();
    QByteArray before;
    if (setup == "parent-file") {
        writeFile(dir_->filePath("plain"), "x");
        // "plain" is a regular file, so no folder and no settings file can be made below it.
        path = dir_->filePath("plain/launcher.ini");
    } else if (setup == "directory") {
        QVERIFY(QDir().mkdir(path));
    } else {
        // Ends these two rows when run as root, for whom the save would succeed.
        if (geteuid() == 0)
            QSKIP("permission bits do not stop root");
        // Stays null in the other two rows, which have no old content to compare with at the end.
        before = "[General]\nsleep_timeout=7\n";
        writeFile(path, before);
        // Takes the write permission from the folder or from the file alone. With only the file
        // read-only, the folder would still allow replacing it by a rename; the test expects the
        // save to be refused all the same.
        const QString target = setup == "ro-dir" ? dir_->path() : path;
        QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner);
    }

    Config config;
    config.setPath(path);
    config.writeInt("sleep_timeout", 5);
    config.writeQString("autorun", QStringLiteral("Reader"));
    // Taken before the second round of writes, and compared again at the end to show that those
    // added no failure.
    const int failures = failureLines();
    // Given back before the first check, since a check that fails returns at once and the
    // temporary folder could then not be emptied.
    QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    // Kept for this run, logged once per write, disk untouched.
    QCOMPARE(config.readInt("sleep_timeout", 10), 5);
    QCOMPARE(config.readQString("autorun", "Off"), QStringLiteral("Reader"));
    // Two writes, two lines: a failure is told for each write, not once per file.
    QCOMPARE(failures, 2);
    const QByteArray log = readFile(logPath());
    QVERIFY2(log.contains("Cannot save setting sleep_timeout to " + QFile::encodeName(path)),
             log.constData());
    QVERIFY(log.contains("Cannot save setting autorun"));
    if (!before.isNull())
        QCOMPARE(readFile(path), before);

    // Once the cause is gone, the same values written again reach the
    // file: a save that failed is not taken for one that holds them.
    if (setup == "parent-file")
        QVERIFY(QFile::remove(dir_->filePath("plain")));
    else if (setup == "directory")
        QVERIFY(QDir().rmdir(path));
    config.writeInt("sleep_timeout", 5);
    config.writeQString("autorun", QStringLiteral("Reader"));
    const OnDisk disk = parseOnDisk(path);
    QCOMPARE(disk.status, QSettings::NoError);
    QCOMPARE(disk.values.value("sleep_timeout").toInt(), 5);
    QCOMPARE(disk.values.value("autorun").toString(), QStringLiteral("Reader"));
    QCOMPARE(failureLines(), failures);
}

void tst_Config::createsDirectory()
{
    const QString path = dir_->filePath("a/b/launcher.ini");
    Config config;
    config.setPath(path);
    // Neither a nor a/b exists yet, so the first save has to make both.
    config.writeInt("frontlight_on", 1);
    QCOMPARE(failureLines(), 0);
    QCOMPARE(parseOnDisk(path).values.value("frontlight_on").toInt(), 1);
}

void tst_Config::defaultLocation()
{
    // The variables belong to the whole process, so they are kept here and put back at the end.
    const QByteArray savedConfig = qgetenv("HEARTH_CONFIG");
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("HEARTH_CONFIG");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->filePath("home-config")));
    {
        // The block ends this Config before the environment changes again.
        Config config;
        config.writeQString("autorun", QStringLiteral("Reader"));
        const QString expected = dir_->filePath("home-config/hearth/launcher.ini");
        QCOMPARE(config.path(), expected);
        QCOMPARE(parseOnDisk(expected).values.value("autorun").toString(), QStringLiteral("Reader"));
    }
    qputenv("HEARTH_CONFIG", QFile::encodeName(configPath()));
    // XDG_CONFIG_HOME is still set at this point, so this also checks that HEARTH_CONFIG goes
    // before it.
    QCOMPARE(Config().path(), configPath());
    // qgetenv() gives a null array for a variable that was not set; such a one is removed again
    // instead of being left behind empty.
    if (savedXdg.isNull()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", savedXdg);
    if (savedConfig.isNull()) qunsetenv("HEARTH_CONFIG"); else qputenv("HEARTH_CONFIG", savedConfig);
}

void tst_Config::everyWriteLeavesWholeFile()
{
    Config config;
    config.setPath(configPath());
    for (int n = 0; n < 30; ++n) {
        config.writeInt("sleep_timeout", n);
        // The length grows from 0 to 2900 characters and the letter changes each time, so the
        // remains of an earlier save would be noticed.
        config.writeQString("autorun", QString(n * 100, QChar('a' + n % 26)));
        const OnDisk disk = parseOnDisk(configPath());
        QCOMPARE(disk.status, QSettings::NoError);
        QCOMPARE(disk.values.value("sleep_timeout").toInt(), n);
        QCOMPARE(disk.values.value("autorun").toString(), QString(n * 100, QChar('a' + n % 26)));
        // No temporary or lock files stay behind.
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{ "launcher.ini", "test.log" }));
    }
    QCOMPARE(failureLines(), 0);
}

// Every save replaces the file by a new one, so an unchanged inode means the
// file was not written again.
void tst_Config::unchangedValueIsNotRewritten()
{
    const auto inode = [this] {
        struct stat st = {};
        // 0 stands for a missing file, which the check on saved rules out before inodes are
        // compared.
        return ::stat(QFile::encodeName(configPath()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    Config config;
    config.setPath(configPath());
    config.writeInt("frontlight_on", 1);
    config.writeQString("autorun", QStringLiteral("Reader"));
    const ino_t saved = inode();
    QVERIFY(saved != 0);

    // The same values again: neither call may replace the file.
    config.writeInt("frontlight_on", 1);
    config.writeQString("autorun", QStringLiteral("Reader"));
    QCOMPARE(inode(), saved);

    config.writeInt("frontlight_on", 0);
    QVERIFY(inode() != saved);
    QCOMPARE(parseOnDisk(configPath()).values.value("frontlight_on").toInt(), 0);
    // autorun was not part of the last write, so it has to have been carried over into the new
    // file.
    QCOMPARE(parseOnDisk(configPath()).values.value("autorun").toString(), QStringLiteral("Reader"));
    // Nothing that reached the file is taken for a value still waiting.
    QCOMPARE(failureLines(), 0);
}

// A writer killed at arbitrary moments leaves the old file or the new one.
void tst_Config::killedWriterLeavesWholeFile()
{
    // The kill comes 20, 37, 54, 71, 88 and 105 ms after the file is seen. The rounds share one
    // file, so from the second on each child starts from what a killed one left.
    for (int round = 0; round < 6; ++round) {
        QProcess child;
        // Set up by hand, as runChild() waits for its child to end and this one never does by
        // itself.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HEARTH_CONFIG"), configPath());
        env.remove(QStringLiteral("HEARTH_LOG"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    childArguments(LoopArgument, "payload", "string", QString()));
        QVERIFY(child.waitForStarted());
        // Matters in the first round, when the file is not there until the child's first save;
        // later it passes at once.
        QTRY_VERIFY(QFileInfo::exists(configPath()));
        QTest::qWait(20 + round * 17);
        // processId() is 0 once the child has gone, and kill(0, ...) would
        // hit the whole process group.
        const pid_t pid = pid_t(child.processId());
        QVERIFY2(pid > 0, "the writer ended on its own");
        ::kill(pid, SIGKILL);
        // Once the child is gone nothing writes any more, and the file can be copied and judged in
        // peace.
        QVERIFY(child.waitForFinished());

        const OnDisk disk = parseOnDisk(configPath());
        QCOMPARE(disk.status, QSettings::NoError);
        const QString payload = disk.values.value("payload").toString();
        // Checked first, since at(0) below needs a text that is not empty.
        QCOMPARE(payload.size(), 20000);
        // Counts the first letter over the whole text: fewer than 20000 would mean that parts of
        // two writes were mixed.
        QCOMPARE(payload.count(payload.at(0)), 20000);
    }
}

int main(int argc, char** argv)
{
    // Decided before the application object and QTest see the arguments, so a child does its one
    // job and never starts the tests, which would start children in turn.
    if (isChildMode(argc, argv))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    tst_Config test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config.moc"

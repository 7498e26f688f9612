#include <QtTest>

#include "ChildProcess.h"

// The environment of the programs the launcher starts: what the reader
// bundle's start script took away from the launcher (library and plugin
// paths) comes back as the reader had it.
class tst_ReaderEnvironment : public QObject
{
    Q_OBJECT
private slots:
    void restores_data();
    void restores();
    void childProcessStartsWithIt();
};

namespace {

QProcessEnvironment environmentOf(const QStringList& items)
{
    QProcessEnvironment env;
    for (const QString& item : items) {
        const int eq = item.indexOf('=');
        env.insert(item.left(eq), item.mid(eq + 1));
    }
    return env;
}

QStringList sorted(QStringList items)
{
    items.sort();
    return items;
}

} // namespace

void tst_ReaderEnvironment::restores_data()
{
    QTest::addColumn<QStringList>("launcher");
    QTest::addColumn<QStringList>("child");

    QTest::newRow("nothing taken away")
        << QStringList{ "PATH=/bin", "FONTCONFIG_FILE=/etc/fonts.conf" }
        << QStringList{ "PATH=/bin", "FONTCONFIG_FILE=/etc/fonts.conf" };
    // Set by the bundle for itself, unset at the reader: gone.
    // Taken from the reader: back. Empty at the reader: back, empty.
    QTest::newRow("set, unset and empty")
        << QStringList{ "PATH=/bin", "FONTCONFIG_FILE=/app/fonts/fonts.conf",
                        "HEARTH_OUTER=LD_LIBRARY_PATH LD_PRELOAD FONTCONFIG_FILE QT_PLUGIN_PATH",
                        "HEARTH_OUTER_LD_LIBRARY_PATH=/usr/local/lib:/opt/lib", "HEARTH_OUTER_LD_PRELOAD=" }
        << QStringList{ "PATH=/bin", "LD_LIBRARY_PATH=/usr/local/lib:/opt/lib", "LD_PRELOAD=" };
    // A saved value that is not in the list stays as it is; blanks between
    // names do not matter.
    QTest::newRow("only what is named")
        << QStringList{ "HEARTH_OUTER=  QT_PLUGIN_PATH   ", "QT_PLUGIN_PATH=/app", "HEARTH_OUTER_X=1" }
        << QStringList{ "HEARTH_OUTER_X=1" };
}

void tst_ReaderEnvironment::restores()
{
    QFETCH(QStringList, launcher);
    QFETCH(QStringList, child);
    QCOMPARE(sorted(ChildProcess::readerEnvironment(environmentOf(launcher)).toStringList()), sorted(child));
}

// Every program the launcher starts goes through ChildProcess ("suspend.sh",
// the property tool, the applications): it starts with the reader's values.
void tst_ReaderEnvironment::childProcessStartsWithIt()
{
    qputenv("HEARTH_OUTER", "LD_LIBRARY_PATH FONTCONFIG_FILE");
    qputenv("HEARTH_OUTER_LD_LIBRARY_PATH", "/reader/lib");
    qputenv("FONTCONFIG_FILE", "/bundle/fonts.conf");
    qunsetenv("LD_LIBRARY_PATH");
    ChildProcess process;
    process.start("/bin/sh", { "-c", "env" });
    QVERIFY(process.waitForFinished(10000));
    const QStringList env = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n');
    QVERIFY(env.contains("LD_LIBRARY_PATH=/reader/lib"));
    for (const QString& item : env)
        QVERIFY2(!item.startsWith("HEARTH_OUTER") && !item.startsWith("FONTCONFIG_FILE="), qPrintable(item));
}

QTEST_GUILESS_MAIN(tst_ReaderEnvironment)
#include "tst_readerenvironment.moc"

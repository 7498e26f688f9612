#include <QtTest>

#include <QTemporaryDir>

// The bundle's start step that points the program at the loader of its own
// folder: the program's placeholder for its interpreter is overwritten in
// place, the rest of the program untouched. Run as the start script runs it
// (sourced, with appdir, me and HEARTH_ROOT set) on a stand-in program.
class tst_BundlePatch : public QObject
{
    Q_OBJECT
private slots:
    void interpreterPatchedInPlace_data();
    void interpreterPatchedInPlace();
};

namespace {

const int kOffset = 52;
const int kPlaceholder = 128;

// What sits around the interpreter in the stand-in: a head the size of an
// ELF header, and everything after it (the program itself).
QByteArray standIn(const QByteArray& interpreter)
{
    QByteArray bytes(kOffset, 'H');
    QByteArray placeholder = interpreter;
    placeholder.append(QByteArray(kPlaceholder - placeholder.size(), '\0'));
    bytes += placeholder;
    for (int i = 0; i < 4096; ++i)
        bytes += char(i * 7 + 3);
    return bytes;
}

struct Run {
    int status = -1;
    QByteArray errors;
};

Run source(const QString& appdir, const QString& root)
{
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("appdir", appdir);
    env.insert("me", "launcher-start.sh");
    env.insert("HEARTH_ROOT", root);
    env.remove("XDG_RUNTIME_DIR");
    sh.setProcessEnvironment(env);
    // The start script's two helpers the file uses, as the start script
    // defines them for it: its lines on standard error, and a name taken
    // from the environment its children get back.
    const QString helpers = QStringLiteral("say() { echo \"$me: $*\" >&2; }; hide() { return 0; }; ");
    sh.start("sh", { "-c", helpers + ". \"$1\"", "sh", QStringLiteral(BUNDLE_SCRIPT) });
    Run run;
    if (!sh.waitForFinished(30000))
        return run;
    run.status = sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1;
    run.errors = sh.readAllStandardError();
    return run;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void tst_BundlePatch::interpreterPatchedInPlace_data()
{
    QTest::addColumn<QString>("folder");      // below the temporary folder
    QTest::addColumn<bool>("fits");
    QTest::newRow("short path") << "app" << true;
    QTest::newRow("path with blanks") << "reader apps/launcher" << true;
    QTest::newRow("path too long") << QString(160, 'd') << false;
}

void tst_BundlePatch::interpreterPatchedInPlace()
{
    QFETCH(QString, folder);
    QFETCH(bool, fits);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString appdir = dir.path() + "/" + folder;
    QVERIFY(QDir().mkpath(appdir + "/lib"));
    const QString program = appdir + "/launcher";
    const QByteArray before = standIn("/placeholder/of/the/bundle/lib/ld.so");
    {
        QFile f(program);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(before), qint64(before.size()));
        QFile table(appdir + "/lib/interpreter");
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write(QByteArray::number(kOffset) + ' ' + QByteArray::number(kPlaceholder) + " ld-linux.so.3\n");
    }

    const QByteArray loader = QFile::encodeName(appdir + "/lib/ld-linux.so.3");
    const Run first = source(appdir, dir.path());
    const QByteArray after = contents(program);
    if (!fits) {
        QCOMPARE(first.status, 1);
        QVERIFY2(first.errors.contains("the folder's path is too long for the program's interpreter (at most 127 characters)"),
                 first.errors.constData());
        QCOMPARE(after, before);
        return;
    }
    QVERIFY2(first.status == 0, first.errors.constData());
    QVERIFY2(first.errors.contains("the program's interpreter is now " + loader), first.errors.constData());
    // The same size, the same bytes but for the name and its end.
    QCOMPARE(after.size(), before.size());
    QByteArray expected = before;
    expected.replace(kOffset, loader.size() + 1, loader + '\0');
    QCOMPARE(after, expected);

    // Started again from the same folder: nothing to do.
    const Run second = source(appdir, dir.path());
    QVERIFY2(second.status == 0, second.errors.constData());
    QVERIFY2(!second.errors.contains("interpreter"), second.errors.constData());
    QCOMPARE(contents(program), expected);
}

QTEST_GUILESS_MAIN(tst_BundlePatch)
#include "tst_bundlepatch.moc"

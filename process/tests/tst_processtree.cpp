#include <QtTest>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProcessTree.h"

// The processes as /proc shows them, read for a child of this test whose
// name is made to look like the fields around it.
class tst_ProcessTree : public QObject
{
    Q_OBJECT
private slots:
    void nameWithBracketsAndBlanks_data();
    void nameWithBracketsAndBlanks();
};

namespace {

// A child that names itself, tells the parent through a pipe that it has,
// and waits to be killed.
class NamedChild
{
public:
    explicit NamedChild(const QByteArray& name)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::prctl(PR_SET_NAME, name.constData(), 0, 0, 0);
            const char ready = 1;
            if (::write(fds[1], &ready, 1) == 1)
                ::pause();
            ::_exit(0);
        }
        ::close(fds[1]);
        char ready = 0;
        if (pid_ < 0 || ::read(fds[0], &ready, 1) != 1)
            pid_ = -1;
        ::close(fds[0]);
    }
    ~NamedChild()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace

void tst_ProcessTree::nameWithBracketsAndBlanks_data()
{
    QTest::addColumn<QByteArray>("name");
    // The kernel keeps 15 bytes of a name.
    QTest::newRow("plain") << QByteArray("reader");
    QTest::newRow("closing bracket and numbers") << QByteArray("x) S 1 1 (y)");
    QTest::newRow("closing bracket last") << QByteArray("a b)");
    QTest::newRow("opening bracket") << QByteArray("((R 7");
}

// The fields after the name are counted from its last closing bracket: the
// first one would take a part of the name for the state and the parent.
void tst_ProcessTree::nameWithBracketsAndBlanks()
{
    QFETCH(QByteArray, name);
    const NamedChild child(name);
    QVERIFY(child.pid() > 0);

    ProcessTree::Process read;
    QVERIFY(ProcessTree::read(child.pid(), &read));
    QCOMPARE(read.pid, child.pid());
    QCOMPARE(read.name, name);
    QCOMPARE(read.parent, ::getpid());
    QCOMPARE(read.group, ::getpgrp());
    QVERIFY(read.alive());
    QVERIFY(read.startTime > 0);

    const ProcessTree tree;
    const ProcessTree::Process* found = tree.find(child.pid());
    QVERIFY(found);
    QCOMPARE(found->name, name);
    QVERIFY(tree.running(child.pid(), read.startTime));
    bool isChild = false;
    for (const ProcessTree::Process& p : tree.children(::getpid()))
        isChild = isChild || p.pid == child.pid();
    QVERIFY(isChild);
}

QTEST_GUILESS_MAIN(tst_ProcessTree)
#include "tst_processtree.moc"

#ifndef LAUNCHERTESTMAIN_H
#define LAUNCHERTESTMAIN_H

#include <QtTest>
#include <QFile>

#include "Application.h"
#include "Config.h"
#include "Log.h"
#include "SimulatedDevice.h"

// Points the store at a fresh file with this content. Settings objects
// share a cache of files that is only re-read when a file's size or time
// changes, so a rewrite of the same file within one tick could go unseen.
inline void useConfig(const SimulatedDevice& device, const QByteArray& content)
{
    static int generation = 0;
    const QString path = QString("%1/config-%2.ini").arg(device.path()).arg(++generation);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    f.close();
    g_pConfig->setPath(path);
}

// Runs an in-process test of the program's classes on a simulated device.
// The device services read their environment once, so it is exported before
// anything else exists. Key devices and the command pipe are left out: their
// readers have tests of their own and the slots they reach are called
// directly here.
#define LAUNCHER_TEST_MAIN(TestClass)                              \
    int main(int argc, char** argv)                                \
    {                                                              \
        SimulatedDevice device;                                    \
        if (!device.isValid())                                     \
            return 1;                                              \
        device.exportEnvironment();                                \
        qputenv("HEARTH_KEYS", QByteArray());                      \
        qunsetenv("NORTHQUILL_FIFO");                              \
        Application app("test", argc, argv);                       \
        app.setQuitOnLastWindowClosed(false);                      \
        g_pConfig->setPath(device.configPath());                   \
        g_pLog->reopen();                                          \
        TestClass test(device);                                    \
        return QTest::qExec(&test, argc, argv);                    \
    }

#endif // LAUNCHERTESTMAIN_H

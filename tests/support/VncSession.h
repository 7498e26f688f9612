#ifndef VNCSESSION_H
#define VNCSESSION_H

#include <QByteArray>
#include <QString>

#include "LauncherProcess.h"
#include "RfbClient.h"
#include "SimulatedDevice.h"

// The real launcher of a simulated device on Qt's vnc platform, and a
// viewer connected to its screen: the set-up of the framebuffer-path tests
// (they run in a private network namespace, see cmake/Testing.cmake).
struct VncSession {
    SimulatedDevice device;
    LauncherProcess launcher { device };
    RfbClient screen;

    // Lists the applications, starts the launcher on the vnc screen, waits
    // for the log line that says it is ready and connects the viewer.
    bool start(const QByteArray& applications, const QString& readyLine, quint16 port = 5900)
    {
        if (!device.isValid())
            return false;
        device.writeApplications(applications);
        launcher.useVncScreen(port);
        return launcher.start() && launcher.waitForLog(readyLine) && screen.connectToServer(port);
    }
};

#endif // VNCSESSION_H

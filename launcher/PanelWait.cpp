/*
 * Composes the windows, then blocks the caller until the panel has finished or the bound has
 * passed.
 */
#include "PanelWait.h"

#include <QElapsedTimer>

#include "DisplayWarden.h"
#include "Log.h"
#include "WindowServer.h"

bool PanelWait::show(const char* what, Report report)
{
    // Started before the composing, so the logged time covers both steps and can exceed kBoundMs.
    QElapsedTimer clock;
    clock.start();
    if (WindowServer* server = WindowServer::instance())
        server->showNow();
    const bool done = DisplayWarden::instanse()->waitForPanel(kBoundMs);
    const int ms = int(clock.elapsed());
    if (done && report == TimeTaken)
        g_pLog->write(2, Log::Info, "%s on the panel after %d ms", what, ms);
    else if (!done)
        g_pLog->write(2, Log::Info, "%s: panel update not done after %d ms, going on", what, ms);
    return done;
}

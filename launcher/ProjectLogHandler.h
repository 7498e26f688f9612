#ifndef LAUNCHER_PROJECTLOGHANDLER_H
#define LAUNCHER_PROJECTLOGHANDLER_H

// Qt messages under the project's own logging categories (those of the
// libraries that cannot depend on the device log, such as the display-update
// service) go to the device log; every other message goes on as before.
class ProjectLogHandler
{
public:
    // Before the application object: the platform plugin logs while it is
    // loaded.
    static void install();
};

#endif // LAUNCHER_PROJECTLOGHANDLER_H

#ifndef BUILDSETTINGS_H
#define BUILDSETTINGS_H

// Values fixed when the program is built; defined per executable target.
extern const char* const kPropertyTool;
extern const char* const kPowerService;
// How long a child's process group has after SIGTERM before SIGKILL.
extern const int kChildGraceMs;

#endif // BUILDSETTINGS_H

#ifndef BUILDSETTINGS_H
#define BUILDSETTINGS_H

// Values fixed when the program is built; defined per executable target.
extern const char* const kPropertyTool;
extern const char* const kPowerService;

#endif // BUILDSETTINGS_H

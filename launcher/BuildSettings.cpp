/*
 * Gives the build's LAUNCHER_ macros linkable names, one definition each.
 */
#include "BuildSettings.h"

const char* const kPropertyTool = LAUNCHER_PROPERTY_TOOL;
const char* const kPowerService = LAUNCHER_POWER_SERVICE;
const int kChildGraceMs = LAUNCHER_CHILD_GRACE_MS;

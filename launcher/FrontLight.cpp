#include "FrontLight.h"

bool front_light_is_on() { return false; }
int front_light_get_level() { return 0; }
void front_light_set_on(bool) {}
void front_light_set_level(int) {}
void front_light_startup() {}
void front_light_cleanup() {}

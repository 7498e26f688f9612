#ifndef FRONTLIGHT_H
#define FRONTLIGHT_H

// Every read and change of the front light goes through these functions.
bool front_light_is_on();
int front_light_get_level();
void front_light_set_on(bool on);
void front_light_set_level(int level);
// Restores the on/off state stored at the last exit.
void front_light_startup();
// Stores the on/off state and, while the light is on, hands its level to the
// power daemon through the property tool.
void front_light_cleanup();
// A sleep switches the light off without the user asking for it: from
// front_light_sleep_started() until front_light_sleep_ended() the clean-up
// stores the state the light had before the sleep.
void front_light_sleep_started(bool wasOn);
void front_light_sleep_ended();

#endif // FRONTLIGHT_H

#ifndef MYKEYBOARDFILTER_H
#define MYKEYBOARDFILTER_H

#include "WindowServer.h"

// Turns the power button, the sleep cover and the front light key into sleep
// state machine events and light toggles, and reports every other key as
// user activity.
class MyKeyboardFilter : public WindowServer::KeyboardFilter
{
public:
    bool filter(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat) override;
};

#endif // MYKEYBOARDFILTER_H

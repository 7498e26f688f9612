#ifndef HEARTH_PLATFORMABILITIES_H
#define HEARTH_PLATFORMABILITIES_H

// What the Qt platform does itself, so that the window server does not do
// it a second time. Asked of the platform, never read from its name:
//
// - A platform whose compositor blends translucent windows over those
//   beneath, or keeps stay-on-top windows above the others, says so with
//   the properties "blendsTranslucentWindows" and "keepsStayOnTopAbove" of
//   its native interface (the reader's own framebuffer platform does).
// - A window system that holds other programs' windows (it can wrap one
//   as a foreign window: X) stacks the other program's window together
//   with this process's; on Qt's framebuffer platforms the other program
//   draws into the framebuffer beneath the compositor instead.
class PlatformAbilities
{
public:
    static bool blendsTranslucentWindows();
    static bool keepsStayOnTopAbove();
    static bool stacksOtherProgramsWindows();
};

#endif // HEARTH_PLATFORMABILITIES_H

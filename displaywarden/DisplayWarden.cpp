#include "DisplayWarden.h"

DisplayWarden::DisplayWarden()
    : allowFullUpdate_(true)
{
}

DisplayWarden* DisplayWarden::instanse()
{
    // Thread-safe creation on first use; lives until the process ends.
    static DisplayWarden warden;
    return &warden;
}

void DisplayWarden::setAllowFullUpdate(bool allow)
{
    allowFullUpdate_.store(allow);
}

bool DisplayWarden::allowFullUpdate() const
{
    return allowFullUpdate_.load();
}

bool DisplayWarden::waitForPanel(int /*timeoutMs*/)
{
    // No panel backend is attached: no request is ever outstanding.
    return true;
}

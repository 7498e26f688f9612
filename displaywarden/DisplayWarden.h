#ifndef DISPLAYWARDEN_H
#define DISPLAYWARDEN_H

#include <atomic>

// Display-update service: whether the panel may do full (flashing) refreshes.
// Callable from any thread.
class DisplayWarden
{
public:
    static DisplayWarden* instanse();

    void setAllowFullUpdate(bool allow);
    bool allowFullUpdate() const;

    // Waits, at most timeoutMs, until every update request sent to the
    // panel has completed; true when done or when nothing is outstanding
    // (no panel attached). GUI thread.
    bool waitForPanel(int timeoutMs);

private:
    DisplayWarden();
    DisplayWarden(const DisplayWarden&) = delete;
    DisplayWarden& operator=(const DisplayWarden&) = delete;

    std::atomic<bool> allowFullUpdate_;
};

#endif // DISPLAYWARDEN_H

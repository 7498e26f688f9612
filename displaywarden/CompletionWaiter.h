#ifndef DISPLAYWARDEN_COMPLETIONWAITER_H
#define DISPLAYWARDEN_COMPLETIONWAITER_H

#include <functional>
#include <memory>

#include <QtGlobal>

class PanelBackend;

// Waits for the completion of the update requests sent so far, bounded. The
// driver's wait blocks in the kernel until the update has completed or its
// own timeout (seconds) has run out, so it runs on a thread of its own that
// works only while somebody waits: the caller's bound holds whatever the
// driver does, and a wait that never returns stops nothing but itself.
class CompletionWaiter
{
public:
    CompletionWaiter();
    // Does not wait for a wait still blocked in the driver.
    ~CompletionWaiter();

    // A request with this marker was accepted by backend.
    void sent(const std::shared_ptr<PanelBackend>& backend, quint32 marker);
    // Forgets what is outstanding (the framebuffer went away).
    void clear();
    bool hasOutstanding() const;
    // True when everything sent so far has completed (or nothing is
    // outstanding); false when timeoutMs ran out first or the driver's own
    // timeout did.
    bool waitAll(int timeoutMs);
    // Calls done once everything sent so far has completed (or the driver
    // gave up on it), without waiting: on the waiter's thread then, or here
    // and now when nothing is outstanding.
    void whenDone(std::function<void()> done);

private:
    struct Shared;
    void startThread();

    std::shared_ptr<Shared> shared_;
    bool threadStarted_ = false;
    bool threadRefused_ = false;
};

#endif // DISPLAYWARDEN_COMPLETIONWAITER_H

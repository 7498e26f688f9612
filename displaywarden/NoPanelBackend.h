#ifndef DISPLAYWARDEN_NOPANELBACKEND_H
#define DISPLAYWARDEN_NOPANELBACKEND_H

#include "PanelBackend.h"

// A framebuffer whose driver has no update interface (a plain LCD, an
// emulation): the memory is the screen, nothing is ever sent.
class NoPanelBackend : public PanelBackend
{
public:
    explicit NoPanelBackend(const QString& reason);

    QString describe() const override;
    bool takesRequests() const override { return false; }
    SendResult send(const UpdateRequest& request) override;
    WaitResult waitForCompletion(quint32 marker) override;

private:
    QString reason_;
};

#endif // DISPLAYWARDEN_NOPANELBACKEND_H

#ifndef DISPLAYWARDEN_MXCFBBACKEND_H
#define DISPLAYWARDEN_MXCFBBACKEND_H

#include <atomic>

#include "PanelBackend.h"
#include "WaveformTable.h"

// The i.MX EPDC framebuffer driver's update interface (SEND_UPDATE and
// WAIT_FOR_UPDATE_COMPLETE on the framebuffer device). Two layouts of the
// request are common: v1 (64 bytes) and v2 (72 bytes, with dither fields).
// The size is part of the request number, so a driver refuses a layout it
// does not know instead of misreading it: until one request has been
// accepted the other layout may be tried (when the layout was not fixed by
// the device profile), and likewise for the two forms of the wait.
class MxcfbBackend : public PanelBackend
{
public:
    enum class Layout { V1, V2 };

    // Works on its own duplicate of fd, so the caller may close its one.
    // Unless the layout is fixed (by the device profile), the driver's
    // answer to the first request decides, and that is logged then.
    MxcfbBackend(int fd, const QByteArray& driverId, Layout layout, bool layoutFixed,
                 const WaveformTable& waveforms);
    ~MxcfbBackend() override;

    QString describe() const override;
    SendResult send(const UpdateRequest& request) override;
    WaitResult waitForCompletion(quint32 marker) override;

    Layout layout() const { return layout_; }

private:
    int sendWith(Layout layout, const UpdateRequest& request) const;
    SendResult refusedOrGone(int error, const UpdateRequest& request);
    int waitWith(bool markerOnly, quint32 marker) const;

    int fd_;
    QByteArray driverId_;
    Layout layout_;
    bool layoutFixed_;
    bool confirmed_ = false;
    bool loggedRefusal_ = false;
    WaveformTable waveforms_;
    // The waiting thread's own: which wait form the driver answers.
    std::atomic<bool> waitMarkerOnly_;
    bool waitConfirmed_ = false;
};

#endif // DISPLAYWARDEN_MXCFBBACKEND_H

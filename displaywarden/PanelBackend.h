#ifndef DISPLAYWARDEN_PANELBACKEND_H
#define DISPLAYWARDEN_PANELBACKEND_H

#include <QRect>
#include <QString>
#include <QtGlobal>

#include "WaveformTable.h"

// One update request for the panel: the region (device pixels), how it is
// driven, and the marker the completion is waited for by.
struct UpdateRequest
{
    QRect rect;
    Waveform waveform = Waveform::Auto;
    bool flash = false;           // full mode: the whole region flashes
    quint32 marker = 0;
};

// The driver family's side of the display-update service: sends requests
// and waits for their completion. Everything about deciding what to send
// lives above it, so another driver family is one more class.
class PanelBackend
{
public:
    enum class SendResult {
        Sent,
        Refused,        // this request was refused; later ones may pass
        Unsupported,    // the driver has no such interface: stop sending
        Gone            // the device no longer answers: stop sending
    };
    enum class WaitResult {
        Done,
        TimedOut,       // the driver's own timeout ran out first
        Failed          // the wait itself was refused or the device is gone
    };

    virtual ~PanelBackend() = default;

    // For the one log line at attach.
    virtual QString describe() const = 0;
    // False for a driver without an update interface: nothing is worked out
    // or sent for it.
    virtual bool takesRequests() const { return true; }
    // GUI thread. Logs its own failures.
    virtual SendResult send(const UpdateRequest& request) = 0;
    // Blocks until the request with this marker has completed. Called on the
    // service's waiting thread, concurrently with send().
    virtual WaitResult waitForCompletion(quint32 marker) = 0;
};

#endif // DISPLAYWARDEN_PANELBACKEND_H

/*
 * Turns update requests into ioctls on a duplicated framebuffer descriptor and the driver's
 * answers into send and wait results. The first requests double as a probe: until one is accepted,
 * an answer that may mean "no such request" leads to a try with the other layout, and the wait
 * finds its form in the same way. Sending and waiting run on different threads, so each keeps its
 * own state: send() alone changes the layout and the refusal flag, waitForCompletion() alone
 * changes the wait form. They share just the descriptor, which stays the same for the object's
 * life.
 */
#include "MxcfbBackend.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <linux/ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "WardenLog.h"

namespace {

// The driver's structures, field for field (all 32-bit, so 32- and 64-bit
// ARM agree).
struct MxcfbRect {
    uint32_t top;               // top first
    uint32_t left;
    uint32_t width;
    uint32_t height;
};

struct MxcfbAltBufferData {
    uint32_t phys_addr;
    uint32_t width;
    uint32_t height;
    MxcfbRect alt_update_region;
};

// The fields both layouts begin with.
struct MxcfbUpdateHead {
    MxcfbRect update_region;
    uint32_t waveform_mode;
    uint32_t update_mode;
    uint32_t update_marker;
    int32_t temp;
    uint32_t flags;
};

struct MxcfbUpdateDataV1 {
    MxcfbUpdateHead head;
    MxcfbAltBufferData alt_buffer_data;
};

struct MxcfbUpdateDataV2 {
    MxcfbUpdateHead head;
    int32_t dither_mode;
    int32_t quant_bit;
    MxcfbAltBufferData alt_buffer_data;
};

struct MxcfbUpdateMarkerData {
    uint32_t update_marker;
    uint32_t collision_test;
};

// The argument's size sits in bits 16 and up, so the two layouts differ there alone: 64 bytes is
// 0x40 and gives 0x4040462E, 72 bytes is 0x48 and gives 0x4048462E.
constexpr unsigned long kSendUpdateV1 = _IOW('F', 0x2E, MxcfbUpdateDataV1);
constexpr unsigned long kSendUpdateV2 = _IOW('F', 0x2E, MxcfbUpdateDataV2);
constexpr unsigned long kWaitMarkerOnly = _IOW('F', 0x2F, uint32_t);
constexpr unsigned long kWaitMarkerData = _IOWR('F', 0x2F, MxcfbUpdateMarkerData);

// The head is nine 32-bit fields, 36 bytes. The alternate buffer adds 28, which makes 64, and the
// two extra fields of v2 add 8 more, which makes 72.
static_assert(sizeof(MxcfbUpdateHead) == 36, "the fields both layouts share");
static_assert(sizeof(MxcfbUpdateDataV1) == 64, "update_data v1 is 64 bytes");
static_assert(sizeof(MxcfbUpdateDataV2) == 72, "update_data v2 is 72 bytes");
static_assert(sizeof(MxcfbUpdateMarkerData) == 8, "update_marker_data is 8 bytes");
static_assert(kSendUpdateV1 == 0x4040462E, "SEND_UPDATE v1 request number");
static_assert(kSendUpdateV2 == 0x4048462E, "SEND_UPDATE v2 request number");
static_assert(kWaitMarkerOnly == 0x4004462F, "WAIT_FOR_UPDATE_COMPLETE, marker only");
static_assert(kWaitMarkerData == 0xC008462F, "WAIT_FOR_UPDATE_COMPLETE, marker data");

constexpr uint32_t kUpdateModePartial = 0;
constexpr uint32_t kUpdateModeFull = 1;
constexpr int32_t kAmbientTemperature = 0x1000;
constexpr uint32_t kFlagForceMonochrome = 0x02;

// Works for either layout because both begin with the head; what lies behind it stays zero. The
// rectangle must lie within the screen, since a negative edge would become a huge unsigned one.
template <typename UpdateData>
UpdateData updateData(const UpdateRequest& request, uint32_t waveformNumber)
{
    UpdateData data;
    std::memset(&data, 0, sizeof data);
    MxcfbUpdateHead& head = data.head;
    head.update_region.top = uint32_t(request.rect.top());
    head.update_region.left = uint32_t(request.rect.left());
    head.update_region.width = uint32_t(request.rect.width());
    head.update_region.height = uint32_t(request.rect.height());
    head.waveform_mode = waveformNumber;
    head.update_mode = request.flash ? kUpdateModeFull : kUpdateModePartial;
    head.update_marker = request.marker;
    head.temp = kAmbientTemperature;
    // A2 only drives black and white; without this the greys smear.
    head.flags = request.waveform == Waveform::A2 ? kFlagForceMonochrome : 0;
    return data;
}

// Folds errno into the result: a negative value is the error code, such as -EINVAL, and zero or
// more is the driver's own answer, which the wait has to tell apart. A call cut short by a signal
// is repeated, so no update is lost to one.
int retryingIoctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    // A user-mode emulator answers a request it cannot pass on with ENOSYS
    // where the kernel would say ENOTTY: both mean there is no such request.
    if (r < 0 && errno == ENOSYS)
        return -ENOTTY;
    return r < 0 ? -errno : r;
}

bool isNoSuchRequest(int error)
{
    // Drivers answer an unknown request number with either.
    return error == ENOTTY || error == EINVAL;
}

// These codes speak of the device, not of one request, and end all sending by the policy; other
// errors cost a single update.
bool isDeviceGone(int error)
{
    return error == ENODEV || error == ENXIO || error == EIO || error == EBADF;
}

const char* layoutName(MxcfbBackend::Layout layout)
{
    return layout == MxcfbBackend::Layout::V1 ? "v1, 64 bytes" : "v2, 72 bytes";
}

MxcfbBackend::Layout otherLayout(MxcfbBackend::Layout layout)
{
    return layout == MxcfbBackend::Layout::V1 ? MxcfbBackend::Layout::V2 : MxcfbBackend::Layout::V1;
}

} // namespace

// If the duplicate cannot be made, fd_ is -1, and send() answers Gone and the wait Failed. The
// wait form is a first guess from the layout and is not revised when send() switches layouts; the
// wait corrects it itself.
MxcfbBackend::MxcfbBackend(int fd, const QByteArray& driverId, Layout layout, bool layoutFixed,
                           const WaveformTable& waveforms)
    : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0))
    , driverId_(driverId)
    , layout_(layout)
    , layoutFixed_(layoutFixed)
    , waveforms_(waveforms)
    , waitMarkerOnly_(layout == Layout::V1)
{
}

MxcfbBackend::~MxcfbBackend()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString MxcfbBackend::describe() const
{
    // All three values go in with one arg() call, so a percent sign in the driver's id is not
    // taken for a placeholder.
    return QStringLiteral("mxcfb (update_data %1%2), driver \"%3\"")
        .arg(QLatin1String(layoutName(layout_)),
             layoutFixed_ ? QStringLiteral(", set by the profile") : QString(),
             QString::fromLatin1(driverId_));
}

int MxcfbBackend::sendWith(Layout layout, const UpdateRequest& request) const
{
    const uint32_t waveform = waveforms_.number(request.waveform);
    if (layout == Layout::V1) {
        MxcfbUpdateDataV1 data = updateData<MxcfbUpdateDataV1>(request, waveform);
        return retryingIoctl(fd_, kSendUpdateV1, &data);
    }
    MxcfbUpdateDataV2 data = updateData<MxcfbUpdateDataV2>(request, waveform);
    return retryingIoctl(fd_, kSendUpdateV2, &data);
}

PanelBackend::SendResult MxcfbBackend::send(const UpdateRequest& request)
{
    if (fd_ < 0)
        return SendResult::Gone;
    int r = sendWith(layout_, request);
    // Once a request has been accepted, EINVAL can only concern the request itself, so the layout
    // is no longer in doubt. Before that, a v2 driver guessed as V1 answers ENOTTY, accepts the
    // second try, and layout_ becomes V2 for all later requests.
    if (r < 0 && !confirmed_ && !layoutFixed_ && isNoSuchRequest(-r)) {
        const int first = -r;
        const int second = sendWith(otherLayout(layout_), request);
        if (second >= 0) {
            layout_ = otherLayout(layout_);
            r = second;
        } else if (first == ENOTTY && second == -ENOTTY) {
            qCInfo(lcDisplayWarden, "panel updates: none (driver \"%s\" answers ENOTTY to both update_data layouts)",
                   driverId_.constData());
            return SendResult::Unsupported;
        } else {
            // The interface is there and refuses this request in either
            // layout: a refusal, not a missing interface.
            r = first == EINVAL ? -first : second;
        }
    }
    // Only a fixed layout gets here with ENOTTY: the probe above has either returned already or
    // put another answer in its place.
    if (r == -ENOTTY && !confirmed_) {
        qCInfo(lcDisplayWarden, "panel updates: none (driver \"%s\" answers ENOTTY to update_data %s)",
               driverId_.constData(), layoutName(layout_));
        return SendResult::Unsupported;
    }
    if (r < 0)
        return refusedOrGone(-r, request);
    if (!confirmed_ && !layoutFixed_)
        qCInfo(lcDisplayWarden, "panel updates: %s", qUtf8Printable(describe()));
    // Set after the log line above, which therefore appears once. Clearing the refusal flag gives
    // the next run of refusals a line of its own.
    confirmed_ = true;
    loggedRefusal_ = false;
    return SendResult::Sent;
}

// Takes the positive error code. After Refused the policy's copy of the sent pixels stays as it
// was, so the area still counts as changed when it is next composed.
PanelBackend::SendResult MxcfbBackend::refusedOrGone(int error, const UpdateRequest& request)
{
    if (isDeviceGone(error)) {
        qCWarning(lcDisplayWarden, "panel driver gone (%s): no more update requests", strerror(error));
        return SendResult::Gone;
    }
    // One line per run of refusals, not one per composition.
    if (!loggedRefusal_) {
        qCWarning(lcDisplayWarden, "panel driver refused update %d,%d %dx%d waveform %s (%s)",
                  request.rect.x(), request.rect.y(), request.rect.width(), request.rect.height(),
                  WaveformTable::name(request.waveform), strerror(error));
        loggedRefusal_ = true;
    }
    return SendResult::Refused;
}

int MxcfbBackend::waitWith(bool markerOnly, quint32 marker) const
{
    if (markerOnly) {
        uint32_t m = marker;
        return retryingIoctl(fd_, kWaitMarkerOnly, &m);
    }
    MxcfbUpdateMarkerData data = { marker, 0 };
    return retryingIoctl(fd_, kWaitMarkerData, &data);
}

PanelBackend::WaitResult MxcfbBackend::waitForCompletion(quint32 marker)
{
    if (fd_ < 0)
        return WaitResult::Failed;
    bool markerOnly = waitMarkerOnly_.load();
    int r = waitWith(markerOnly, marker);
    // Tries the other form until one has been answered with zero or more. If both get ENOTTY the
    // stored form stays, and the result is Failed, on which the waiter drops everything
    // outstanding.
    if (r == -ENOTTY && !waitConfirmed_) {
        markerOnly = !markerOnly;
        r = waitWith(markerOnly, marker);
        if (r != -ENOTTY)
            waitMarkerOnly_ = markerOnly;
    }
    // A timeout counts as well: the driver understood the request, it just ran out of time.
    if (r >= 0)
        waitConfirmed_ = true;
    if (r > 0)
        return WaitResult::Done;
    if (r == 0)
        return WaitResult::TimedOut;
    // The driver forgets a marker once its update has completed.
    if (r == -EINVAL)
        return WaitResult::Done;
    qCWarning(lcDisplayWarden, "panel driver refused the wait for update %u (%s)", marker, strerror(-r));
    return WaitResult::Failed;
}

#ifndef FRAMEBUFFERCHILDRIG_H
#define FRAMEBUFFERCHILDRIG_H

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QProcessEnvironment>
#include <QScopedPointer>
#include <QString>

#include <functional>

#include "LauncherProcess.h"
#include "PanelJournal.h"
#include "SimulatedDevice.h"

// The real launcher over a simulated framebuffer, with "Child", an
// application that draws its picture straight into the framebuffer device
// and stays until childStop() appears: on the reader's own platform with
// the simulated panel driver, or on Qt's vnc platform with a viewer that
// the test reads. settle() is the one wait for "the launcher is done with
// what it was asked".
class FramebufferChildRig
{
public:
    struct Setup {
        // The launcher's screen: the reader's own platform with these driver
        // settings (SIMFB_*), or, with a port, Qt's vnc platform.
        QProcessEnvironment driver;
        quint16 vncPort = 0;
        QByteArray config;           // after "[General]\nsleep_timeout=0\n"
        QByteArray applications;     // after "Child" and "Reader"
        QImage childPicture;         // what the child draws
        int bitsPerPixel = 32;
        int stride = 0;              // 0: no padding after a line
        QColor blank = Qt::black;    // the framebuffer before anyone draws
        // Started at once ("autorun"): start() returns once it has drawn.
        bool childAtStart = false;
    };

    // Reads a viewer of the screen (RfbClient on the vnc platform) for up to
    // ms, and tells how many updates it has had, -1 while it has no picture.
    using Viewer = std::function<int(int ms)>;

    FramebufferChildRig() = default;

    // Writes the device, starts the launcher and waits until it has read
    // its application list (and, with childAtStart, until the child drew).
    bool start(const Setup& setup);

    SimulatedDevice& device() { return device_; }
    const SimulatedDevice& device() const { return device_; }
    LauncherProcess& launcher() { return *launcher_; }
    // Where the child's end is asked for: it ends once this file exists.
    QString childStop() const { return device_.path() + "/child.stop"; }
    bool stopChild() const;

    // A viewer to read while settle() waits, and to count in what it sees.
    void setViewer(const Viewer& viewer) { viewer_ = viewer; }

    // Waits until the launcher is still: for quietMs it has used no CPU
    // time, none of its threads was running or waiting for a core, the
    // panel had completed every update, and nothing it shows changed (the
    // framebuffer file, the panel's journal, the viewer's updates), after it
    // has shown a first picture; false
    // when that does not come within timeoutMs. A screen that stopped
    // changing is not enough on a loaded machine: the launcher may still
    // be painting the next update, or wait for a core to paint it.
    bool settle(int quietMs = 800, int timeoutMs = 10000);

    // What the framebuffer device holds now.
    QImage screen() const { return device_.framebuffer(); }
    // Waits until the framebuffer shows what the predicate wants.
    bool waitForScreen(const std::function<bool(const QImage&)>& wanted, int timeoutMs = 10000) const;

    QList<PanelRequest> journal() const { return PanelJournal::read(device_.panelJournalPath()); }
    // The number of journal entries so far, and the updates after such a mark.
    int mark() const { return journal().size(); }
    QList<PanelRequest> updatesSince(int from) const;

    // A press and release of a key on the key device.
    bool key(int code) const;

    // For failure messages: the journal first (the message is cut short),
    // then the log and standard error of the launcher.
    QByteArray log() const;

private:
    Q_DISABLE_COPY(FramebufferChildRig)

    struct Look;
    Look look() const;
    void pause(int ms) const;

    SimulatedDevice device_;
    QScopedPointer<LauncherProcess> launcher_;
    Viewer viewer_;
};

#endif // FRAMEBUFFERCHILDRIG_H

#ifndef PANELJOURNAL_H
#define PANELJOURNAL_H

#include <QList>
#include <QRect>
#include <QString>

// The journal of the simulated panel driver (SimulatedPanel.c): one entry
// per request the program made of the panel, in the order made.
struct PanelRequest {
    enum Kind { Update, Wait, Set, Refused, Put, Other };
    qint64 timeUs = 0;      // CLOCK_MONOTONIC
    Kind kind = Other;
    QRect region;           // Update
    int waveform = -1;      // Update
    int mode = -1;          // Update: 0 partial, 1 full
    quint32 marker = 0;     // Update, Wait
    quint32 flags = 0;      // Update
    int size = 0;           // Update: 64 or 72 bytes
    qint64 doneUs = -1;     // Update: when it completes, -1 never
    int result = 0;         // Wait: > 0 completed, 0 timed out, < 0 -errno
    QString text;           // the line after the time
};

namespace PanelJournal {

QList<PanelRequest> read(const QString& path);
// The updates only.
QList<PanelRequest> updates(const QString& path);
// The first entry from `from` on whose line is this text (a line a test
// wrote), or -1.
int indexOf(const QList<PanelRequest>& journal, const QString& text, int from = 0);
// The completed wait for the update with this marker, from `from` on, or -1.
int completedWait(const QList<PanelRequest>& journal, quint32 marker, int from = 0);

} // namespace PanelJournal

#endif // PANELJOURNAL_H

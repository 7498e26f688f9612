/*
 * Reads name=number pairs from a comma-separated setting into a table and looks the numbers up by
 * waveform. Parsing starts from the default table and is all or nothing. The enum's integer value
 * indexes the array, so the constructor's six numbers must stay in the enum's order.
 */
#include "WaveformTable.h"

#include <QList>

#include "WardenLog.h"

namespace {

// A waveform left out here keeps its number but can no longer be set by name.
constexpr Waveform kAll[] = { Waveform::Init, Waveform::Du, Waveform::Gc16,
                              Waveform::Gc4, Waveform::A2, Waveform::Auto };

bool waveformNamed(const QByteArray& name, Waveform* waveform)
{
    for (Waveform w : kAll) {
        if (name == WaveformTable::name(w)) {
            *waveform = w;
            return true;
        }
    }
    return false;
}

} // namespace

WaveformTable::WaveformTable()
    : numbers_{ 0, 1, 2, 3, 4, 257 }
{
}

WaveformTable WaveformTable::fromProfile(const QByteArray& setting)
{
    WaveformTable table;
    const QList<QByteArray> entries = setting.trimmed().split(',');
    for (const QByteArray& raw : entries) {
        const QByteArray entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        const int eq = entry.indexOf('=');
        Waveform waveform = Waveform::Auto;
        // indexOf gives -1 without '=' and 0 without a name, so both fail. toUInt then clears ok
        // on a sign or a word: " DU = 7 " sets 7, "du=-1" is bad.
        bool ok = eq > 0 && waveformNamed(entry.left(eq).trimmed().toLower(), &waveform);
        const uint number = ok ? entry.mid(eq + 1).trimmed().toUInt(&ok) : 0;
        if (!ok) {
            qCWarning(lcDisplayWarden, "DISPLAYWARDEN_WAVEFORMS: bad entry \"%s\", default waveform numbers kept",
                      entry.constData());
            return WaveformTable();
        }
        table.setNumber(waveform, number);
    }
    return table;
}

quint32 WaveformTable::number(Waveform waveform) const
{
    return numbers_[int(waveform)];
}

void WaveformTable::setNumber(Waveform waveform, quint32 number)
{
    numbers_[int(waveform)] = number;
}

const char* WaveformTable::name(Waveform waveform)
{
    switch (waveform) {
    case Waveform::Init: return "init";
    case Waveform::Du: return "du";
    case Waveform::Gc16: return "gc16";
    case Waveform::Gc4: return "gc4";
    case Waveform::A2: return "a2";
    case Waveform::Auto: return "auto";
    }
    return "?";
}

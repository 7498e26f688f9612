#ifndef DISPLAYWARDEN_WAVEFORMTABLE_H
#define DISPLAYWARDEN_WAVEFORMTABLE_H

#include <QByteArray>
#include <QtGlobal>

// The kinds of panel drive the service asks for.
enum class Waveform { Init, Du, Gc16, Gc4, A2, Auto };

// The numbers the driver knows the waveforms by. They are indices into the
// panel's waveform file and differ between kernels, hence defaults that a
// device profile may override ("init=0,du=1,gc16=2,gc4=3,a2=4,auto=257", any
// subset).
class WaveformTable
{
public:
    WaveformTable();

    // Applies a profile setting; on any bad entry logs one line and keeps
    // the defaults for every waveform.
    static WaveformTable fromProfile(const QByteArray& setting);

    quint32 number(Waveform waveform) const;
    void setNumber(Waveform waveform, quint32 number);

    static const char* name(Waveform waveform);

private:
    static constexpr int kCount = 6;
    quint32 numbers_[kCount];
};

#endif // DISPLAYWARDEN_WAVEFORMTABLE_H

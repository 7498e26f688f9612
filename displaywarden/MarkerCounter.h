#ifndef DISPLAYWARDEN_MARKERCOUNTER_H
#define DISPLAYWARDEN_MARKERCOUNTER_H

#include <QtGlobal>

// Update markers: a counter that wraps and never yields 0, which the driver
// takes as "no marker".
class MarkerCounter
{
public:
    explicit MarkerCounter(quint32 last = 0) : last_(last) {}

    quint32 next()
    {
        ++last_;
        if (last_ == 0)
            last_ = 1;
        return last_;
    }

private:
    quint32 last_;
};

#endif // DISPLAYWARDEN_MARKERCOUNTER_H

#ifndef KEYDEVICEINPUT_H
#define KEYDEVICEINPUT_H

#include <QByteArray>
#include <QString>

class SimulatedDevice;

// The hand on the simulated device's keys: writes input records, as the key
// driver sends them, into the device's key device pipe. Holds only the
// pipe's path, so a short-lived one per press is as good as a kept one.
class KeyDeviceInput
{
public:
    explicit KeyDeviceInput(const SimulatedDevice& device);

    // One input record as a device driver writes it, stamped now.
    static QByteArray inputRecord(int type, int code, int value);
    // Input records of one key event and its sync, as the device sends them.
    static QByteArray keyRecords(int type, int code, int value);

    // Writes one input record (and a sync record) into the key device pipe.
    bool sendKey(int type, int code, int value, int timeoutMs = 5000) const;
    // Writes many records at once, as a burst the launcher reads in one go.
    bool sendKeyRecords(const QByteArray& records, int timeoutMs = 5000) const;
    bool pressPower() const;           // press and release of the power button
    bool closeCover() const;
    bool openCover() const;
    bool pressLightKey() const;

private:
    QString pipe_;
};

#endif // KEYDEVICEINPUT_H

#ifndef EINK_EINKTOUCH_H
#define EINK_EINKTOUCH_H

#include <QList>
#include <QObject>
#include <QString>

class QEvdevTouchScreenHandlerThread;

// Qt's evdev touch input for the panel's touch screen. Its rotation
// follows the panel's: the touch screen reports in the panel's native
// orientation, so when the framebuffer turns, the touch points turn with
// it. The parameters are Qt's own (QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS:
// device paths, invertx, inverty, a rotation of the device against the
// panel); without a device path every touch screen found is read.
class EinkTouch : public QObject
{
    Q_OBJECT
public:
    EinkTouch(const QString& parameters, QObject* parent = nullptr);
    ~EinkTouch() override;

    // The panel's rotation in quarter turns clockwise (the framebuffer's
    // rotate attribute).
    void setPanelRotation(int quarterTurns);

    // The parameters each touch device is opened with for that rotation.
    static QString handlerSpec(const QString& parameters, int quarterTurns);
    static QStringList devices(const QString& parameters);

private:
    void open();
    void close();

    QString parameters_;
    int rotation_ = 0;
    QList<QEvdevTouchScreenHandlerThread*> handlers_;
};

#endif // EINK_EINKTOUCH_H

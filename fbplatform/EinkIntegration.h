#ifndef EINK_EINKINTEGRATION_H
#define EINK_EINKINTEGRATION_H

#include <QScopedPointer>
#include <QStringList>
#include <qpa/qplatformintegration.h>
#include <qpa/qplatformnativeinterface.h>

class EinkScreen;
class EinkTouch;
class VirtualConsole;

// The platform of the reader's framebuffer: one EinkScreen, Qt's
// framebuffer windows, the generic Unix event dispatcher, fonts and
// services, and Qt's evdev touch input turned with the panel (none when
// QT_QPA_FB_DISABLE_INPUT is set, as on Qt's own framebuffer platform;
// keys are read by the program or by Qt's evdev keyboard plugin). The
// virtual console under the screen is kept from drawing while it runs
// ("tty=" names it; by default the first console found, as on Qt's own
// framebuffer platform).
//
// Its native interface says what EinkScreen's compositor does that Qt's
// framebuffer platforms do not, as the properties "blendsTranslucentWindows"
// (a window with an alpha channel over those beneath) and
// "keepsStayOnTopAbove" (Qt::WindowStaysOnTopHint windows above the rest).
class EinkIntegration : public QPlatformIntegration, public QPlatformNativeInterface
{
public:
    explicit EinkIntegration(const QStringList& parameters);
    ~EinkIntegration() override;

    void initialize() override;
    bool hasCapability(QPlatformIntegration::Capability capability) const override;

    QPlatformWindow* createPlatformWindow(QWindow* window) const override;
    QPlatformBackingStore* createPlatformBackingStore(QWindow* window) const override;
    QAbstractEventDispatcher* createEventDispatcher() const override;

    QPlatformFontDatabase* fontDatabase() const override;
    QPlatformServices* services() const override;
    QPlatformInputContext* inputContext() const override { return inputContext_; }
    QPlatformNativeInterface* nativeInterface() const override;

    QList<QPlatformScreen*> screens() const;

private:
    EinkScreen* screen_;
    QScopedPointer<QPlatformFontDatabase> fontDatabase_;
    QScopedPointer<QPlatformServices> services_;
    QPlatformInputContext* inputContext_ = nullptr;
    EinkTouch* touch_ = nullptr;
    QString consoleDevice_;
    QScopedPointer<VirtualConsole> console_;
};

#endif // EINK_EINKINTEGRATION_H

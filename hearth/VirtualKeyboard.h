#ifndef HEARTH_VIRTUALKEYBOARD_H
#define HEARTH_VIRTUALKEYBOARD_H

#include <QPointer>
#include <QWidget>

// An on-screen keyboard with digits, delete and done. Its keys reach the
// target widget as key events; done hides it again.
class VirtualKeyboard : public QWidget
{
    Q_OBJECT
public:
    explicit VirtualKeyboard(QWidget* parent);
    ~VirtualKeyboard() override;

    void setTarget(QWidget* target);
    QWidget* target() const { return target_; }

    // Shows the keyboard along the bottom of its parent, for this target.
    void showFor(QWidget* target);

signals:
    void done();

private:
    void sendKey(int key, const QString& text);

    QPointer<QWidget> target_;
};

#endif // HEARTH_VIRTUALKEYBOARD_H

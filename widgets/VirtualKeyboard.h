#ifndef HEARTH_VIRTUALKEYBOARD_H
#define HEARTH_VIRTUALKEYBOARD_H

#include <QPointer>
#include <QWidget>

class QPushButton;

// An on-screen keyboard with digits, delete and done. Its keys reach the
// target widget as key events; done hides it again. It lies along the bottom
// of its parent while shown.
class VirtualKeyboard : public QWidget
{
    Q_OBJECT
public:
    explicit VirtualKeyboard(QWidget* parent);
    ~VirtualKeyboard() override;

    void setTarget(QWidget* target);
    QWidget* target() const { return target_; }

    // Shows the keyboard along the bottom of its parent, for this target. A
    // spin box's text is selected, so the first digit replaces the number.
    void showFor(QWidget* target);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void done();

private:
    QPushButton* addKey(const QString& name, const QString& text);
    void sendKey(int key, const QString& text);
    void finish();
    void place();

    QPointer<QWidget> target_;
};

#endif // HEARTH_VIRTUALKEYBOARD_H

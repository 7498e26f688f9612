#ifndef HEARTH_WIDGETEVENTFILTER_H
#define HEARTH_WIDGETEVENTFILTER_H

class QEvent;
class QObject;
class QWidget;
class VirtualKeyboard;

// The input part of a device dialog: a tap on a text or number field asks for
// the on-screen keyboard.
class WidgetEventFilter
{
public:
    explicit WidgetEventFilter(QWidget* widget) : widget_(widget) {}
    virtual ~WidgetEventFilter() {}

    virtual VirtualKeyboard* getVirtualKeyboard() { return nullptr; }
    virtual void showVirtualKeyboard(QWidget*) {}

    // True when the event was consumed. A tap (mouse release) on an editable
    // spin box or line edit shows the keyboard for it.
    bool filter(QObject* watched, QEvent* event);

    // The field that keys typed for watched go to: the spin box (also for its
    // inner line edit) or the line edit; null when it takes no typing.
    static QWidget* fieldFor(QObject* watched);

protected:
    QWidget* widget_;
};

#endif // HEARTH_WIDGETEVENTFILTER_H

#ifndef HEARTH_WINDOWSERVER_H
#define HEARTH_WINDOWSERVER_H

#include <QBrush>
#include <QList>
#include <QObject>

class KeyDeviceReader;

// The process's window-server layer. Every key of the process (Qt's own key
// events and the hardware key devices listed in $HEARTH_KEYS) passes the
// installed keyboard filters exactly once, before any widget sees it; a filter
// that returns true swallows the key. It also owns the input devices (open and
// close of mouse and keyboard) and the background brush. Created by
// Application; GUI thread only.
class WindowServer : public QObject
{
    Q_OBJECT
public:
    class KeyboardFilter
    {
    public:
        virtual ~KeyboardFilter() {}
        virtual bool filter(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat) = 0;
    };

    explicit WindowServer(QObject* parent = nullptr);
    ~WindowServer() override;

    // The one instance while an Application exists, else null.
    static WindowServer* instance();

    // Filters run newest first; the server never deletes them.
    static void addKeyboardFilter(KeyboardFilter* f);
    static void removeKeyboardFilter();

    static void setBackground(const QBrush& brush);
    static QBrush background();

    void openMouse();
    void closeMouse();
    void openKeyboard();
    void closeKeyboard();
    bool isMouseOpen() const { return mouseOpen_; }
    bool isKeyboardOpen() const { return keyboardOpen_; }

    // Runs one key through the filters; true when a filter swallowed it.
    bool filterKey(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat);

    // Called by Application::notify() for every event; true means drop it.
    bool interceptEvent(QObject* receiver, QEvent* event);

private:
    void openKeyDevices();
    void closeKeyDevices();

    QList<KeyboardFilter*> filters_;
    QList<KeyDeviceReader*> keyDevices_;
    QBrush background_;
    const QEvent* windowKeyInFlight_;
    bool mouseOpen_;
    bool keyboardOpen_;
};

#endif // HEARTH_WINDOWSERVER_H

// A Qt widgets program to run as a client of the launcher's window server:
// one full-screen window that records every key and tap it gets, one line
// each, in the file $RECORDING_CLIENT_LOG (appended, flushed at once):
//   size NAME W H           the window's size, at every resize
//   key NAME KEY TEXT MODS  a key press in window NAME: Qt key code, text
//                           and modifiers in hex
//   tap NAME X Y            a mouse press at window coordinates
//   menu ITEM               a menu item chosen
//   shown NAME              a window shown ("main", "second", "menu")
// It paints its left half black and its right half white, or all black
// after the key B. Letters typed grow a black bar 16 high at y 400 from
// x 320, 12 wider for each, whose last 4 columns are grey (its cursor): a
// letter repaints only the 16 columns from the old cursor to the new one,
// as a text field does. With $RECORDING_CLIENT_TICK_MS set it draws on by
// itself: a 40 x 40 square at (400, 100) turns black and white in turn at
// that interval. At start it records "pid PID"; at the first frame
// callback of its window (the first update request after its first
// picture it has had one for) "first-frame MS", the milliseconds since
// main() began. Keys: M opens a popup menu at (40, 40) with the items
// "one" and "two"; W opens a second full-screen window; Q quits.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <QWidget>

namespace {

QElapsedTimer sinceStart;

void record(const QByteArray& line)
{
    QFile log(qEnvironmentVariable("RECORDING_CLIENT_LOG"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line + '\n');
}

class RecordingWindow : public QWidget
{
public:
    explicit RecordingWindow(const QByteArray& name) : name_(name)
    {
        const int tickMs = qEnvironmentVariableIntValue("RECORDING_CLIENT_TICK_MS");
        if (tickMs > 0 && name_ == "main") {
            connect(&tick_, &QTimer::timeout, this, [this] {
                tickBlack_ = !tickBlack_;
                update(kTickSquare);
            });
            tick_.start(tickMs);
        }
    }

protected:
    void showEvent(QShowEvent*) override { record("shown " + name_); }
    void resizeEvent(QResizeEvent*) override
    {
        record("size " + name_ + ' ' + QByteArray::number(width()) + ' ' + QByteArray::number(height()));
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest && waitingForFirstFrame_) {
            waitingForFirstFrame_ = false;
            record("first-frame " + QByteArray::number(sinceStart.elapsed()));
        }
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        // On Wayland an update request asked for now comes with the frame
        // callback of the picture this paint commits (a server may send
        // none for a picture it does not show, such as one of the wrong
        // size: asked again at every paint until one comes).
        if (!painted_ && name_ == "main") {
            painted_ = true;
            waitingForFirstFrame_ = true;
            windowHandle()->installEventFilter(this);
        }
        if (waitingForFirstFrame_)
            windowHandle()->requestUpdate();
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.fillRect(allBlack_ ? rect() : QRect(0, 0, width() / 2, height()), Qt::black);
        if (tick_.isActive())
            painter.fillRect(kTickSquare, tickBlack_ ? Qt::black : Qt::white);
        if (typed_ > 0) {
            painter.fillRect(QRect(320, 400, 12 * typed_ - 4, 16), Qt::black);
            painter.fillRect(QRect(320 + 12 * typed_ - 4, 400, 4, 16), Qt::gray);
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        record("tap " + name_ + ' ' + QByteArray::number(event->pos().x()) + ' ' + QByteArray::number(event->pos().y()));
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        record("key " + name_ + ' ' + QByteArray::number(event->key(), 16) + ' ' + event->text().toUtf8().toHex() + ' '
               + QByteArray::number(int(event->modifiers()), 16));
        if (event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
            update(QRect(320 + 12 * typed_ - 4, 400, 16, 16));
            ++typed_;
        }
        switch (event->key()) {
        case Qt::Key_B:
            allBlack_ = true;
            update();
            break;
        case Qt::Key_M:
            openMenu();
            break;
        case Qt::Key_W:
            openSecond();
            break;
        case Qt::Key_Q:
            QApplication::quit();
            break;
        default:
            break;
        }
    }

private:
    void openMenu()
    {
        QMenu* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const char* item : { "one", "two" }) {
            menu->addAction(QString::fromLatin1(item), [item] { record(QByteArray("menu ") + item); });
        }
        connect(menu, &QMenu::aboutToShow, [] { record("shown menu"); });
        menu->popup(mapToGlobal(QPoint(40, 40)));
    }
    void openSecond()
    {
        RecordingWindow* second = new RecordingWindow("second");
        second->setAttribute(Qt::WA_DeleteOnClose);
        second->showFullScreen();
    }

    static constexpr QRect kTickSquare{ 400, 100, 40, 40 };
    QByteArray name_;
    QTimer tick_;
    bool tickBlack_ = false;
    bool allBlack_ = false;
    bool painted_ = false;
    bool waitingForFirstFrame_ = false;
    int typed_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    sinceStart.start();
    QApplication app(argc, argv);
    record("pid " + QByteArray::number(QCoreApplication::applicationPid()));
    RecordingWindow window("main");
    window.showFullScreen();
    return app.exec();
}

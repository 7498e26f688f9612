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
// after the key B. Keys: M opens a popup menu at (40, 40) with the items
// "one" and "two"; W opens a second full-screen window; Q quits.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace {

void record(const QByteArray& line)
{
    QFile log(qEnvironmentVariable("RECORDING_CLIENT_LOG"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line + '\n');
}

class RecordingWindow : public QWidget
{
public:
    explicit RecordingWindow(const QByteArray& name) : name_(name) {}

protected:
    void showEvent(QShowEvent*) override { record("shown " + name_); }
    void resizeEvent(QResizeEvent*) override
    {
        record("size " + name_ + ' ' + QByteArray::number(width()) + ' ' + QByteArray::number(height()));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.fillRect(allBlack_ ? rect() : QRect(0, 0, width() / 2, height()), Qt::black);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        record("tap " + name_ + ' ' + QByteArray::number(event->pos().x()) + ' ' + QByteArray::number(event->pos().y()));
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        record("key " + name_ + ' ' + QByteArray::number(event->key(), 16) + ' ' + event->text().toUtf8().toHex() + ' '
               + QByteArray::number(int(event->modifiers()), 16));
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

    QByteArray name_;
    bool allBlack_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    RecordingWindow window("main");
    window.showFullScreen();
    return app.exec();
}

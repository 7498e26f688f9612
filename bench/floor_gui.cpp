// The least a Qt widget program can do: start, show one full-screen widget
// and either quit on the first pass of the event loop or idle until killed.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool idle = argc > 1 && qstrcmp(argv[1], "--idle") == 0;
    QWidget window;
    window.showFullScreen();
    if (!idle)
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}

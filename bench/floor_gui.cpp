// The least a Qt widget program can do: start, show one full-screen widget
// and either quit on the first pass of the event loop or idle until killed.
//   bench_floor_gui [--idle] [--buttons N] [--pipe PATH]
// --buttons N fills the widget the way the launcher's list page is filled (a
// style sheet on the window, 14 pt text, a stacked widget whose first page
// has a scroll area with N text buttons, the first of them focused, and two
// more below, and a blank second page), to tell Qt's own cost of showing
// that page from the launcher's.
// --pipe PATH does what the launcher does once its page is on the screen:
// in a later pass of the loop it opens the named pipe PATH for reading, and
// it quits when a line has come through it, so that the time to the page
// can be told from the outside the same way for both.
#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

static void fillLikeTheListPage(QWidget* window, int buttons)
{
    // The launcher's page: 14 pt text on every widget, the list page and a
    // blank page in a stacked widget under the window's style sheet.
    QFont font = window->font();
    font.setPointSize(14);
    window->setFont(font);
    window->setStyleSheet(QStringLiteral("Form { background-color: white }"));
    auto* layout = new QVBoxLayout(window);
    auto* pages = new QStackedWidget;
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    // The keys walk the buttons, not the scroll area, and the first button
    // has the focus, which is drawn.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* contents = new QWidget;
    auto* list = new QVBoxLayout(contents);
    for (int i = 0; i < buttons; ++i) {
        auto* button = new QPushButton(QStringLiteral("Book %1").arg(i, 5, 10, QLatin1Char('0')), contents);
        list->addWidget(button);
        if (i == 0)
            button->setFocus();
    }
    list->addStretch();
    scroll->setWidget(contents);
    pageLayout->addWidget(scroll);
    auto* row = new QHBoxLayout;
    row->addWidget(new QPushButton(QStringLiteral("Settings")));
    row->addWidget(new QPushButton(QStringLiteral("Exit")));
    pageLayout->addLayout(row);
    pages->addWidget(page);
    pages->addWidget(new QWidget);
    // A widget under a style sheet takes the application font, not its
    // parent's: every widget gets the page's font, while the page hangs in
    // no window yet (the cheapest time for it).
    pages->setFont(font);
    for (QWidget* child : pages->findChildren<QWidget*>())
        child->setFont(font);
    layout->addWidget(pages);
}

// Opens the pipe after the first paint, as the launcher's deferred start-up
// work does (two zero timers: the second runs in a pass after the paint).
static void quitOnPipeLine(QCoreApplication* app, const QByteArray& path)
{
    QTimer::singleShot(0, app, [app, path] {
        QTimer::singleShot(0, app, [app, path] {
            const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                app->exit(1);
                return;
            }
            auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
            // Data or the writer's end: either way the run is over, and
            // a pipe left at its end would keep the notifier firing.
            QObject::connect(notifier, &QSocketNotifier::activated, app, [app, fd] {
                char buffer[256];
                (void)!::read(fd, buffer, sizeof buffer);
                app->quit();
            });
        });
    });
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bool idle = false;
    int buttons = -1;
    QByteArray pipe;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--idle") == 0)
            idle = true;
        else if (qstrcmp(argv[i], "--buttons") == 0 && i + 1 < argc)
            buttons = QByteArray(argv[++i]).toInt();
        else if (qstrcmp(argv[i], "--pipe") == 0 && i + 1 < argc)
            pipe = argv[++i];
    }
    QWidget window;
    if (buttons >= 0)
        fillLikeTheListPage(&window, buttons);
    // An X server without a window manager ignores the full-screen state;
    // the screen's geometry makes the widget cover the screen there too.
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.showFullScreen();
    if (!pipe.isEmpty())
        quitOnPipeLine(&app, pipe);
    else if (!idle)
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}

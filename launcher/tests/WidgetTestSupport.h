/*
 * Prepares the launcher's window for a test and reads its state from outside, finding its parts by
 * the object names of the form. The input has to be in place before makeWidget(): the constructor
 * of Widget reads the application list and the settings, so a later change does not reach that
 * window.
 */
#ifndef WIDGETTESTSUPPORT_H
#define WIDGETTESTSUPPORT_H

#include <QCoreApplication>
#include <QFile>
#include <QLayout>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QVector>

#include <memory>

#include "Config.h"
#include "LauncherTestMain.h"
#include "SimulatedDevice.h"
#include "Widget.h"

// What the window tests look at from outside the window.
namespace WidgetTest {

inline QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

// The list beside the test executable is the one the window reads.
inline void writeApplications(const QByteArray& content)
{
    // The new content replaces the old list only at commit(), so a write that fails part way
    // leaves the old list whole.
    QSaveFile f(appDir() + "/applications.ini");
    if (f.open(QIODevice::WriteOnly)) {
        f.write(content);
        f.commit();
    }
}

inline void removeApplications()
{
    QFile::remove(appDir() + "/applications.ini");
}

inline std::unique_ptr<Widget> makeWidget(const SimulatedDevice& device, const QByteArray& config = QByteArray())
{
    useConfig(device, config);
    return std::unique_ptr<Widget>(new Widget);
}

// The application buttons, in list order.
inline QVector<QPushButton*> appButtons(const Widget& w)
{
    QVector<QPushButton*> buttons;
    QLayout* list = w.findChild<QLayout*>("verticalLayout_3");
    // The layout also holds the spacer that loadApplications() adds last; its item has no widget,
    // so the cast gives null and it is left out.
    for (int i = 0; list && i < list->count(); ++i)
        if (QPushButton* b = qobject_cast<QPushButton*>(list->itemAt(i)->widget()))
            buttons.append(b);
    return buttons;
}

inline QStringList buttonTexts(const Widget& w)
{
    QStringList texts;
    for (QPushButton* b : appButtons(w))
        texts << b->text();
    return texts;
}

inline int page(const Widget& w)
{
    // 0 is the list, 1 the blank page that Widget::execute() switches to.
    return w.findChild<QStackedWidget*>("stackedWidget")->currentIndex();
}

} // namespace WidgetTest

#endif // WIDGETTESTSUPPORT_H

/*
 * Builds a pad of digit, Delete and Done buttons and turns the digit and Delete clicks into key
 * events for one target widget. showFor() stores the target, then places and shows the pad; each
 * such click goes through sendKey() to that target, until finish() hides the pad and emits done().
 * An event filter on the parent keeps the pad at the bottom edge through resizes.
 */
#include "VirtualKeyboard.h"

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>

VirtualKeyboard::VirtualKeyboard(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("virtualKeyboard");
    // Opaque over the dialog's controls.
    setAutoFillBackground(true);

    QGridLayout* grid = new QGridLayout(this);
    for (int digit = 1; digit <= 9; ++digit) {
        QPushButton* key = addKey(QString("key%1").arg(digit), QString::number(digit));
        // Three keys to a row: 5 goes to row 4 / 3 = 1, column 4 % 3 = 1. Row 3 stays free for the
        // keys below.
        grid->addWidget(key, (digit - 1) / 3, (digit - 1) % 3);
        connect(key, &QPushButton::clicked, this, [this, digit] {
            sendKey(Qt::Key_0 + digit, QString::number(digit));
        });
    }
    QPushButton* erase = addKey("keyDelete", tr("Delete"));
    QPushButton* zero = addKey("key0", "0");
    QPushButton* finished = addKey("keyDone", tr("Done"));
    grid->addWidget(erase, 3, 0);
    grid->addWidget(zero, 3, 1);
    grid->addWidget(finished, 3, 2);
    connect(erase, &QPushButton::clicked, this, [this] { sendKey(Qt::Key_Backspace, QString()); });
    connect(zero, &QPushButton::clicked, this, [this] { sendKey(Qt::Key_0, "0"); });
    connect(finished, &QPushButton::clicked, this, &VirtualKeyboard::finish);

    if (parent)
        parent->installEventFilter(this);
}

VirtualKeyboard::~VirtualKeyboard()
{
}

QPushButton* VirtualKeyboard::addKey(const QString& name, const QString& text)
{
    QPushButton* key = new QPushButton(text, this);
    key->setObjectName(name);
    // The field being typed into keeps the focus.
    key->setFocusPolicy(Qt::NoFocus);
    return key;
}

void VirtualKeyboard::setTarget(QWidget* target)
{
    target_ = target;
}

void VirtualKeyboard::showFor(QWidget* target)
{
    setTarget(target);
    if (QAbstractSpinBox* spin = qobject_cast<QAbstractSpinBox*>(target))
        spin->selectAll();
    place();
    show();
    // The dialog creates the pad before its form, so later siblings would otherwise cover it.
    raise();
}

bool VirtualKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden pad can wait: showFor() places it again.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

void VirtualKeyboard::place()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    // A parent lower than the pad limits its height, so the top never gets a negative position.
    const int h = qMin(sizeHint().height(), parent->height());
    setGeometry(0, parent->height() - h, parent->width(), h);
}

void VirtualKeyboard::sendKey(int key, const QString& text)
{
    if (!target_)
        return;
    // Sent, not posted by the window system: the keys reach the field the
    // way typed keys do, without passing the device's hardware key filters.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target_, &press);
    // The press may have deleted the field; the QPointer is then null and no release is sent.
    if (!target_)
        return;
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target_, &release);
}

void VirtualKeyboard::finish()
{
    hide();
    emit done();
}

#include "moc_VirtualKeyboard.cpp"

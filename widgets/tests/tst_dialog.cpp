/*
 * Drives the dialog base through shown windows: taps, on-screen keys and key events go in, and the
 * widgets' state and signals are checked. FieldDialog supplies the fields and byName() picks one
 * from a table row, while press() clicks an on-screen key by its object name. Each test shows a
 * dialog of its own, so no field values carry over. The last test uses a bare Dialog with buttons,
 * because it is about focus and not about fields.
 */
#include <QtTest>

#include <QCheckBox>
#include <QLineEdit>
#include <QToolButton>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "Dialog.h"
#include "HearthTestMain.h"
#include "VirtualKeyboard.h"
#include "WindowServer.h"

// The dialog base: its on-screen keyboard and its keys.
class tst_Dialog : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test fills the table from the slot with the _data suffix, then runs the slot of the same
    // name once for each row.
    void tapShowsKeyboard_data();
    void tapShowsKeyboard();
    void digitsReachSpinBox();
    void keysReachLineEdit();
    void doneHidesKeyboard();
    void keysPassNoHardwareFilter();
    void keyRelease_data();
    void keyRelease();
    void activationKeysClickTheFocusedButton_data();
    void activationKeysClickTheFocusedButton();
};

// A dialog as the device's dialogs build it: form first, then init().
class FieldDialog : public Dialog
{
public:
    FieldDialog()
        : Dialog(nullptr)
        , spin(new QSpinBox(this))
        , edit(new QLineEdit(this))
        , readOnlySpin(new QSpinBox(this))
        , disabledEdit(new QLineEdit(this))
        , button(new QPushButton("Button", this))
    {
        QVBoxLayout* layout = new QVBoxLayout(this);
        // The casts give the braced list a single element type, which the loop needs to deduce it.
        for (QWidget* w : { static_cast<QWidget*>(spin), static_cast<QWidget*>(edit),
                            static_cast<QWidget*>(readOnlySpin), static_cast<QWidget*>(disabledEdit),
                            static_cast<QWidget*>(button) })
            layout->addWidget(w);
        spin->setRange(0, 120);
        spin->setValue(10);
        // Without step buttons a click on the spin box cannot change its value.
        spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
        readOnlySpin->setReadOnly(true);
        disabledEdit->setEnabled(false);
        resize(480, 640);
        // Must come after the fields exist: init() looks up the dialog's children once, and a
        // field added later would not be watched.
        init();
    }

    // Maps the names used in the test tables to widgets. A name that matches nothing, "push
    // button" included, gives the button, so a misspelt name does not fail by itself.
    QWidget* byName(const QString& name)
    {
        if (name == "spin box")
            return spin;
        if (name == "spin box text")
            return spin->findChild<QLineEdit*>();
        if (name == "line edit")
            return edit;
        // The inner line edit, so that the tap takes the path where fieldFor() goes from the edit
        // to its spin box and finds that read-only.
        if (name == "read-only spin box")
            return readOnlySpin->findChild<QLineEdit*>();
        if (name == "disabled line edit")
            return disabledEdit;
        return button;
    }

    // Owned by the dialog as its children; public so that the tests can set and read them
    // directly.
    QSpinBox* spin;
    QLineEdit* edit;
    QSpinBox* readOnlySpin;
    QLineEdit* disabledEdit;
    QPushButton* button;
};

// A hardware key filter that only records.
class RecordingFilter : public WindowServer::KeyboardFilter
{
public:
    bool filter(int, int keycode, int, bool, bool) override
    {
        // One entry for each call, whatever the other arguments say.
        keys << keycode;
        return false;
    }
    QList<int> keys;
};

static void press(VirtualKeyboard* keyboard, const QString& name)
{
    QPushButton* key = keyboard->findChild<QPushButton*>(name);
    // A missing key is recorded as a failure but returns from this helper only; the calling test
    // runs on to its next check.
    QVERIFY2(key, qPrintable(name));
    QTest::mouseClick(key, Qt::LeftButton);
}

void tst_Dialog::tapShowsKeyboard_data()
{
    QTest::addColumn<QString>("tapped");
    QTest::addColumn<QString>("target");   // empty: no keyboard

    // The tap lands on the inner line edit, yet the keyboard has to aim at the spin box around it.
    QTest::newRow("spin box text") << "spin box text" << "spin box";
    QTest::newRow("spin box frame") << "spin box" << "spin box";
    QTest::newRow("line edit") << "line edit" << "line edit";
    QTest::newRow("read-only spin box") << "read-only spin box" << QString();
    // fieldFor() does return this edit, as it is not read-only; the isEnabled() check in filter()
    // is what keeps the keyboard away.
    QTest::newRow("disabled line edit") << "disabled line edit" << QString();
    QTest::newRow("push button") << "push button" << QString();
}

void tst_Dialog::tapShowsKeyboard()
{
    QFETCH(QString, tapped);
    QFETCH(QString, target);

    FieldDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    VirtualKeyboard* keyboard = dlg.getVirtualKeyboard();
    QVERIFY(keyboard);
    QCOMPARE(keyboard->parentWidget(), &dlg);
    QVERIFY(!keyboard->isVisible());

    QWidget* widget = dlg.byName(tapped);
    QTest::mousePress(widget, Qt::LeftButton);
    QVERIFY(!keyboard->isVisible());   // a tap is a press and its release
    QTest::mouseRelease(widget, Qt::LeftButton);
    if (target.isEmpty()) {
        QVERIFY(!keyboard->isVisible());
        return;
    }
    QVERIFY(keyboard->isVisible());
    QCOMPARE(keyboard->target(), dlg.byName(target));
    // Along the bottom of the dialog, over its full width.
    QCOMPARE(keyboard->geometry().bottom(), dlg.rect().bottom());
    QCOMPARE(keyboard->width(), dlg.width());
}

void tst_Dialog::digitsReachSpinBox()
{
    FieldDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Created after the constructor has set the value to 10, so only changes made by the keys are
    // recorded.
    QSignalSpy values(dlg.spin, QOverload<int>::of(&QSpinBox::valueChanged));
    QTest::mouseClick(dlg.byName("spin box text"), Qt::LeftButton);
    VirtualKeyboard* keyboard = dlg.getVirtualKeyboard();
    QVERIFY(keyboard->isVisible());

    // The shown number is replaced, not appended to (10 -> 101 would be out
    // of range); each digit counts at once.
    press(keyboard, "key1");
    // The selected "10" became "1" with the first key, and this one makes it "15". Delete then
    // takes off the 5, and 0 turns "1" into "10".
    press(keyboard, "key5");
    QCOMPARE(dlg.spin->value(), 15);
    press(keyboard, "keyDelete");
    QCOMPARE(dlg.spin->value(), 1);
    press(keyboard, "key0");
    QCOMPARE(dlg.spin->value(), 10);
    QList<int> seen;
    for (const QList<QVariant>& args : qAsConst(values))
        seen << args.at(0).toInt();
    // The spin box reports each edit as it is typed, so all four steps appear, not just the final
    // 10.
    QCOMPARE(seen, QList<int>({ 1, 15, 1, 10 }));
    QVERIFY(dlg.isVisible());
}

void tst_Dialog::keysReachLineEdit()
{
    FieldDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.edit->setText("12");
    dlg.edit->setCursorPosition(1);
    // Only the release, which is what the filter reacts to. A full click would include a press,
    // and that could move the cursor set above.
    QTest::mouseRelease(dlg.edit, Qt::LeftButton);
    VirtualKeyboard* keyboard = dlg.getVirtualKeyboard();
    QCOMPARE(keyboard->target(), dlg.edit);

    // A text field keeps its cursor: digits go in where it stands.
    for (const char* key : { "key7", "key8", "key9" })
        press(keyboard, key);
    // With the cursor after the 1, "12" grows to "17892" and the cursor ends up behind the 9,
    // which is the digit Delete removes next.
    QCOMPARE(dlg.edit->text(), QString("17892"));
    press(keyboard, "keyDelete");
    QCOMPARE(dlg.edit->text(), QString("1782"));
}

void tst_Dialog::doneHidesKeyboard()
{
    FieldDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTest::mouseClick(dlg.byName("spin box text"), Qt::LeftButton);
    VirtualKeyboard* keyboard = dlg.getVirtualKeyboard();
    QVERIFY(keyboard->isVisible());
    QSignalSpy done(keyboard, &VirtualKeyboard::done);
    press(keyboard, "keyDone");
    QVERIFY(!keyboard->isVisible());
    QCOMPARE(done.count(), 1);
    // Opening the keyboard only selected the text; without a digit typed the number stays as it
    // was.
    QCOMPARE(dlg.spin->value(), 10);
    QVERIFY(dlg.isVisible());

    // A second tap brings it back.
    QTest::mouseClick(dlg.byName("line edit"), Qt::LeftButton);
    QVERIFY(keyboard->isVisible());
    // The same keyboard now serves another field: showFor() replaced the spin box as its target.
    QCOMPARE(keyboard->target(), dlg.edit);
}

void tst_Dialog::keysPassNoHardwareFilter()
{
    RecordingFilter* recorder = new RecordingFilter;   // the server never frees filters
    WindowServer::addKeyboardFilter(recorder);
    FieldDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTest::mouseClick(dlg.byName("spin box text"), Qt::LeftButton);
    press(dlg.getVirtualKeyboard(), "key7");
    // Proves that the key arrived. Without this, an empty record could also mean that no key was
    // sent at all.
    QCOMPARE(dlg.spin->value(), 7);
    // Taken off before the check below, because a failing check returns from the test at once.
    WindowServer::removeKeyboardFilter();
    QVERIFY2(recorder->keys.isEmpty(), "the keyboard's keys must not look like hardware keys");
    delete recorder;
}

void tst_Dialog::keyRelease_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");

    // The casts matter: the column holds int, and Qt Test does not accept a value of another type,
    // such as the enum, for it.
    QTest::newRow("Escape") << int(Qt::Key_Escape) << true;
    QTest::newRow("Back") << int(Qt::Key_Back) << true;
    QTest::newRow("Home") << int(Qt::Key_Home) << false;
    QTest::newRow("digit") << int(Qt::Key_5) << false;
}

void tst_Dialog::keyRelease()
{
    QFETCH(int, key);
    QFETCH(bool, closes);

    FieldDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QSignalSpy rejected(&dlg, &QDialog::rejected);
    // No press comes first, since the dialog closes on the release alone. The event goes straight
    // to the dialog, past any focused field.
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &release);
    QCOMPARE(rejected.count(), closes ? 1 : 0);
    QCOMPARE(dlg.isVisible(), !closes);
}

void tst_Dialog::activationKeysClickTheFocusedButton_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clicks");
    for (const char* focus : { "check box", "tool button", "push button" }) {
        const QString name = QString::fromLatin1(focus);
        QTest::newRow(qPrintable(name + ", Return")) << name << int(Qt::Key_Return) << 1;
        QTest::newRow(qPrintable(name + ", Enter")) << name << int(Qt::Key_Enter) << 1;
        // Select is not handled by ActivationKeys; the button clicks itself. The count of 1 also
        // shows that the two ways never add up to a double click.
        QTest::newRow(qPrintable(name + ", Select")) << name << int(Qt::Key_Select) << 1;
        QTest::newRow(qPrintable(name + ", a letter")) << name << int(Qt::Key_A) << 0;
    }
}

// The centre key of a reader activates whatever button has the focus, as a
// tap on it would, and only that one.
void tst_Dialog::activationKeysClickTheFocusedButton()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, clicks);

    // No init() here, as it only watches spin boxes and line edits and this dialog has none.
    Dialog dlg(nullptr);
    QVBoxLayout* layout = new QVBoxLayout(&dlg);
    QCheckBox* check = new QCheckBox("Check", &dlg);
    QToolButton* tool = new QToolButton(&dlg);
    tool->setFocusPolicy(Qt::StrongFocus);
    QPushButton* push = new QPushButton("Push", &dlg);
    // A bystander: QDialog can answer Enter by clicking its default push button, and a click on a
    // button without the focus would show up in the counts.
    QPushButton* other = new QPushButton("Other", &dlg);
    QList<QAbstractButton*> buttons { check, tool, push, other };
    for (QAbstractButton* b : buttons)
        layout->addWidget(b);
    QMap<QString, QAbstractButton*> byName { { "check box", check }, { "tool button", tool }, { "push button", push } };
    dlg.show();
    // Active, not merely exposed: hasFocus() is true only in the active window, and
    // ActivationKeys::activate() depends on it.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QAbstractButton* target = byName.value(focus);
    target->setFocus();
    QVERIFY(target->hasFocus());
    // A button that was never clicked has no entry, and value() then gives 0.
    QMap<QAbstractButton*, int> clicked;
    for (QAbstractButton* b : buttons)
        connect(b, &QAbstractButton::clicked, &dlg, [&clicked, b] { ++clicked[b]; });

    // With no text: Qt's test keys have none for Select.
    QTest::sendKeyEvent(QTest::Press, target, Qt::Key(key), QString(), Qt::NoModifier);
    // The release is needed too: Qt's buttons click on the release of Select, while Enter and
    // Return act on the press. Counting after both covers either case.
    QTest::sendKeyEvent(QTest::Release, target, Qt::Key(key), QString(), Qt::NoModifier);
    QCOMPARE(clicked.value(target), clicks);
    for (QAbstractButton* b : buttons) {
        if (b != target)
            QCOMPARE(clicked.value(b), 0);
    }
    // Enter must not have closed the dialog on its way through the key handlers.
    QVERIFY(dlg.isVisible());
}

HEARTH_TEST_MAIN(tst_Dialog)

#include "tst_dialog.moc"

#include "FrontlightDlg.h"
#include "ui_FrontlightDlg.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include "FrontLight.h"
#include "PathChangeNotifier.h"
#include "Platform.h"

FrontlightDlg::FrontlightDlg(QWidget* parent)
    : QDialog(parent)
    , initialised(false)
    , pressX(0)
    , pressLevel(0)
    , ui(new Ui_FrontlightDlg)
{
    ui->setupUi(this);

    QProgressBar* bar = ui->pbFrontlightLevel;
    const int minLevel = Platform::get()->frontLightMinLevel();
    const int maxLevel = Platform::get()->frontLightMaxLevel();
    if (maxLevel > minLevel) {
        bar->setMinimum(minLevel);
        bar->setMaximum(maxLevel);
        setLevel(front_light_get_level());
    } else {
        showNoLevels(minLevel);
    }

    // Controls scale with the screen, so the panel stays usable by finger.
    const int h = QGuiApplication::primaryScreen()->geometry().height() / 20;
    bar->setMaximumHeight(h);
    ui->btnFrontlightDec->setIconSize(QSize(h, h));
    ui->btnFrontlightInc->setIconSize(QSize(h, h));

    ui->chkFrontlightOn->setChecked(front_light_is_on());

    // Only the panel is painted; the rest of the screen shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    ui->widget->installEventFilter(this);
    bar->installEventFilter(this);
    // The window is shown before the opener's exec(); a modality set only
    // by exec() would not take effect on a window already visible.
    setWindowModality(Qt::ApplicationModal);
    showFullScreen();

    watchLightFiles();

    initialised = true;
}

void FrontlightDlg::followLight()
{
    // What the light is already: nothing goes back to it.
    const QSignalBlocker barQuiet(ui->pbFrontlightLevel);
    const QSignalBlocker checkQuiet(ui->chkFrontlightOn);
    setLevel(front_light_get_level());
    ui->chkFrontlightOn->setChecked(front_light_is_on());
}

// The pipe, the light key, the settings and other programs change the light
// while the dialog is open.
void FrontlightDlg::watchLightFiles()
{
    for (const QString& file : Platform::get()->frontLightFiles()) {
        auto* watch = new PathChangeNotifier(QFile::encodeName(file), PathChangeWatch::PathAndContents, this);
        connect(watch, &PathChangeNotifier::changed, this, &FrontlightDlg::followLight);
    }
}

FrontlightDlg::~FrontlightDlg()
{
    delete ui;
}

bool FrontlightDlg::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        break;
    default:
        return false;
    }

    // The panel swallows what lands on its empty area and what the bar passes
    // on, so only a tap outside the panel reaches the dialog and closes it.
    if (watched == ui->widget)
        return true;

    if (watched == ui->pbFrontlightLevel) {
        const QMouseEvent* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress) {
            pressX = mouse->x();
            pressLevel = ui->pbFrontlightLevel->value();
        } else if (event->type() == QEvent::MouseMove) {
            setLevel(pressLevel + swipeSteps(mouse->x() - pressX));
        }
    }
    return false;
}

int FrontlightDlg::swipeSteps(int dx) const
{
    // A swipe across the whole bar spans every level; always measured from
    // the press, so rounding errors do not add up while the finger moves.
    const QProgressBar* bar = ui->pbFrontlightLevel;
    if (bar->width() <= 0)
        return 0;
    const double q = double(bar->maximum() - bar->minimum() + 1) * double(dx) / double(bar->width());
    const float f = float(q);
    const double r = f > 0 ? f + 0.5 : f - 0.5;
    return int(r);
}

void FrontlightDlg::showNoLevels(int level)
{
    // An empty range (0..0 without a usable light) would make the bar a busy
    // indicator that repaints for as long as the dialog is open. The bar
    // stays still and empty instead, and nothing on it can change a level.
    QProgressBar* bar = ui->pbFrontlightLevel;
    bar->setRange(level, level + 1);
    bar->setValue(level);
    bar->setEnabled(false);
    ui->btnFrontlightDec->setEnabled(false);
    ui->btnFrontlightInc->setEnabled(false);
}

void FrontlightDlg::setLevel(int level)
{
    // A level outside the range is dropped; so is every level while the
    // device offers none.
    QProgressBar* bar = ui->pbFrontlightLevel;
    if (bar->isEnabled() && level >= bar->minimum() && level <= bar->maximum())
        bar->setValue(level);
}

void FrontlightDlg::frontLightPlus()
{
    on_btnFrontlightInc_clicked();
}

void FrontlightDlg::frontLightMinus()
{
    on_btnFrontlightDec_clicked();
}

void FrontlightDlg::frontLightToggle()
{
    ui->chkFrontlightOn->toggle();
}

void FrontlightDlg::mouseReleaseEvent(QMouseEvent*)
{
    accept();
}

void FrontlightDlg::keyReleaseEvent(QKeyEvent*)
{
    accept();
}

void FrontlightDlg::on_chkFrontlightOn_toggled(bool checked)
{
    if (initialised)
        front_light_set_on(checked);
}

void FrontlightDlg::on_pbFrontlightLevel_valueChanged(int value)
{
    if (initialised)
        front_light_set_level(value);
}

void FrontlightDlg::on_btnFrontlightInc_clicked()
{
    setLevel(ui->pbFrontlightLevel->value() + 1);
}

void FrontlightDlg::on_btnFrontlightDec_clicked()
{
    setLevel(ui->pbFrontlightLevel->value() - 1);
}

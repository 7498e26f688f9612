#include "SettingsDialog.h"
#include "ui_SettingsDialog.h"

#include "Config.h"
#include "FrontlightDlg.h"
#include "Log.h"
#include "Platform.h"
#include "SleepGovernor.h"

SettingsDialog::SettingsDialog(QWidget* parent, const QMap<QString, QString>& apps)
    : Dialog(parent)
    , initialised(false)
    , ui(new Ui_SettingsDialog)
{
    ui->setupUi(this);
    init();

    // The live values, not the stored ones: what the system runs with now.
    ui->cbOrientation->setCurrentIndex(Platform::get()->getOrientation());
    ui->spbSleepTimeout->setValue(SleepGovernor::instanse()->getSuspendTimeout() / 60000);
    ui->spbLogLevel->setValue(g_pLog->level);
    fillAutostart(apps);

    // From here on every change is the user's and is applied and stored.
    initialised = true;
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

void SettingsDialog::fillAutostart(const QMap<QString, QString>& apps)
{
    ui->cbAutostart->addItem("Off");
    const QString stored = g_pConfig->readQString("autorun", "Off");
    int found = -1;
    for (auto it = apps.constBegin(); it != apps.constEnd(); ++it) {
        ui->cbAutostart->addItem(it.key());
        if (stored == it.key())
            found = ui->cbAutostart->count() - 1;
    }
    // A stored name that is no longer listed shows as "Off" but stays stored
    // until the user picks an entry.
    ui->cbAutostart->setCurrentIndex(found >= 0 ? found : 0);
}

void SettingsDialog::on_spbSleepTimeout_valueChanged(int value)
{
    if (!initialised)
        return;
    g_pConfig->writeInt("sleep_timeout", value);
    SleepGovernor::instanse()->setSuspendTimeout(value * 60000);
    g_pLog->write(1, Log::Info, "Suspend timeout: %d", value);
}

void SettingsDialog::on_cbOrientation_currentIndexChanged(int index)
{
    if (!initialised || index < 0)
        return;
    g_pConfig->writeInt("orientation", index);
    Platform::get()->setOrientation(index);
}

void SettingsDialog::on_spbLogLevel_valueChanged(int value)
{
    if (!initialised)
        return;
    g_pLog->setLevel(value);
    g_pConfig->writeInt("log_level", value);
}

void SettingsDialog::on_btnFrontlight_clicked()
{
    FrontlightDlg dlg(this);
    dlg.exec();
}

void SettingsDialog::on_pushButton_clicked()
{
    accept();
}

void SettingsDialog::on_cbAutostart_currentIndexChanged(int index)
{
    if (!initialised || index < 0)
        return;
    g_pConfig->writeQString("autorun", ui->cbAutostart->itemText(index));
}

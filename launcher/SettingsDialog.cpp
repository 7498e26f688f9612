#include "SettingsDialog.h"
#include "ui_SettingsDialog.h"

SettingsDialog::SettingsDialog(QWidget* parent, const QMap<QString, QString>&)
    : Dialog(parent)
    , initialised(false)
    , ui(new Ui_SettingsDialog)
{
    ui->setupUi(this);
    init();
    initialised = true;
}

SettingsDialog::~SettingsDialog() { delete ui; }
void SettingsDialog::on_spbSleepTimeout_valueChanged(int) {}
void SettingsDialog::on_cbOrientation_currentIndexChanged(int) {}
void SettingsDialog::on_spbLogLevel_valueChanged(int) {}
void SettingsDialog::on_btnFrontlight_clicked() {}
void SettingsDialog::on_pushButton_clicked() { accept(); }
void SettingsDialog::on_cbAutostart_currentIndexChanged(int) {}

#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include <QMap>
#include <QString>

#include "Dialog.h"

class Ui_SettingsDialog;

// The settings page: orientation, autostart, sleep timeout and log level,
// each applied and stored the moment it changes.
class SettingsDialog : public Dialog
{
    Q_OBJECT
public:
    SettingsDialog(QWidget* parent, const QMap<QString, QString>& apps);
    ~SettingsDialog() override;

private slots:
    void on_spbSleepTimeout_valueChanged(int value);
    void on_cbOrientation_currentIndexChanged(int index);
    void on_spbLogLevel_valueChanged(int value);
    void on_btnFrontlight_clicked();
    void on_pushButton_clicked();
    // Qt 5.15 drops the text form of currentIndexChanged; the text is
    // taken from the item instead.
    void on_cbAutostart_currentIndexChanged(int index);

private:
    void fillAutostart(const QMap<QString, QString>& apps);

    bool initialised;
    Ui_SettingsDialog* ui;
};

#endif // SETTINGSDIALOG_H

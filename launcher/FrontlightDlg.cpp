#include "FrontlightDlg.h"
#include "ui_FrontlightDlg.h"

FrontlightDlg::FrontlightDlg(QWidget* parent)
    : QDialog(parent)
    , initialised(false)
    , pressX(0)
    , pressLevel(0)
    , ui(new Ui_FrontlightDlg)
{
    ui->setupUi(this);
    initialised = true;
}

FrontlightDlg::~FrontlightDlg() { delete ui; }
bool FrontlightDlg::eventFilter(QObject*, QEvent*) { return false; }
void FrontlightDlg::frontLightPlus() {}
void FrontlightDlg::frontLightMinus() {}
void FrontlightDlg::frontLightToggle() {}
void FrontlightDlg::mouseReleaseEvent(QMouseEvent*) { accept(); }
void FrontlightDlg::keyReleaseEvent(QKeyEvent*) { accept(); }
void FrontlightDlg::on_chkFrontlightOn_toggled(bool) {}
void FrontlightDlg::on_pbFrontlightLevel_valueChanged(int) {}
void FrontlightDlg::on_btnFrontlightInc_clicked() {}
void FrontlightDlg::on_btnFrontlightDec_clicked() {}

#ifndef FRONTLIGHTDLG_H
#define FRONTLIGHTDLG_H

#include <QDialog>

class Ui_FrontlightDlg;
class QKeyEvent;
class QMouseEvent;

// Full-screen see-through dialog with a panel to switch the front light and
// set its level by arrows or by swiping along the level bar.
class FrontlightDlg : public QDialog
{
    Q_OBJECT
public:
    explicit FrontlightDlg(QWidget* parent = nullptr);
    ~FrontlightDlg() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void frontLightPlus();
    void frontLightMinus();
    void frontLightToggle();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private slots:
    void on_chkFrontlightOn_toggled(bool checked);
    void on_pbFrontlightLevel_valueChanged(int value);
    void on_btnFrontlightInc_clicked();
    void on_btnFrontlightDec_clicked();

private:
    // Levels a swipe of dx pixels along the bar moves, rounded half away
    // from zero.
    int swipeSteps(int dx) const;
    void setLevel(int level);
    void showNoLevels(int level);
    // Shows the light as it is now, changing nothing of it.
    void followLight();
    void watchLightFiles();

    bool initialised;
    int pressX;
    int pressLevel;
    Ui_FrontlightDlg* ui;
};

#endif // FRONTLIGHTDLG_H

#pragma once

#include <QLabel>
#include <QWidget>

class QTimer;

namespace gamescan {

// A label that reports a click: a press and a release of the left button on it.
class ClickLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};

} // namespace gamescan

// The new-server popup: large green letters, borderless and topmost, near the lower
// left corner of the screen. Only the letters belong to the window, so a click
// between them reaches whatever lies beneath. One instance lives for the whole run.
class TForm2 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    // Makes the popup visible; does nothing when it already is, so the hide time
    // is not pushed back by later alerts.
    void showNewServerPopup();

    // The 10-second interval of Timer1, shortened by tests.
    void setTimerInterval(int ms);

    gamescan::ClickLabel *Label1;
    QTimer *Timer1;

    void FormCreate();
    void FormShow();
    void Timer1Timer();
    void Label1Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateMask();
};

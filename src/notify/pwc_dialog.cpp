#include "notify/pwc_dialog.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace gamescan {

void ClickLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        Q_EMIT clicked();
}

} // namespace gamescan

TForm2::TForm2(QWidget *parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , Label1(new gamescan::ClickLabel(this))
    , Timer1(new QTimer(this))
{
    // The alert comes while the user types or plays: it never takes the keyboard focus
    // nor becomes the active window, and as a notification it stays out of the task bar
    // and the window switcher.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Form2"));

    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, QColor(0, 128, 0));
    setPalette(pal);
    setAutoFillBackground(true);

    // Tahoma is rarely installed outside Windows; fontconfig then substitutes a wider
    // face, so every size below comes from the font actually used. Without
    // antialiasing the letters have no dark fringe that the mask would cut off.
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(40);
    font.setWeight(QFont::Normal);
    font.setStyleStrategy(QFont::NoAntialias);

    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setText(QStringLiteral("A new Server is online!"));
    Label1->setFont(font);
    Label1->setPalette(pal);
    Label1->setAutoFillBackground(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setContentsMargins(0, 0, 0, 0);
    Label1->setMargin(0);
    Label1->setIndent(0);

    const QFontMetrics fm(Label1->font());
    const QString text = Label1->text();
    const int width = std::max({fm.horizontalAdvance(text), fm.boundingRect(text).right() + 1,
                                fm.tightBoundingRect(text).right() + 1});
    Label1->setGeometry(0, 0, width, fm.height());
    // The window is a little larger than its text, as the original layout was.
    setFixedSize(Label1->width() + 2, Label1->height() + 1);

    Timer1->setObjectName(QStringLiteral("Timer1"));
    // A coarse timer may fire up to 5 % early: half a second of the ten.
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(10000);
    Timer1->setSingleShot(false);
    connect(Timer1, &QTimer::timeout, this, &TForm2::Timer1Timer);
    connect(Label1, &gamescan::ClickLabel::clicked, this, &TForm2::Label1Click);

    updateMask();
    FormCreate();
    // The window type reaches the X window only once there is one (Qt 6.4 drops it when
    // set before); it must be there before the first map, when the window manager reads it.
    winId();
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
}

void TForm2::showNewServerPopup()
{
    if (isVisible())
        return;
    show();
}

void TForm2::setTimerInterval(int ms)
{
    Timer1->setInterval(ms);
}

void TForm2::FormCreate()
{
    // Placed once: a later change of the screen does not move the popup.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int height = screen ? screen->virtualGeometry().height() : 0;
    move(20, height - 140);
}

void TForm2::FormShow()
{
    // QTimer::start() would restart a running interval; a popup shown again after a
    // click must hide at the end of the interval begun before.
    if (!Timer1->isActive())
        Timer1->start();
}

void TForm2::Timer1Timer()
{
    hide();
    Timer1->stop();
}

void TForm2::Label1Click()
{
    hide();
}

void TForm2::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FormShow();
}

// Black is the see-through colour: the window keeps only the pixels that are painted
// in another colour, so clicks on black go to the window beneath, with or without a
// compositor.
void TForm2::updateMask()
{
    // render() paints only the masked part, moved to the image's corner.
    clearMask();
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    render(&image);
    const QImage letters = image.createMaskFromColor(qRgb(0, 0, 0), Qt::MaskInColor);
    setMask(QBitmap::fromImage(letters));
}

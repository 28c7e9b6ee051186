// The window's layout, as its form file held it: the controls, their captions, places,
// sizes and tab order, and the names the program has always given them.
#include "app/pwc_p.h"

#include "app/CaptionFit.h"
#include "app/ServerTreeModel.h"
#include "app/TrayIcon.h"
#include "notify/AlertSound.h"
#include "scan/UdpClient.h"
#include "update/HttpClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <utility>

using namespace gamescan;

namespace {

// The window was laid out for Tahoma at 11 pixels; a stock Debian lacks it, and the
// condensed DejaVu face (fonts-dejavu-extra) keeps every caption inside its control at
// that size, where the regular one is up to 9 pixels too wide. Whatever face comes,
// setFittingCaption() sets a caption that would not fit smaller.
QFont windowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

} // namespace

void TForm1::buildLayout()
{
    setWindowTitle(QStringLiteral("Vove-Rezirez"));
    setFont(windowFont());
    setFixedSize(422, 408);
    // The controls were placed for group boxes whose caption sits on the frame line, with
    // the line 6 pixels below the box's top; the default style draws it lower, over them.
    // A style sheet overrides the inherited font, so it names the face actually chosen.
    setStyleSheet(
        QStringLiteral("QWidget { font-family: \"%1\"; font-size: 11px; }"
                       "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
                       "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                       " left: 7px; top: 0px; padding: 0 2px; }")
            .arg(QFontInfo(font()).family()));

    auto button = [](QWidget *parent, const char *text, int x, int y, int w, int h) {
        auto *b = new QPushButton(QString::fromLatin1(text), parent);
        b->setGeometry(x, y, w, h);
        return b;
    };
    auto checkBox = [](QWidget *parent, const char *text, int x, int y, int w, int h, bool checked) {
        auto *c = new QCheckBox(QString::fromLatin1(text), parent);
        c->setGeometry(x, y, w, h);
        c->setChecked(checked);
        return c;
    };

    GroupBox1 = new QGroupBox(QStringLiteral("Active Games"), this);
    GroupBox1->setGeometry(8, 8, 409, 129);
    TreeView1 = new QTreeView(GroupBox1);
    m_servers = new ServerTreeModel(TreeView1);
    TreeView1->setModel(m_servers);
    TreeView1->setGeometry(8, 16, 393, 105);
    TreeView1->setHeaderHidden(true);
    TreeView1->setIndentation(19);
    TreeView1->setFrameShadow(QFrame::Plain);
    TreeView1->setUniformRowHeights(true);
    TreeView1->setAccessibleName(GroupBox1->title());

    GroupBox2 = new QGroupBox(QStringLiteral("Saved DNS/IPs"), this);
    GroupBox2->setGeometry(8, 136, 409, 113);
    Memo1 = new HostListMemo(GroupBox2);
    Memo1->setGeometry(8, 16, 185, 89);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setAccessibleName(GroupBox2->title());
    Memo1->setPlainText(hostListToMemoText(HostList::initialText()));
    Button1 = button(GroupBox2, "Get stored IPs", 200, 80, 97, 25);
    Button2 = button(GroupBox2, "Load IPs from File", 304, 80, 99, 25);
    Button3 = button(GroupBox2, "Get IPs from Online-List", 200, 48, 201, 25);
    Edit1 = new QLineEdit(QStringLiteral("127.0.0.1"), GroupBox2);
    Edit1->setGeometry(208, 16, 121, 21);
    Edit1->setAccessibleName(QStringLiteral("Host to add"));
    Button4 = button(GroupBox2, "Add to list", 336, 16, 65, 21);

    GroupBox3 = new QGroupBox(QStringLiteral("Configuration"), this);
    GroupBox3->setGeometry(8, 256, 409, 81);
    CheckBox1 = checkBox(GroupBox3, "Rescan every minute", 8, 16, 137, 17, true);
    CheckBox2 = checkBox(GroupBox3, "Check for updates after starting", 8, 40, 185, 17, true);
    CheckBox3 = checkBox(GroupBox3, "Start with windows", 200, 16, 121, 17, false);
    CheckBox4 = checkBox(GroupBox3, "Play sound", 200, 40, 97, 17, true);

    Button5 = button(this, kScanCaption, 16, 352, 97, 25);
    Button6 = button(this, "Exit", 336, 352, 75, 25);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(0, 391, 422, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAccessibleName(QStringLiteral("Scan progress"));
    Label1 = new QLabel(this);
    Label1->setGeometry(168, 376, 3, 13);
    Label1->setAccessibleName(QStringLiteral("Host queried"));

    QAbstractButton *const captioned[] = {Button1,   Button2,   Button3,   Button4, CheckBox1,
                                          CheckBox2, CheckBox3, CheckBox4, Button5, Button6};
    for (QAbstractButton *control : captioned)
        setFittingCaption(control, control->text());

    setTabOrder(TreeView1, Memo1);
    setTabOrder(Memo1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Edit1);
    setTabOrder(Edit1, Button4);
    setTabOrder(Button4, CheckBox1);
    setTabOrder(CheckBox1, CheckBox2);
    setTabOrder(CheckBox2, CheckBox3);
    setTabOrder(CheckBox3, CheckBox4);
    setTabOrder(CheckBox4, Button5);
    setTabOrder(Button5, Button6);

    // The components without a place in the window.
    OpenDialog1 = new QFileDialog(this, QStringLiteral("Import IPs from a file"));
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    OpenDialog1->setNameFilter(QLatin1String(kFilterAllFiles));

    Timer2 = new QTimer(this);
    Timer2->setInterval(m_options.intervals.rescanMs);
    Timer1 = new QTimer(this);
    Timer1->setInterval(m_options.intervals.clientCloseMs);

    MediaPlayer1 = new AlertSound(this);
    IdHTTP1 = new HttpClient(m_options.network, this);
    IdHTTP1->setTimeout(m_options.intervals.httpTimeoutMs);
    IdUDPClient1 = new UdpClient(this);

    CoolTrayIcon1 = m_options.tray ? m_options.tray : new TrayIcon(QApplication::windowIcon(), this);
    if (!CoolTrayIcon1->parent())
        CoolTrayIcon1->setParent(this);
    CoolTrayIcon1->setToolTip(QString::fromLatin1(kApplicationTitle));
    nameControls();
}

void TForm1::nameControls()
{
    // The kept names as object names: tests and accessibility tools find each control by
    // the name the code uses for it.
    setObjectName(QStringLiteral("Form1"));
    const std::pair<QObject *, const char *> controls[] = {
        {GroupBox1, "GroupBox1"},
        {TreeView1, "TreeView1"},
        {GroupBox2, "GroupBox2"},
        {Memo1, "Memo1"},
        {Button1, "Button1"},
        {Button2, "Button2"},
        {Button3, "Button3"},
        {Edit1, "Edit1"},
        {Button4, "Button4"},
        {GroupBox3, "GroupBox3"},
        {CheckBox1, "CheckBox1"},
        {CheckBox2, "CheckBox2"},
        {CheckBox3, "CheckBox3"},
        {Button5, "Button5"},
        {Button6, "Button6"},
        {OpenDialog1, "OpenDialog1"},
        {ProgressBar1, "ProgressBar1"},
        {Timer2, "Timer2"},
        {CheckBox4, "CheckBox4"},
        {MediaPlayer1, "MediaPlayer1"},
        {IdHTTP1, "IdHTTP1"},
        {CoolTrayIcon1, "CoolTrayIcon1"},
        {Label1, "Label1"},
        {IdUDPClient1, "IdUDPClient1"},
        {Timer1, "Timer1"},
    };
    for (const auto &[control, name] : controls)
        control->setObjectName(QLatin1String(name));
}

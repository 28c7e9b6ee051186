#include "app/pwc_p.h"

#include "app/ServerTreeModel.h"
#include "app/TrayIcon.h"
#include "autostart/Autostart.h"
#include "common/Error.h"
#include "common/WholeFile.h"
#include "hostlist/HostListFile.h"
#include "hostlist/HostListImport.h"
#include "notify/AlertSound.h"
#include "notify/pwc_dialog.h"
#include "scan/ScanEngine.h"
#include "scan/UdpClient.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"
#include "update/HttpClient.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

using namespace gamescan;

namespace {

const char kFilterAllFiles[] = "All files (*)";
const char kHostListFile[] = "savedips.ini";
const char kFilterUserIni[] = "Plasko Wingclash User.ini (User.ini)";

// The window was laid out for Tahoma at 11 pixels; a stock Debian lacks it, and the
// condensed DejaVu face (fonts-dejavu-extra) keeps every caption inside its control at
// that size, where the regular one is up to 9 pixels too wide.
QFont windowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

TForm1::TForm1(Options options, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_options(std::move(options))
{
    if (!m_options.autostart)
        m_options.autostart = makeAutostartStore();
    buildLayout();

    OpenDialog1 = new QFileDialog(this, QStringLiteral("Import IPs from a file"));
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    OpenDialog1->setNameFilter(QLatin1String(kFilterAllFiles));

    Timer2 = new QTimer(this);
    Timer2->setInterval(m_options.intervals.rescanMs);
    Timer1 = new QTimer(this);
    Timer1->setInterval(m_options.intervals.clientCloseMs);
    m_insertTimer = new QTimer(this);
    m_insertTimer->setSingleShot(true);
    connect(m_insertTimer, &QTimer::timeout, this, &TForm1::insertPendingNodes);
    m_progressTimer = new QTimer(this);
    m_progressTimer->setSingleShot(true);
    connect(m_progressTimer, &QTimer::timeout, this, &TForm1::showScanProgress);

    MediaPlayer1 = new AlertSound(this);
    IdHTTP1 = new HttpClient(m_options.network, this);
    IdHTTP1->setTimeout(m_options.intervals.httpTimeoutMs);
    IdUDPClient1 = new UdpClient(this);
    m_engine = new ScanEngine(IdUDPClient1, this);
    m_engine->setReplyWindow(m_options.intervals.replyWindowMs);

    CoolTrayIcon1 = m_options.tray ? m_options.tray : new TrayIcon(QApplication::windowIcon(), this);
    if (!CoolTrayIcon1->parent())
        CoolTrayIcon1->setParent(this);
    CoolTrayIcon1->setToolTip(QString::fromLatin1(kApplicationTitle));

    nameControls();
    connectHandlers();
    Timer2->start();
}

TForm1::~TForm1() = default;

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
    Memo1 = new QPlainTextEdit(GroupBox2);
    Memo1->setGeometry(8, 16, 185, 89);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setAccessibleName(GroupBox2->title());
    Memo1->setPlainText(hostListToMemoText(HostList::initialText()));
    connect(Memo1->document(), &QTextDocument::contentsChanged, this, [this] {
        if (!m_updatingMemo)
            m_memoListValid = false;
    });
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

    Button5 = button(this, "Scan for Games", 16, 352, 97, 25);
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

template <typename Sender, typename Signal>
void TForm1::connectHandler(Sender *sender, Signal signal, void (TForm1::*handler)())
{
    connect(sender, signal, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
}

void TForm1::connectHandlers()
{
    connectHandler(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    connectHandler(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    connectHandler(Button3, &QPushButton::clicked, &TForm1::Button3Click);
    connectHandler(Button4, &QPushButton::clicked, &TForm1::Button4Click);
    connectHandler(Button5, &QPushButton::clicked, &TForm1::Button5Click);
    connectHandler(Button6, &QPushButton::clicked, &TForm1::Button6Click);
    // The handler runs on every change of the box, the one FormCreate makes included.
    connectHandler(CheckBox3, &QCheckBox::toggled, &TForm1::CheckBox3Click);
    connectHandler(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
    connectHandler(Timer2, &QTimer::timeout, &TForm1::Timer2Timer);
    connectHandler(CoolTrayIcon1, &TrayIcon::restoreRequested, &TForm1::CoolTrayIcon1DblClick);
    // The menu's Exit is the Exit button's path. Before the window is finished nothing
    // was read yet that a close could save, and no scan can start.
    connect(CoolTrayIcon1, &TrayIcon::scanRequested, this, [this] {
        if (m_created)
            guarded([this] { Button5Click(); });
    });
    connect(CoolTrayIcon1, &TrayIcon::exitRequested, this, [this] {
        if (m_created)
            guarded([this] { Button6Click(); });
    });
    connect(m_engine, &ScanEngine::replyReceived, this,
            [this](const StatusReply &reply) { m_playerWatch.reply(reply); });
    connect(m_engine, &ScanEngine::hostQueried, this,
            [this](int index, const QByteArray &host, bool, const QHostAddress &) {
                // Sizing the label and the bar's immediate repaint cost more than the query
                // itself, and only the last host of a turn is ever painted.
                m_progressIndex = index;
                m_progressHost = host;
                if (std::exchange(m_progressQueued, true))
                    return;
                // A repaint per event-loop turn would slow the run itself; a few per second
                // show the same.
                const qint64 since =
                    m_lastProgress.isValid() ? m_lastProgress.elapsed() : kProgressIntervalMs;
                m_progressTimer->start(
                    int(qBound(qint64(0), kProgressIntervalMs - since, qint64(kProgressIntervalMs))));
            });
    // One node per sender and run: a server queried under two names, or a flood, lists once.
    connect(m_engine, &ScanEngine::replyReceived, this,
            [this](const StatusReply &reply, qint64, bool firstInRun) {
                if (firstInRun)
                    guarded([&] { UDPOnReceive(reply); });
            });
    connect(m_engine, &ScanEngine::finished, this, &TForm1::scanEnded);
    connect(MediaPlayer1, &AlertSound::openFailed, this, [this](const QString &message) {
        // Every new server of a run tries the sound; one box per run says it all.
        if (m_soundFailureShown)
            return;
        m_soundFailureShown = true;
        showError(message);
    });
}

template <typename F> void TForm1::guarded(F &&handler)
{
    try {
        handler();
    } catch (const Error &e) {
        showError(e.message());
    } catch (const std::exception &e) {
        showError(QString::fromLocal8Bit(e.what()));
    }
}

void TForm1::showError(const QString &message)
{
    const QString text = errorBoxText(message);
    auto *box = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), text,
                                QMessageBox::Ok, isVisible() ? this : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    Q_EMIT errorShown(text);
}

QString TForm1::memoText() const
{
    // The raw text keeps no-break spaces (byte A0) that toPlainText() would turn into blanks.
    QString text = Memo1->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

HostList TForm1::hostList() const
{
    // Converting a memo of many thousands of lines takes long enough to feel; it is done
    // again only after an edit.
    if (!m_memoListValid) {
        m_memoList = HostList(memoTextToHostList(memoText()));
        m_memoListValid = true;
    }
    return m_memoList;
}

void TForm1::setHostList(const HostList &list)
{
    const QByteArray &text = list.text();
    // The memo makes a line of a lone CR or LF, so such a list reads back otherwise: it is
    // shown whole, at once, and read back from the memo.
    const qsizetype breaks = text.count("\r\n");
    if (text.count('\r') != breaks || text.count('\n') != breaks || text.contains('\0')) {
        stopMemoFill();
        Memo1->setPlainText(hostListToMemoText(text));
        m_memoListValid = false;
        return;
    }
    // What the memo shows already stays; only the rest is added (an added host, an import).
    // A whole new text goes in by parts, so that a list of a hundred thousand lines never
    // holds the window: the memo stays read-only until it holds all of it.
    const bool appends = m_memoListValid && text.startsWith(m_memoList.text());
    if (appends) {
        m_memoFill = m_memoFill.mid(m_memoFillAt) + hostListToMemoText(text.mid(m_memoList.text().size()));
        m_memoFillAt = 0;
    } else {
        stopMemoFill();
        m_updatingMemo = true;
        Memo1->clear();
        m_updatingMemo = false;
        m_memoFill = hostListToMemoText(text);
    }
    m_memoList = list;
    m_memoListValid = true;
    fillMemo();
}

void TForm1::fillMemo()
{
    QElapsedTimer budget;
    budget.start();
    QTextDocument *document = Memo1->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    m_updatingMemo = true;
    // As setPlainText() did: what the program puts in the memo cannot be undone.
    document->setUndoRedoEnabled(false);
    // Lines go in by parts that take a few milliseconds each, until this turn's time is up.
    while (m_memoFillAt < m_memoFill.size() && budget.elapsed() < kMemoFillBudgetMs) {
        qsizetype end = m_memoFillAt;
        for (int lines = 0; lines < kMemoFillLines && end < m_memoFill.size(); ++lines) {
            const qsizetype lineEnd = m_memoFill.indexOf(QLatin1Char('\n'), end);
            end = lineEnd < 0 ? m_memoFill.size() : lineEnd + 1;
        }
        cursor.insertText(QStringView(m_memoFill).mid(m_memoFillAt, end - m_memoFillAt).toString());
        m_memoFillAt = end;
    }
    document->setUndoRedoEnabled(true);
    m_updatingMemo = false;
    if (m_memoFillAt >= m_memoFill.size()) {
        stopMemoFill();
        return;
    }
    Memo1->setReadOnly(true);
    if (!m_memoFillTimer) {
        m_memoFillTimer = new QTimer(this);
        m_memoFillTimer->setInterval(0);
        connect(m_memoFillTimer, &QTimer::timeout, this, &TForm1::fillMemo);
    }
    m_memoFillTimer->start();
}

void TForm1::stopMemoFill()
{
    m_memoFill.clear();
    m_memoFillAt = 0;
    if (m_memoFillTimer)
        m_memoFillTimer->stop();
    Memo1->setReadOnly(false);
}

bool TForm1::startUp()
{
    bool showMainForm = true;
    CoolTrayIcon1Startup(showMainForm);
    CoolTrayIcon1->show();
    guarded([this] { FormCreate(); });
    m_created = true;
    return showMainForm;
}

void TForm1::CoolTrayIcon1Startup(bool &ShowMainForm)
{
    ShowMainForm = showsMainForm(m_options.arguments);
}

bool TForm1::showsMainForm(const QStringList &arguments)
{
    QString first = arguments.value(0);
    if (first.size() >= 2 && first.startsWith(QLatin1Char('"')) && first.endsWith(QLatin1Char('"')))
        first = first.mid(1, first.size() - 2);
    return first != QLatin1String("hide");
}

void TForm1::startedAgain(const QStringList &arguments)
{
    if (showsMainForm(arguments))
        CoolTrayIcon1DblClick();
}

void TForm1::FormCreate()
{
    // First: a start-up that fails further on still leaves a window that scans and alerts.
    m_knownServers = std::make_unique<KnownServers>();
    {
        ProfileFile ini(settingsPath());
        CheckBox1->setChecked(readSettingBool(ini, "autocheck", true));
        CheckBox2->setChecked(readSettingBool(ini, "autoupdate", true));
        bool autostartChanged = false;
        {
            // CheckBox3Click runs below, once the host list is in: its failure ends FormCreate.
            const QSignalBlocker block(CheckBox3);
            const bool autostart = readSettingBool(ini, "autostart", false);
            autostartChanged = autostart != CheckBox3->isChecked();
            CheckBox3->setChecked(autostart);
        }
        CheckBox4->setChecked(readSettingBool(ini, "playsound", true));
        CoolTrayIcon1->setPlayerAlertChecked(readSettingBool(ini, "playeralert", false));
        // Before every step that can fail, so that no failure leaves the initial entries in
        // the memo to be saved over the user's list.
        loadSavedHostList();
        if (autostartChanged)
            CheckBox3Click();

        const QString sound = soundFilePath(m_options.soundFolder);
        provideSoundFile(sound);
        MediaPlayer1->setFileName(sound);

        if (CheckBox2->isChecked()) {
            const QString webserver = webServer(ini);
            if (!webserver.isEmpty())
                updateCheck(webserver);
        }
    }
}

void TForm1::loadSavedHostList()
{
    HostList list = hostList();
    try {
        if (loadHostList(list, QLatin1String(kHostListFile)))
            setHostList(list);
    } catch (const Error &e) {
        // The memo keeps the initial entries, which must never replace the user's file.
        m_keepHostListFile = true;
        throw Error(e.message() +
                    QStringLiteral(". The file is kept as it is: the list shown here is not saved over it"));
    }
}

void TForm1::updateCheck(const QString &server)
{
    if (isUpdateAvailable(*IdHTTP1, server)) {
        const QString text = QString::fromLatin1(kUpdateMessage);
        auto *box = new QMessageBox(QMessageBox::NoIcon, QString::fromLatin1(kApplicationTitle), text,
                                    QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        Q_EMIT messageShown(text);
    }
}

void TForm1::saveState()
{
    // Both files are tried: a settings file that cannot be written loses no host list.
    QStringList failures;
    try {
        ProfileFile ini(settingsPath());
        writeSetting(ini, "autocheck", CheckBox1->isChecked());
        writeSetting(ini, "autoupdate", CheckBox2->isChecked());
        writeSetting(ini, "autostart", CheckBox3->isChecked());
        writeSetting(ini, "playsound", CheckBox4->isChecked());
        writeSetting(ini, "playeralert", CoolTrayIcon1->isPlayerAlertChecked());
    } catch (const Error &e) {
        failures << e.message();
    }
    // A file that was there but could not be loaded stays as it is; once it is gone, the
    // list may take its place.
    if (!m_keepHostListFile || !QFileInfo::exists(QLatin1String(kHostListFile))) {
        try {
            saveHostList(hostList(), QLatin1String(kHostListFile));
            m_keepHostListFile = false;
        } catch (const Error &e) {
            failures << e.message();
        }
    }
    if (!failures.isEmpty())
        throw Error(failures.join(QLatin1Char('\n')));
}

void TForm1::saveOnSessionEnd()
{
    guarded([this] { saveState(); });
}

void TForm1::endSession()
{
    if (m_closing)
        return;
    m_closing = true;
    m_engine->abort();
    IdUDPClient1->setActive(false);
    try {
        saveState();
    } catch (const Error &e) {
        // The program ends: a box would vanish unseen, so the reason goes where a session
        // keeps the output of its programs.
        std::fprintf(stderr, "gamescan: %s\n", qPrintable(errorBoxText(e.message())));
        std::fflush(stderr);
    }
    m_knownServers.reset();
    Q_EMIT closed();
}

bool TForm1::FormClose()
{
    m_engine->abort();
    IdUDPClient1->setActive(false);
    try {
        saveState();
    } catch (const Error &e) {
        showError(e.message());
        return false;
    }
    // Released only once the close goes through: an abandoned close keeps a working window.
    m_knownServers.reset();
    return true;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    if (FormClose()) {
        m_closing = true;
        event->accept();
        Q_EMIT closed();
    } else {
        event->ignore();
    }
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && CoolTrayIcon1->isAvailable()) {
        // Minimised windows go to the notification area; hide once the state change is done.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
    }
}

void TForm1::CoolTrayIcon1DblClick()
{
    // Before the start-up is done (the update check waits for its reply in an event loop
    // of its own) there is no window to show yet.
    if (!m_created)
        return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::Button6Click()
{
    close();
}

void TForm1::CheckBox3Click()
{
    if (CheckBox3->isChecked())
        m_options.autostart->write(m_options.executablePath);
    else
        m_options.autostart->remove();
}

void TForm1::Button4Click()
{
    HostList list = hostList();
    list.appendHost(Edit1->text().toLatin1());
    setHostList(list);
}

void TForm1::Button5Click()
{
    if (m_scanRunning)
        return;
    m_scanRunning = true;
    Timer1->stop();
    Button5->setEnabled(false);
    Memo1->setEnabled(false);
    clearTree();
    m_playerWatch.beginRun();
    m_soundFailureShown = false;
    // Both stages run in this one handler: the caption is painted now, or never.
    const auto showStage = [this](CleanUpStage stage) {
        Button5->setText(stage == CleanUpStage::EmptyData ? QStringLiteral("Removing empty Data")
                                                          : QStringLiteral("Removing dublicates"));
        Button5->repaint();
    };
    HostList list = hostList();
    const QByteArray before = list.text();
    // A list the last clean-up left as it is stays so: the minute's rescan of a large list
    // need not sort it out again.
    if (before == m_cleanText) {
        showStage(CleanUpStage::EmptyData);
        showStage(CleanUpStage::Duplicates);
    } else {
        cleanUpForScan(list, showStage);
    }
    m_cleanText = list.text();
    // Refilling the memo with thousands of lines would hold the window for nothing when
    // the clean-up changed none of them.
    if (list.text() != before)
        setHostList(list);
    Button5->setText(QStringLiteral("Scanning"));
    // A 0..0 range is Qt's busy bar; an empty list has nothing to show progress on.
    ProgressBar1->setMaximum(qMax(list.count(), 1));
    // Every host may answer: the look-up grows once, here, not by rehashing mid-run.
    if (m_knownServers)
        m_knownServers->reserve(m_knownServers->count() + list.count());
    // The queries go out after the window got back to its event loop (a posted call would
    // run before it does): on a list of a hundred thousand hosts, making them right after
    // the clean-up would hold the window as long again.
    QTimer::singleShot(1, this, [this, list] {
        if (!m_scanRunning || m_closing)
            return;
        m_engine->start(list.entries());
    });
}

void TForm1::showScanProgress()
{
    if (!std::exchange(m_progressQueued, false) || !m_scanRunning)
        return;
    m_lastProgress.start();
    Label1->setText(latin1(m_progressHost));
    Label1->adjustSize();
    ProgressBar1->setValue(m_progressIndex);
}

void TForm1::scanEnded()
{
    if (!m_scanRunning)
        return;
    m_progressQueued = false;
    m_progressTimer->stop();
    insertPendingNodes();
    if (IdUDPClient1->isActive())
        Timer1->start();
    Label1->clear();
    Label1->adjustSize();
    Button5->setText(QStringLiteral("Scan for Games"));
    Button5->setEnabled(true);
    Memo1->setEnabled(true);
    ProgressBar1->setValue(0);
    m_scanRunning = false;
    reportRunToTray();
    Q_EMIT scanFinished();
}

void TForm1::reportRunToTray()
{
    const QList<PlayerJoin> joins = m_playerWatch.endRun();
    const int online = m_playerWatch.lastRunAnswers();
    const QString result = online == 0   ? QStringLiteral("no servers online")
                           : online == 1 ? QStringLiteral("1 server online")
                                         : QStringLiteral("%1 servers online").arg(online);
    CoolTrayIcon1->setToolTip(QString::fromLatin1(kApplicationTitle) + QStringLiteral(": ") + result);

    // A notification, never the popup: the popup's rules stay the new server's alone.
    if (joins.isEmpty() || !CoolTrayIcon1->isPlayerAlertChecked())
        return;
    const PlayerAlertText alert = playerAlertText(joins);
    CoolTrayIcon1->showMessage(alert.title, alert.text);
    if (CheckBox4->isChecked())
        MediaPlayer1->play();
}

void TForm1::scheduleTreeInsertion()
{
    if (m_insertTimer->isActive())
        return;
    // Each insertion makes the view lay out every top-level node again, so nodes join in
    // batches: at once after a quiet spell, then at most once per interval.
    const qint64 sinceLast = m_lastInsertion.isValid() ? m_lastInsertion.elapsed() : kTreeInsertIntervalMs;
    m_insertTimer->start(
        int(qBound(qint64(0), kTreeInsertIntervalMs - sinceLast, qint64(kTreeInsertIntervalMs))));
}

void TForm1::insertPendingNodes()
{
    m_insertTimer->stop();
    if (m_pendingReplies.isEmpty())
        return;
    m_servers->appendReplies(m_pendingReplies);
    m_pendingReplies.clear();
    m_lastInsertion.start();
}

void TForm1::clearTree()
{
    m_insertTimer->stop();
    m_pendingReplies.clear();
    m_servers->clear();
}

void TForm1::Timer1Timer()
{
    IdUDPClient1->setActive(false);
    Timer1->stop();
}

void TForm1::Timer2Timer()
{
    if (CheckBox1->isChecked() && !m_scanRunning)
        Button5Click();
}

void TForm1::UDPOnReceive(const StatusReply &reply)
{
    m_pendingReplies.append(reply);
    scheduleTreeInsertion();

    if (!m_knownServers || !m_knownServers->add(reply.peerAddress))
        return;
    Q_EMIT newServerAlerted(reply.peerAddress);
    if (m_options.popup)
        m_options.popup->showNewServerPopup();
    if (CheckBox4->isChecked())
        MediaPlayer1->play();
}

QString TForm1::chooseFile(const QString &filter)
{
    if (m_options.chooseImportFile)
        return m_options.chooseImportFile(filter);
    OpenDialog1->setNameFilter(filter);
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return {};
    const QString chosen = OpenDialog1->selectedFiles().constFirst();
    OpenDialog1->selectFile(chosen);
    return chosen;
}

void TForm1::importFile(const QString &filter, bool userIni)
{
    const QString path = chooseFile(filter);
    if (path.isEmpty())
        return;
    const QByteArray content = readWholeFile(path);
    HostList list = hostList();
    appendLines(list, userIni ? userIniAddresses(content) : splitLines(content));
    setHostList(list);
}

void TForm1::Button2Click()
{
    importFile(QLatin1String(kFilterAllFiles), false);
}

void TForm1::Button1Click()
{
    importFile(QLatin1String(kFilterUserIni), true);
}

void TForm1::Button3Click()
{
    const QString server = webServer(ProfileFile(settingsPath()));
    if (server.isEmpty())
        throw Error(QStringLiteral("No online list server is set. Set the key \"webserver\" in section "
                                   "\"settings\" of %1")
                        .arg(settingsPath()));
    IdHTTP1->get(
        server, QLatin1String(kOnlineListPath),
        [this](const QByteArray &body) {
            // Appended to the list as it is now, so that edits made while the body was
            // on its way are kept.
            setHostList(HostList(appendOnlineList(hostList().text(), body)));
        },
        [this](const QString &error) { showError(error); });
}

#include "app/pwc_p.h"

#include "app/CaptionFit.h"
#include "app/ScanRunView.h"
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
#include "startup/StartUp.h"
#include "update/HttpClient.h"
#include "update/UpdateCheck.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace gamescan;

TForm1::TForm1(Options options, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_options(std::move(options))
{
    if (!m_options.autostart)
        m_options.autostart = makeAutostartStore();
    buildLayout();
    m_engine = new ScanEngine(IdUDPClient1, this);
    m_engine->setReplyWindow(m_options.intervals.replyWindowMs);
    m_lanSearch = new LanSearch(this);
    m_lanSearch->setReplyWindow(m_options.intervals.replyWindowMs);
    m_run = new ScanRunView(Label1, ProgressBar1, TreeView1, m_servers, CoolTrayIcon1, this);

    // In the order a new settings file lists them.
    m_settings = {
        {"autocheck", true, CheckBox1},
        {"autoupdate", true, CheckBox2},
        {"autostart", false, CheckBox3},
        {"playsound", true, CheckBox4},
        {"playeralert", false, CoolTrayIcon1->playerAlertItem()},
    };

    connectHandlers();
    Timer2->start();
}

TForm1::~TForm1() = default;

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
    // The menu's Exit is the Exit button's path.
    connectHandler(CoolTrayIcon1, &TrayIcon::scanRequested, &TForm1::Button5Click);
    connectHandler(CoolTrayIcon1, &TrayIcon::exitRequested, &TForm1::Button6Click);
    connectHandler(CoolTrayIcon1, &TrayIcon::findServersRequested, &TForm1::findServersOnNetwork);
    connect(m_lanSearch, &LanSearch::finished, this,
            [this](const LanSearch::Result &result) { guarded([&] { serversFound(result); }); });
    connect(m_engine, &ScanEngine::replyReceived, m_run, &ScanRunView::replyReceived);
    connect(m_engine, &ScanEngine::hostQueried, m_run, &ScanRunView::hostQueried);
    // One node per sender and run: a server queried under two names, or a flood, lists once;
    // a server's answer after a datagram from its address takes that datagram's node.
    connect(m_engine, &ScanEngine::replyReceived, this,
            [this](const StatusReply &reply, qint64, bool firstInRun) {
                if (firstInRun)
                    guarded([&] { UDPOnReceive(reply); });
            });
    connect(m_engine, &ScanEngine::finished, this, &TForm1::scanEnded);
    connect(m_run, &ScanRunView::playerAlertShown, this, [this] {
        if (CheckBox4->isChecked())
            MediaPlayer1->play();
    });
    connect(MediaPlayer1, &AlertSound::openFailed, this, [this](const QString &message) {
        // Every new server of a run tries the sound; one box per run says it all.
        if (!std::exchange(m_soundFailureShown, true))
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

QMessageBox *TForm1::showError(const QString &message)
{
    const QString text = errorBoxText(message);
    auto *box = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), text,
                                QMessageBox::Ok, isVisible() ? this : nullptr);
    // A message may quote a web server (an HTTP reason phrase) or a file name: text, never
    // markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The rest of the program's windows take no input until the box is closed, as behind
    // any error box of the program; shown, not run, so no event loop nests in a handler.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    Q_EMIT errorShown(text);
    return box;
}

QMessageBox *TForm1::showMessage(const QString &text)
{
    auto *box =
        new QMessageBox(QMessageBox::NoIcon, QString::fromLatin1(kApplicationTitle), text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    Q_EMIT messageShown(text);
    return box;
}

bool TForm1::startUp()
{
    CoolTrayIcon1Startup(m_showMainForm);
    CoolTrayIcon1->show();
    m_startingUp = true;
    guarded([this] { FormCreate(); });
    if (!m_checkingForUpdate)
        endStartUp();
    return m_showMainForm;
}

void TForm1::showWhenStarted()
{
    if (m_startingUp)
        m_showWhenStarted = true;
    else
        showAsDecided();
}

void TForm1::endStartUp()
{
    m_startingUp = false;
    if (m_closing)
        return;
    if (m_restoreWhenStarted)
        CoolTrayIcon1DblClick();
    else if (m_showWhenStarted)
        showAsDecided();
}

void TForm1::showAsDecided()
{
    if (m_showMainForm)
        show();
    else if (!CoolTrayIcon1->isAvailable())
        showMinimized(); // without a notification area a hidden window would be unreachable
}

void TForm1::CoolTrayIcon1Startup(bool &ShowMainForm)
{
    ShowMainForm = gamescan::showsMainForm(m_options.arguments);
}

void TForm1::startedAgain(const QStringList &arguments)
{
    if (gamescan::showsMainForm(arguments))
        CoolTrayIcon1DblClick();
}

void TForm1::FormCreate()
{
    // First: a start-up that fails further on still leaves a window that scans and alerts.
    m_knownServers = std::make_unique<KnownServers>();
    const ProfileFile ini(settingsPath());
    const bool autostart = CheckBox3->isChecked();
    {
        // CheckBox3Click runs below, once the host list is in: its failure ends FormCreate.
        const QSignalBlocker block(CheckBox3);
        for (const SettingControl &setting : std::as_const(m_settings))
            setting.control->setProperty("checked", readSettingBool(ini, setting.key, setting.defaultValue));
    }
    // Before every step that can fail, so that no failure leaves the initial entries in
    // the memo to be saved over the user's list.
    HostList list;
    if (m_files.loadHostList(list))
        setHostList(list);
    if (CheckBox3->isChecked() != autostart)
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

void TForm1::updateCheck(const QString &server)
{
    m_checkingForUpdate = true;
    checkForUpdate(
        *IdHTTP1, server, [this](bool newer) { updateChecked(newer, std::nullopt); },
        [this](const QString &error) { updateChecked(false, error); });
}

void TForm1::updateChecked(bool newer, const std::optional<QString> &error)
{
    m_checkingForUpdate = false;
    // A window closed meanwhile has ended the program; nothing more is shown.
    if (m_closing)
        return;
    QMessageBox *box = error   ? showError(*error)
                       : newer ? showMessage(QString::fromLatin1(kUpdateMessage))
                               : nullptr;
    if (!box) {
        endStartUp();
        return;
    }
    // The box stands on its own; the window follows once it is closed.
    connect(box, &QDialog::finished, this, &TForm1::endStartUp);
}

void TForm1::saveState()
{
    QList<SettingValue> values;
    for (const SettingControl &setting : std::as_const(m_settings))
        values.append({setting.key, setting.control->property("checked").toBool()});
    m_lastSaveFailed = true;
    m_files.save(values, hostList());
    m_lastSaveFailed = false;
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
    m_lanSearch->stop();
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
    m_lanSearch->stop();
    CoolTrayIcon1->setFindServersEnabled(true); // a close that fails leaves a working menu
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
    if (!m_closing && !FormClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (!std::exchange(m_closing, true))
        Q_EMIT closed();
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
    // The start-up's box stands on its own: the window follows once it is closed.
    if (m_startingUp) {
        m_restoreWhenStarted = true;
        return;
    }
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
    m_run->begin();
    m_soundFailureShown = false;
    // Both stages run in this one handler: the caption is painted now, or never.
    const auto showStage = [this](CleanUpStage stage) {
        setFittingCaption(Button5, QLatin1String(stage == CleanUpStage::EmptyData ? kEmptyDataCaption
                                                                                  : kDuplicatesCaption));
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
    setFittingCaption(Button5, QLatin1String(kScanningCaption));
    m_run->setHostCount(list.count());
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

void TForm1::scanEnded()
{
    if (!m_scanRunning)
        return;
    m_run->end();
    if (IdUDPClient1->isActive())
        Timer1->start();
    setFittingCaption(Button5, QLatin1String(kScanCaption));
    Button5->setEnabled(true);
    Memo1->setEnabled(true);
    m_scanRunning = false;
    Q_EMIT scanFinished();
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
    m_run->addServer(reply);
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

void TForm1::findServersOnNetwork()
{
    // One round per request: a request while a search runs adds nothing to it.
    if (m_closing || !m_lanSearch->start())
        return;
    CoolTrayIcon1->setFindServersEnabled(false);
}

void TForm1::serversFound(const LanSearch::Result &result)
{
    CoolTrayIcon1->setFindServersEnabled(true);
    // Interfaces left out are no failure of the search: a line each where the session keeps
    // the program's output, never a box.
    for (const QString &message : result.messages)
        std::fprintf(stderr, "gamescan: %s\n", qPrintable(message));
    std::fflush(stderr);
    // Appended to the list as it is now, as the online list is; a search that found nothing
    // new leaves the memo, and so the saved file, as they were.
    HostList list = hostList();
    const int added = appendNewHosts(list, result.addresses);
    if (added > 0)
        setHostList(list);
    CoolTrayIcon1->showMessage(QStringLiteral("Find servers on this network"), lanSearchText(result, added));
    Q_EMIT serversOnNetworkFound(added);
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

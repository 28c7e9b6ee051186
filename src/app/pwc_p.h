#pragma once

#include "app/HostListMemo.h"
#include "autostart/Autostart.h"
#include "common/ApplicationTitle.h"
#include "hostlist/HostList.h"
#include "scan/KnownServers.h"
#include "scan/LanSearch.h"
#include "scan/StatusProtocol.h"
#include "settings/SessionFiles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeView;
class ScanRunView;
class ServerTreeModel;
class TForm2;
class TrayIcon;

namespace gamescan {
class AlertSound;
class AutostartStore;
class HttpClient;
class ScanEngine;
class UdpClient;
} // namespace gamescan

// The main window: host list, result tree, configuration, and every handler but the popup's.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    struct Intervals
    {
        int replyWindowMs = 1000; // a run ends this long after its last query
        int clientCloseMs = 5000; // Timer1: the client closes this long after a run
        int rescanMs = 60000;     // Timer2
        int httpTimeoutMs = 15000;
    };

    struct Options
    {
        QStringList arguments;  // the command line after the program's own path, as given
        QString executablePath; // where the autostart entry points
        QString soundFolder;    // where pwc.mp3 lives: see soundFolder() in startup/StartUp.h
        QNetworkAccessManager *network = nullptr;
        TForm2 *popup = nullptr;
        std::unique_ptr<gamescan::AutostartStore> autostart; // the platform's store when empty
        TrayIcon *tray = nullptr;                            // a new one when empty
        Intervals intervals;
        // Chooses the file of an import; empty means cancelled. The dialog when empty.
        std::function<QString(const QString &filter)> chooseImportFile;
    };

    explicit TForm1(Options options, QWidget *parent = nullptr);
    ~TForm1() override;

    // The start-up of the window: the tray's start-up decision, then FormCreate. Returns
    // whether the window is to be shown. The update check answers later, from the event
    // loop; the start-up ends once it has and the box it raised, if any, is closed.
    bool startUp();
    bool isStartingUp() const { return m_startingUp; }
    bool isCheckingForUpdate() const { return m_checkingForUpdate; }
    // Shows the window as the start-up decided (minimised where there is no notification
    // area to hide it in), once the start-up has ended.
    void showWhenStarted();

    // Button5's captions: at rest, and through the stages of a run.
    static constexpr const char *kScanCaption = "Scan for Games";
    static constexpr const char *kEmptyDataCaption = "Removing empty Data";
    static constexpr const char *kDuplicatesCaption = "Removing dublicates";
    static constexpr const char *kScanningCaption = "Scanning";

    // Components, named as the program has always named them, with their captions.
    QGroupBox *GroupBox1;               // "Active Games"
    QTreeView *TreeView1;               // the servers that answered; its model: servers()
    QGroupBox *GroupBox2;               // "Saved DNS/IPs"
    HostListMemo *Memo1;                // the host list, an entry a line
    QPushButton *Button1;               // "Get stored IPs"
    QPushButton *Button2;               // "Load IPs from File"
    QPushButton *Button3;               // "Get IPs from Online-List"
    QLineEdit *Edit1;                   // the host "Add to list" adds
    QPushButton *Button4;               // "Add to list"
    QGroupBox *GroupBox3;               // "Configuration"
    QCheckBox *CheckBox1;               // "Rescan every minute"
    QCheckBox *CheckBox2;               // "Check for updates after starting"
    QCheckBox *CheckBox3;               // "Start with windows"
    QPushButton *Button5;               // "Scan for Games"
    QPushButton *Button6;               // "Exit"
    QFileDialog *OpenDialog1;           // "Import IPs from a file"
    QProgressBar *ProgressBar1;         // the scan's progress
    QTimer *Timer2;                     // the rescan every minute
    QCheckBox *CheckBox4;               // "Play sound"
    gamescan::AlertSound *MediaPlayer1; // the alert chime
    gamescan::HttpClient *IdHTTP1;      // the update check and the online list
    TrayIcon *CoolTrayIcon1;            // the notification-area icon and its menu
    QLabel *Label1;                     // the host queried last
    gamescan::UdpClient *IdUDPClient1;  // the scan's socket
    QTimer *Timer1;                     // closes the idle client after a run

    // The host list as the memo holds it.
    gamescan::HostList hostList() const { return Memo1->hostList(); }
    void setHostList(const gamescan::HostList &list) { Memo1->setHostList(list); }

    bool isScanRunning() const { return m_scanRunning; }
    const gamescan::KnownServers *knownServers() const { return m_knownServers.get(); }
    gamescan::ScanEngine *scanEngine() const { return m_engine; }
    // The servers listed in "Active Games", a node with three children each.
    const ServerTreeModel *servers() const { return m_servers; }

    // A session that ends saves what a close would; failures go to the error box.
    void saveOnSessionEnd();
    // The session ends without the session protocol (SIGTERM, SIGHUP, SIGINT): saves as
    // FormClose does, then emits closed() even when a write failed, whose message goes
    // to standard error. Runs once; later calls, and calls after a close, do nothing.
    void endSession();
    // Whether the latest save of the settings and the host list failed: a program that
    // ends then ends with a failure status.
    bool lastSaveFailed() const { return m_lastSaveFailed; }

    // The error box: the one place that shows failures. Application-modal while it is
    // open, but it never blocks the caller.
    QMessageBox *showError(const QString &message);

Q_SIGNALS:
    void errorShown(const QString &text);
    void messageShown(const QString &text);
    void scanFinished();
    // A search of the local network ended, and added hosts were appended to the list.
    void serversOnNetworkFound(int added);
    void newServerAlerted(const QString &address);
    // The close went through: the application ends.
    void closed();

public Q_SLOTS:
    // The handlers, each under the name it has always had and beside the control it serves.
    // Connected ones run guarded: a failure goes to the error box. Called directly, they throw.
    void FormCreate();            // the window's start-up, from startUp()
    void Button1Click();          // "Get stored IPs"
    void Button2Click();          // "Load IPs from File"
    void Button3Click();          // "Get IPs from Online-List"
    void Button4Click();          // "Add to list"
    void Button5Click();          // "Scan for Games"
    void Button6Click();          // "Exit"
    void CheckBox3Click();        // "Start with windows", on every change of the box
    void CoolTrayIcon1DblClick(); // a click on the tray icon, or its "Restore"
    void Timer1Timer();           // the idle client closes after a run
    void Timer2Timer();           // the rescan every minute, when "Rescan every minute" is ticked
    void UDPOnReceive(const gamescan::StatusReply &reply); // a reply, in a run or until Timer1 ends it
    // The tray's "Find servers on this network": an import of the servers that answer a
    // query to the local network's broadcast address.
    void findServersOnNetwork();
    // Another start in this working folder handed over its arguments: the window shows
    // as the tray would show it, unless that start asked to stay hidden.
    void startedAgain(const QStringList &arguments);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // A setting of section "settings" beside the control that holds it while the program
    // runs: a check box or the tray menu's check item, both of which have "checked".
    struct SettingControl
    {
        const char *key;
        bool defaultValue;
        QObject *control;
    };

    static constexpr char kFilterAllFiles[] = "All files (*)";
    static constexpr char kFilterUserIni[] = "Plasko Wingclash User.ini (User.ini)";

    // Builds every component, as the window's form file held them (pwc_p_layout.cpp).
    void buildLayout();
    void nameControls();
    void connectHandlers();
    template <typename Sender, typename Signal>
    void connectHandler(Sender *sender, Signal signal, void (TForm1::*handler)());
    template <typename F> void guarded(F &&handler);
    void CoolTrayIcon1Startup(bool &ShowMainForm);
    void updateCheck(const QString &server);
    void updateChecked(bool newer, const std::optional<QString> &error);
    void endStartUp();
    void showAsDecided();
    QMessageBox *showMessage(const QString &text);
    void saveState();
    bool FormClose();
    void scanEnded();
    void importFile(const QString &filter, bool userIni);
    void serversFound(const gamescan::LanSearch::Result &result);
    QString chooseFile(const QString &filter);

    Options m_options;
    QList<SettingControl> m_settings;
    gamescan::SessionFiles m_files;
    gamescan::ScanEngine *m_engine = nullptr;
    gamescan::LanSearch *m_lanSearch = nullptr;
    ServerTreeModel *m_servers = nullptr;
    ScanRunView *m_run = nullptr;
    std::unique_ptr<gamescan::KnownServers> m_knownServers;
    QByteArray m_cleanText; // the list as the last clean-up left it
    bool m_scanRunning = false;
    bool m_closing = false;
    bool m_soundFailureShown = false;
    bool m_lastSaveFailed = false;
    bool m_showMainForm = true; // the tray's start-up decision
    // From startUp() until the update check has answered and its box is closed; what the
    // end of the start-up then shows.
    bool m_startingUp = false;
    bool m_checkingForUpdate = false;
    bool m_showWhenStarted = false;
    bool m_restoreWhenStarted = false;
};

// The window, the tray and main live outside the namespace and name the title unqualified.
using gamescan::kApplicationTitle;

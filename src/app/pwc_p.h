#pragma once

#include "autostart/Autostart.h"
#include "common/ApplicationTitle.h"
#include "hostlist/HostList.h"
#include "scan/KnownServers.h"
#include "scan/PlayerWatch.h"
#include "scan/StatusProtocol.h"

#include <QElapsedTimer>
#include <QList>
#include <QSet>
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
class QNetworkAccessManager;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeView;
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
        QString soundFolder;    // where pwc.mp3 lives: the executable's folder, or the user's cache folder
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

    // The start-up of the window: the tray's start-up decision, then FormCreate.
    // Returns whether the window is to be shown.
    bool startUp();

    // Components, named as the program has always named them.
    QGroupBox *GroupBox1;
    QTreeView *TreeView1; // its model: servers()
    QGroupBox *GroupBox2;
    QPlainTextEdit *Memo1;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button3;
    QLineEdit *Edit1;
    QPushButton *Button4;
    QGroupBox *GroupBox3;
    QCheckBox *CheckBox1;
    QCheckBox *CheckBox2;
    QCheckBox *CheckBox3;
    QPushButton *Button5;
    QPushButton *Button6;
    QFileDialog *OpenDialog1;
    QProgressBar *ProgressBar1;
    QTimer *Timer2;
    QCheckBox *CheckBox4;
    gamescan::AlertSound *MediaPlayer1;
    gamescan::HttpClient *IdHTTP1;
    TrayIcon *CoolTrayIcon1;
    QLabel *Label1;
    gamescan::UdpClient *IdUDPClient1;
    QTimer *Timer1;

    // The host list as the memo holds it.
    gamescan::HostList hostList() const;
    void setHostList(const gamescan::HostList &list);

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

    // The error box: the one place that shows failures. It never blocks the caller.
    void showError(const QString &message);

Q_SIGNALS:
    void errorShown(const QString &text);
    void messageShown(const QString &text);
    void scanFinished();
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
    void CoolTrayIcon1DblClick(); // a double click on the tray icon
    void Timer1Timer();           // the idle client closes after a run
    void Timer2Timer();           // the rescan every minute, when "Rescan every minute" is ticked
    void UDPOnReceive(const gamescan::StatusReply &reply); // a reply, in a run or until Timer1 ends it
    // Another start in this working folder handed over its arguments: the window shows
    // as the tray would show it, unless that start asked to stay hidden.
    void startedAgain(const QStringList &arguments);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildLayout();
    void nameControls();
    void connectHandlers();
    template <typename Sender, typename Signal>
    void connectHandler(Sender *sender, Signal signal, void (TForm1::*handler)());
    void CoolTrayIcon1Startup(bool &ShowMainForm);
    static bool showsMainForm(const QStringList &arguments);
    // Writes the settings and the host list; throws on the first failure.
    // Loads savedips.ini into the memo when it exists; a file that exists but cannot be
    // loaded is marked to be kept.
    void loadSavedHostList();
    // Writes the settings and the host list, each even when the other fails, and throws
    // with every failure. A host list file that could not be loaded is left alone.
    void saveState();
    bool FormClose();
    void updateCheck(const QString &server);
    void scanEnded();
    // The tray's account of a finished run: its tooltip and the player alert.
    void reportRunToTray();
    void importFile(const QString &filter, bool userIni);
    QString chooseFile(const QString &filter);
    template <typename F> void guarded(F &&handler);
    void showScanProgress();
    // Replies wait in m_pendingReplies and join the tree in batches.
    void scheduleTreeInsertion();
    void insertPendingNodes();
    void clearTree();
    // The memo's text with "\n" line breaks, no-break spaces kept.
    QString memoText() const;

    Options m_options;
    gamescan::ScanEngine *m_engine = nullptr;
    std::unique_ptr<gamescan::KnownServers> m_knownServers;
    gamescan::PlayerWatch m_playerWatch;
    bool m_scanRunning = false;
    bool m_closing = false;
    bool m_created = false;
    bool m_soundFailureShown = false;
    // savedips.ini existed at start but could not be loaded: the memo never replaces it.
    bool m_keepHostListFile = false;
    // The host last queried, shown at most every kProgressIntervalMs rather than once per host.
    static constexpr int kProgressIntervalMs = 40;
    int m_progressIndex = 0;
    QByteArray m_progressHost;
    bool m_progressQueued = false;
    // The memo's list as bytes, while the memo is unchanged since it was taken (or set).
    mutable gamescan::HostList m_memoList;
    mutable bool m_memoListValid = false;
    bool m_updatingMemo = false;
    QByteArray m_cleanText; // the list as the last clean-up left it
    // Memo text still to be added at its end, a part per event-loop turn.
    void fillMemo();
    void stopMemoFill();
    static constexpr int kMemoFillBudgetMs = 15;
    static constexpr int kMemoFillLines = 2000;
    QString m_memoFill;
    qsizetype m_memoFillAt = 0;
    QTimer *m_memoFillTimer = nullptr;
    QTimer *m_progressTimer = nullptr;
    QElapsedTimer m_lastProgress;
    static constexpr int kTreeInsertIntervalMs = 100;
    ServerTreeModel *m_servers = nullptr;
    QList<gamescan::StatusReply> m_pendingReplies;
    QTimer *m_insertTimer = nullptr;
    QElapsedTimer m_lastInsertion;
};

// The window, the tray and main live outside the namespace and name the title unqualified.
using gamescan::kApplicationTitle;

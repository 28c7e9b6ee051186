#pragma once

#include "app/AccessibleCells.h"
#include "app/Throttle.h"
#include "scan/PlayerWatch.h"
#include "scan/StatusProtocol.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

class QLabel;
class QProgressBar;
class QTreeView;
class ServerTreeModel;
class TrayIcon;

// What a scan run shows beside the host list: the host queried last in the status label
// and the progress bar, the servers that answered in the tree, and at the run's end its
// result in the tray's tooltip and, when asked for, the tray's player alert. The label,
// the bar and the tree follow a run of thousands of hosts at a few updates a second.
class ScanRunView : public QObject
{
    Q_OBJECT
public:
    static constexpr int kProgressIntervalMs = 40;
    static constexpr int kTreeInsertIntervalMs = 100;

    ScanRunView(QLabel *label, QProgressBar *bar, QTreeView *tree, ServerTreeModel *servers, TrayIcon *tray,
                QObject *parent = nullptr);

    // A run begins: the tree empties, and the accessibility interfaces made for its rows
    // go with them. Progress shows from here to end().
    void begin();
    // The bar's full length, once the run knows its list.
    void setHostCount(int count);
    void hostQueried(int index, const QByteArray &host);
    // Every reply, for the player alert; roundTripUs < 0 for one that answers no query.
    void replyReceived(const gamescan::StatusReply &reply, qint64 roundTripUs);
    // A server that answered: its node joins the tree with the next batch. The tree holds
    // one node per sender address in a run: a second reply from an address (the server's
    // own answer after a datagram from its address that came before its query) takes the
    // place of the first, in its node.
    void addServer(const gamescan::StatusReply &reply);
    // The run ended: the last nodes join, the label and the bar clear, the tray tells the
    // result.
    void end();

Q_SIGNALS:
    // The tray named servers that players joined; the chime is the window's to play.
    void playerAlertShown();

private:
    void showProgress();
    void insertPendingServers();
    void reportToTray();

    QLabel *m_label;
    QProgressBar *m_bar;
    ServerTreeModel *m_servers;
    AccessibleCells m_treeCells;
    TrayIcon *m_tray;
    gamescan::PlayerWatch m_playerWatch;
    bool m_running = false;
    int m_progressIndex = 0;
    QByteArray m_progressHost;
    QList<gamescan::StatusReply> m_pendingServers;
    QHash<QString, int> m_serverRows; // sender address -> its row in the run's tree
    Throttle m_progress;
    Throttle m_insertion;
};

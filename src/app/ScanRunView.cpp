#include "app/ScanRunView.h"

#include "app/ServerTreeModel.h"
#include "app/TrayIcon.h"
#include "common/ApplicationTitle.h"

#include <QLabel>
#include <QProgressBar>
#include <QTreeView>

using namespace gamescan;

ScanRunView::ScanRunView(QLabel *label, QProgressBar *bar, QTreeView *tree, ServerTreeModel *servers,
                         TrayIcon *tray, QObject *parent)
    : QObject(parent)
    , m_label(label)
    , m_bar(bar)
    , m_servers(servers)
    , m_treeCells(tree)
    , m_tray(tray)
    // Sizing the label and the bar's immediate repaint cost more than a query itself, and
    // only the last host of a turn is ever painted: a few repaints a second show the same.
    , m_progress(
          kProgressIntervalMs, [this] { showProgress(); }, this)
    // Each insertion makes the view lay out every top-level node again.
    , m_insertion(
          kTreeInsertIntervalMs, [this] { insertPendingServers(); }, this)
{
    // The host queried is an entry of the list, which an online list may have brought in:
    // text, never markup.
    m_label->setTextFormat(Qt::PlainText);
}

void ScanRunView::begin()
{
    m_insertion.cancel();
    m_pendingServers.clear();
    m_serverRows.clear();
    m_servers->clear();
    // A screen reader that reads the tree after each scan would otherwise keep a cell
    // interface per row and scan for good (see AccessibleCells).
    m_treeCells.releaseStale();
    m_playerWatch.beginRun();
    m_running = true;
}

void ScanRunView::setHostCount(int count)
{
    // A 0..0 range is Qt's busy bar; an empty list has nothing to show progress on.
    m_bar->setMaximum(qMax(count, 1));
}

void ScanRunView::hostQueried(int index, const QByteArray &host)
{
    if (!m_running)
        return;
    m_progressIndex = index;
    m_progressHost = host;
    m_progress.request();
}

void ScanRunView::showProgress()
{
    m_label->setText(QString::fromLatin1(m_progressHost));
    m_label->adjustSize();
    m_bar->setValue(m_progressIndex);
}

void ScanRunView::replyReceived(const StatusReply &reply, qint64 roundTripUs)
{
    m_playerWatch.reply(reply, roundTripUs >= 0);
}

void ScanRunView::addServer(const StatusReply &reply)
{
    const int inTree = m_servers->serverCount();
    const auto known = m_serverRows.constFind(reply.peerAddress);
    if (known == m_serverRows.constEnd()) {
        m_serverRows.insert(reply.peerAddress, inTree + int(m_pendingServers.size()));
        m_pendingServers.append(reply);
        m_insertion.request();
    } else if (*known >= inTree) {
        m_pendingServers[*known - inTree] = reply;
    } else {
        m_servers->replaceServer(*known, reply);
    }
}

void ScanRunView::insertPendingServers()
{
    m_servers->appendReplies(m_pendingServers);
    m_pendingServers.clear();
}

void ScanRunView::end()
{
    m_running = false;
    m_progress.cancel();
    m_insertion.flush();
    m_label->clear();
    m_label->adjustSize();
    m_bar->setValue(0);
    reportToTray();
}

void ScanRunView::reportToTray()
{
    const QList<PlayerJoin> joins = m_playerWatch.endRun();
    const int online = m_playerWatch.lastRunAnswers();
    const QString result = online == 0   ? QStringLiteral("no servers online")
                           : online == 1 ? QStringLiteral("1 server online")
                                         : QStringLiteral("%1 servers online").arg(online);
    m_tray->setToolTip(QString::fromLatin1(kApplicationTitle) + QStringLiteral(": ") + result);

    // A notification, never the popup: the popup's rules stay the new server's alone.
    if (joins.isEmpty() || !m_tray->isPlayerAlertChecked())
        return;
    const PlayerAlertText alert = playerAlertText(joins);
    m_tray->showMessage(alert.title, alert.text);
    Q_EMIT playerAlertShown();
}

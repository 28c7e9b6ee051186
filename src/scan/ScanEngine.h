#pragma once

#include "scan/StatusProtocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

namespace gamescan {

class UdpClient;

// The sending side of a scan run, shared by the main window and the command-line tool:
// sends StatusQuery to every host of a list, in list order and paced so that replies are
// drained between batches, and reports every reply the client receives.
class ScanEngine : public QObject
{
    Q_OBJECT

  public:
    static constexpr int kDefaultReplyWindow = 1000;
    // Small enough that the replies to one batch fit a stock receive buffer (about 256
    // datagrams) with room to spare, large enough that thousands of hosts go out quickly.
    static constexpr int kDefaultSendBatch = 64;

    explicit ScanEngine(UdpClient *client, QObject *parent = nullptr);

    // The run ends this long after its last query went out or failed.
    void setReplyWindow(int ms);
    int replyWindow() const { return m_replyWindow; }
    // Queries handed to the client per event-loop turn.
    void setSendBatch(int n);
    int sendBatch() const { return m_sendBatch; }

    bool isRunning() const { return m_running; }
    // Starts a run over a snapshot of hosts: StatusQuery to port 19400 of each, in list
    // order; name look-ups run concurrently. Never blocks. A run in progress is aborted
    // first (with its finished()). Calling it again with a subset of hosts is a retry.
    void start(const QList<QByteArray> &hosts);
    // Stops sending and forgets look-ups still running; emits finished() when running.
    void abort();

    // Hosts of the current (or last) run whose query went out / failed, so far.
    int sentCount() const { return m_sentCount; }
    int failedCount() const { return m_failedCount; }

  Q_SIGNALS:
    // Once per host of the run, when its query went out (ok) or failed; for a name, when
    // its look-up answered. address is null when the send failed.
    void hostQueried(int index, const QByteArray &host, bool ok, const QHostAddress &address);
    // Every decodable datagram the client receives while it is open, during a run or not.
    // roundTripMs: ms since the query to that address went out in the latest run, or -1.
    void replyReceived(const StatusReply &reply, qint64 roundTripMs);
    void finished();

  private:
    void sendBatchNow();
    void onSent(quint64 tag, const QHostAddress &address);
    void onSendFailed(quint64 tag, const QString &reason);
    void onDatagram(const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort);
    // The host index of a tag of the current run, -1 for any other tag.
    int indexOfTag(quint64 tag) const;
    void hostDone(int index, bool ok, const QHostAddress &address);
    void finish();

    UdpClient *m_client;
    int m_replyWindow = kDefaultReplyWindow;
    int m_sendBatch = kDefaultSendBatch;

    bool m_running = false;
    quint32 m_runId = 0;
    QList<QByteArray> m_hosts;
    int m_next = 0;        // next host to hand to the client
    int m_outstanding = 0; // handed over, neither sent nor failed yet
    int m_sentCount = 0;
    int m_failedCount = 0;
    QTimer m_pace;
    QTimer m_replyTimer;
    QElapsedTimer m_clock;
    // Pacing by the replies still due: at most this many unanswered queries, unless no
    // batch went out for this long.
    static constexpr int kMaxInFlight = 128;
    static constexpr int kInFlightPatienceMs = 3;
    int m_repliesThisRun = 0;
    QElapsedTimer m_lastBatch;
    QHash<quint32, qint64> m_sentAt; // IPv4 address -> ms on m_clock, latest run
};

} // namespace gamescan

#pragma once

#include "scan/LocalNetworks.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <vector>

namespace gamescan {

// One host of a run and the port its query goes to.
struct ScanTarget
{
    QByteArray host;
    quint16 port = kStatusPort;
};

// An IPv4 address and port as one number: how a server is told apart from another.
constexpr quint64 endpointKey(quint32 address, quint16 port)
{
    return (quint64(address) << 16) | port;
}

// The scan run, shared by the main window and the command-line tool: sends StatusQuery to
// every host of a list, in list order and paced so that replies are drained between
// batches, and reports every reply the client receives with what the run makes of it.
//
// Hosts of a run that name the same address and port are one endpoint: queried once
// each, answered once. An endpoint is answered only by a datagram from its own address
// and port that arrives after its query went out in this run: whatever was waiting on
// the socket is read before a query goes out, so a stray datagram, or a late reply to an
// earlier run, never stands in for the answer.
//
// A run may also search the local network: the query goes once to the broadcast address
// of each network, and a datagram from port 19400 of any address inside those networks
// that arrives after it went out, until the run's first pass ends, is the answer of the
// server at that address. Each server answers once per run, through its own query or the
// network's, whichever comes first.
class ScanEngine : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultReplyWindow = 1000;
    // Small enough that the replies to one batch fit a stock receive buffer (about 256
    // datagrams) with room to spare, large enough that thousands of hosts go out quickly.
    static constexpr int kDefaultSendBatch = 64;
    // Servers of the local network taken per run: a flood of answers from thousands of
    // addresses lists no more than these, the first to answer.
    static constexpr int kMaxLocalServers = 1000;

    explicit ScanEngine(UdpClient *client, QObject *parent = nullptr);

    // The run ends this long after its last query went out or failed, or as soon as every
    // endpoint it queried has answered.
    void setReplyWindow(int ms);
    int replyWindow() const { return m_replyWindow; }
    // Queries handed to the client per event-loop turn.
    void setSendBatch(int n);
    int sendBatch() const { return m_sendBatch; }

    bool isRunning() const { return m_running; }
    // Starts a run over a snapshot of hosts: StatusQuery to port 19400 of each, in list
    // order; name look-ups run concurrently. Never blocks. A run in progress is aborted
    // first (with its finished()).
    void start(const QList<QByteArray> &hosts);
    // The same with a port of each host's own.
    void start(const QList<ScanTarget> &targets);
    // The same, searching the local network too: the query goes to each destination of lan
    // once, before the hosts' queries, and the run waits its whole reply window, as nobody
    // knows how many servers will answer. Empty lan: no search.
    void start(const QList<ScanTarget> &targets, const LocalNetworkSearch &lan);
    // Queries the silent endpoints of the last run again, as a further pass of that run:
    // what it received stays received, so a late answer to an earlier pass still counts
    // as the first. Ends with finished() like a run; false (nothing done) when none is
    // silent.
    bool retrySilent();
    // Stops sending and forgets look-ups still running; emits finished() when running. From a
    // receiver of hostQueried: the rest of the batch being reported has gone out already.
    void abort();

    // The host at index of the current (or last) pass, as hostQueried() numbers them: the
    // run's list, or for a retry the silent endpoints it queries again.
    const ScanTarget &passTarget(int index) const { return m_hosts.at(index); }
    // Hosts of the current (or last) pass whose query went out / failed, so far.
    int sentCount() const { return m_sentCount; }
    int failedCount() const { return m_failedCount; }
    // Distinct endpoints queried / answered in the current (or last) run, so far.
    int queriedCount() const { return int(m_endpoints.size()); }
    int answeredCount() const { return m_answeredCount; }
    // The endpoints of the current (or last) run that have not answered, in the order of
    // their first query, each as its dotted address and port.
    QList<ScanTarget> silentTargets() const;
    // Servers of the local network that answered the current (or last) run, at most
    // kMaxLocalServers, and whether more answered than were taken.
    int localServerCount() const { return int(m_localServers.size()); }
    bool localServersCut() const { return m_localServersCut; }
    // Whether the address lies in a network whose query went out in the current (or last) run.
    bool isOnSearchedNetwork(quint32 v4) const;

Q_SIGNALS:
    // Once per host of the run, when its query went out (ok) or failed; for a name, when
    // its look-up answered. address is null when the send failed.
    void hostQueried(int index, const QByteArray &host, bool ok, const QHostAddress &address);
    // Every decodable datagram the client receives while it is open, during a run or not.
    // roundTripUs: microseconds since the query it answers went out in the latest run (for
    // a server of the local network, the network's query), -1 when it answers none (the
    // run did not query its sender's address and port, as far as the run has gone, nor its
    // network). firstInRun: for an answer, the first to its endpoint's query, or the first
    // of a server of the network, which each always gets; for any other datagram, the first
    // from its address in this run while that address has had no first.
    void replyReceived(const StatusReply &reply, qint64 roundTripUs, bool firstInRun);
    // Once per destination of a run's local network search, when the query went out to it
    // (ok) or failed, with the system's reason.
    void networkQueried(quint32 destination, bool ok, const QString &reason);
    void finished();

private:
    void startPass(const QList<ScanTarget> &targets);
    void sendBatchNow();
    void sendToNetworks(quint32 runId);
    // The index into m_lan.destinations of a network query's tag of the current run, else -1.
    int indexOfNetworkTag(quint64 tag) const;
    void localAnswer(const StatusReply &reply, quint32 v4);
    void onSent(quint64 tag, const QHostAddress &address);
    void onSendFailed(quint64 tag, const QString &reason);
    void onDatagram(const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort);
    // The host index of a tag of the current run, -1 for any other tag.
    int indexOfTag(quint64 tag) const;
    void hostDone(int index, bool ok, const QHostAddress &address);
    // Starts the end of the run once every host went out or failed: at once when every
    // endpoint answered, else after the reply window.
    void scheduleEnd();
    void finish();

    UdpClient *m_client;
    int m_replyWindow = kDefaultReplyWindow;
    int m_sendBatch = kDefaultSendBatch;

    bool m_running = false;
    quint32 m_runId = 0;
    QList<ScanTarget> m_hosts;
    QByteArray m_query;
    std::vector<UdpClient::Destination> m_batch; // the hosts of one event-loop turn
    int m_next = 0;                              // next host to hand to the client
    int m_outstanding = 0;                       // handed over, neither sent nor failed yet
    int m_sentCount = 0;
    int m_failedCount = 0;
    QTimer m_pace;
    qint64 m_batchAt = -1; // ns on m_clock while a batch goes out, else -1
    QTimer m_replyTimer;
    QElapsedTimer m_clock;
    // Pacing by the replies still due: at most as many unanswered queries as the receive
    // buffer holds with room to spare, unless no batch went out for this long.
    int maxInFlight();
    int m_inFlightLimit = 0; // 0: not yet read from the pass's socket
    static constexpr int kMinInFlight = 128;
    static constexpr int kMaxInFlight = 4096;
    // Buffer bytes per reply in flight: a 166-byte datagram takes about 800 bytes of the
    // buffer's account on Linux; twice that leaves room for replies from elsewhere.
    static constexpr int kBufferPerReply = 2048;
    static constexpr int kInFlightPatienceMs = 3;
    int m_repliesThisRun = 0;
    QElapsedTimer m_lastBatch;

    // The endpoints the latest run queried, by endpointKey().
    struct Endpoint
    {
        qint64 sentAt = -1; // ns on m_clock, the latest query
        bool answered = false;
    };
    QHash<quint64, Endpoint> m_endpoints;
    std::vector<quint64> m_endpointOrder; // in the order of their first query
    QSet<quint32> m_listed;               // addresses with a first reply in this run
    int m_answeredCount = 0;

    // The local network search of the latest run.
    LocalNetworkSearch m_lan;
    bool m_lanPending = false;    // its queries have yet to go out
    bool m_lanOpen = false;       // one went out, and the first pass has not ended
    qint64 m_lanSentAt = -1;      // ns on m_clock
    QSet<quint32> m_lanSent;      // the destinations whose query went out
    QSet<quint32> m_localServers; // addresses that answered through the network's query
    bool m_localServersCut = false;
};

} // namespace gamescan

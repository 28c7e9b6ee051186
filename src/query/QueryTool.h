#pragma once

#include "query/Metrics.h"
#include "query/PlayerTracker.h"
#include "query/QueryOptions.h"
#include "scan/LocalNetworks.h"
#include "scan/StatusProtocol.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace gamescan {

class ScanEngine;
class UdpClient;

// The command-line scan: runs the window's scan engine over the hosts of the options,
// retries the hosts that stay silent, and prints every server that answers. A server is
// its address and port, in everything the tool prints, records and serves.
class QueryTool : public QObject
{
    Q_OBJECT

public:
    QueryTool(QueryOptions options, std::FILE *out, std::FILE *err, QObject *parent = nullptr);
    ~QueryTool() override;

    // Starts the first scan; finished() follows when the last scan is over.
    void start();
    // Ends at once: the scan in progress is cut short, what was printed is flushed.
    void stop();

    // One line of output for a reply; isNew only matters in watch mode.
    static QByteArray textLine(const StatusReply &reply, qint64 roundTripMs);
    static QByteArray jsonLine(const StatusReply &reply, qint64 roundTripMs, bool watching, bool isNew);
    // The --show-silent line of a host queried at address:port that did not answer, or,
    // with queried false, of a host text that could not be queried.
    static QByteArray silentLine(const ScanTarget &host, bool queried, bool json);
    // "EVENT: ADDRESS[:PORT] NAME\n", or {"event":"EVENT","address":..,["port":..,]"name":..}.
    static QByteArray eventLine(const char *event, const QString &address, quint16 port,
                                const QByteArray &name, bool json);
    // A line as written with --timestamps: the time (RFC 3339, UTC, milliseconds) and a tab
    // before a text line, a "time" member first in a JSON object.
    static QByteArray stamped(const QByteArray &line, const QByteArray &time);

Q_SIGNALS:
    // 0 when any server answered, 1 when none did.
    void finished(int exitStatus);
    // With --metrics: the snapshot of each scan that ended.
    void scanRecorded(const ScanSnapshot &snapshot);

private:
    void startScan();
    void onHostQueried(int index, const QByteArray &host, bool ok, const QHostAddress &address);
    void onNetworkQueried(quint32 destination, bool ok, const QString &reason);
    // The lines of the search's messages that the previous scan did not print.
    void reportNetworkMessages(const QStringList &messages);
    void onReply(const StatusReply &reply, qint64 roundTripMs, bool firstInRun);
    void onRunFinished();
    void endScan();
    void finish();
    // Reports the servers that answered the previous scan and stayed silent in this one.
    void reportOffline();
    // Writes one whole line.
    void write(const QByteArray &line);
    // Writes one line to standard error, after "gamescan-query: ".
    void complain(const QString &message);

    QueryOptions m_options;
    std::FILE *m_out;
    std::FILE *m_err;
    UdpClient *m_client;
    ScanEngine *m_engine;
    // Every server (by endpointKey) that has answered since the start, in watch mode.
    struct Server
    {
        QString address;
        quint16 port = 0;
        QByteArray name; // of its latest answer
        bool answeredLastScan = false;
        bool answeredThisScan = false;
        bool offline = false; // reported offline, and has not answered since
    };
    QHash<quint64, Server> m_servers;
    std::unique_ptr<PlayerTracker> m_players; // with --players
    std::unique_ptr<ScanRecorder> m_recorder; // with --metrics
    QTimer m_watchTimer;
    QTimer m_flush; // the end of the event-loop turn that wrote
    QElapsedTimer m_clock;

    bool m_scanning = false;
    bool m_stopping = false;
    bool m_done = false;
    bool m_scanDue = false; // the watch interval passed during a scan
    bool m_anyAnswered = false;
    int m_scansDone = 0;
    int m_retriesLeft = 0;

    // With --lan: the search of the current scan, and the messages the last one printed.
    LocalNetworkSearch m_lanSearch;
    QStringList m_lanMessages;

    // The current scan.
    bool m_firstPass = true;
    QList<ScanTarget> m_notQueried; // hosts of the first pass whose query could not go out
    int m_skipped = 0;
    qint64 m_firstQueryAt = -1;
    qint64 m_lastQueryAt = -1;
    qint64 m_lastReplyAt = -1;
    qint64 m_scanStartedAt = 0;
};

} // namespace gamescan

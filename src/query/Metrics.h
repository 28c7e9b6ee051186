#pragma once

#include "scan/StatusProtocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>

namespace gamescan {

// One queried server (address and port) of a completed scan.
struct ServerSample
{
    quint32 address = 0; // IPv4
    quint16 port = kStatusPort;
    // The bytes as the server sent them; for a silent server those of its latest
    // answer since the tool started. named: there was such an answer.
    QByteArray name;
    QByteArray mode;
    QByteArray level;
    bool named = false;
    bool up = false;
    // Only meaningful when up.
    int players = 0;
    int maxPlayers = 0;
    qint64 roundTripUs = 0;
};

// What the metrics show: the latest completed scan.
struct ScanSnapshot
{
    quint64 scansTotal = 0; // 0: no scan has completed yet, the rest is empty
    qint64 durationMs = 0;
    int hostsQueried = 0;        // servers (address and port) queried
    QList<ServerSample> servers; // in ascending order of address, then port
};

// The Prometheus text exposition format (version 0.0.4) of a snapshot, with HELP and TYPE
// lines. The value series of a server carry only what tells it apart, its address and
// port, so that a new name, mode or level never starts a new series; the texts are the
// labels of one gamescan_server_info series per server. Per-scan gauges are left out
// until a scan has completed.
QByteArray renderMetrics(const ScanSnapshot &snapshot);

// A label value: a server's text read as the window reads it, as UTF-8, with backslash,
// double quote and line feed escaped as the format requires and other controls shown as
// '?', as in the text lines.
QByteArray metricsLabelValue(const QByteArray &text);

// Collects the snapshot of each scan as it runs.
class ScanRecorder
{
public:
    void startScan();
    // A query went out to this address and port (again, for a retry).
    void queried(const QHostAddress &address, quint16 port = kStatusPort);
    // The answer of a server in this scan (the tool passes the first one only).
    void answered(const StatusReply &reply, qint64 roundTripUs);
    ScanSnapshot endScan();

private:
    struct Labels
    {
        QByteArray name;
        QByteArray mode;
        QByteArray level;
    };

    QElapsedTimer m_clock;
    quint64 m_scans = 0;
    QHash<quint64, ServerSample> m_current; // by endpointKey
    QHash<quint64, Labels> m_lastLabels;    // every server that answered since the start
};

} // namespace gamescan

#pragma once

#include "scan/StatusProtocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>

namespace gamescan {

// One queried address of a completed scan.
struct ServerSample
{
    quint32 address = 0; // IPv4
    // Latin-1 bytes as the server sent them; for a silent server those of its latest
    // answer in this run, empty when it never answered.
    QByteArray name;
    QByteArray mode;
    QByteArray level;
    bool up = false;
    // Only meaningful when up.
    int players = 0;
    int maxPlayers = 0;
    qint64 roundTripMs = 0;
};

// What the metrics show: the latest completed scan.
struct ScanSnapshot
{
    quint64 scansTotal = 0; // 0: no scan has completed yet, the rest is empty
    qint64 durationMs = 0;
    int hostsQueried = 0;
    QList<ServerSample> servers; // in ascending address order
};

// The Prometheus text exposition format (version 0.0.4) of a snapshot, with HELP and TYPE
// lines. Per-scan gauges are left out until a scan has completed.
QByteArray renderMetrics(const ScanSnapshot &snapshot);

// A label value: Latin-1 bytes as UTF-8, backslash, double quote and line feed escaped as
// the format requires, other control bytes shown as '?' as in the text lines.
QByteArray metricsLabelValue(const QByteArray &latin1);

// Collects the snapshot of each scan as it runs.
class ScanRecorder
{
public:
    void startScan();
    // A query went out to this address (again, for a retry).
    void queried(const QHostAddress &address);
    // The answer of an address in this scan (the tool passes the first one only).
    void answered(const StatusReply &reply, qint64 roundTripMs);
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
    QHash<quint32, ServerSample> m_current;
    QHash<quint32, Labels> m_lastLabels; // every address that answered in this run
};

} // namespace gamescan

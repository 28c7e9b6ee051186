#include "query/Metrics.h"

#include "query/OutputText.h"

#include <algorithm>

namespace gamescan {

namespace {

QByteArray seconds(qint64 ms)
{
    return QByteArray::number(double(ms) / 1000.0, 'f', 3);
}

void appendFamily(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

QByteArray labels(const ServerSample &server)
{
    QByteArray text = "{address=\"" + QHostAddress(server.address).toString().toLatin1();
    text += "\",name=\"" + metricsLabelValue(server.name);
    text += "\",mode=\"" + metricsLabelValue(server.mode);
    text += "\",level=\"" + metricsLabelValue(server.level);
    text += "\"}";
    return text;
}

} // namespace

QByteArray metricsLabelValue(const QByteArray &latin1)
{
    QByteArray out;
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        switch (ch) {
        case '\\':
            out += "\\\\";
            continue;
        case '"':
            out += "\\\"";
            continue;
        case '\n':
            out += "\\n";
            continue;
        default:
            break;
        }
        appendTextField(out, QByteArray(1, ch));
    }
    return out;
}

QByteArray renderMetrics(const ScanSnapshot &snapshot)
{
    QByteArray out;
    QList<QByteArray> serverLabels;
    serverLabels.reserve(snapshot.servers.size());
    for (const ServerSample &server : snapshot.servers)
        serverLabels.append(labels(server));
    out.reserve(1024 + snapshot.servers.size() * (4 * 40 + 4 * serverLabels.value(0).size()));

    appendFamily(out, "gamescan_server_up", "gauge",
                 "1 when the server answered the latest scan, 0 when it stayed silent.");
    for (qsizetype i = 0; i < snapshot.servers.size(); ++i)
        out += "gamescan_server_up" + serverLabels[i] + (snapshot.servers[i].up ? " 1\n" : " 0\n");

    const auto perAnswer = [&](const char *name, const char *help, auto value) {
        appendFamily(out, name, "gauge", help);
        for (qsizetype i = 0; i < snapshot.servers.size(); ++i) {
            if (snapshot.servers[i].up)
                out += name + serverLabels[i] + ' ' + value(snapshot.servers[i]) + '\n';
        }
    };
    perAnswer("gamescan_server_players", "Players on the server in its answer to the latest scan.",
              [](const ServerSample &s) { return QByteArray::number(s.players); });
    perAnswer("gamescan_server_max_players", "Player slots of the server in its answer to the latest scan.",
              [](const ServerSample &s) { return QByteArray::number(s.maxPlayers); });
    perAnswer("gamescan_server_rtt_seconds",
              "Time from the status query to the server's answer in the latest scan.",
              [](const ServerSample &s) { return seconds(s.roundTripMs); });

    appendFamily(out, "gamescan_scans_total", "counter", "Scans completed since gamescan-query started.");
    out += "gamescan_scans_total " + QByteArray::number(snapshot.scansTotal) + '\n';
    if (snapshot.scansTotal > 0) {
        appendFamily(out, "gamescan_scan_duration_seconds", "gauge",
                     "Time the latest scan took, retries included.");
        out += "gamescan_scan_duration_seconds " + seconds(snapshot.durationMs) + '\n';
        appendFamily(out, "gamescan_hosts_queried", "gauge", "Addresses queried in the latest scan.");
        out += "gamescan_hosts_queried " + QByteArray::number(snapshot.hostsQueried) + '\n';
    }
    return out;
}

void ScanRecorder::startScan()
{
    m_current.clear();
    m_clock.start();
}

void ScanRecorder::queried(const QHostAddress &address)
{
    const quint32 v4 = address.toIPv4Address();
    if (m_current.contains(v4))
        return;
    ServerSample sample;
    sample.address = v4;
    m_current.insert(v4, sample);
}

void ScanRecorder::answered(const StatusReply &reply, qint64 roundTripMs)
{
    const quint32 v4 = QHostAddress(reply.peerAddress).toIPv4Address();
    ServerSample &sample = m_current[v4];
    sample.address = v4;
    sample.up = true;
    sample.name = reply.serverName;
    sample.mode = reply.gameMode;
    sample.level = reply.level;
    sample.players = reply.players;
    sample.maxPlayers = reply.maxPlayers;
    sample.roundTripMs = std::max<qint64>(roundTripMs, 0);
    m_lastLabels.insert(v4, Labels{reply.serverName, reply.gameMode, reply.level});
}

ScanSnapshot ScanRecorder::endScan()
{
    ScanSnapshot snapshot;
    snapshot.scansTotal = ++m_scans;
    snapshot.durationMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    snapshot.hostsQueried = int(m_current.size());
    snapshot.servers.reserve(m_current.size());
    for (ServerSample sample : std::as_const(m_current)) {
        if (!sample.up) {
            const auto known = m_lastLabels.constFind(sample.address);
            if (known != m_lastLabels.cend()) {
                sample.name = known->name;
                sample.mode = known->mode;
                sample.level = known->level;
            }
        }
        snapshot.servers.append(sample);
    }
    std::sort(snapshot.servers.begin(), snapshot.servers.end(),
              [](const ServerSample &a, const ServerSample &b) { return a.address < b.address; });
    m_current.clear();
    return snapshot;
}

} // namespace gamescan

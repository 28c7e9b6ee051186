/*
 * Turns scans into Prometheus text. ScanRecorder gathers one scan: startScan() clears it and
 * starts the clock, queried() and answered() add servers by endpointKey, and endScan() counts the
 * scan, fills silent servers with their latest known texts, sorts, and clears for the next scan.
 * renderMetrics() then writes the snapshot: an up series for every server, per-answer gauges only
 * for servers that answered, and an info series for each server with known texts.
 */
#include "query/Metrics.h"

#include "query/OutputText.h"
#include "scan/ScanEngine.h"

#include <algorithm>

namespace gamescan {

namespace {

// Three decimals, so 1234 ms becomes "1.234".
QByteArray seconds(qint64 ms)
{
    return QByteArray::number(double(ms) / 1000.0, 'f', 3);
}

// The help text goes out unescaped; none of the texts passed here holds a backslash or line feed.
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

// address="A",port="P": what tells a server apart, on every series of it.
QByteArray identity(const ServerSample &server)
{
    return "address=\"" + QHostAddress(server.address).toString().toLatin1() + "\",port=\"" +
           QByteArray::number(server.port) + '"';
}

} // namespace

QByteArray metricsLabelValue(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    forEachServerChar(text, [&out](char32_t c) {
        switch (c) {
        case '\\':
            out += "\\\\";
            return;
        case '"':
            out += "\\\"";
            return;
        case '\n':
            out += "\\n";
            return;
        default:
            break;
        }
        // Controls other than the line feed become '?', as in the text lines.
        if (isControlChar(c)) {
            out += '?';
            return;
        }
        // putUtf8 returns the end of what it wrote; four bytes hold any code point.
        char utf8[4];
        out.append(utf8, putUtf8(utf8, c) - utf8);
    });
    return out;
}

QByteArray renderMetrics(const ScanSnapshot &snapshot)
{
    QByteArray out;
    QList<QByteArray> labels;
    labels.reserve(snapshot.servers.size());
    for (const ServerSample &server : snapshot.servers)
        labels.append('{' + identity(server) + '}');
    // Only a rough estimate from the first label's length; the array grows past it when needed.
    out.reserve(1024 + snapshot.servers.size() * (5 * 40 + 5 * labels.value(0).size() + 3 * 32));

    appendFamily(out, "gamescan_server_up", "gauge",
                 "1 when the server answered the latest scan, 0 when it stayed silent.");
    // Every queried server has an up series, answered or not.
    for (qsizetype i = 0; i < snapshot.servers.size(); ++i)
        out += "gamescan_server_up" + labels[i] + (snapshot.servers[i].up ? " 1\n" : " 0\n");

    // Silent servers get no sample here: their counts and round trip mean nothing.
    const auto perAnswer = [&](const char *name, const char *help, auto value) {
        appendFamily(out, name, "gauge", help);
        for (qsizetype i = 0; i < snapshot.servers.size(); ++i) {
            if (snapshot.servers[i].up)
                out += name + labels[i] + ' ' + value(snapshot.servers[i]) + '\n';
        }
    };
    perAnswer("gamescan_server_players", "Players on the server in its answer to the latest scan.",
              [](const ServerSample &s) { return QByteArray::number(s.players); });
    perAnswer("gamescan_server_max_players", "Player slots of the server in its answer to the latest scan.",
              [](const ServerSample &s) { return QByteArray::number(s.maxPlayers); });
    // Microseconds to seconds, e.g. 12345 becomes "0.012345".
    perAnswer("gamescan_server_rtt_seconds",
              "Time from the status query to the server's answer in the latest scan.",
              [](const ServerSample &s) { return QByteArray::number(double(s.roundTripUs) / 1e6, 'f', 6); });

    appendFamily(out, "gamescan_server_info", "gauge",
                 "The name, game mode and level of the server's latest answer; always 1.");
    for (qsizetype i = 0; i < snapshot.servers.size(); ++i) {
        const ServerSample &server = snapshot.servers[i];
        // A server that has never answered since the start has no texts and no info series.
        if (!server.named)
            continue;
        out += "gamescan_server_info{" + identity(server);
        out += ",name=\"" + metricsLabelValue(server.name);
        out += "\",mode=\"" + metricsLabelValue(server.mode);
        out += "\",level=\"" + metricsLabelValue(server.level);
        out += "\"} 1\n";
    }

    appendFamily(out, "gamescan_scans_total", "counter", "Scans completed since gamescan-query started.");
    out += "gamescan_scans_total " + QByteArray::number(snapshot.scansTotal) + '\n';
    if (snapshot.scansTotal > 0) {
        appendFamily(out, "gamescan_scan_duration_seconds", "gauge",
                     "Time the latest scan took, retries included.");
        out += "gamescan_scan_duration_seconds " + seconds(snapshot.durationMs) + '\n';
        appendFamily(out, "gamescan_hosts_queried", "gauge",
                     "Servers (address and port) queried in the latest scan.");
        out += "gamescan_hosts_queried " + QByteArray::number(snapshot.hostsQueried) + '\n';
    }
    return out;
}

void ScanRecorder::startScan()
{
    m_current.clear();
    m_clock.start();
}

void ScanRecorder::queried(const QHostAddress &address, quint16 port)
{
    const quint32 v4 = address.toIPv4Address();
    const quint64 key = endpointKey(v4, port);
    // A retry must not replace a sample that may already hold this scan's answer.
    if (m_current.contains(key))
        return;
    ServerSample sample;
    sample.address = v4;
    sample.port = port;
    m_current.insert(key, sample);
}

void ScanRecorder::answered(const StatusReply &reply, qint64 roundTripUs)
{
    const quint32 v4 = QHostAddress(reply.peerAddress).toIPv4Address();
    const quint64 key = endpointKey(v4, reply.peerPort);
    // operator[] creates the entry when no query was recorded, so such an answer still counts in
    // hostsQueried.
    ServerSample &sample = m_current[key];
    sample.address = v4;
    sample.port = reply.peerPort;
    sample.up = true;
    sample.named = true;
    sample.name = reply.serverName;
    sample.mode = reply.gameMode;
    sample.level = reply.level;
    sample.players = reply.players;
    sample.maxPlayers = reply.maxPlayers;
    // A negative round trip is clamped to 0.
    sample.roundTripUs = std::max<qint64>(roundTripUs, 0);
    // Kept across scans, so a server that falls silent still shows its last name, mode and level.
    m_lastLabels.insert(key, Labels{reply.serverName, reply.gameMode, reply.level});
}

ScanSnapshot ScanRecorder::endScan()
{
    ScanSnapshot snapshot;
    snapshot.scansTotal = ++m_scans;
    // An endScan() without startScan() reports a duration of 0.
    snapshot.durationMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    snapshot.hostsQueried = int(m_current.size());
    snapshot.servers.reserve(m_current.size());
    for (auto it = m_current.cbegin(); it != m_current.cend(); ++it) {
        ServerSample sample = *it;
        // A silent server stays down but borrows the texts of its latest answer.
        if (!sample.up) {
            const auto known = m_lastLabels.constFind(it.key());
            if (known != m_lastLabels.cend()) {
                sample.named = true;
                sample.name = known->name;
                sample.mode = known->mode;
                sample.level = known->level;
            }
        }
        snapshot.servers.append(sample);
    }
    // QHash iteration order is arbitrary; sorting by endpointKey makes the output order fixed.
    std::sort(snapshot.servers.begin(), snapshot.servers.end(),
              [](const ServerSample &a, const ServerSample &b) {
                  return endpointKey(a.address, a.port) < endpointKey(b.address, b.port);
              });
    // Only this scan's samples are dropped; the scan count and the known texts stay.
    m_current.clear();
    return snapshot;
}

} // namespace gamescan

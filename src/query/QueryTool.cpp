/*
 * Runs status scans through a ScanEngine that sends with a UdpClient, once or repeatedly on a
 * watch timer, and prints each answering server to the output file. The engine's signals drive the
 * flow: onHostQueried and onNetworkQueried track sends, onReply prints and records answers, and
 * onRunFinished either starts a retry pass or ends the scan through endScan. m_scanning shuts out
 * late signals after a scan ends, and in watch mode m_servers carries each server from scan to
 * scan to produce new, online and offline events. Lines are written into a buffered FILE and
 * flushed by a zero-interval timer, and finish() emits finished() only once.
 */
#include "query/QueryTool.h"

#include "query/OutputText.h"
#include "scan/ScanEngine.h"
#include "scan/UdpClient.h"

#include <QDateTime>

#include <charconv>

namespace gamescan {

// The client and the engine are children of this object; m_engine is built from m_client, so
// m_client must stay declared before m_engine in the class.
QueryTool::QueryTool(QueryOptions options, std::FILE *out, std::FILE *err, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_out(out)
    , m_err(err)
    , m_client(new UdpClient(this))
    , m_engine(new ScanEngine(m_client, this))
{
    // The client opens its socket at the first send, with this request.
    if (m_options.receiveBuffer > 0)
        m_client->setReceiveBufferRequest(m_options.receiveBuffer);
    // A host list alone never broadcasts: a broadcast address among the hosts fails as a
    // host that cannot be queried.
    m_client->setBroadcast(m_options.lan);
    // A null m_players or m_recorder means the option is off, and every later use checks the
    // pointer.
    if (m_options.players)
        m_players = std::make_unique<PlayerTracker>();
    if (m_options.metrics)
        m_recorder = std::make_unique<ScanRecorder>();
    // The engine waits timeoutMs for replies on each pass, retry passes included.
    m_engine->setReplyWindow(m_options.timeoutMs);
    connect(m_engine, &ScanEngine::hostQueried, this, &QueryTool::onHostQueried);
    connect(m_engine, &ScanEngine::networkQueried, this, &QueryTool::onNetworkQueried);
    connect(m_engine, &ScanEngine::replyReceived, this, &QueryTool::onReply);
    connect(m_engine, &ScanEngine::finished, this, &QueryTool::onRunFinished);

    // Single-shot and restarted by startScan, so the interval runs from one scan's start to the
    // next. Example: with a 1000 ms interval and a 1500 ms scan, the timer fires mid-scan, sets
    // m_scanDue, and endScan starts the next scan at 1500 ms.
    m_watchTimer.setSingleShot(true);
    connect(&m_watchTimer, &QTimer::timeout, this, [this] {
        if (m_scanning)
            m_scanDue = true;
        else
            startScan();
    });
    // A zero-interval single shot fires once the current event-loop turn is over, so all lines
    // written in that turn go out in one fflush.
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, [this] { std::fflush(m_out); });
    // Elapsed milliseconds from this clock time the queries and replies for --stats.
    m_clock.start();
}

QueryTool::~QueryTool() = default;

void QueryTool::start()
{
    startScan();
}

void QueryTool::stop()
{
    if (m_done)
        return;
    // Set before the abort so that onRunFinished starts no retry, and endScan skips the offline
    // and silent reports of a scan cut short.
    m_stopping = true;
    m_watchTimer.stop();
    if (m_scanning)
        m_engine->abort(); // ends the scan through onRunFinished
    else
        finish();
}

void QueryTool::startScan()
{
    m_scanning = true;
    m_scanDue = false;
    // Each scan gets the full retry count again.
    m_retriesLeft = m_options.retries;
    m_firstPass = true;
    m_notQueried.clear();
    m_skipped = 0;
    m_firstQueryAt = -1;
    m_lastQueryAt = -1;
    m_lastReplyAt = -1;
    m_scanStartedAt = m_clock.elapsed();
    if (m_recorder)
        m_recorder->startScan();
    // Only in watch mode; restarting here makes the next interval count from this scan's start.
    if (m_options.watchIntervalMs > 0)
        m_watchTimer.start(m_options.watchIntervalMs);
    if (!m_options.lan) {
        m_engine->start(m_options.hosts);
        return;
    }
    // Read again for every scan: an interface may come or go during a watch.
    m_lanSearch = localNetworkSearch();
    QStringList messages = m_lanSearch.messages;
    if (m_lanSearch.isEmpty())
        messages.append(QStringLiteral("--lan: no network to search: no interface but loopback is up with an "
                                       "IPv4 address"));
    reportNetworkMessages(messages);
    m_engine->start(m_options.hosts, m_lanSearch);
}

// m_lanMessages is replaced by the current list, so a message that disappears for one scan is
// printed again when it comes back.
void QueryTool::reportNetworkMessages(const QStringList &messages)
{
    // A watch prints what changed, not the same lines every scan.
    for (const QString &message : messages) {
        if (!m_lanMessages.contains(message))
            complain(message);
    }
    m_lanMessages = messages;
}

void QueryTool::onNetworkQueried(quint32 destination, bool ok, const QString &reason)
{
    if (!m_scanning)
        return;
    // A network that cannot be queried is reported but not counted in m_skipped, which only counts
    // hosts.
    if (!ok) {
        complain(QStringLiteral("cannot query the network at %1: %2; skipped")
                     .arg(destinationName(m_lanSearch, destination), reason));
        return;
    }
    // Any successful send, to a host or a network, moves the first and last query times used by
    // --stats.
    const qint64 now = m_clock.elapsed();
    if (m_firstQueryAt < 0)
        m_firstQueryAt = now;
    m_lastQueryAt = now;
    // The servers of the network seen in earlier scans are queried by this one: one that
    // stays silent is down in the metrics, as a silent host is.
    if (m_recorder) {
        // Only servers on kStatusPort are matched to the network that was queried, and the break
        // records each server at most once per network.
        for (const Server &server : std::as_const(m_servers)) {
            if (server.port != kStatusPort)
                continue;
            const quint32 v4 = QHostAddress(server.address).toIPv4Address();
            for (const LocalNetwork &network : std::as_const(m_lanSearch.networks)) {
                if (network.broadcast == destination && network.contains(v4)) {
                    m_recorder->queried(QHostAddress(v4));
                    break;
                }
            }
        }
    }
}

void QueryTool::complain(const QString &message)
{
    std::fputs(("gamescan-query: " + message.toLocal8Bit() + '\n').constData(), m_err);
}

void QueryTool::onHostQueried(int index, const QByteArray &host, bool ok, const QHostAddress &address)
{
    if (!m_scanning)
        return;
    if (!ok) {
        // Counted on every pass, so the --stats summary includes send failures of retry passes.
        ++m_skipped;
        // Host text that is a literal address can only have failed to send; any other host text is
        // reported as a name that did not resolve.
        QByteArray message = UdpClient::literalAddress(host) ? "gamescan-query: cannot send to \""
                                                             : "gamescan-query: cannot resolve \"";
        appendTextField(message, host);
        message += "\"; skipped\n";
        std::fputs(message.constData(), m_err);
        // A later pass only retries addresses that were queried: their silence is the
        // engine's to report.
        if (m_firstPass)
            m_notQueried.append(m_options.hosts.at(index));
        return;
    }
    const qint64 now = m_clock.elapsed();
    if (m_firstQueryAt < 0)
        m_firstQueryAt = now;
    m_lastQueryAt = now;
    if (m_recorder)
        m_recorder->queried(address, m_engine->passTarget(index).port);
}

void QueryTool::onReply(const StatusReply &reply, qint64 roundTripUs, bool firstInRun)
{
    // A late answer to an earlier scan, a datagram that answers no query of this one, or a
    // server listed already.
    if (!m_scanning || roundTripUs < 0 || !firstInRun)
        return;
    // Decides the exit status: it stays true across every later scan of a watch.
    m_anyAnswered = true;
    m_lastReplyAt = m_clock.elapsed();
    // Truncated: 1999 µs prints as 1 ms, while the recorder still gets microseconds.
    const qint64 roundTripMs = roundTripUs / 1000;

    const bool watching = m_options.watchIntervalMs > 0;
    bool isNew = false;
    bool back = false;
    // m_servers is only kept in watch mode, so a single scan never prints new, online or offline
    // events.
    if (watching) {
        const quint64 key = endpointKey(QHostAddress(reply.peerAddress).toIPv4Address(), reply.peerPort);
        auto server = m_servers.find(key);
        isNew = server == m_servers.end();
        if (isNew) {
            server = m_servers.insert(key, Server());
            server->address = reply.peerAddress;
            server->port = reply.peerPort;
        }
        // Updated on each answer, so a later offline or online line shows the latest name.
        server->name = reply.serverName;
        server->answeredThisScan = true;
        // back is true only for a server reported offline; the exchange clears the flag so the
        // next silence can be reported again.
        back = std::exchange(server->offline, false);
    }
    // In JSON the new flag is a member of the reply line; in text it is a separate event line. The
    // online event is written in both forms.
    if (m_options.json) {
        write(jsonLine(reply, roundTripMs, watching, isNew));
    } else {
        write(textLine(reply, roundTripMs));
        if (isNew)
            write(eventLine("new server online", reply.peerAddress, reply.peerPort, reply.serverName, false));
    }
    if (back)
        write(eventLine("online", reply.peerAddress, reply.peerPort, reply.serverName, m_options.json));
    if (m_players) {
        // A change line is written only when update yields the previous value.
        if (const auto old = m_players->update(reply))
            write(m_options.json ? PlayerTracker::jsonLine(reply, *old)
                                 : PlayerTracker::textLine(reply, *old));
    }
    if (m_recorder)
        m_recorder->answered(reply, roundTripUs);
}

void QueryTool::onRunFinished()
{
    if (!m_scanning)
        return;
    // Queried again by address: a name was resolved once, and its answer is awaited from
    // that address.
    if (!m_stopping && m_retriesLeft > 0 && m_engine->retrySilent()) {
        --m_retriesLeft;
        // Later passes do not add to m_notQueried, so a host never appears there twice.
        m_firstPass = false;
        return;
    }
    endScan();
}

void QueryTool::endScan()
{
    m_scanning = false;
    // A scan cut short by stop is counted too.
    ++m_scansDone;
    if (m_options.watchIntervalMs > 0 && !m_stopping)
        reportOffline();
    if (m_options.lan && m_engine->localServersCut())
        complain(
            QStringLiteral("more than %1 servers answered on the local network; only the first %1 are listed")
                .arg(ScanEngine::kMaxLocalServers));
    // First the hosts that were queried and stayed silent after every pass, then those whose
    // first-pass query could not go out.
    if (m_options.showSilent && !m_stopping) {
        const QList<ScanTarget> silent = m_engine->silentTargets();
        for (const ScanTarget &host : silent)
            write(silentLine(host, true, m_options.json));
        for (const ScanTarget &host : std::as_const(m_notQueried))
            write(silentLine(host, false, m_options.json));
    }
    // Emitted even for a scan ended by stop, so the metrics keep what was seen.
    if (m_recorder)
        Q_EMIT scanRecorded(m_recorder->endScan());
    // The listing first, so that the summary follows it on a terminal.
    std::fflush(m_out);
    if (m_options.stats) {
        // Gives -1 when nothing happened: with the first query at 100 ms and the last reply at 350
        // ms, it prints 250.
        const auto sinceFirstQuery = [this](qint64 at) { return at < 0 ? -1 : at - m_firstQueryAt; };
        const QByteArray local = m_options.lan ? ", " + QByteArray::number(m_engine->localServerCount()) +
                                                     " found on the local network"
                                               : QByteArray();
        std::fprintf(m_err,
                     "gamescan-query: %lld of %lld hosts answered, %d skipped%s; after the first query, "
                     "last query %lld ms, last reply %lld ms; scan took %lld ms\n",
                     qlonglong(m_engine->answeredCount()), qlonglong(m_engine->queriedCount()), m_skipped,
                     local.constData(), qlonglong(sinceFirstQuery(m_lastQueryAt)),
                     qlonglong(sinceFirstQuery(m_lastReplyAt)),
                     qlonglong(m_clock.elapsed() - m_scanStartedAt));
    }
    // Example: with watchCount 3, the third scan makes m_scansDone 3 and finishes; with watchCount
    // 0, only stop ends a watch.
    const bool more = !m_stopping && m_options.watchIntervalMs > 0 &&
                      (m_options.watchCount == 0 || m_scansDone < m_options.watchCount);
    if (!more) {
        finish();
        return;
    }
    // When the interval has not passed yet, the watch timer's timeout starts the next scan
    // instead.
    if (m_scanDue)
        startScan();
}

void QueryTool::finish()
{
    // Reached from both stop and endScan; the guard emits finished only once.
    if (m_done)
        return;
    m_done = true;
    m_watchTimer.stop();
    std::fflush(m_out);
    // 1 means no server answered in any scan of the run.
    Q_EMIT finished(m_anyAnswered ? 0 : 1);
}

void QueryTool::reportOffline()
{
    // Silent after every retry of this scan; a server reported once is not reported again
    // until it has answered.
    const QList<ScanTarget> silent = m_engine->silentTargets();
    for (const ScanTarget &target : silent) {
        // Only targets given as a literal IPv4 address can be matched to an entry of m_servers.
        const auto address = UdpClient::literalIPv4(target.host);
        const auto server = address ? m_servers.find(endpointKey(*address, target.port)) : m_servers.end();
        // A server must have answered the previous scan, so one silent for several scans is
        // reported once.
        if (server == m_servers.end() || !server->answeredLastScan || server->offline)
            continue;
        server->offline = true;
        write(eventLine("offline", server->address, server->port, server->name, m_options.json));
    }
    // A server on a network that this scan searched heard the query too: silent, it is
    // offline, whether it was found there or is also a host.
    if (m_options.lan) {
        // A server already marked offline by the host loop above has offline set, so it is not
        // reported twice.
        for (Server &server : m_servers) {
            if (!server.answeredLastScan || server.answeredThisScan || server.offline ||
                server.port != kStatusPort ||
                !m_engine->isOnSearchedNetwork(QHostAddress(server.address).toIPv4Address()))
                continue;
            server.offline = true;
            write(eventLine("offline", server.address, server.port, server.name, m_options.json));
        }
    }
    // This scan's answers become the previous scan's, and the flags are cleared for the next one.
    for (Server &server : m_servers)
        server.answeredLastScan = std::exchange(server.answeredThisScan, false);
}

void QueryTool::write(const QByteArray &line)
{
    // The time is taken when the line is written, in UTC with milliseconds.
    const QByteArray &out =
        m_options.timestamps
            ? stamped(line, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1())
            : line;
    std::fwrite(out.constData(), 1, size_t(out.size()), m_out);
    // One pending flush serves every write of this event-loop turn.
    if (!m_flush.isActive())
        m_flush.start();
}

QByteArray QueryTool::stamped(const QByteArray &line, const QByteArray &time)
{
    // The opening brace is replaced, so {"a":1} becomes {"time":"T","a":1} with the time as the
    // first member.
    if (line.startsWith('{'))
        return "{\"time\":\"" + time + "\"," + line.mid(1);
    return time + '\t' + line;
}

QByteArray QueryTool::eventLine(const char *event, const QString &address, quint16 port,
                                const QByteArray &name, bool json)
{
    QByteArray line;
    if (json) {
        line = "{\"event\":\"";
        line += event;
        line += "\",";
        appendJsonEndpoint(line, address, port);
        line += ",\"name\":";
        appendJsonServerText(line, name);
        line += "}\n";
        return line;
    }
    // Example text form: "offline: " then the endpoint, a space and the name.
    line = event;
    line += ": ";
    appendEndpoint(line, address, port);
    line += ' ';
    appendServerText(line, name);
    line += '\n';
    return line;
}

QByteArray QueryTool::textLine(const StatusReply &reply, qint64 roundTripMs)
{
    // Written in place into one allocation: every reply of a scan makes one.
    const QString &peer = reply.peerAddress;
    // The room is the peer text, ':' and 5 port digits, a tab, 20 digits for the round trip, a
    // tab, kServerTextRoom bytes per character of the three texts, 3 tabs, 3 digits, '/', 3 digits
    // and the newline.
    QByteArray line(peer.size() + 6 + 1 + 20 + 1 +
                        kServerTextRoom *
                            (reply.serverName.size() + reply.gameMode.size() + reply.level.size()) +
                        3 + 3 + 1 + 3 + 1,
                    Qt::Uninitialized);
    char *p = line.data();
    for (const QChar c : peer)
        *p++ = c.toLatin1();
    // The port is printed only when it is not kStatusPort.
    if (reply.peerPort != kStatusPort) {
        *p++ = ':';
        p = std::to_chars(p, p + 5, unsigned(reply.peerPort)).ptr;
    }
    *p++ = '\t';
    p = std::to_chars(p, p + 20, roundTripMs).ptr;
    *p++ = '\t';
    p = putServerText(p, reply.serverName);
    *p++ = '\t';
    p = putServerText(p, reply.gameMode);
    *p++ = '\t';
    p = putServerText(p, reply.level);
    *p++ = '\t';
    p = std::to_chars(p, p + 3, unsigned(reply.players)).ptr;
    *p++ = '/';
    p = std::to_chars(p, p + 3, unsigned(reply.maxPlayers)).ptr;
    *p++ = '\n';
    // Shrinks the buffer to what was written.
    line.truncate(p - line.constData());
    return line;
}

QByteArray QueryTool::jsonLine(const StatusReply &reply, qint64 roundTripMs, bool watching, bool isNew)
{
    QByteArray line = "{";
    appendJsonEndpoint(line, reply.peerAddress, reply.peerPort);
    line += ",\"rtt_ms\":" + QByteArray::number(roundTripMs);
    line += ",\"name\":";
    appendJsonServerText(line, reply.serverName);
    line += ",\"mode\":";
    appendJsonServerText(line, reply.gameMode);
    line += ",\"level\":";
    appendJsonServerText(line, reply.level);
    line += ",\"players\":" + QByteArray::number(reply.players);
    line += ",\"max_players\":" + QByteArray::number(reply.maxPlayers);
    // The "new" member appears only in watch mode, where it has meaning.
    if (watching)
        line += isNew ? ",\"new\":true" : ",\"new\":false";
    line += "}\n";
    return line;
}

QByteArray QueryTool::silentLine(const ScanTarget &host, bool queried, bool json)
{
    const bool otherPort = host.port != kStatusPort;
    if (json) {
        // A queried host shows its address with a separate port; host text that was never queried
        // shows as one string. Example: srv on port 1234 gives {"host":"srv:1234","error":"no
        // reply"}.
        QByteArray line = queried ? "{\"address\":" : "{\"host\":";
        if (queried) {
            appendJsonString(line, host.host);
            if (otherPort)
                line += ",\"port\":" + QByteArray::number(host.port);
        } else {
            appendJsonString(line, otherPort ? host.host + ':' + QByteArray::number(host.port) : host.host);
        }
        line += ",\"error\":\"no reply\"}\n";
        return line;
    }
    QByteArray line;
    appendTextField(line, host.host);
    // In text the port follows as ":1234", again only when it is not kStatusPort.
    if (otherPort)
        line += ':' + QByteArray::number(host.port);
    line += "\tno reply\n";
    return line;
}

} // namespace gamescan

#include "query/QueryTool.h"

#include "query/OutputText.h"
#include "scan/ScanEngine.h"
#include "scan/UdpClient.h"

namespace gamescan {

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
    if (m_options.players)
        m_players = std::make_unique<PlayerTracker>();
    if (m_options.metrics)
        m_recorder = std::make_unique<ScanRecorder>();
    m_engine->setReplyWindow(m_options.timeoutMs);
    connect(m_engine, &ScanEngine::hostQueried, this, &QueryTool::onHostQueried);
    connect(m_engine, &ScanEngine::replyReceived, this,
            [this](const StatusReply &reply, qint64) { onReply(reply); });
    connect(m_engine, &ScanEngine::finished, this, &QueryTool::onRunFinished);

    m_watchTimer.setSingleShot(true);
    connect(&m_watchTimer, &QTimer::timeout, this, [this] {
        if (m_scanning)
            m_scanDue = true;
        else
            startScan();
    });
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
    m_retriesLeft = m_options.retries;
    m_sentAt.clear();
    m_queried.clear();
    m_answered.clear();
    m_sentAt.reserve(m_options.hosts.size());
    m_answered.reserve(m_options.hosts.size());
    m_skipped = 0;
    m_firstQueryAt = -1;
    m_lastQueryAt = -1;
    m_lastReplyAt = -1;
    m_scanStartedAt = m_clock.elapsed();
    if (m_recorder)
        m_recorder->startScan();
    if (m_options.watchIntervalMs > 0)
        m_watchTimer.start(m_options.watchIntervalMs);
    m_engine->start(m_options.hosts);
}

void QueryTool::onHostQueried(int index, const QByteArray &host, bool ok, const QHostAddress &address)
{
    Q_UNUSED(index);
    if (!m_scanning)
        return;
    if (!ok) {
        ++m_skipped;
        QByteArray message = UdpClient::literalAddress(host) ? "gamescan-query: cannot send to \""
                                                             : "gamescan-query: cannot resolve \"";
        appendTextField(message, host);
        message += "\"; skipped\n";
        std::fputs(message.constData(), m_err);
        return;
    }
    const qint64 now = m_clock.elapsed();
    if (m_firstQueryAt < 0)
        m_firstQueryAt = now;
    m_lastQueryAt = now;
    const quint32 v4 = address.toIPv4Address();
    if (!m_sentAt.contains(v4))
        m_queried.append(v4);
    m_sentAt.insert(v4, now);
    if (m_recorder)
        m_recorder->queried(address);
}

void QueryTool::onReply(const StatusReply &reply)
{
    if (!m_scanning)
        return; // a late answer to an earlier scan
    const quint32 address = QHostAddress(reply.PeerAddress).toIPv4Address();
    const auto sent = m_sentAt.constFind(address);
    if (sent == m_sentAt.cend() || m_answered.contains(address))
        return;
    m_answered.insert(address);
    m_anyAnswered = true;
    const qint64 now = m_clock.elapsed();
    m_lastReplyAt = now;
    const qint64 roundTrip = now - *sent;

    const bool watching = m_options.watchIntervalMs > 0;
    const bool isNew = watching && m_known.add(reply.PeerAddress);
    if (m_options.json) {
        write(jsonLine(reply, roundTrip, watching, isNew));
    } else {
        write(textLine(reply, roundTrip));
        if (isNew) {
            QByteArray line = "new server online: " + reply.PeerAddress.toLatin1() + ' ';
            appendTextField(line, reply.ServerName);
            write(line + '\n');
        }
    }
    if (m_players) {
        if (const auto old = m_players->update(reply))
            write(m_options.json ? PlayerTracker::jsonLine(reply, *old) : PlayerTracker::textLine(reply, *old));
    }
    if (m_recorder)
        m_recorder->answered(reply, roundTrip);
}

void QueryTool::onRunFinished()
{
    if (!m_scanning)
        return;
    if (!m_stopping && m_retriesLeft > 0) {
        // Queried again by address: a name was resolved once, and its answer is awaited
        // from that address.
        QList<QByteArray> silent;
        for (const quint32 address : std::as_const(m_queried)) {
            if (!m_answered.contains(address))
                silent.append(QHostAddress(address).toString().toLatin1());
        }
        if (!silent.isEmpty()) {
            --m_retriesLeft;
            m_engine->start(silent);
            return;
        }
    }
    endScan();
}

void QueryTool::endScan()
{
    m_scanning = false;
    ++m_scansDone;
    if (m_recorder)
        Q_EMIT scanRecorded(m_recorder->endScan());
    // The listing first, so that the summary follows it on a terminal.
    std::fflush(m_out);
    if (m_options.stats) {
        const auto sinceFirstQuery = [this](qint64 at) { return at < 0 ? -1 : at - m_firstQueryAt; };
        std::fprintf(m_err,
                     "gamescan-query: %lld of %lld hosts answered, %d skipped; after the first query, "
                     "last query %lld ms, last reply %lld ms; scan took %lld ms\n",
                     qlonglong(m_answered.size()), qlonglong(m_sentAt.size()), m_skipped,
                     qlonglong(sinceFirstQuery(m_lastQueryAt)), qlonglong(sinceFirstQuery(m_lastReplyAt)),
                     qlonglong(m_clock.elapsed() - m_scanStartedAt));
    }
    const bool more = !m_stopping && m_options.watchIntervalMs > 0
                      && (m_options.watchCount == 0 || m_scansDone < m_options.watchCount);
    if (!more) {
        finish();
        return;
    }
    if (m_scanDue)
        startScan();
}

void QueryTool::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_watchTimer.stop();
    std::fflush(m_out);
    Q_EMIT finished(m_anyAnswered ? 0 : 1);
}

void QueryTool::write(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
}

QByteArray QueryTool::textLine(const StatusReply &reply, qint64 roundTripMs)
{
    QByteArray line = reply.PeerAddress.toLatin1();
    line += '\t';
    line += QByteArray::number(roundTripMs);
    line += '\t';
    appendTextField(line, reply.ServerName);
    line += '\t';
    appendTextField(line, reply.GameMode);
    line += '\t';
    appendTextField(line, reply.Level);
    line += '\t';
    line += QByteArray::number(reply.Players) + '/' + QByteArray::number(reply.MaxPlayers);
    line += '\n';
    return line;
}

QByteArray QueryTool::jsonLine(const StatusReply &reply, qint64 roundTripMs, bool watching, bool isNew)
{
    QByteArray line = "{\"address\":";
    appendJsonString(line, reply.PeerAddress.toLatin1());
    line += ",\"rtt_ms\":" + QByteArray::number(roundTripMs);
    line += ",\"name\":";
    appendJsonString(line, reply.ServerName);
    line += ",\"mode\":";
    appendJsonString(line, reply.GameMode);
    line += ",\"level\":";
    appendJsonString(line, reply.Level);
    line += ",\"players\":" + QByteArray::number(reply.Players);
    line += ",\"max_players\":" + QByteArray::number(reply.MaxPlayers);
    if (watching)
        line += isNew ? ",\"new\":true" : ",\"new\":false";
    line += "}\n";
    return line;
}

} // namespace gamescan

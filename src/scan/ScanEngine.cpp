#include "scan/ScanEngine.h"

#include "scan/UdpClient.h"

namespace gamescan {

namespace {

// Tags carry the run in their upper half, so that a late answer from an earlier run's
// look-up is never taken for a host of this one.
quint64 makeTag(quint32 runId, int index)
{
    return (quint64(runId) << 32) | quint32(index);
}

// The queries to the local network's broadcast addresses, apart from the hosts' indexes.
constexpr quint32 kNetworkTag = 0x80000000u;

quint64 makeNetworkTag(quint32 runId, int index)
{
    return (quint64(runId) << 32) | kNetworkTag | quint32(index);
}

} // namespace

ScanEngine::ScanEngine(UdpClient *client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
    qRegisterMetaType<gamescan::StatusReply>();
    m_pace.setInterval(0);
    connect(&m_pace, &QTimer::timeout, this, &ScanEngine::sendBatchNow);
    m_replyTimer.setSingleShot(true);
    // A coarse timer may fire up to 5% early; the window is a promise to wait that long.
    m_replyTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_replyTimer, &QTimer::timeout, this, &ScanEngine::finish);
    m_clock.start();
    m_query = statusQuery();

    connect(m_client, &UdpClient::sent, this, &ScanEngine::onSent);
    connect(m_client, &UdpClient::sendFailed, this, &ScanEngine::onSendFailed);
    connect(m_client, &UdpClient::datagramReceived, this, &ScanEngine::onDatagram);
}

void ScanEngine::setReplyWindow(int ms)
{
    m_replyWindow = qMax(0, ms);
}

void ScanEngine::setSendBatch(int n)
{
    m_sendBatch = qMax(1, n);
}

void ScanEngine::start(const QList<QByteArray> &hosts)
{
    QList<ScanTarget> targets;
    targets.reserve(hosts.size());
    for (const QByteArray &host : hosts)
        targets.append(ScanTarget{host, kStatusPort});
    start(targets);
}

void ScanEngine::start(const QList<ScanTarget> &targets)
{
    start(targets, LocalNetworkSearch());
}

void ScanEngine::start(const QList<ScanTarget> &targets, const LocalNetworkSearch &lan)
{
    if (m_running)
        abort();
    m_lan = lan;
    m_lanPending = !lan.isEmpty();
    m_lanOpen = false;
    m_lanSentAt = -1;
    m_lanSent.clear();
    m_localServers.clear();
    m_localServersCut = false;
    m_endpoints.clear();
    m_endpoints.reserve(targets.size());
    m_endpointOrder.clear();
    m_listed.clear();
    m_listed.reserve(targets.size());
    m_answeredCount = 0;
    startPass(targets);
}

bool ScanEngine::retrySilent()
{
    const QList<ScanTarget> silent = silentTargets();
    if (silent.isEmpty())
        return false;
    if (m_running)
        abort();
    startPass(silent);
    return true;
}

void ScanEngine::startPass(const QList<ScanTarget> &targets)
{
    m_running = true;
    ++m_runId;
    m_hosts = targets;
    m_next = 0;
    m_outstanding = 0;
    m_sentCount = 0;
    m_failedCount = 0;
    m_repliesThisRun = 0;
    m_inFlightLimit = 0;
    m_lastBatch.start();
    m_pace.start();
}

void ScanEngine::abort()
{
    if (!m_running)
        return;
    m_pace.stop();
    m_replyTimer.stop();
    m_running = false;
    m_lanPending = false;
    m_lanOpen = false;
    // Nothing of this run may go out any more; the failures this reports belong to a run
    // that is over and are ignored.
    m_client->cancelLookups();
    Q_EMIT finished();
}

void ScanEngine::sendBatchNow()
{
    // Replies to queries in flight wait in the socket's receive buffer, which holds only
    // about 256 on a stock system: while as many are unanswered as it safely holds, wait
    // for them to come in, unless they have stopped coming (silent hosts never answer).
    if (m_sentCount - m_repliesThisRun >= maxInFlight() && m_lastBatch.elapsed() < kInFlightPatienceMs)
        return;
    const quint32 runId = m_runId;
    // What arrived before the queries is read before they go out. Under a flood faster
    // than it can be read, the batch waits for a later turn.
    const bool drained = m_client->drain();
    if (!m_running || m_runId != runId || !drained)
        return; // a receiver aborted or restarted the run, or the flood goes on
    m_lastBatch.start();
    if (m_lanPending) {
        m_lanPending = false;
        sendToNetworks(runId);
        if (!m_running || m_runId != runId)
            return;
    }
    m_batch.clear();
    for (int n = 0; n < m_sendBatch && m_next < m_hosts.size(); ++n) {
        const int index = m_next++;
        const ScanTarget &target = m_hosts.at(index);
        m_batch.push_back(UdpClient::Destination{target.host, target.port, makeTag(runId, index)});
    }
    m_outstanding += int(m_batch.size());
    // The batch goes out whole, then its hosts are reported.
    m_batchAt = m_clock.nsecsElapsed();
    m_client->sendEach(m_batch.data(), int(m_batch.size()), m_query);
    m_batchAt = -1;
    if (!m_running || m_runId != runId)
        return; // a receiver aborted or restarted the run
    if (m_next >= m_hosts.size()) {
        m_pace.stop();
        scheduleEnd();
    }
}

void ScanEngine::sendToNetworks(quint32 runId)
{
    std::vector<UdpClient::Destination> to;
    to.reserve(size_t(m_lan.destinations.size()));
    for (qsizetype i = 0; i < m_lan.destinations.size(); ++i)
        to.push_back(UdpClient::Destination{QHostAddress(m_lan.destinations.at(i)).toString().toLatin1(),
                                            kStatusPort, makeNetworkTag(runId, int(i))});
    m_batchAt = m_clock.nsecsElapsed();
    m_client->sendEach(to.data(), int(to.size()), m_query);
    m_batchAt = -1;
}

int ScanEngine::indexOfNetworkTag(quint64 tag) const
{
    if (!m_running || quint32(tag >> 32) != m_runId || !(quint32(tag) & kNetworkTag))
        return -1;
    const int index = int(quint32(tag) & ~kNetworkTag);
    return index < m_lan.destinations.size() ? index : -1;
}

bool ScanEngine::isOnSearchedNetwork(quint32 v4) const
{
    for (const LocalNetwork &network : m_lan.networks) {
        if (network.contains(v4) && m_lanSent.contains(network.broadcast))
            return true;
    }
    return false;
}

void ScanEngine::scheduleEnd()
{
    if (!m_running || m_next < m_hosts.size() || m_outstanding != 0)
        return;
    // Nobody knows how many servers of the network will answer: the run waits its whole
    // window, counted once from here, and no later answer stretches it.
    if (m_lanOpen) {
        if (!m_replyTimer.isActive())
            m_replyTimer.start(m_replyWindow);
        return;
    }
    // Nothing is left to wait for when every endpoint answered (or none was queried); the
    // end still comes from the event loop, never from inside start() or a receiver.
    m_replyTimer.start(m_answeredCount == queriedCount() ? 0 : m_replyWindow);
}

int ScanEngine::maxInFlight()
{
    // Read once per pass, once its socket is open: the first batch goes out before.
    if (m_inFlightLimit == 0 && m_client->isActive())
        m_inFlightLimit = qBound(kMinInFlight, m_client->receiveBufferSize() / kBufferPerReply, kMaxInFlight);
    return m_inFlightLimit > 0 ? m_inFlightLimit : kMinInFlight;
}

int ScanEngine::indexOfTag(quint64 tag) const
{
    if (!m_running || quint32(tag >> 32) != m_runId)
        return -1;
    const int index = int(quint32(tag));
    return index < m_next ? index : -1;
}

void ScanEngine::onSent(quint64 tag, const QHostAddress &address)
{
    // The hosts of one batch went out together: one clock reading for all of them.
    const qint64 now = m_batchAt >= 0 ? m_batchAt : m_clock.nsecsElapsed();
    const int network = indexOfNetworkTag(tag);
    if (network >= 0) {
        if (m_lanSentAt < 0)
            m_lanSentAt = now;
        m_lanOpen = true;
        m_lanSent.insert(m_lan.destinations.at(network));
        Q_EMIT networkQueried(m_lan.destinations.at(network), true, QString());
        return;
    }
    const int index = indexOfTag(tag);
    if (index < 0)
        return;
    const quint32 v4 = address.toIPv4Address();
    const quint16 port = m_hosts.at(index).port;
    const quint64 key = endpointKey(v4, port);
    // One probe of a table of up to 100,000 endpoints, found or inserted.
    Endpoint &endpoint = m_endpoints[key];
    if (endpoint.sentAt < 0) {
        m_endpointOrder.push_back(key);
        // Its answer to the network's query came first: it has answered this run.
        if (port == kStatusPort && m_localServers.contains(v4)) {
            endpoint.answered = true;
            ++m_answeredCount;
        }
    }
    if (!endpoint.answered || endpoint.sentAt < 0)
        endpoint.sentAt = now;
    ++m_sentCount;
    hostDone(index, true, address);
}

void ScanEngine::onSendFailed(quint64 tag, const QString &reason)
{
    const int network = indexOfNetworkTag(tag);
    if (network >= 0) {
        Q_EMIT networkQueried(m_lan.destinations.at(network), false, reason);
        return;
    }
    // A host that cannot be queried is skipped silently.
    const int index = indexOfTag(tag);
    if (index < 0)
        return;
    ++m_failedCount;
    hostDone(index, false, QHostAddress());
}

void ScanEngine::hostDone(int index, bool ok, const QHostAddress &address)
{
    --m_outstanding;
    const quint32 runId = m_runId;
    Q_EMIT hostQueried(index, m_hosts.at(index).host, ok, address);
    if (m_runId == runId)
        scheduleEnd();
}

void ScanEngine::onDatagram(const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort)
{
    const auto reply = StatusReply::decode(bytes, sender, senderPort);
    if (!reply)
        return;
    ++m_repliesThisRun;
    bool ok = false;
    const quint32 v4 = sender.toIPv4Address(&ok);
    // Endpoints are entered as their queries go out, and the socket is drained before
    // that: one found here was queried before this datagram arrived.
    const auto it = ok ? m_endpoints.find(endpointKey(v4, senderPort)) : m_endpoints.end();
    if (it == m_endpoints.end()) {
        if (ok && m_lanOpen && senderPort == kStatusPort && isOnSearchedNetwork(v4)) {
            localAnswer(*reply, v4);
            return;
        }
        // Not an answer: listed as any datagram is, once per address.
        const bool first = ok && !m_listed.contains(v4);
        if (first)
            m_listed.insert(v4);
        Q_EMIT replyReceived(*reply, -1, first);
        return;
    }
    const qint64 roundTrip = (m_clock.nsecsElapsed() - it->sentAt) / 1000;
    const bool first = !it->answered;
    if (first) {
        it->answered = true;
        ++m_answeredCount;
        m_listed.insert(v4);
    }
    const quint32 runId = m_runId;
    Q_EMIT replyReceived(*reply, roundTrip, first);
    if (first && m_runId == runId && m_answeredCount == queriedCount())
        scheduleEnd();
}

void ScanEngine::localAnswer(const StatusReply &reply, quint32 v4)
{
    const bool first = !m_localServers.contains(v4);
    if (first) {
        if (m_localServers.size() >= kMaxLocalServers) {
            m_localServersCut = true;
            return;
        }
        m_localServers.insert(v4);
        m_listed.insert(v4);
    }
    Q_EMIT replyReceived(reply, (m_clock.nsecsElapsed() - m_lanSentAt) / 1000, first);
}

QList<ScanTarget> ScanEngine::silentTargets() const
{
    QList<ScanTarget> silent;
    for (const quint64 key : m_endpointOrder) {
        if (!m_endpoints.value(key).answered)
            silent.append(ScanTarget{QHostAddress(quint32(key >> 16)).toString().toLatin1(), quint16(key)});
    }
    return silent;
}

void ScanEngine::finish()
{
    if (!m_running)
        return;
    m_running = false;
    m_lanOpen = false;
    Q_EMIT finished();
}

} // namespace gamescan

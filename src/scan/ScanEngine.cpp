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
    if (m_running)
        abort();
    m_running = true;
    ++m_runId;
    m_hosts = hosts;
    m_next = 0;
    m_outstanding = 0;
    m_sentCount = 0;
    m_failedCount = 0;
    m_sentAt.clear();
    m_repliesThisRun = 0;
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
    // Nothing of this run may go out any more; the failures this reports belong to a run
    // that is over and are ignored.
    m_client->cancelLookups();
    Q_EMIT finished();
}

void ScanEngine::sendBatchNow()
{
    // Replies to queries in flight wait in the socket's receive buffer, which holds only
    // about 256 on a stock system: while that many are unanswered, wait for them to come
    // in, unless they have stopped coming (silent hosts never answer).
    if (m_sentCount - m_repliesThisRun >= kMaxInFlight && m_lastBatch.elapsed() < kInFlightPatienceMs)
        return;
    m_lastBatch.start();
    const quint32 runId = m_runId;
    const QByteArray query = StatusQuery();
    for (int n = 0; n < m_sendBatch && m_next < m_hosts.size(); ++n) {
        const int index = m_next++;
        ++m_outstanding;
        m_client->send(m_hosts.at(index), kStatusPort, query, makeTag(runId, index));
        if (!m_running || m_runId != runId)
            return; // a receiver aborted or restarted the run
    }
    if (m_next >= m_hosts.size()) {
        m_pace.stop();
        if (m_outstanding == 0)
            m_replyTimer.start(m_replyWindow);
    }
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
    const int index = indexOfTag(tag);
    if (index < 0)
        return;
    m_sentAt.insert(address.toIPv4Address(), m_clock.elapsed());
    ++m_sentCount;
    hostDone(index, true, address);
}

void ScanEngine::onSendFailed(quint64 tag, const QString &reason)
{
    Q_UNUSED(reason); // a host that cannot be queried is skipped silently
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
    Q_EMIT hostQueried(index, m_hosts.at(index), ok, address);
    if (m_running && m_runId == runId && m_next >= m_hosts.size() && m_outstanding == 0)
        m_replyTimer.start(m_replyWindow);
}

void ScanEngine::onDatagram(const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort)
{
    Q_UNUSED(senderPort);
    const auto reply = StatusReply::decode(bytes, sender);
    if (!reply)
        return;
    ++m_repliesThisRun;
    bool ok = false;
    const quint32 v4 = sender.toIPv4Address(&ok);
    const auto it = ok ? m_sentAt.constFind(v4) : m_sentAt.cend();
    const qint64 roundTrip = it != m_sentAt.cend() ? m_clock.elapsed() - *it : -1;
    Q_EMIT replyReceived(*reply, roundTrip);
}

void ScanEngine::finish()
{
    if (!m_running)
        return;
    m_running = false;
    Q_EMIT finished();
}

} // namespace gamescan

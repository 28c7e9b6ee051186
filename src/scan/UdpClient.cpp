#include "scan/UdpClient.h"

#include "scan/DatagramSocket.h"
#include "scan/StatusProtocol.h"

#include <QHostInfo>
#include <QList>

#include <vector>

namespace gamescan {

UdpClient::UdpClient(QObject *parent)
    : QObject(parent)
    , m_batching(qEnvironmentVariableIntValue("GAMESCAN_UDP_PORTABLE") != 1)
{
    m_readAgain.setSingleShot(true);
    m_readAgain.setInterval(0);
    connect(&m_readAgain, &QTimer::timeout, this, &UdpClient::readPending);
    m_sendResolvedAgain.setSingleShot(true);
    m_sendResolvedAgain.setInterval(0);
    connect(&m_sendResolvedAgain, &QTimer::timeout, this, &UdpClient::sendResolved);
    // No socket until the first send: an open port would list and alert whatever anyone
    // sends to it before any scan.
}

UdpClient::~UdpClient()
{
    // Look-ups still running must not call back into a destroyed client.
    for (auto it = m_lookups.cbegin(); it != m_lookups.cend(); ++it)
        QHostInfo::abortHostLookup(it.key());
}

void UdpClient::setReceiveBufferRequest(int bytes)
{
    m_receiveBufferRequest = bytes;
}

void UdpClient::setBatching(bool on)
{
    m_batching = on;
}

void UdpClient::setBroadcast(bool on)
{
    m_broadcast = on;
}

bool UdpClient::isBatched() const
{
    return m_socket && m_socket->isBatched();
}

void UdpClient::setActive(bool active)
{
    if (active && !m_socket)
        openSocket();
    else if (!active && m_socket) {
        closeSocket();
        cancelLookups();
    }
}

int UdpClient::receiveBufferSize() const
{
    return m_socket ? m_socket->receiveBufferSize() : 0;
}

quint16 UdpClient::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

void UdpClient::openSocket()
{
    m_socket = DatagramSocket::open(m_receiveBufferRequest, m_batching, m_broadcast);
    connect(m_socket.get(), &DatagramSocket::readyRead, this, [this] {
        // With a batch already due from the event loop, reading now would take that turn
        // away again: on Windows the socket's next notice comes ahead of timers, paints and
        // input, so a flood would hold the window for as long as it lasts.
        if (!m_readAgain.isActive())
            readPending();
    });
}

void UdpClient::closeSocket()
{
    DatagramSocket *socket = m_socket.release();
    m_readAgain.stop();
    socket->disconnect(this);
    socket->close();
    // deleteLater: this may run inside the socket's own readyRead.
    socket->deleteLater();
}

void UdpClient::cancelLookups()
{
    ++m_cancelled;
    m_sendResolvedAgain.stop();
    const auto pending = std::exchange(m_lookups, {});
    const auto resolved = std::exchange(m_resolved, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        QHostInfo::abortHostLookup(it.key());
        Q_EMIT sendFailed(it->tag, tr("The send was cancelled before the host name was resolved"));
    }
    for (const ResolvedSend &r : resolved)
        Q_EMIT sendFailed(r.send.tag, tr("The send was cancelled before the host name was resolved"));
}

std::optional<QHostAddress> UdpClient::literalAddress(const QByteArray &hostText)
{
    if (const auto v4 = literalIPv4(hostText))
        return QHostAddress(*v4);
    return std::nullopt;
}

std::optional<quint32> UdpClient::literalIPv4(const QByteArray &hostText)
{
    if (hostText.size() == 9 && hostText.compare("LOCALHOST", Qt::CaseInsensitive) == 0)
        return quint32(0x7f000001);
    // Four parts of 1 to 3 digits, each 0..255, separated by single dots. Parsed in place:
    // a scan of many thousands of hosts asks this for every one.
    quint32 value = 0;
    int parts = 0;
    int digits = 0;
    unsigned part = 0;
    for (const char c : hostText) {
        if (c >= '0' && c <= '9') {
            if (++digits > 3)
                return std::nullopt;
            part = part * 10 + unsigned(c - '0');
        } else if (c == '.' && digits > 0 && part <= 255 && parts < 3) {
            value = (value << 8) | part;
            ++parts;
            digits = 0;
            part = 0;
        } else {
            return std::nullopt;
        }
    }
    if (parts != 3 || digits == 0 || part > 255)
        return std::nullopt;
    return (value << 8) | part;
}

void UdpClient::send(const QByteArray &hostText, quint16 port, const QByteArray &bytes, quint64 tag)
{
    if (!m_socket)
        openSocket();
    if (const auto address = literalAddress(hostText)) {
        writeTo(*address, port, bytes, tag);
        return;
    }
    if (hostText.isEmpty()) {
        Q_EMIT sendFailed(tag, tr("No host name given"));
        return;
    }
    lookUp(hostText, port, bytes, tag);
}

void UdpClient::lookUp(const QByteArray &hostText, quint16 port, const QByteArray &bytes, quint64 tag)
{
    const int id = QHostInfo::lookupHost(QString::fromLatin1(hostText), this, &UdpClient::lookedUp);
    m_lookups.insert(id, PendingSend{tag, port, bytes});
}

void UdpClient::sendEach(const Destination *destinations, int count, const QByteArray &bytes)
{
    if (count <= 0)
        return;
    if (!m_socket)
        openSocket();
    // What is known at once, in list order; names are looked up and end later.
    struct Outcome
    {
        quint64 tag;
        int literal; // index into literals, -1: no host name
    };
    std::vector<Outcome> outcomes;
    outcomes.reserve(size_t(count));
    std::vector<DatagramSocket::Destination> literals;
    literals.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const Destination &to = destinations[i];
        if (const auto v4 = literalIPv4(to.host)) {
            outcomes.push_back({to.tag, int(literals.size())});
            literals.push_back({*v4, to.port});
        } else if (to.host.isEmpty()) {
            outcomes.push_back({to.tag, -1});
        } else {
            lookUp(to.host, to.port, bytes, to.tag);
        }
    }

    // Every literal goes out before any receiver runs; a failed one is skipped and the
    // rest are sent on. The failures by literal index, ascending.
    std::vector<std::pair<int, QString>> failures;
    const int total = int(literals.size());
    for (int done = 0; done < total;) {
        done +=
            m_socket->writeDatagrams(bytes.constData(), bytes.size(), literals.data() + done, total - done);
        if (done < total)
            failures.emplace_back(done++, m_socket->errorString());
    }

    auto failure = failures.cbegin();
    for (const Outcome &outcome : outcomes) {
        if (outcome.literal < 0) {
            Q_EMIT sendFailed(outcome.tag, tr("No host name given"));
        } else if (failure != failures.cend() && failure->first == outcome.literal) {
            Q_EMIT sendFailed(outcome.tag, failure->second);
            ++failure;
        } else {
            Q_EMIT sent(outcome.tag, QHostAddress(literals[size_t(outcome.literal)].address));
        }
    }
}

void UdpClient::lookedUp(const QHostInfo &info)
{
    const auto it = m_lookups.constFind(info.lookupId());
    if (it == m_lookups.cend())
        return; // forgotten: cancelled or the client was closed
    const PendingSend pending = *it;
    m_lookups.erase(it);

    if (info.error() != QHostInfo::NoError) {
        Q_EMIT sendFailed(pending.tag, info.errorString());
        return;
    }
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            m_resolved.append(ResolvedSend{address, pending});
            sendResolved();
            return;
        }
    }
    Q_EMIT sendFailed(pending.tag, tr("The host %1 has no IPv4 address").arg(info.hostName()));
}

void UdpClient::sendResolved()
{
    if (m_resolved.isEmpty())
        return;
    const quint64 cancelled = m_cancelled;
    if (!drain()) {
        if (cancelled == m_cancelled)
            m_sendResolvedAgain.start();
        return;
    }
    if (cancelled != m_cancelled)
        return; // a receiver cancelled them: each has had its sendFailed
    const QList<ResolvedSend> resolved = std::exchange(m_resolved, {});
    for (qsizetype i = 0; i < resolved.size(); ++i) {
        const ResolvedSend &r = resolved.at(i);
        if (cancelled != m_cancelled) {
            Q_EMIT sendFailed(r.send.tag, tr("The send was cancelled before the host name was resolved"));
            continue;
        }
        if (!m_socket)
            openSocket();
        writeTo(r.address, r.send.port, r.send.bytes, r.send.tag);
    }
}

void UdpClient::writeTo(const QHostAddress &address, quint16 port, const QByteArray &bytes, quint64 tag)
{
    const qint64 written = m_socket->writeDatagram(bytes.constData(), bytes.size(), address, port);
    if (written < 0)
        Q_EMIT sendFailed(tag, m_socket->errorString());
    else if (written != bytes.size())
        Q_EMIT sendFailed(tag, tr("Only %1 of %2 bytes were sent").arg(written).arg(bytes.size()));
    else
        Q_EMIT sent(tag, address);
}

bool UdpClient::hasPendingDatagrams() const
{
    return m_socket && m_socket->hasPendingDatagrams();
}

bool UdpClient::drain()
{
    int total = 0;
    while (m_socket && total < kDrainLimit) {
        const DatagramSocket *socket = m_socket.get();
        const int want = qMin(kReadBatch, kDrainLimit - total);
        const int read = deliver(want);
        if (read < want || m_socket.get() != socket)
            return true; // empty, or closed by a receiver: nothing of it can answer a query
        total += read;
    }
    return !m_socket || !m_socket->hasPendingDatagrams();
}

void UdpClient::readPending()
{
    if (deliver(kReadBatch) == kReadBatch) {
        // More may be waiting: give the event loop a turn before the next batch.
        m_readAgain.start();
    }
}

int UdpClient::deliver(int max)
{
    if (!m_socket)
        return 0;
    struct Deliver final : DatagramSocket::Reader
    {
        UdpClient *client;
        DatagramSocket *socket;
        bool datagram(const char *bytes, qint64 size, const QHostAddress &sender, quint16 senderPort) override
        {
            if (size <= 0 || size > kReplyBufferSize)
                return true;
            Q_EMIT client->datagramReceived(QByteArray(bytes, int(size)), sender, senderPort);
            return client->m_socket.get() == socket; // false: closed by a receiver
        }
    } deliver;
    deliver.client = this;
    deliver.socket = m_socket.get();
    const int read = m_socket->read(max, kReplyBufferSize, deliver);
    return m_socket.get() == deliver.socket ? read : 0;
}

} // namespace gamescan

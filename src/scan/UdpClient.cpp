#include "scan/UdpClient.h"

#include "scan/StatusProtocol.h"

#include <QHostInfo>
#include <QList>
#include <QUdpSocket>
#include <QVariant>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace gamescan {

namespace {

// Qt switches SO_BROADCAST on for every UDP socket; this client never broadcasts.
void broadcastOff(QUdpSocket *socket)
{
    const auto fd = socket->socketDescriptor();
    if (fd == -1)
        return;
#ifdef Q_OS_WIN
    const BOOL off = FALSE;
    ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&off), sizeof off);
#else
    const int off = 0;
    ::setsockopt(int(fd), SOL_SOCKET, SO_BROADCAST, &off, sizeof off);
#endif
}

std::optional<quint8> decimalByte(const QByteArray &part)
{
    if (part.isEmpty() || part.size() > 3)
        return std::nullopt;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 255)
        return std::nullopt;
    return quint8(value);
}

} // namespace

UdpClient::UdpClient(QObject *parent)
    : QObject(parent)
{
    m_readAgain.setSingleShot(true);
    m_readAgain.setInterval(0);
    connect(&m_readAgain, &QTimer::timeout, this, &UdpClient::readPending);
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

void UdpClient::setActive(bool active)
{
    if (active && !m_socket)
        openSocket();
    else if (!active && m_socket) {
        closeSocket();
        cancelLookups();
    }
}

quint16 UdpClient::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

void UdpClient::openSocket()
{
    m_socket = new QUdpSocket(this);
    // Not bound to a fixed port: the system picks one, and replies come back to it.
    if (!m_socket->bind(QHostAddress::AnyIPv4, 0)) {
        qWarning("gamescan: cannot open the UDP socket: %s", qPrintable(m_socket->errorString()));
        // Left unbound: the next write binds it implicitly.
    }
    broadcastOff(m_socket);
    if (m_receiveBufferRequest > 0)
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                  QVariant(m_receiveBufferRequest));
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpClient::readPending);
}

void UdpClient::closeSocket()
{
    QUdpSocket *socket = m_socket;
    m_socket = nullptr;
    m_readAgain.stop();
    socket->disconnect(this);
    socket->close();
    // deleteLater: this may run inside the socket's own readyRead.
    socket->deleteLater();
}

void UdpClient::cancelLookups()
{
    const auto pending = std::exchange(m_lookups, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        QHostInfo::abortHostLookup(it.key());
        Q_EMIT sendFailed(it->tag, tr("The send was cancelled before the host name was resolved"));
    }
}

std::optional<QHostAddress> UdpClient::literalAddress(const QByteArray &hostText)
{
    if (hostText.compare("LOCALHOST", Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    const QList<QByteArray> parts = hostText.split('.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QByteArray &part : parts) {
        const auto byte = decimalByte(part);
        if (!byte)
            return std::nullopt;
        value = (value << 8) | *byte;
    }
    return QHostAddress(value);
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
    const int id = QHostInfo::lookupHost(QString::fromLatin1(hostText), this, &UdpClient::lookedUp);
    m_lookups.insert(id, PendingSend{tag, port, bytes});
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
            if (!m_socket)
                openSocket();
            writeTo(address, pending.port, pending.bytes, pending.tag);
            return;
        }
    }
    Q_EMIT sendFailed(pending.tag, tr("The host %1 has no IPv4 address").arg(info.hostName()));
}

void UdpClient::writeTo(const QHostAddress &address, quint16 port, const QByteArray &bytes, quint64 tag)
{
    const qint64 written = m_socket->writeDatagram(bytes, address, port);
    if (written < 0)
        Q_EMIT sendFailed(tag, m_socket->errorString());
    else if (written != bytes.size())
        Q_EMIT sendFailed(tag, tr("Only %1 of %2 bytes were sent").arg(written).arg(bytes.size()));
    else
        Q_EMIT sent(tag, address);
}

void UdpClient::readPending()
{
    QUdpSocket *const socket = m_socket;
    if (!socket)
        return;
    char buffer[kReplyBufferSize];
    for (int n = 0; n < kReadBatch; ++n) {
        if (!socket->hasPendingDatagrams())
            return;
        const qint64 size = socket->pendingDatagramSize();
        QHostAddress sender;
        quint16 senderPort = 0;
        if (size <= 0 || size > kReplyBufferSize) {
            // Consumes the datagram whole (an empty one too), so the loop always moves on.
            socket->readDatagram(buffer, 0, &sender, &senderPort);
            continue;
        }
        const qint64 got = socket->readDatagram(buffer, kReplyBufferSize, &sender, &senderPort);
        if (got <= 0)
            continue;
        Q_EMIT datagramReceived(QByteArray(buffer, int(got)), sender, senderPort);
        if (m_socket != socket)
            return; // closed by a receiver
    }
    // More may be waiting: give the event loop a turn before the next batch.
    m_readAgain.start();
}

} // namespace gamescan

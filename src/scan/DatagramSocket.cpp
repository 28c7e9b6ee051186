#include "scan/DatagramSocket.h"

#include <QUdpSocket>
#include <QVariant>

#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace gamescan {

namespace {

// Qt switches SO_BROADCAST on for every UDP socket; a scan of a host list never broadcasts,
// so that a broadcast address in the list fails as a host that cannot be queried.
void setBroadcast(QUdpSocket *socket, bool on)
{
    const auto fd = socket->socketDescriptor();
    if (fd == -1)
        return;
#ifdef Q_OS_WIN
    const BOOL value = on ? TRUE : FALSE;
    ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&value), sizeof value);
#else
    const int value = on ? 1 : 0;
    ::setsockopt(int(fd), SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
#endif
}

class PortableDatagramSocket final : public DatagramSocket
{
public:
    PortableDatagramSocket(int receiveBuffer, bool broadcast)
        : m_socket(new QUdpSocket(this))
    {
        // Not bound to a fixed port: the system picks one, and replies come back to it.
        if (!m_socket->bind(QHostAddress::AnyIPv4, 0)) {
            qWarning("gamescan: cannot open the UDP socket: %s", qPrintable(m_socket->errorString()));
            // Left unbound: the next write binds it implicitly.
        }
        setBroadcast(m_socket, broadcast);
        if (receiveBuffer > 0)
            m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                      QVariant(receiveBuffer));
        connect(m_socket, &QUdpSocket::readyRead, this, &DatagramSocket::readyRead);
    }

    bool isBatched() const override { return false; }
    quint16 localPort() const override { return m_socket->localPort(); }
    int receiveBufferSize() const override
    {
        return qMax(0, m_socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt());
    }
    QString errorString() const override { return m_socket->errorString(); }
    void close() override { m_socket->close(); }

    qint64 writeDatagram(const char *bytes, qint64 size, const QHostAddress &address, quint16 port) override
    {
        return m_socket->writeDatagram(bytes, size, address, port);
    }

    bool hasPendingDatagrams() const override { return m_socket->hasPendingDatagrams(); }

    int read(int max, int capacity, Reader &reader) override
    {
        m_buffer.resize(size_t(qMax(capacity, 1)));
        for (int n = 0; n < max; ++n) {
            if (!m_socket->hasPendingDatagrams())
                return n;
            const qint64 size = m_socket->pendingDatagramSize();
            QHostAddress sender;
            quint16 senderPort = 0;
            // Reads the datagram whole (an empty or oversize one too), so the loop always moves on.
            const qint64 got = m_socket->readDatagram(
                m_buffer.data(), size > 0 && size <= capacity ? capacity : 0, &sender, &senderPort);
            if (got < 0)
                continue;
            if (!reader.datagram(m_buffer.data(), qMax<qint64>(size, 0), sender, senderPort))
                return n + 1;
        }
        return max;
    }

private:
    QUdpSocket *m_socket;
    std::vector<char> m_buffer;
};

} // namespace

int DatagramSocket::writeDatagrams(const char *bytes, qint64 size, const Destination *to, int count)
{
    for (int i = 0; i < count; ++i) {
        if (writeDatagram(bytes, size, QHostAddress(to[i].address), to[i].port) != size)
            return i;
    }
    return count;
}

std::unique_ptr<DatagramSocket> DatagramSocket::open(int receiveBuffer, bool batched, bool broadcast)
{
    if (batched) {
        if (auto socket = openBatchedDatagramSocket(receiveBuffer, broadcast))
            return socket;
    }
    return std::make_unique<PortableDatagramSocket>(receiveBuffer, broadcast);
}

} // namespace gamescan

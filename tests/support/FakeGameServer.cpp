#include "support/FakeGameServer.h"

#include "scan/StatusProtocol.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTest>
#include <QUdpSocket>

namespace gamescan::test {

FakeGameServer::FakeGameServer(QObject *parent)
    : QObject(parent)
    , m_reply(encodeStatusReply("Fake Server", "Deathmatch", "Arena", 3, 16))
{
}

FakeGameServer::~FakeGameServer() = default;

QHostAddress FakeGameServer::randomLoopbackAddress(int room)
{
    // The process id spreads parallel test processes; the random part spreads the
    // servers of one process and repeated runs.
    const quint32 pid = quint32(QCoreApplication::applicationPid());
    const quint32 second = 16 + (pid + QRandomGenerator::global()->bounded(8u)) % 235;
    const quint32 third = QRandomGenerator::global()->bounded(256u);
    const quint32 fourth = 1 + QRandomGenerator::global()->bounded(quint32(qMax(1, 254 - room)));
    return QHostAddress((127u << 24) | (second << 16) | (third << 8) | fourth);
}

bool FakeGameServer::listen(const QHostAddress &address)
{
    close();
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QHostAddress candidate = address.isNull() ? randomLoopbackAddress() : address;
        auto *socket = new QUdpSocket(this);
        // Shared bind, so that a range server of the command-line tool on 0.0.0.0:19400
        // does not lock tests out of their own addresses.
        if (socket->bind(candidate, kStatusPort,
                         QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            m_socket = socket;
            m_address = candidate;
            connect(m_socket, &QUdpSocket::readyRead, this, &FakeGameServer::readPending);
            return true;
        }
        delete socket;
        if (!address.isNull())
            return false;
    }
    return false;
}

QList<FakeGameServer *> FakeGameServer::listenRange(int count, QObject *parent)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const quint32 base = randomLoopbackAddress(count).toIPv4Address();
        QList<FakeGameServer *> servers;
        for (int i = 0; i < count; ++i) {
            auto *server = new FakeGameServer(parent);
            if (!server->listen(QHostAddress(base + quint32(i)))) {
                delete server;
                break;
            }
            servers.append(server);
        }
        if (servers.size() == count)
            return servers;
        qDeleteAll(servers);
    }
    return {};
}

void FakeGameServer::close()
{
    delete m_socket;
    m_socket = nullptr;
}

void FakeGameServer::readPending()
{
    while (m_socket && m_socket->hasPendingDatagrams()) {
        Datagram d;
        d.bytes.resize(qMax<qint64>(0, m_socket->pendingDatagramSize()));
        const qint64 got = m_socket->readDatagram(d.bytes.data(), d.bytes.size(), &d.sender, &d.senderPort);
        d.bytes.resize(qMax<qint64>(0, got));
        m_received.append(d);
        const bool query = d.bytes == StatusQuery();
        if (query && m_dropFirst > 0)
            --m_dropFirst;
        else if (!m_silent && (m_answerAnything || query))
            m_socket->writeDatagram(m_reply, d.sender, d.senderPort);
        Q_EMIT datagramReceived();
    }
}

bool FakeGameServer::waitForDatagrams(int n, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_received.size() >= n; }, timeoutMs);
}

bool FakeGameServer::sendDatagram(const QByteArray &bytes, const QHostAddress &to, quint16 port)
{
    return m_socket && m_socket->writeDatagram(bytes, to, port) == bytes.size();
}

} // namespace gamescan::test

#include "support/FakeGameServer.h"

#include "FakeStatusServer.h"
#include "scan/StatusProtocol.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTest>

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
        FakeStatusServer::Config config;
        config.firstAddress = address.isNull() ? randomLoopbackAddress() : address;
        auto *server = new FakeStatusServer(config, this);
        if (server->start(nullptr)) {
            m_server = server;
            m_address = config.firstAddress;
            m_server->setReportDatagrams(true);
            apply();
            connect(m_server, &FakeStatusServer::datagramReceived, this,
                    [this](const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort) {
                        m_received.append({bytes, sender, senderPort});
                        Q_EMIT datagramReceived();
                    });
            return true;
        }
        delete server;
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
    delete m_server;
    m_server = nullptr;
}

void FakeGameServer::apply()
{
    if (!m_server)
        return;
    m_server->setReply(m_reply);
    m_server->setAnswerAnything(m_answerAnything);
    m_server->setSilent(m_silent);
    m_server->setDropFirst(m_dropFirst);
}

void FakeGameServer::setReply(const QByteArray &reply)
{
    m_reply = reply;
    if (m_server)
        m_server->setReply(reply);
}

void FakeGameServer::setAnswerAnything(bool on)
{
    m_answerAnything = on;
    if (m_server)
        m_server->setAnswerAnything(on);
}

void FakeGameServer::setSilent(bool on)
{
    m_silent = on;
    if (m_server)
        m_server->setSilent(on);
}

void FakeGameServer::setDropFirst(int n)
{
    m_dropFirst = n;
    if (m_server)
        m_server->setDropFirst(n);
}

bool FakeGameServer::waitForDatagrams(int n, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_received.size() >= n; }, timeoutMs);
}

bool FakeGameServer::sendDatagram(const QByteArray &bytes, const QHostAddress &to, quint16 port)
{
    return m_server && m_server->sendDatagram(bytes, to, port);
}

} // namespace gamescan::test

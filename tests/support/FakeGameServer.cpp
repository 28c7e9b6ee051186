/*
 * Stands in for a game server in tests, either as an in-process FakeStatusServer or, when
 * RemoteFakeServers::wanted() is true, as a server on another host driven by space-separated text
 * requests that carry an id from newId(). Reply, answer-anything, silence and drop-first settings
 * are kept on this object and forwarded to whichever backend is live; apply() replays them all
 * once listen() has a backend. Datagrams from either backend are appended to m_received and
 * announced with datagramReceived. listen() and listenCrowd() call close() first, so at most one
 * backend is live at a time.
 */
#include "support/FakeGameServer.h"

#include "support/RemoteFakeServers.h"

#include "FakeStatusServer.h"
#include "scan/StatusProtocol.h"

#include <QTest>

namespace gamescan::test {

// Until setReply is called, the server answers with a status of 3 of 16 players.
FakeGameServer::FakeGameServer(QObject *parent)
    : QObject(parent)
    , m_reply(encodeStatusReply("Fake Server", "Deathmatch", "Arena", 3, 16))
{
}

FakeGameServer::~FakeGameServer()
{
    close();
}

QHostAddress FakeGameServer::randomLoopbackAddress(int room)
{
    return FakeStatusServer::randomLoopbackAddress(room);
}

bool FakeGameServer::listen(const QHostAddress &address, quint16 port)
{
    // Rebinding drops any previous local or remote server first.
    close();
    if (RemoteFakeServers::wanted()) {
        RemoteFakeServers *remote = RemoteFakeServers::instance();
        if (!remote)
            return false;
        const QByteArray id = remote->newId();
        const QByteArray answer =
            remote->request("listen " + id + ' ' +
                            (address.isNull() ? QByteArray("0.0.0.0") : address.toString().toLatin1()) + ' ' +
                            QByteArray::number(port));
        const QList<QByteArray> words = answer.split(' ');
        if (words.size() != 3 || words[0] != "ok")
            return false;
        m_remoteId = id;
        m_address = QHostAddress(QString::fromLatin1(words[1]));
        m_port = quint16(words[2].toUInt());
        remote->attach(id, this);
        apply();
        return true;
    }
    FakeStatusServer::Config config;
    config.port = port;
    FakeStatusServer *server = FakeStatusServer::startOn(config, address, this, nullptr);
    if (!server)
        return false;
    // The address and port are taken from what the started server reports, not from the arguments.
    m_address = server->config().firstAddress;
    m_port = server->boundPort();
    keep(server);
    apply();
    return true;
}

bool FakeGameServer::listenCrowd(const QHostAddress &first, int count, const QByteArray &name, QString *why)
{
    close();
    if (RemoteFakeServers::wanted()) {
        RemoteFakeServers *remote = RemoteFakeServers::instance();
        if (!remote) {
            *why = QStringLiteral("no fake server host");
            return false;
        }
        const QByteArray id = remote->newId();
        const QByteArray answer = remote->request("crowd " + id + ' ' + first.toString().toLatin1() + ' ' +
                                                  QByteArray::number(count) + ' ' + name.toHex());
        // Any answer but exactly "ok" fails; the answer from its seventh byte on becomes the
        // reason.
        if (answer != "ok") {
            *why = QString::fromUtf8(answer.mid(6));
            return false;
        }
        m_remoteId = id;
        m_address = first;
        remote->attach(id, this);
        return true;
    }
    auto *server = new FakeStatusServer(FakeStatusServer::crowd(first, count, name), this);
    // On a failed start the server is deleted here, so m_server stays null.
    if (!server->start(why)) {
        delete server;
        return false;
    }
    m_address = first;
    keep(server);
    return true;
}

void FakeGameServer::keep(FakeStatusServer *server)
{
    m_server = server;
    // Reporting must be switched on, or the connection below never sees a datagram.
    m_server->setReportDatagrams(true);
    connect(m_server, &FakeStatusServer::datagramReceived, this,
            [this](const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort) {
                m_received.append({bytes, sender, senderPort});
                Q_EMIT datagramReceived();
            });
}

QList<FakeGameServer *> FakeGameServer::listenRange(int count, QObject *parent)
{
    // Each attempt binds count consecutive loopback addresses from a random base, e.g. base .10
    // with count 3 binds .10, .11 and .12. If one bind fails, the partial set is deleted and
    // another base is tried. After 20 failed attempts the list is empty.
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
    // The id is detached before the close request is sent, and it is cleared so later setters and
    // sends fall back to the local path.
    if (!m_remoteId.isEmpty()) {
        if (RemoteFakeServers *remote = RemoteFakeServers::instance()) {
            remote->detach(m_remoteId);
            remote->request("close " + m_remoteId);
        }
        m_remoteId.clear();
    }
}

void FakeGameServer::setRemote(const char *setting, const QByteArray &value)
{
    // With only a local server, this does nothing.
    if (m_remoteId.isEmpty())
        return;
    if (RemoteFakeServers *remote = RemoteFakeServers::instance())
        remote->request("set " + m_remoteId + ' ' + setting + ' ' + value);
}

void FakeGameServer::remoteDatagram(const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort)
{
    m_received.append({bytes, sender, senderPort});
    Q_EMIT datagramReceived();
}

void FakeGameServer::whenReceived(int n, FakeGameServer *other, const QByteArray &bytes)
{
    if (!m_remoteId.isEmpty()) {
        if (RemoteFakeServers *remote = RemoteFakeServers::instance())
            remote->request("onreceive " + m_remoteId + ' ' + QByteArray::number(n) + ' ' +
                            other->m_remoteId + ' ' + (bytes.isEmpty() ? QByteArray("-") : bytes.toHex()));
        return;
    }
    // Fires only when the count is exactly n, so only the nth datagram is answered, and the answer
    // goes back to its sender. Because the context is other, the connection ends if other is
    // destroyed.
    connect(this, &FakeGameServer::datagramReceived, other, [this, n, other, bytes] {
        if (m_received.size() != n)
            return;
        const Datagram &datagram = m_received.constLast();
        other->sendDatagram(bytes, datagram.sender, datagram.senderPort);
    });
}

void FakeGameServer::remoteFlooded(int sent)
{
    Q_EMIT floodFinished(sent);
}

bool FakeGameServer::startFlood(const QByteArray &bytes, const QHostAddress &to, quint16 port, int count)
{
    RemoteFakeServers *remote = m_remoteId.isEmpty() ? nullptr : RemoteFakeServers::instance();
    // Flooding exists only for a remote server; a local one returns false.
    return remote &&
           remote->request("flood " + m_remoteId + ' ' + bytes.toHex() + ' ' + to.toString().toLatin1() +
                           ' ' + QByteArray::number(port) + ' ' + QByteArray::number(count)) == "ok";
}

void FakeGameServer::apply()
{
    if (!m_remoteId.isEmpty()) {
        // The same encodings the setters use, so a remote server gets every stored setting even if
        // it was set before listening.
        setRemote("reply", m_reply.isEmpty() ? QByteArray("-") : m_reply.toHex());
        setRemote("anything", QByteArray::number(int(m_answerAnything)));
        setRemote("silent", QByteArray::number(int(m_silent)));
        setRemote("dropfirst", QByteArray::number(m_dropFirst));
        return;
    }
    if (!m_server)
        return;
    m_server->setReply(m_reply);
    m_server->setAnswerAnything(m_answerAnything);
    m_server->setSilent(m_silent);
    m_server->setDropFirst(m_dropFirst);
}

void FakeGameServer::setReply(const QByteArray &reply)
{
    // The stored value survives close(), so apply() can push it to the next backend.
    m_reply = reply;
    if (m_server)
        m_server->setReply(reply);
    setRemote("reply", reply.isEmpty() ? QByteArray("-") : reply.toHex());
}

void FakeGameServer::setAnswerAnything(bool on)
{
    m_answerAnything = on;
    if (m_server)
        m_server->setAnswerAnything(on);
    setRemote("anything", QByteArray::number(int(on)));
}

void FakeGameServer::setSilent(bool on)
{
    m_silent = on;
    if (m_server)
        m_server->setSilent(on);
    setRemote("silent", QByteArray::number(int(on)));
}

void FakeGameServer::setDropFirst(int n)
{
    m_dropFirst = n;
    if (m_server)
        m_server->setDropFirst(n);
    setRemote("dropfirst", QByteArray::number(n));
}

const QList<FakeGameServer::Datagram> &FakeGameServer::received() const
{
    // For a remote server, sync runs before the list is returned.
    if (!m_remoteId.isEmpty()) {
        if (RemoteFakeServers *remote = RemoteFakeServers::instance())
            remote->sync();
    }
    return m_received;
}

bool FakeGameServer::waitForDatagrams(int n, int timeoutMs)
{
    // Unlike received(), this does not sync; it spins the event loop until at least n datagrams
    // have been recorded.
    return QTest::qWaitFor([&] { return m_received.size() >= n; }, timeoutMs);
}

bool FakeGameServer::sendDatagram(const QByteArray &bytes, const QHostAddress &to, quint16 port)
{
    if (!m_remoteId.isEmpty()) {
        RemoteFakeServers *remote = RemoteFakeServers::instance();
        // A remote send counts as sent only when the answer is exactly "ok 1".
        return remote && remote->request("send " + m_remoteId + ' ' +
                                         (bytes.isEmpty() ? QByteArray("-") : bytes.toHex()) + ' ' +
                                         to.toString().toLatin1() + ' ' + QByteArray::number(port)) == "ok 1";
    }
    // False when nothing is listening.
    return m_server && m_server->sendDatagram(bytes, to, port);
}

} // namespace gamescan::test

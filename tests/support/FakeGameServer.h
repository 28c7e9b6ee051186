#pragma once

#include "scan/StatusProtocol.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

namespace gamescan {
class FakeStatusServer;
}

namespace gamescan::test {

// An in-process game server for tests: the command-line tool's FakeStatusServer on port
// 19400 of one loopback address of its own, recording every datagram it receives.
// Each instance picks a random 127.x.y.z address, so that tests can run in parallel.
class FakeGameServer : public QObject
{
    Q_OBJECT

public:
    struct Datagram
    {
        QByteArray bytes;
        QHostAddress sender;
        quint16 senderPort = 0;
    };

    explicit FakeGameServer(QObject *parent = nullptr);
    ~FakeGameServer() override;

    // Binds port 19400 (or port: 0 for one the system picks) of address, or of a random free
    // loopback address when it is null.
    bool listen(const QHostAddress &address = QHostAddress(), quint16 port = kStatusPort);
    // A crowd of servers on the wildcard address, answering each query once from each of
    // count addresses from first (the servers' names numbered), inside a network namespace
    // of the test's own; false with the reason in *why elsewhere.
    bool listenCrowd(const QHostAddress &first, int count, const QByteArray &name, QString *why);
    // Binds count servers on consecutive addresses from a random base; empty on failure.
    static QList<FakeGameServer *> listenRange(int count, QObject *parent = nullptr);
    void close();

    QHostAddress address() const { return m_address; }
    QByteArray host() const { return m_address.toString().toLatin1(); }
    quint16 port() const { return m_port; }

    // The answer to a status query (default: a reply named "Fake Server").
    void setReply(const QByteArray &reply);
    const QByteArray &reply() const { return m_reply; }
    // Answer any datagram, not only the exact query.
    void setAnswerAnything(bool on);
    // Record but never answer.
    void setSilent(bool on);
    // Record but leave unanswered the first n status queries from then on (of each client
    // address: a client's retries count, another client's queries do not).
    void setDropFirst(int n);

    // Every datagram received so far (where the server runs in another process, every one
    // it had received when this was called).
    const QList<Datagram> &received() const;
    // Runs the event loop until at least n datagrams were received.
    bool waitForDatagrams(int n, int timeoutMs = 5000);
    // Sends any datagram from this server's socket (port 19400).
    bool sendDatagram(const QByteArray &bytes, const QHostAddress &to, quint16 port);

    // Once this server has received its nth datagram, other sends bytes to that datagram's
    // sender, as soon as this process could (where the servers run in another process,
    // from there, without a round trip through this one).
    void whenReceived(int n, FakeGameServer *other, const QByteArray &bytes);

    // Where the servers run in another process (RemoteFakeServers::wanted()): sends count
    // datagrams from there, in parts, without holding this process; floodFinished tells
    // how many went out. false where the server runs here (a thread of the test sends then).
    bool startFlood(const QByteArray &bytes, const QHostAddress &to, quint16 port, int count);

    // A random address in 127.16.0.0 .. 127.250.255.255, mixed with the process id
    // (FakeStatusServer::randomLoopbackAddress).
    static QHostAddress randomLoopbackAddress(int room = 1);

    // A datagram this server received where it runs in another process (RemoteFakeServers).
    void remoteDatagram(const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort);
    void remoteFlooded(int sent);

Q_SIGNALS:
    void datagramReceived();
    void floodFinished(int sent);

private:
    void apply();
    // The server of this process it serves through, reporting what it receives.
    void keep(FakeStatusServer *server);
    // Where the servers run in another process: a setting sent there, when listening.
    void setRemote(const char *setting, const QByteArray &value);

    FakeStatusServer *m_server = nullptr;
    QByteArray m_remoteId; // the server's name in the other process, while it listens
    QHostAddress m_address;
    quint16 m_port = kStatusPort;
    QByteArray m_reply;
    bool m_answerAnything = false;
    bool m_silent = false;
    int m_dropFirst = 0;
    QList<Datagram> m_received;
};

} // namespace gamescan::test

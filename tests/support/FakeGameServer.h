#pragma once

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

    // Binds port 19400 of address, or of a random free loopback address when it is null.
    bool listen(const QHostAddress &address = QHostAddress());
    // Binds count servers on consecutive addresses from a random base; empty on failure.
    static QList<FakeGameServer *> listenRange(int count, QObject *parent = nullptr);
    void close();

    QHostAddress address() const { return m_address; }
    QByteArray host() const { return m_address.toString().toLatin1(); }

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

    // A random address in 127.16.0.0 .. 127.250.255.255, mixed with the process id.
    static QHostAddress randomLoopbackAddress(int room = 1);

    // A datagram this server received where it runs in another process (RemoteFakeServers).
    void remoteDatagram(const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort);

Q_SIGNALS:
    void datagramReceived();

private:
    void apply();
    // Where the servers run in another process: a setting sent there, when listening.
    void setRemote(const char *setting, const QByteArray &value);

    FakeStatusServer *m_server = nullptr;
    QByteArray m_remoteId; // the server's name in the other process, while it listens
    QHostAddress m_address;
    QByteArray m_reply;
    bool m_answerAnything = false;
    bool m_silent = false;
    int m_dropFirst = 0;
    QList<Datagram> m_received;
};

} // namespace gamescan::test

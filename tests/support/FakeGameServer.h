#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QUdpSocket;

namespace gamescan::test {

// An in-process game server for tests: a UDP socket on port 19400 of a loopback address
// of its own, which records every datagram it receives and answers the status query.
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
    void setReply(const QByteArray &reply) { m_reply = reply; }
    const QByteArray &reply() const { return m_reply; }
    // Answer any datagram, not only the exact query.
    void setAnswerAnything(bool on) { m_answerAnything = on; }
    // Record but never answer.
    void setSilent(bool on) { m_silent = on; }
    // Record but leave unanswered the first n status queries from then on.
    void setDropFirst(int n) { m_dropFirst = n; }

    const QList<Datagram> &received() const { return m_received; }
    // Runs the event loop until at least n datagrams were received.
    bool waitForDatagrams(int n, int timeoutMs = 5000);
    // Sends any datagram from this server's socket (port 19400).
    bool sendDatagram(const QByteArray &bytes, const QHostAddress &to, quint16 port);

    // A random address in 127.16.0.0 .. 127.250.255.255, mixed with the process id.
    static QHostAddress randomLoopbackAddress(int room = 1);

  Q_SIGNALS:
    void datagramReceived();

  private:
    void readPending();

    QUdpSocket *m_socket = nullptr;
    QHostAddress m_address;
    QByteArray m_reply;
    bool m_answerAnything = false;
    bool m_silent = false;
    int m_dropFirst = 0;
    QList<Datagram> m_received;
};

} // namespace gamescan::test

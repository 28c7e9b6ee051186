#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>

class QHostAddress;
class QTcpServer;
class QTcpSocket;

namespace gamescan {

class FakeStatusServer;

// Fake game servers steered over a TCP connection, for a test program that cannot bind its
// own: Wine binds a UDP socket asked for 127.x.y.z (other than 127.0.0.1) to 0.0.0.0, so
// the in-process servers of a Windows test under Wine would share one port. The test
// program listens on 127.0.0.1 and starts gamescan-fakeserver --control HOST:PORT, which
// connects back and serves one line per command, in order:
//   listen ID ADDRESS [PORT]     -> "ok ADDRESS PORT": a server on ADDRESS (0.0.0.0: a free
//                                   random one), port 19400 unless PORT (0: the system's choice)
//   crowd ID FIRST COUNT NAMEHEX -> "ok": servers on the wildcard address answering from
//                                   COUNT addresses from FIRST (FakeStatusServer::Config)
//   set ID reply|anything|silent|dropfirst VALUE -> "ok"  (reply: hex bytes; others: a number)
//   send ID HEX TO PORT          -> "ok 1" or "ok 0": a datagram from the server's socket
//   flood ID HEX TO PORT COUNT   -> "ok", and once COUNT datagrams went out from the
//                                   server's socket, "flooded ID SENT"
//   onreceive ID N OTHER HEX     -> "ok": once server ID has received its Nth datagram, server
//                                   OTHER sends HEX to that datagram's sender at once
//   close ID                     -> "ok"
//   sync                         -> "ok", after the reports of every datagram received so far
// and tells of every datagram a server receives with "datagram ID HEX SENDER PORT".
// A command it cannot carry out is answered "error TEXT". The process ends when the
// connection does.
class FakeServerControl : public QObject
{
    Q_OBJECT
public:
    explicit FakeServerControl(QObject *parent = nullptr);
    ~FakeServerControl() override;

    // Listens on 127.0.0.1 and writes the port into portFile; false with the reason in *error.
    bool listen(const QString &portFile, QString *error);

Q_SIGNALS:
    void finished();

private:
    void accept();
    void readCommands();
    QByteArray run(const QList<QByteArray> &words);
    // Tells the test program of every datagram the server receives.
    void report(const QByteArray &id, FakeStatusServer *server);
    void flood(const QByteArray &id, FakeStatusServer *server, const QByteArray &bytes,
               const QHostAddress &to, quint16 port, int count);

    struct Reaction
    {
        int count;
        QByteArray other;
        QByteArray bytes;
    };
    QHash<QByteArray, QList<Reaction>> m_reactions;
    QHash<QByteArray, int> m_receivedCount;
    QTcpServer *m_listener = nullptr;
    QTcpSocket *m_socket = nullptr;
    QHash<QByteArray, FakeStatusServer *> m_servers;
};

} // namespace gamescan

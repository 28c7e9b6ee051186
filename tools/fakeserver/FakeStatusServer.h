#pragma once

#include "scan/StatusProtocol.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QUdpSocket;

namespace gamescan {

class RangeSocket;

// Answers status queries on port 19400 of a range of loopback addresses, as a game server
// would: only the exact 9-byte query, from the address that was queried. The one fake game
// server of the project: the command-line tool, the benchmark's servers and the tests'
// FakeGameServer are all built on it.
//
// Bound to the wildcard address instead (Config::wildcard), it answers a query sent to any
// address of its network namespace, a broadcast address included, as a server on a local
// network does; only inside a private namespace with no way out (checkWildcard), as the
// tests of the local network search make.
class FakeStatusServer : public QObject
{
    Q_OBJECT

public:
    // Up to this many addresses get a socket each; a larger range shares one socket on
    // 0.0.0.0 that answers only queries addressed to the range.
    static constexpr int kMaxSocketsPerAddress = 64;

    struct Config
    {
        QByteArray name = "Fake Server";
        QByteArray mode = "Deathmatch";
        QByteArray level = "Arena";
        quint8 players = 0;
        quint8 maxPlayers = 16;
        QHostAddress firstAddress = QHostAddress(QHostAddress::LocalHost);
        int count = 1;
        // The first queries of each client address to each served address go unanswered.
        int dropFirst = 0;
        // Appends " <index>" to the name, so that the servers of a range differ.
        bool vary = false;
        int receiveBufferRequest = 8 * 1024 * 1024;
        // Bound to 0.0.0.0:19400. firstAddress null: each query is answered once, from the
        // address the system picks; else once from each of the count addresses from
        // firstAddress, which must be addresses of this namespace (a crowd of servers).
        bool wildcard = false;
        // The port of a range of a socket per address (0: one the system picks, the same
        // for each address if it can).
        quint16 port = kStatusPort;
    };

    explicit FakeStatusServer(Config config, QObject *parent = nullptr);
    ~FakeStatusServer() override;

    // A random address in 127.16.0.0 .. 127.250.255.255, mixed with the process id so that
    // parallel test processes spread, with room addresses after it in its /24.
    static QHostAddress randomLoopbackAddress(int room = 1);
    // A server of config started on address, or on a random free loopback address (20
    // tries) when address is null; nullptr with the reason in *error (may be null).
    static FakeStatusServer *startOn(Config config, const QHostAddress &address, QObject *parent,
                                     QString *error);
    // count servers on the wildcard address, named name and their index, answering from
    // the addresses from first: a crowd on a local network.
    static Config crowd(const QHostAddress &first, int count, const QByteArray &name);

    // The range must be 1 or more addresses inside 127.0.0.0/8; empty when it is.
    static QString checkRange(const QHostAddress &first, int count);
    // The wildcard address may be bound only in a network namespace without a default
    // route, so that nothing the fake server says leaves it; empty when that holds.
    // routeTable: the text of /proc/net/route.
    static QString checkWildcard(const QByteArray &routeTable);
    static QString checkWildcard();
    // Sends from a chosen local address and port on a socket bound to 0.0.0.0, as a server
    // of that address would answer. Qt's own sender hint fills the wrong field of
    // IP_PKTINFO for Linux, which then picks the source itself.
    static bool sendFrom(QUdpSocket *socket, const QByteArray &bytes, quint32 from, quint16 fromPort,
                         const QHostAddress &to, quint16 toPort);
    // Binds the sockets. false with a message in *error when a check or a bind fails.
    bool start(QString *error);
    void stop();

    QHostAddress lastAddress() const;
    // The port the range's sockets are bound to.
    quint16 boundPort() const;
    const Config &config() const { return m_config; }
    bool sharesOneSocket() const { return m_config.count > kMaxSocketsPerAddress; }

    quint64 queriesSeen() const { return m_queriesSeen; }
    quint64 repliesSent() const { return m_repliesSent; }

    // The reply of the server at the given index of the range.
    QByteArray replyFor(int index) const;

    // Every served address answers with these bytes from now on, whatever they hold.
    void setReply(const QByteArray &reply);
    // Answers any datagram, not only the exact query.
    void setAnswerAnything(bool on) { m_answerAnything = on; }
    // Receives, counts and reports, but never answers.
    void setSilent(bool on) { m_silent = on; }
    // The next n queries of each client address to each served address go unanswered.
    void setDropFirst(int n);
    // Reads each datagram whole and reports it through datagramReceived. Off, a datagram
    // is read only as far as it takes to tell the query from anything else.
    void setReportDatagrams(bool on) { m_reportDatagrams = on; }
    // Sends bytes from the socket of the first served address (port 19400); false when
    // not started or when the range shares one socket.
    bool sendDatagram(const QByteArray &bytes, const QHostAddress &to, quint16 port);

Q_SIGNALS:
    // After the datagram was answered or left alone; only with setReportDatagrams(true).
    void datagramReceived(const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort);

private:
    void readFrom(QUdpSocket *socket);
    // The reply to a query from client to served: false for none (outside the range, or dropped).
    bool replyTo(quint32 served, quint32 client, QByteArray *reply);
    void answerFromEverywhere(QUdpSocket *socket, const QHostAddress &client, quint16 clientPort);
    void answer(QUdpSocket *socket, quint32 served, const QHostAddress &client, quint16 clientPort,
                bool needSender, bool isQuery);

    Config m_config;
    quint32 m_first = 0;
    QList<QUdpSocket *> m_sockets;
    std::unique_ptr<RangeSocket> m_rangeSocket; // the shared socket, where the system batches
    QList<QByteArray> m_replies;                // the one reply of every address, unless they vary
    // Queries seen per (served address, client address), for dropFirst.
    QHash<quint64, int> m_seen;
    quint64 m_queriesSeen = 0;
    quint64 m_repliesSent = 0;
    bool m_answerAnything = false;
    bool m_silent = false;
    bool m_reportDatagrams = false;
};

} // namespace gamescan

#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <deque>

class QTcpSocket;

namespace gamescan::test {

class FakeGameServer;

// The fake game servers of a test program that runs under Wine, which binds a UDP socket
// asked for 127.x.y.z to 0.0.0.0: they live in a Linux gamescan-fakeserver started with
// --control (see tools/fakeserver/FakeServerControl.h), which Wine runs as the Linux
// program it is. GAMESCAN_FAKESERVER_HOST names that program; without it FakeGameServer
// binds its own sockets, as everywhere else.
class RemoteFakeServers : public QObject
{
    Q_OBJECT
public:
    static bool wanted();
    // The one connection of the process, made at the first use; null when it failed.
    static RemoteFakeServers *instance();

    // Runs one command and returns its answer ("ok ..." or "error ..."); datagrams that
    // arrive meanwhile are handed on.
    QByteArray request(const QByteArray &command);
    // Hands on every datagram the servers had received when this was called: one that a
    // server answered is then in its received(), as it would be in this process.
    void sync();
    QByteArray newId();
    void attach(const QByteArray &id, FakeGameServer *server);
    void detach(const QByteArray &id);

private:
    RemoteFakeServers() = default;
    bool start(QString *error);
    void readLines();
    void dispatchDatagrams();

    QTcpSocket *m_socket = nullptr;
    std::deque<QByteArray> m_answers;
    // Datagrams and floods told of while a command waited for its answer: handed on after
    // it, since a receiver may run commands of its own.
    std::deque<QByteArray> m_datagrams;
    int m_waiting = 0;
    bool m_dispatching = false;
    QHash<QByteArray, FakeGameServer *> m_servers;
    quint64 m_nextId = 0;
};

} // namespace gamescan::test

#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>

namespace gamescan {

// Linux: the one socket of a large range, bound to 0.0.0.0:19400, that reads its queries with
// recvmmsg and answers them with sendmmsg, each from the address it was sent to (IP_PKTINFO).
// Per datagram through QUdpSocket, the fake server's system calls, not the scan, would set the
// pace of a benchmark of 100,000 servers.
class RangeSocket : public QObject
{
    Q_OBJECT

public:
    // Sets *reply to the answer to a query from client to served; false: none.
    using Answer = std::function<bool(quint32 served, quint32 client, QByteArray *reply)>;

    // nullptr with *error set when the socket cannot be opened; nullptr with *error empty where
    // the platform has no batched calls.
    static std::unique_ptr<RangeSocket> open(quint16 port, int receiveBuffer, Answer answer, QString *error);
    ~RangeSocket() override;

private:
    RangeSocket(int fd, Answer answer);
    void serve();

    int m_fd;
    Answer m_answer;
    QSocketNotifier m_notifier;
};

} // namespace gamescan

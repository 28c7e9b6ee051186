#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

namespace gamescan {

// The UDP socket under UdpClient, bound to 0.0.0.0 on a port the system picks, with SO_BROADCAST
// off unless it is opened to broadcast. Two kinds: the portable one on QUdpSocket, one system call per
// datagram; and, where the platform has recvmmsg and sendmmsg, one that reads and sends many datagrams per
// call (a scan of 100,000 servers spends most of its time in those calls otherwise).
class DatagramSocket : public QObject
{
    Q_OBJECT

public:
    // Sees one datagram: its first min(size, capacity) bytes in bytes, its whole size in size.
    // Returns false to stop reading (the receiver closed the socket).
    struct Reader
    {
        virtual ~Reader() = default;
        virtual bool datagram(const char *bytes, qint64 size, const QHostAddress &sender,
                              quint16 senderPort) = 0;
    };

    // The batched kind where the platform has it and batched is true, else the portable one.
    // receiveBuffer: SO_RCVBUF to ask for, 0 for the system's default. broadcast: SO_BROADCAST
    // on, so that a datagram to a broadcast address goes out (where the system refuses it,
    // such a send fails and says why).
    static std::unique_ptr<DatagramSocket> open(int receiveBuffer, bool batched, bool broadcast = false);
    // Whether this platform has a batched kind.
    static bool batchingAvailable();

    virtual bool isBatched() const = 0;
    virtual quint16 localPort() const = 0;
    // The receive buffer the system granted (SO_RCVBUF as read back), 0 when unknown.
    virtual int receiveBufferSize() const = 0;
    // Sends one datagram now: the bytes written, or -1 with errorString() set.
    virtual qint64 writeDatagram(const char *bytes, qint64 size, const QHostAddress &address,
                                 quint16 port) = 0;
    // An IPv4 address (host byte order) and port to send to.
    struct Destination
    {
        quint32 address;
        quint16 port;
    };
    // Sends the same datagram to each of count destinations now, in order, and stops at the
    // first that fails. Returns how many went out from the first on: count when all did, else
    // to[returned] failed with errorString() set and nothing after it was tried.
    virtual int writeDatagrams(const char *bytes, qint64 size, const Destination *to, int count);
    // Reads datagrams waiting, at most max of them, each into a buffer of capacity bytes, and
    // hands each to reader. Returns how many were read; fewer than max: nothing is waiting.
    virtual int read(int max, int capacity, Reader &reader) = 0;
    // Whether a datagram is waiting to be read, without reading it.
    virtual bool hasPendingDatagrams() const = 0;
    virtual QString errorString() const = 0;
    // Closes at once: what is waiting is lost, nothing is read any more.
    virtual void close() = 0;

Q_SIGNALS:
    void readyRead();

protected:
    using QObject::QObject;
};

// The platform's batched socket; nullptr where there is none or it cannot be opened.
std::unique_ptr<DatagramSocket> openBatchedDatagramSocket(int receiveBuffer, bool broadcast);

} // namespace gamescan

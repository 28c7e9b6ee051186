#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QHostInfo;

namespace gamescan {

class DatagramSocket;

// The one UDP socket through which every query goes out and every reply comes in.
// Event-driven: sends never wait for the resolver, and every datagram that reaches the
// open socket is read as it arrives.
class UdpClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultReceiveBuffer = 8 * 1024 * 1024;
    // Datagrams read per readyRead before the rest wait for the next event-loop turn.
    static constexpr int kReadBatch = 256;

    // Inactive from creation: the first send (or setActive(true)) opens the socket, bound
    // to 0.0.0.0 on a port the system picks.
    explicit UdpClient(QObject *parent = nullptr);
    ~UdpClient() override;

    // SO_RCVBUF asked for on each new socket (the kernel may grant less).
    void setReceiveBufferRequest(int bytes);
    int receiveBufferRequest() const { return m_receiveBufferRequest; }
    // Whether each new socket reads many datagrams per system call where the platform can
    // (Linux). On by default unless the environment sets GAMESCAN_UDP_PORTABLE=1; off: the
    // portable socket of every platform.
    void setBatching(bool on);
    bool batching() const { return m_batching; }
    // Whether the open socket is the batched kind.
    bool isBatched() const;
    // Whether each new socket may send to broadcast addresses (SO_BROADCAST). Off by default:
    // a scan of a host list sends to hosts only.
    void setBroadcast(bool on);
    bool broadcast() const { return m_broadcast; }

    bool isActive() const { return m_socket != nullptr; }
    // false closes the socket: unread datagrams are lost, and pending look-ups end in
    // sendFailed. true opens a fresh socket when there is none.
    void setActive(bool active);
    // The receive buffer the system granted the open socket (Linux reads back twice the
    // request, bookkeeping included), 0 when inactive or unknown.
    int receiveBufferSize() const;
    // The local port of the open socket, 0 when inactive.
    quint16 localPort() const;

    // Sends bytes as one datagram to host:port. Ends in exactly one sent() or sendFailed()
    // for the tag: at once for a literal address, when the look-up answers for a name.
    // An inactive client opens a fresh socket first.
    void send(const QByteArray &hostText, quint16 port, const QByteArray &bytes, quint64 tag = 0);
    // One host of sendEach.
    struct Destination
    {
        QByteArray host;
        quint16 port;
        quint64 tag;
    };
    // send() to each of count destinations, with every literal address among them going out
    // first, together (one system call for many on the batched socket); then the outcomes that
    // are known at once are reported in list order. A receiver of those cannot hold back the
    // rest of the list: it has gone out already.
    void sendEach(const Destination *destinations, int count, const QByteArray &bytes);
    // Forgets every pending look-up; each ends in sendFailed and nothing goes out for it.
    void cancelLookups();
    // Look-ups still running, and resolved sends still waiting to go out.
    int pendingLookups() const { return int(m_lookups.size() + m_resolved.size()); }

    // Reads and delivers every datagram already waiting on the socket, so that a query sent
    // next is never answered by what arrived before it: a datagram read after a query went
    // out arrived after it. True when the socket was found empty (or is closed); false when
    // kDrainLimit datagrams were read and more are waiting (a flood), and the query should
    // wait for a later event-loop turn. A name's query drains by itself when its look-up
    // answers; literal addresses are the caller's to drain before sendEach().
    bool drain();
    static constexpr int kDrainLimit = 16 * kReadBatch;
    // Whether a datagram is waiting on the open socket, unread.
    bool hasPendingDatagrams() const;

    // The host texts that need no resolver: "LOCALHOST" in any letter case is 127.0.0.1, and
    // four dot-separated decimal numbers 0..255 are taken as they are. nullopt: a name.
    static std::optional<QHostAddress> literalAddress(const QByteArray &hostText);
    // The same as an IPv4 address in host byte order.
    static std::optional<quint32> literalIPv4(const QByteArray &hostText);

Q_SIGNALS:
    void sent(quint64 tag, const QHostAddress &address);
    void sendFailed(quint64 tag, const QString &reason);
    // Every datagram of 1..166 bytes; empty and longer ones are dropped.
    void datagramReceived(const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort);

private:
    struct PendingSend
    {
        quint64 tag;
        quint16 port;
        QByteArray bytes;
    };

    void openSocket();
    void closeSocket();
    void writeTo(const QHostAddress &address, quint16 port, const QByteArray &bytes, quint64 tag);
    void lookUp(const QByteArray &hostText, quint16 port, const QByteArray &bytes, quint64 tag);
    void lookedUp(const QHostInfo &info);
    // Sends the resolved names' queries once the socket has been drained.
    void sendResolved();
    void readPending();
    // Delivers up to max waiting datagrams; how many were read (fewer: none is left).
    int deliver(int max);

    std::unique_ptr<DatagramSocket> m_socket;
    int m_receiveBufferRequest = kDefaultReceiveBuffer;
    bool m_batching = true;
    bool m_broadcast = false;
    QHash<int, PendingSend> m_lookups; // by QHostInfo look-up id
    struct ResolvedSend
    {
        QHostAddress address;
        PendingSend send;
    };
    QList<ResolvedSend> m_resolved; // looked up, waiting for the socket to be drained
    quint64 m_cancelled = 0;        // counts cancelLookups(): a receiver may cancel mid-drain
    QTimer m_readAgain;
    QTimer m_sendResolvedAgain;
};

} // namespace gamescan

#include "FakeStatusServer.h"

#include "RangeSocket.h"

#include "scan/StatusProtocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QPointer>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QVariant>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace gamescan {

namespace {

constexpr quint32 kLoopbackNet = 0x7f000000;
constexpr quint32 kLoopbackMask = 0xff000000;

bool isLoopback(quint32 v4)
{
    return (v4 & kLoopbackMask) == kLoopbackNet;
}

quint32 ipv4Of(const QHostAddress &address, bool *ok)
{
    // ok is false, and the result 0, for an address that is not IPv4.
    return address.toIPv4Address(ok);
}

} // namespace

// Sends a datagram with a chosen source address from a socket bound to 0.0.0.0. On Linux, sendmsg
// with an IP_PKTINFO block whose ipi_spec_dst is from makes the kernel use that source; elsewhere
// the sender is set on a QNetworkDatagram. True only when every byte went out.
bool FakeStatusServer::sendFrom(QUdpSocket *socket, const QByteArray &bytes, quint32 from, quint16 fromPort,
                                const QHostAddress &to, quint16 toPort)
{
#ifdef Q_OS_LINUX
    Q_UNUSED(fromPort); // the socket is bound to it
    sockaddr_in destination = {};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(toPort);
    destination.sin_addr.s_addr = htonl(to.toIPv4Address());
    iovec data = {const_cast<char *>(bytes.constData()), size_t(bytes.size())};
    // Room for exactly one control message holding an in_pktinfo, aligned as cmsghdr requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message = {};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    auto *info = reinterpret_cast<in_pktinfo *>(CMSG_DATA(header));
    info->ipi_spec_dst.s_addr = htonl(from);
    return ::sendmsg(int(socket->socketDescriptor()), &message, 0) == bytes.size();
#else
    QNetworkDatagram datagram(bytes, to, toPort);
    datagram.setSender(QHostAddress(from), fromPort);
    return socket->writeDatagram(datagram) == bytes.size();
#endif
}

FakeStatusServer::FakeStatusServer(Config config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    bool ok = false;
    // m_first is the first address as a host-order number; all the range arithmetic below works on
    // it.
    m_first = ipv4Of(m_config.firstAddress, &ok);
    // A fixed reply is encoded once here; a varying one is encoded per index in replyFor.
    if (!m_config.vary)
        m_replies.append(encodeStatusReply(m_config.name, m_config.mode, m_config.level, m_config.players,
                                           m_config.maxPlayers));
}

FakeStatusServer::~FakeStatusServer()
{
    stop();
}

QHostAddress FakeStatusServer::randomLoopbackAddress(int room)
{
    const quint32 pid = quint32(QCoreApplication::applicationPid());
    // The second octet falls in 16..250 and is spread by the pid, so that parallel test processes
    // seldom meet; the fourth stays in 1..254-room, leaving room addresses after it: room 4 gives
    // 1..250, so the last address is at most .254.
    const quint32 second = 16 + (pid + QRandomGenerator::global()->bounded(8u)) % 235;
    const quint32 third = QRandomGenerator::global()->bounded(256u);
    const quint32 fourth = 1 + QRandomGenerator::global()->bounded(quint32(qMax(1, 254 - room)));
    return QHostAddress((127u << 24) | (second << 16) | (third << 8) | fourth);
}

FakeStatusServer *FakeStatusServer::startOn(Config config, const QHostAddress &address, QObject *parent,
                                            QString *error)
{
    // A null address means any random loopback address, tried up to 20 times; a given address is
    // tried once, and *error keeps the last failure.
    for (int attempt = 0; attempt < (address.isNull() ? 20 : 1); ++attempt) {
        config.firstAddress = address.isNull() ? randomLoopbackAddress() : address;
        auto *server = new FakeStatusServer(config, parent);
        if (server->start(error))
            return server;
        delete server;
    }
    return nullptr;
}

FakeStatusServer::Config FakeStatusServer::crowd(const QHostAddress &first, int count, const QByteArray &name)
{
    // A crowd answers from count addresses, with names that vary by index, on one wildcard socket.
    Config config;
    config.wildcard = true;
    config.firstAddress = first;
    config.count = count;
    config.vary = true;
    config.name = name;
    return config;
}

QString FakeStatusServer::checkRange(const QHostAddress &first, int count)
{
    bool ok = false;
    const quint32 v4 = ipv4Of(first, &ok);
    if (!ok)
        return QStringLiteral("%1 is not an IPv4 address").arg(first.toString());
    if (count < 1)
        return QStringLiteral("the count must be 1 or more, not %1").arg(count);
    const quint64 last = quint64(v4) + quint64(count) - 1;
    if (!isLoopback(v4) || last > 0x7fffffffULL)
        return QStringLiteral("%1 addresses from %2 do not all lie within 127.0.0.0/8")
            .arg(count)
            .arg(QHostAddress(v4).toString());
    return {};
}

QString FakeStatusServer::checkWildcard(const QByteArray &routeTable)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ..., in hexadecimal.
    const QList<QByteArray> lines = routeTable.split('\n');
    // Row 0 is the header; a row with destination 0 and mask 0 is a default route, which makes the
    // wildcard setup refuse.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() >= 8 && fields.at(1) == "00000000" && fields.at(7) == "00000000")
            return QStringLiteral("this network namespace has a default route (through %1): the wildcard "
                                  "address is for private namespaces without a way out, as the tests make")
                .arg(QString::fromLatin1(fields.at(0)));
    }
    return {};
}

QString FakeStatusServer::checkWildcard()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read /proc/net/route to see that this network namespace has no way "
                              "out: %1")
            .arg(routes.errorString());
    // A file of the proc file system has no size: read to the end, bounded.
    return checkWildcard(routes.read(1 << 20));
}

QHostAddress FakeStatusServer::lastAddress() const
{
    return QHostAddress(m_first + quint32(m_config.count) - 1);
}

QByteArray FakeStatusServer::replyFor(int index) const
{
    if (!m_config.vary)
        return m_replies.first();
    // A varying reply names the server by its index: name srv and index 3 give "srv 3", an empty
    // name just "3".
    QByteArray name = m_config.name;
    if (!name.isEmpty())
        name += ' ';
    name += QByteArray::number(index);
    return encodeStatusReply(name, m_config.mode, m_config.level, m_config.players, m_config.maxPlayers);
}

bool FakeStatusServer::start(QString *error)
{
    // Stopping first lets start run again on a started server without keeping the old sockets.
    stop();
    if (m_config.wildcard) {
        const QString problem = checkWildcard();
        if (!problem.isEmpty()) {
            if (error)
                *error = problem;
            return false;
        }
        auto *socket = new QUdpSocket(this);
        // The wildcard socket uses kStatusPort whatever m_config.port says; shared binds let it
        // live beside servers on single addresses.
        if (!socket->bind(QHostAddress::AnyIPv4, kStatusPort,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            if (error)
                *error =
                    QStringLiteral("cannot bind 0.0.0.0:%1: %2").arg(kStatusPort).arg(socket->errorString());
            delete socket;
            return false;
        }
        connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        m_sockets.append(socket);
        return true;
    }
    const QString rangeProblem = checkRange(m_config.firstAddress, m_config.count);
    if (!rangeProblem.isEmpty()) {
        if (error)
            *error = rangeProblem;
        return false;
    }

    if (sharesOneSocket()) {
        QString problem;
        m_rangeSocket = RangeSocket::open(
            kStatusPort, m_config.receiveBufferRequest,
            [this](quint32 served, quint32 client, QByteArray *reply) {
                return replyTo(served, client, reply);
            },
            &problem);
        if (m_rangeSocket)
            return true;
        if (!problem.isEmpty()) {
            if (error)
                *error = problem;
            return false;
        }
    }

    QList<QHostAddress> binds;
    if (sharesOneSocket())
        binds.append(QHostAddress(QHostAddress::AnyIPv4));
    else
        for (int i = 0; i < m_config.count; ++i)
            binds.append(QHostAddress(m_first + quint32(i)));

    // A shared socket listens on kStatusPort, separate ones on m_config.port, where 0 leaves the
    // choice to the system.
    const quint16 port = sharesOneSocket() ? kStatusPort : m_config.port;
    for (const QHostAddress &address : std::as_const(binds)) {
        auto *socket = new QUdpSocket(this);
        // Shared binds on both sides let a range server on 0.0.0.0 and servers on single
        // 127.x addresses (other tests) live side by side; the kernel hands each datagram
        // to the socket bound to its exact destination when there is one.
        if (!socket->bind(address, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            if (error)
                *error = QStringLiteral("cannot bind %1:%2: %3")
                             .arg(address.toString())
                             .arg(port)
                             .arg(socket->errorString());
            delete socket;
            // Binds that already succeeded are dropped, so a failed start leaves no socket open.
            stop();
            return false;
        }
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                QVariant(m_config.receiveBufferRequest));
        connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        m_sockets.append(socket);
    }
    return true;
}

quint16 FakeStatusServer::boundPort() const
{
    // With no plain socket, as with a RangeSocket, the answer is kStatusPort; otherwise it is the
    // first socket's port, which for port 0 is the one the system chose.
    return m_sockets.isEmpty() ? kStatusPort : m_sockets.first()->localPort();
}

void FakeStatusServer::stop()
{
    qDeleteAll(m_sockets);
    m_sockets.clear();
    m_rangeSocket.reset();
}

void FakeStatusServer::setReply(const QByteArray &reply)
{
    // An explicit reply ends varying: every address then answers with these bytes.
    m_config.vary = false;
    m_replies = {reply};
}

void FakeStatusServer::setDropFirst(int n)
{
    m_config.dropFirst = n;
    // The per-pair counts restart, so the new n applies from the next query on.
    m_seen.clear();
}

bool FakeStatusServer::sendDatagram(const QByteArray &bytes, const QHostAddress &to, quint16 port)
{
    // Only a server with its own plain socket can send; a shared or stopped one gives false.
    if (m_sockets.isEmpty() || sharesOneSocket())
        return false;
    return m_sockets.first()->writeDatagram(bytes, to, port) == bytes.size();
}

void FakeStatusServer::readFrom(QUdpSocket *socket)
{
    const QByteArray query = statusQuery();
    const bool shared = sharesOneSocket();
    // A receiver of datagramReceived may stop the server, and with it this socket.
    const QPointer<QUdpSocket> alive(socket);
    while (alive && socket->hasPendingDatagrams()) {
        // Unless reported whole, one byte more than a query, so that a longer datagram
        // shows as too long.
        const QNetworkDatagram datagram = socket->receiveDatagram(m_reportDatagrams ? -1 : query.size() + 1);
        const bool isQuery = datagram.data() == query;
        // The wildcard setup answers every query from each of its addresses, without checking the
        // range or dropFirst.
        if (m_config.wildcard) {
            if (isQuery) {
                ++m_queriesSeen;
                if (!m_silent)
                    answerFromEverywhere(socket, datagram.senderAddress(), quint16(datagram.senderPort()));
            }
            if (m_reportDatagrams)
                Q_EMIT datagramReceived(datagram.data(), datagram.senderAddress(),
                                        quint16(datagram.senderPort()));
            continue;
        }
        bool ok = false;
        const quint32 served =
            shared ? ipv4Of(datagram.destinationAddress(), &ok) : ipv4Of(socket->localAddress(), &ok);
        // The offset from m_first is unsigned, so an address below it wraps to a huge offset and
        // fails the same test; first .10 with count 3 accepts .12 (offset 2) and skips .13 (offset
        // 3).
        if (!ok || served < m_first || served - m_first >= quint32(m_config.count))
            continue; // addressed to someone else
        if (isQuery)
            ++m_queriesSeen;
        // A datagram that is not the query gets a reply only when answerAnything is set.
        if (isQuery || m_answerAnything)
            answer(socket, served, datagram.senderAddress(), quint16(datagram.senderPort()), shared, isQuery);
        if (m_reportDatagrams)
            Q_EMIT datagramReceived(datagram.data(), datagram.senderAddress(),
                                    quint16(datagram.senderPort()));
    }
}

void FakeStatusServer::answerFromEverywhere(QUdpSocket *socket, const QHostAddress &client,
                                            quint16 clientPort)
{
    // Without a first address there is no range to speak for, so one reply, index 0, goes out from
    // the socket's own address.
    if (m_config.firstAddress.isNull()) {
        const QByteArray reply = replyFor(0);
        if (socket->writeDatagram(reply, client, clientPort) == reply.size())
            ++m_repliesSent;
        return;
    }
    for (int i = 0; i < m_config.count; ++i) {
        const QByteArray reply = replyFor(i);
        // Each address of the range sends its own reply from port kStatusPort, so a crowd of 3
        // sends three datagrams per query.
        if (sendFrom(socket, reply, m_first + quint32(i), kStatusPort, client, clientPort))
            ++m_repliesSent;
    }
}

bool FakeStatusServer::replyTo(quint32 served, quint32 client, QByteArray *reply)
{
    if (served < m_first || served - m_first >= quint32(m_config.count))
        return false; // addressed to someone else
    // Queries are counted before dropping, so dropped ones show in m_queriesSeen too.
    ++m_queriesSeen;
    if (m_config.dropFirst > 0) {
        // The key holds the served address in the high 32 bits and the client in the low ones, so
        // each pair counts alone; dropFirst 2 drops that pair's first two queries and answers the
        // third.
        int &seen = m_seen[(quint64(served) << 32) | client];
        if (seen++ < m_config.dropFirst)
            return false;
    }
    *reply = replyFor(int(served - m_first));
    ++m_repliesSent;
    return true;
}

void FakeStatusServer::answer(QUdpSocket *socket, quint32 served, const QHostAddress &client,
                              quint16 clientPort, bool needSender, bool isQuery)
{
    // Only queries count toward dropFirst, and the count runs before the silent check, so it
    // advances even while the server is silent.
    if (isQuery && m_config.dropFirst > 0) {
        bool ok = false;
        const quint32 clientV4 = ipv4Of(client, &ok);
        int &seen = m_seen[(quint64(served) << 32) | clientV4];
        if (seen++ < m_config.dropFirst)
            return;
    }
    if (m_silent)
        return;
    const QByteArray reply = replyFor(int(served - m_first));
    // On the shared socket the reply must leave from the address that was queried.
    const bool written = needSender ? sendFrom(socket, reply, served, kStatusPort, client, clientPort)
                                    : socket->writeDatagram(reply, client, clientPort) == reply.size();
    if (written)
        ++m_repliesSent;
}

} // namespace gamescan

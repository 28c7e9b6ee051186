#include "RangeSocket.h"

#include "scan/StatusProtocol.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gamescan {

namespace {

// Datagrams per recvmmsg and sendmmsg call, and the length of every array serve keeps on its
// stack.
constexpr int kBatch = 64;
// One byte more than a query, so that a longer datagram shows as too long.
constexpr size_t kQuerySlot = 10;

} // namespace

// Any failure of socket, SO_REUSEADDR, IP_PKTINFO or bind returns nullptr with the errno text in
// *error and closes the descriptor.
std::unique_ptr<RangeSocket> RangeSocket::open(quint16 port, int receiveBuffer, Answer answer, QString *error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Shared, as the per-address sockets of other servers are: the kernel hands each datagram
    // to the socket bound to its exact destination when there is one.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        if (error)
            *error = QStringLiteral("cannot bind 0.0.0.0:%1: %2")
                         .arg(port)
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    // Only a request: its result is ignored, and the kernel caps the size at its own limit.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    return std::unique_ptr<RangeSocket>(new RangeSocket(fd, std::move(answer)));
}

RangeSocket::RangeSocket(int fd, Answer answer)
    : m_fd(fd)
    , m_answer(std::move(answer))
    , m_notifier(fd, QSocketNotifier::Read)
{
    // serve drains at most 64 rounds per call; datagrams still queued make the socket readable
    // again, so the notifier fires on a later turn of the event loop.
    connect(&m_notifier, &QSocketNotifier::activated, this, &RangeSocket::serve);
}

RangeSocket::~RangeSocket()
{
    // Disabled before the close, so that the event loop never watches a closed descriptor.
    m_notifier.setEnabled(false);
    ::close(m_fd);
}

void RangeSocket::serve()
{
    char queries[kBatch][kQuerySlot];
    sockaddr_in clients[kBatch];
    alignas(cmsghdr) char controls[kBatch][CMSG_SPACE(sizeof(in_pktinfo))];
    iovec in[kBatch];
    mmsghdr received[kBatch];
    // The replies, each with the address it leaves from.
    iovec out[kBatch];
    sockaddr_in destinations[kBatch];
    alignas(cmsghdr) char sources[kBatch][CMSG_SPACE(sizeof(in_pktinfo))];
    mmsghdr replies[kBatch];
    // Holds each reply's bytes until sendmmsg has sent them, because out[count] points into them;
    // indexed by count, so accepted replies stay packed at the front.
    QByteArray kept[kBatch];
    const QByteArray query = statusQuery();

    // Bounded per turn, so that one flood cannot hold the event loop.
    for (int round = 0; round < 64; ++round) {
        for (int i = 0; i < kBatch; ++i) {
            // Rebuilt every round because recvmmsg overwrites msg_namelen, msg_controllen and
            // msg_len.
            in[i] = {queries[i], kQuerySlot};
            received[i] = {};
            received[i].msg_hdr.msg_name = &clients[i];
            received[i].msg_hdr.msg_namelen = sizeof clients[i];
            received[i].msg_hdr.msg_iov = &in[i];
            received[i].msg_hdr.msg_iovlen = 1;
            received[i].msg_hdr.msg_control = controls[i];
            received[i].msg_hdr.msg_controllen = sizeof controls[i];
        }
        // With an empty queue the call fails with EAGAIN instead of blocking; that, and any other
        // error, ends this turn.
        const int got = ::recvmmsg(m_fd, received, kBatch, MSG_DONTWAIT, nullptr);
        if (got <= 0)
            return;
        int count = 0;
        for (int i = 0; i < got; ++i) {
            // A datagram longer than the query fills all 10 bytes of its slot, so msg_len is 10,
            // not 9, and it is skipped.
            if (received[i].msg_len != unsigned(query.size()) ||
                std::memcmp(queries[i], query.constData(), size_t(query.size())) != 0)
                continue;
            quint32 served = 0;
            bool haveDestination = false;
            for (cmsghdr *c = CMSG_FIRSTHDR(&received[i].msg_hdr); c;
                 c = CMSG_NXTHDR(&received[i].msg_hdr, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    // Copied because CMSG_DATA need not be aligned for in_pktinfo.
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    served = ntohl(info.ipi_addr.s_addr);
                    haveDestination = true;
                }
            }
            // With no destination, the query cannot be matched to a served address.
            if (!haveDestination)
                continue;
            QByteArray &reply = kept[count];
            // On false, count stays the same, so the same kept slot is offered to the next query.
            if (!m_answer(served, ntohl(clients[i].sin_addr.s_addr), &reply))
                continue;
            out[count] = {reply.data(), size_t(reply.size())};
            destinations[count] = clients[i];
            std::memset(sources[count], 0, sizeof sources[count]);
            replies[count] = {};
            msghdr &m = replies[count].msg_hdr;
            m.msg_name = &destinations[count];
            m.msg_namelen = sizeof destinations[count];
            m.msg_iov = &out[count];
            m.msg_iovlen = 1;
            m.msg_control = sources[count];
            m.msg_controllen = sizeof sources[count];
            cmsghdr *header = CMSG_FIRSTHDR(&m);
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info = {};
            // ipi_spec_dst sets the source address of the reply, and ifindex 0 lets the kernel
            // route it, so the client sees the answer come from the address it queried.
            info.ipi_spec_dst.s_addr = htonl(served);
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
            ++count;
        }
        // sendmmsg may send only part of the batch; the loop resumes at the first unsent reply.
        for (int sent = 0; sent < count;) {
            const int n = ::sendmmsg(m_fd, replies + sent, unsigned(count - sent), 0);
            if (n <= 0)
                break; // the rest are lost, as a busy server's would be
            sent += n;
        }
        // A short batch means the queue was empty, so another round would find nothing. Full
        // batches run up to 64 rounds, or 4096 datagrams per turn.
        if (got < kBatch)
            return;
    }
}

} // namespace gamescan

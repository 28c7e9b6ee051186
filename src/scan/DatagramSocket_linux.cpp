// Linux: one recvmmsg call reads up to kBatch datagrams, one sendmmsg call sends up to kBatch.
#include "scan/DatagramSocket.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace gamescan {

namespace {

// Owns a nonblocking IPv4 UDP descriptor from openBatchedDatagramSocket. A QSocketNotifier turns
// readability into readyRead. Fixed arrays of kBatch headers are refilled before each recvmmsg or
// sendmmsg call, so the only allocation is growing the receive buffer.
class BatchedDatagramSocket final : public DatagramSocket
{
public:
    // The most datagrams per system call: a read of max 150 makes calls of 64, 64 and 22.
    static constexpr int kBatch = 64;

    explicit BatchedDatagramSocket(int fd)
        : m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read, this)
    {
        // Nothing is read here; the receiver calls read() after the signal.
        connect(&m_notifier, &QSocketNotifier::activated, this, &DatagramSocket::readyRead);
    }

    ~BatchedDatagramSocket() override { close(); }

    void close() override
    {
        // The destructor calls close again after an explicit close, so a second call must do
        // nothing; m_fd of -1 also marks the socket closed for the other methods.
        if (m_fd < 0)
            return;
        // The notifier is switched off before the descriptor goes, so it cannot fire on a number
        // that is closed or already reused.
        m_notifier.setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
    }

    bool isBatched() const override { return true; }

    quint16 localPort() const override
    {
        sockaddr_in local = {};
        socklen_t length = sizeof local;
        // Reads back the port the system picked at bind; 0 when the query fails.
        if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
            return 0;
        return ntohs(local.sin_port);
    }

    QString errorString() const override { return m_error; }

    int receiveBufferSize() const override
    {
        int size = 0;
        socklen_t length = sizeof size;
        // On Linux the value read back is usually double the one set, because the kernel counts
        // its own bookkeeping in it.
        if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
            return 0;
        return size;
    }

    qint64 writeDatagram(const char *bytes, qint64 size, const QHostAddress &address, quint16 port) override
    {
        if (m_fd < 0) {
            m_error = QStringLiteral("The socket is closed");
            return -1;
        }
        bool ok = false;
        // The address comes back in host order, so htonl below puts it into network order.
        const quint32 v4 = address.toIPv4Address(&ok);
        if (!ok) {
            m_error = QStringLiteral("Only IPv4 addresses can be sent to");
            return -1;
        }
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(v4);
        ssize_t sent;
        // Only a signal interruption is retried; a full send buffer under MSG_DONTWAIT fails at
        // once rather than waiting.
        do {
            sent = ::sendto(m_fd, bytes, size_t(size), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&to),
                            sizeof to);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
        return sent;
    }

    int writeDatagrams(const char *bytes, qint64 size, const Destination *to, int count) override
    {
        if (m_fd < 0) {
            m_error = QStringLiteral("The socket is closed");
            return 0;
        }
        // Every header shares this one iovec because each destination gets the same bytes. The
        // const_cast only satisfies iovec's non-const pointer, since sendmmsg reads it.
        iovec payload = {const_cast<char *>(bytes), size_t(size)};
        int done = 0;
        while (done < count) {
            // Chunks of at most kBatch, because the header and address arrays hold only that many.
            // For count 150 the chunks are 64, 64 and 22 when each call sends them all.
            const int want = qMin(kBatch, count - done);
            for (int i = 0; i < want; ++i) {
                m_receivers[i] = {};
                m_receivers[i].sin_family = AF_INET;
                m_receivers[i].sin_port = htons(to[done + i].port);
                m_receivers[i].sin_addr.s_addr = htonl(to[done + i].address);
                m_sendHeaders[i] = {};
                m_sendHeaders[i].msg_hdr.msg_name = &m_receivers[i];
                m_sendHeaders[i].msg_hdr.msg_namelen = sizeof m_receivers[i];
                m_sendHeaders[i].msg_hdr.msg_iov = &payload;
                m_sendHeaders[i].msg_hdr.msg_iovlen = 1;
            }
            int sent;
            do {
                sent = ::sendmmsg(m_fd, m_sendHeaders, unsigned(want), MSG_DONTWAIT);
            } while (sent < 0 && errno == EINTR);
            // A return of 0 sets no errno, so EAGAIN stands in as the reason. done counts from
            // to[0], so to[done] is the destination that failed.
            if (sent <= 0) {
                m_error = QString::fromLocal8Bit(std::strerror(sent < 0 ? errno : EAGAIN));
                return done;
            }
            // Fewer than asked: the next one failed and the call kept its reason to itself;
            // the next call starts with that one and reports it (or sends it, when what
            // failed has passed).
            done += sent;
        }
        return done;
    }

    bool hasPendingDatagrams() const override
    {
        if (m_fd < 0)
            return false;
        char byte;
        ssize_t got;
        do {
            // MSG_PEEK leaves the datagram queued. MSG_TRUNC makes the result the datagram's full
            // length, so 0 means an empty datagram waits and only an error such as EAGAIN gives
            // false.
            got = ::recv(m_fd, &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
        } while (got < 0 && errno == EINTR);
        return got >= 0; // an empty datagram is waiting too
    }

    int read(int max, int capacity, Reader &reader) override
    {
        if (m_fd < 0)
            return 0;
        // One contiguous buffer, with slot i at offset i*slot and each slot at least 1 byte:
        // capacity 1500 needs 96000 bytes. The buffer never shrinks, so a later smaller capacity
        // reuses it.
        const size_t slot = size_t(qMax(capacity, 1));
        if (m_buffers.size() < slot * kBatch)
            m_buffers.resize(slot * kBatch);
        int total = 0;
        while (total < max) {
            const int want = qMin(kBatch, max - total);
            for (int i = 0; i < want; ++i) {
                m_iov[i] = {m_buffers.data() + size_t(i) * slot, slot};
                m_headers[i] = {};
                m_headers[i].msg_hdr.msg_name = &m_senders[i];
                m_headers[i].msg_hdr.msg_namelen = sizeof m_senders[i];
                m_headers[i].msg_hdr.msg_iov = &m_iov[i];
                m_headers[i].msg_hdr.msg_iovlen = 1;
            }
            int got;
            do {
                // MSG_DONTWAIT keeps an empty queue from blocking, and the null timeout adds no
                // wait inside the batch.
                got = ::recvmmsg(m_fd, m_headers, unsigned(want), MSG_DONTWAIT | MSG_TRUNC, nullptr);
            } while (got < 0 && errno == EINTR);
            if (got <= 0)
                return total; // nothing waiting (or an error the next read reports again)
            for (int i = 0; i < got; ++i) {
                // A false from the reader ends the read with that datagram counted. Later
                // datagrams this call already took from the queue are not handed on.
                const sockaddr_in &from = m_senders[i];
                // sin_addr is in network order; ntohl gives the host-order value that
                // QHostAddress(quint32) takes.
                const QHostAddress sender(ntohl(from.sin_addr.s_addr));
                // With MSG_TRUNC, msg_len is the datagram's whole size.
                if (!reader.datagram(static_cast<const char *>(m_iov[i].iov_base),
                                     qint64(m_headers[i].msg_len), sender, ntohs(from.sin_port)))
                    return total + i + 1;
            }
            total += got;
            // A short batch means the queue ran dry, so another call would only get EAGAIN.
            if (got < want)
                return total;
        }
        return total;
    }

private:
    int m_fd;
    QSocketNotifier m_notifier;
    QString m_error;
    std::vector<char> m_buffers;
    mmsghdr m_headers[kBatch];
    iovec m_iov[kBatch];
    sockaddr_in m_senders[kBatch];
    mmsghdr m_sendHeaders[kBatch];
    sockaddr_in m_receivers[kBatch];
};

} // namespace

bool DatagramSocket::batchingAvailable()
{
    return true;
}

std::unique_ptr<DatagramSocket> openBatchedDatagramSocket(int receiveBuffer, bool broadcast)
{
    // Nonblocking from creation, like the MSG_DONTWAIT flags elsewhere; CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // The setsockopt result is ignored; receiveBufferSize() reports what was actually granted.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Off by default, as on the portable socket. Where it cannot be switched on, a send to a
    // broadcast address fails and says why.
    if (broadcast) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // The zeroed struct leaves port 0, so the system picks the port.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        ::close(fd);
        return nullptr; // the portable socket says why
    }
    return std::make_unique<BatchedDatagramSocket>(fd);
}

} // namespace gamescan

// Without recvmmsg and sendmmsg the shared socket is a QUdpSocket, read per datagram.
#include "RangeSocket.h"

namespace gamescan {

std::unique_ptr<RangeSocket> RangeSocket::open(quint16, int, Answer, QString *error)
{
    if (error)
        error->clear();
    return nullptr;
}

RangeSocket::RangeSocket(int fd, Answer answer)
    : m_fd(fd)
    , m_answer(std::move(answer))
    , m_notifier(fd, QSocketNotifier::Read)
{
}

RangeSocket::~RangeSocket() = default;

void RangeSocket::serve() {}

} // namespace gamescan

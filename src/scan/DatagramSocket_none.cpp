// Platforms without recvmmsg: only the portable socket.
#include "scan/DatagramSocket.h"

namespace gamescan {

bool DatagramSocket::batchingAvailable()
{
    return false;
}

std::unique_ptr<DatagramSocket> openBatchedDatagramSocket(int, bool)
{
    return nullptr;
}

} // namespace gamescan

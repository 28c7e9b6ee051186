#include "net/UdpSockUtil.h"

#include <winsock2.h>

namespace UdpSockUtil::platform {

namespace {
// Filled by WSAStartup and kept for the life of the process; nothing reads it.
WSADATA socketData;

[[noreturn]] void fail(int code, const char *api)
{
    throw EUSUError(winsockErrorMessage(qt_error_string(code), code, api));
}
} // namespace

void startup()
{
    // WSAStartup returns its error code itself.
    if (const int code = WSAStartup(0x0101, &socketData))
        fail(code, "WSAStartup");
}

void cleanup()
{
    if (WSACleanup() != 0)
        fail(WSAGetLastError(), "WSACleanup");
}

} // namespace UdpSockUtil::platform

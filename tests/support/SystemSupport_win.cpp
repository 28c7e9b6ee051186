#include "support/SystemSupport.h"

#include <winsock2.h>

#include <windows.h>

#include <psapi.h>

#include <cstdio>

namespace gamescan::test {

const bool kHasPosixSignals = false;

bool sendSignal(qint64, Signal)
{
    return false;
}

bool catchesSignal(qint64, Signal)
{
    return false;
}

namespace {

LONG WINAPI reportException(EXCEPTION_POINTERS *pointers)
{
    const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(record->ExceptionAddress), &module))
        GetModuleFileNameA(module, name, sizeof name);
    std::fprintf(stderr, "unhandled exception 0x%08lx at %s+0x%llx\n", record->ExceptionCode, name,
                 static_cast<unsigned long long>(static_cast<const char *>(record->ExceptionAddress) -
                                                 reinterpret_cast<const char *>(module)));
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

void reportCrashes()
{
    SetUnhandledExceptionFilter(reportException);
}

bool runsAsRoot()
{
    return false;
}

QString makeNamedPipe(const QString &)
{
    return QStringLiteral("Windows has no named pipes in its file system");
}

bool isNamedPipe(const QString &)
{
    return false;
}

long peakMemoryKiB()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return long(counters.PeakWorkingSetSize / 1024);
}

qintptr connectWithReceiveBuffer(quint16 port, int bytes)
{
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return -1;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        ::closesocket(s);
        return -1;
    }
    return qintptr(s);
}

} // namespace gamescan::test

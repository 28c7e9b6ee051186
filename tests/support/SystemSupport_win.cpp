/*
 * Carries out the test helpers with Win32 and Winsock: signals and FIFOs do not exist here and say
 * so, a crash filter prints the exception code and its offset in a module, and the socket-layer
 * helpers count and replay WSAStartup calls.
 */
#include "support/SystemSupport.h"

#include <winsock2.h>

#include <windows.h>

#include <psapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gamescan::test {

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
    // UNCHANGED_REFCOUNT looks the module up without taking a reference that would have to be
    // freed; when the lookup fails the name stays ? and the module null, so the printed offset is
    // the absolute address.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(record->ExceptionAddress), &module))
        GetModuleFileNameA(module, name, sizeof name);
    std::fprintf(stderr, "unhandled exception 0x%08lx at %s+0x%llx\n", record->ExceptionCode, name,
                 static_cast<unsigned long long>(static_cast<const char *>(record->ExceptionAddress) -
                                                 reinterpret_cast<const char *>(module)));
    std::fflush(stderr);
    // stderr is flushed first because EXCEPTION_EXECUTE_HANDLER from this filter ends the process.
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

void reportCrashes()
{
    SetUnhandledExceptionFilter(reportException);
}

QString systemReason(Failure failure)
{
    // What Qt's file functions say, from the system's message table; a folder in place of
    // a file is the program's own check, in the C library's words.
    switch (failure) {
    case Failure::NotFound:
        return qt_error_string(ERROR_FILE_NOT_FOUND);
    case Failure::NoSuchFolder:
    case Failure::NotAFolder:
        return qt_error_string(ERROR_PATH_NOT_FOUND);
    case Failure::IsAFolder:
        return QString::fromLocal8Bit(std::strerror(EISDIR));
    case Failure::NoPermission:
        return qt_error_string(ERROR_ACCESS_DENIED);
    }
    return QString();
}

bool runsUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version; Windows' own does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

int cleanUpSocketLayerFully()
{
    int times = 0;
    // WSACleanup succeeds once per outstanding WSAStartup: after two starts it returns 0 twice and
    // fails the third time, giving 2.
    while (WSACleanup() == 0)
        ++times;
    return times;
}

void restartSocketLayer(int times)
{
    WSADATA data;
    for (int i = 0; i < times; ++i)
        WSAStartup(MAKEWORD(2, 2), &data);
}

QString systemErrorText(int code)
{
    return qt_error_string(code);
}

bool runsAsRoot()
{
    return false;
}

quint64 fileIdentity(const QString &path)
{
    // No access rights are asked for, only the metadata is read; FILE_FLAG_BACKUP_SEMANTICS lets a
    // folder be opened too, and the full share mode lets a file that others hold open be opened.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool read = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    // The two halves of the file index join into one 64-bit value.
    return read ? (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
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
    // PeakWorkingSetSize is in bytes, so it is divided down to KiB; 0 when the counters cannot be
    // read.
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
    // Winsock takes the option value as a char pointer; as on POSIX the buffer is set before
    // connect, and a failure closes the socket.
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        ::closesocket(s);
        return -1;
    }
    return qintptr(s);
}

} // namespace gamescan::test

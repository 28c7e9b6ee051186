/*
 * Carries out the test helpers with POSIX and Linux calls: signals go out through kill, a
 * process's caught signals are read from /proc, a file's identity is its inode, and the
 * Windows-only socket-layer and crash helpers do nothing here.
 */
#include "support/SystemSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace gamescan::test {

namespace {

int number(Signal signal)
{
    // The enum's values map one to one onto the POSIX numbers; the return after the switch only
    // covers a value outside the enum.
    switch (signal) {
    case Signal::Term:
        return SIGTERM;
    case Signal::Hup:
        return SIGHUP;
    case Signal::Int:
        return SIGINT;
    case Signal::Kill:
        return SIGKILL;
    }
    return SIGTERM;
}

} // namespace

bool sendSignal(qint64 pid, Signal signal)
{
    return ::kill(pid_t(pid), number(signal)) == 0;
}

bool catchesSignal(qint64 pid, Signal signal)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // SigCgt is a hexadecimal mask with bit N-1 set when signal N is caught: SIGTERM (15) is bit
    // 14, 0x4000; a status that cannot be read, or that lacks the line, counts as not catching it.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("SigCgt:\\s*([0-9a-f]+)"))
                                          .match(QString::fromLatin1(file.readAll()));
    return m.hasMatch() && (m.captured(1).toULongLong(nullptr, 16) >> (number(signal) - 1)) & 1;
}

void reportCrashes()
{
    // The system says so itself, and the sanitizers in detail.
}

QString systemReason(Failure failure)
{
    switch (failure) {
    case Failure::NotFound:
    case Failure::NoSuchFolder:
        // POSIX has one error for a missing file and for a missing folder on its path, so both
        // failures read the same.
        return QString::fromLocal8Bit(std::strerror(ENOENT));
    case Failure::NotAFolder:
        return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    case Failure::IsAFolder:
        return QString::fromLocal8Bit(std::strerror(EISDIR));
    case Failure::NoPermission:
        return QString::fromLocal8Bit(std::strerror(EACCES));
    }
    return QString();
}

bool runsUnderWine()
{
    return false;
}

int cleanUpSocketLayerFully()
{
    return 0;
}

void restartSocketLayer(int) {}

QString systemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

quint64 fileIdentity(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

QString makeNamedPipe(const QString &path)
{
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

bool isNamedPipe(const QString &path)
{
    struct stat info = {};
    // lstat, so that a symbolic link pointing at a FIFO is not taken for one.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB already.
    return usage.ru_maxrss;
}

qintptr connectWithReceiveBuffer(quint16 port, int bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The buffer is set before connect because TCP fixes its window scale while connecting; any
    // failure closes the descriptor and gives -1.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace gamescan::test

#include "common/WholeFile.h"

#include "common/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gamescan {

namespace {

QString fullPath(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

[[noreturn]] void throwFileError(const char *what, const QString &path, const QString &reason)
{
    throw Error(QStringLiteral("%1 \"%2\". %3").arg(QLatin1String(what), fullPath(path), reason));
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString tooLarge(qint64 maxSize)
{
    return QStringLiteral("%1 (more than %2 bytes)").arg(systemReason(EFBIG)).arg(maxSize);
}

#ifdef Q_OS_UNIX
QString notRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return systemReason(EISDIR);
    if (S_ISFIFO(mode))
        return QStringLiteral("It is a pipe, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("It is a device, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("It is a socket, not a regular file");
    return QStringLiteral("It is not a regular file");
}
#endif

} // namespace

#ifdef Q_OS_UNIX
std::optional<QByteArray> readRegularFile(const QString &path, QString *reason, qint64 maxSize)
{
    // Opened without waiting, so that a pipe with no writer cannot hold the caller; only
    // then is the kind of file known for certain.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = systemReason(errno);
        return std::nullopt;
    }
    const auto fail = [fd, reason](const QString &why) {
        ::close(fd);
        *reason = why;
        return std::nullopt;
    };
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return fail(systemReason(errno));
    if (!S_ISREG(info.st_mode))
        return fail(notRegular(info.st_mode));
    if (info.st_size > maxSize)
        return fail(tooLarge(maxSize));

    // The size is a hint only: files of /proc say 0, and a file may grow while it is read.
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size) + 1);
    qint64 total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (total > maxSize)
                return fail(tooLarge(maxSize));
            bytes.resize(qsizetype(std::min<qint64>(maxSize + 1, std::max<qint64>(total * 2, 64 * 1024))));
        }
        const ssize_t n = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(systemReason(errno));
        if (n == 0)
            break;
        total += n;
    }
    ::close(fd);
    if (total > maxSize) {
        *reason = tooLarge(maxSize);
        return std::nullopt;
    }
    bytes.truncate(qsizetype(total));
    return bytes;
}
#else
std::optional<QByteArray> readRegularFile(const QString &path, QString *reason, qint64 maxSize)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *reason = info.isDir() ? systemReason(EISDIR) : QStringLiteral("It is not a regular file");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return std::nullopt;
    }
    std::optional<QByteArray> bytes = readBounded(file, maxSize);
    if (!bytes)
        *reason = tooLarge(maxSize);
    else if (file.error() != QFileDevice::NoError)
        *reason = file.errorString(), bytes.reset();
    return bytes;
}
#endif

std::optional<QByteArray> readBounded(QIODevice &device, qint64 maxSize)
{
    // A read waits for data and comes back empty only at the end (or on an error).
    QByteArray bytes;
    for (;;) {
        const QByteArray more = device.read(std::min<qint64>(1024 * 1024, maxSize + 1 - bytes.size()));
        if (more.isEmpty())
            return bytes;
        bytes += more;
        if (bytes.size() > maxSize)
            return std::nullopt;
    }
}

bool replaceFile(const QString &path, const QByteArray &bytes, QString *reason)
{
    // The checks QSaveFile makes itself give its own words; the user gets the system's.
    QFileInfo target(path);
    for (int depth = 0; depth < 40 && target.isSymLink(); ++depth)
        target.setFile(target.symLinkTarget());
    if (target.isDir()) {
        *reason = systemReason(EISDIR);
        return false;
    }
    if (target.exists() && !target.isFile()) {
        // Renaming over a device or a pipe would remove it.
        *reason = QStringLiteral("It is not a regular file");
        return false;
    }
    if (target.exists() && !target.isWritable()) {
        *reason = systemReason(EACCES);
        return false;
    }

    QSaveFile file(path);
    const auto failure = [&file] {
        return file.error() != QFileDevice::NoError ? file.errorString() : systemReason(EIO);
    };
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = failure();
        return false;
    }
    // A full disk shows as a short write first; the next write gives the reason.
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            *reason = failure();
            file.cancelWriting();
            return false;
        }
        written += n;
    }
    // The last bytes may still sit in the device's buffer, and commit() of Qt 6.4 renames
    // the new file into place even when writing them out fails: an empty file on a full
    // disk. They go out here, where a failure can still keep the old file.
    if (!file.flush()) {
        *reason = failure();
        file.cancelWriting();
        return false;
    }
#ifdef Q_OS_UNIX
    // QSaveFile gives the new file the old one's permissions plus the owner's write bit,
    // which it needs itself: a read-only file saved by root would come out writable. The
    // new file takes the old one's owner, group and mode exactly (owner first: a change
    // of owner clears the set-id bits). Each is kept where the system allows it (another
    // user's file saved through its group keeps its mode, not its owner); a file system
    // that keeps none of them saves as it always did.
    struct stat old = {};
    if (target.exists() && ::stat(QFile::encodeName(target.absoluteFilePath()).constData(), &old) == 0) {
        const int ownerKept = ::fchown(file.handle(), old.st_uid, old.st_gid);
        const int modeKept = ::fchmod(file.handle(), old.st_mode & 07777);
        Q_UNUSED(ownerKept)
        Q_UNUSED(modeKept)
    }
    // On the disk before the rename makes it the file: a power cut then leaves the old
    // file or the new one, not a name with nothing behind it.
    if (::fsync(file.handle()) != 0 && errno != EINVAL) {
        *reason = systemReason(errno);
        file.cancelWriting();
        return false;
    }
#endif
    if (!file.commit()) {
        *reason = failure();
        return false;
    }
    return true;
}

QByteArray readWholeFile(const QString &path)
{
    QString reason;
    std::optional<QByteArray> bytes = readRegularFile(path, &reason);
    if (!bytes)
        throwFileError("Cannot open file", path, reason);
    return *std::move(bytes);
}

void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QString reason;
    if (!replaceFile(path, bytes, &reason))
        throwFileError("Cannot create file", path, reason);
}

} // namespace gamescan

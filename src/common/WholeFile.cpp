#include "common/WholeFile.h"

#include "common/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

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

} // namespace

QByteArray readWholeFile(const QString &path)
{
    // QFile opens a directory for reading without complaint; the user must see the
    // same failure as for any file that cannot be opened.
    if (QFileInfo(path).isDir())
        throwFileError("Cannot open file", path, systemReason(EISDIR));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throwFileError("Cannot open file", path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throwFileError("Cannot open file", path, file.errorString());
    return bytes;
}

void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throwFileError("Cannot create file", path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        throwFileError("Cannot create file", path, file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        throwFileError("Cannot create file", path, file.errorString());
}

} // namespace gamescan

#include "hostlist/HostListFile.h"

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

qsizetype nulCut(const QByteArray &raw)
{
    const qsizetype nul = raw.indexOf('\0');
    return nul < 0 ? raw.size() : nul;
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

QByteArray normaliseLineBreaks(QByteArray raw)
{
    const qsizetype end = nulCut(raw);
    const char *const data = raw.constData();
    QByteArray out;
    out.reserve(end + end / 8);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        out.append(data + runStart, i - runStart);
        out.append("\r\n", 2);
        if (c == '\r' && i + 1 < end && data[i + 1] == '\n')
            ++i;
        runStart = i + 1;
    }
    out.append(data + runStart, end - runStart);
    return out;
}

QList<QByteArray> splitLines(const QByteArray &raw)
{
    const qsizetype end = nulCut(raw);
    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < end) {
        const char c = raw.at(i);
        if (c == '\r' || c == '\n') {
            lines.append(raw.mid(start, i - start));
            if (c == '\r' && i + 1 < end && raw.at(i + 1) == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < end)
        lines.append(raw.mid(start, end - start));
    return lines;
}

bool LoadHostList(HostList &list, const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return false;
    list.setText(normaliseLineBreaks(readWholeFile(path)));
    return true;
}

void SaveHostList(const HostList &list, const QString &path)
{
    writeWholeFile(path, list.text());
}

} // namespace gamescan

#include "hostlist/HostListFile.h"

#include "common/Error.h"
#include "common/WholeFile.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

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

qsizetype nulCut(const QByteArray &raw)
{
    const qsizetype nul = raw.indexOf('\0');
    return nul < 0 ? raw.size() : nul;
}

} // namespace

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

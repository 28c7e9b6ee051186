/*
 * Turns raw file bytes into host list text and lines. normaliseLineBreaks and splitLines both stop
 * at the first NUL, through nulCut, and both treat CR LF, a lone CR and a lone LF as one break
 * each. normaliseLineBreaks rewrites every break as CR LF, which is the form HostList expects.
 * splitLines returns the lines for import instead. loadHostList checks the path before calling
 * readWholeFile, which throws on any other failure.
 */
#include "hostlist/HostListFile.h"

#include "common/WholeFile.h"

#include <QFileInfo>

namespace gamescan {

namespace {

qsizetype nulCut(const QByteArray &raw)
{
    const qsizetype nul = raw.indexOf('\0');
    return nul < 0 ? raw.size() : nul;
}

} // namespace

QByteArray normaliseLineBreaks(QByteArray raw)
{
    const qsizetype end = nulCut(raw);
    const char *const data = raw.constData();
    QByteArray out;
    // The extra eighth leaves room for lone CRs or LFs growing to two bytes: 80 bytes reserves 90,
    // and append grows past that if needed.
    out.reserve(end + end / 8);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        // The bytes since the last break are copied in one append: "a\nb" gives "a", "\r\n" and
        // then "b".
        out.append(data + runStart, i - runStart);
        out.append("\r\n", 2);
        // Only CR followed by LF counts as one break: "\n\r" gives two.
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
    // Text after the last break becomes the final line, so "a\r\n" gives ["a"] and "\n" gives
    // [""].
    if (start < end)
        lines.append(raw.mid(start, end - start));
    return lines;
}

bool loadHostList(HostList &list, const QString &path)
{
    const QFileInfo info(path);
    // Only a missing path or a directory returns false; an unreadable file throws, and the list is
    // left unchanged.
    if (!info.exists() || info.isDir())
        return false;
    list.setText(normaliseLineBreaks(readWholeFile(path)));
    return true;
}

void saveHostList(const HostList &list, const QString &path)
{
    writeWholeFile(path, list.text());
}

} // namespace gamescan

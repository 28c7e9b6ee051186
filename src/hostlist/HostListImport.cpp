#include "hostlist/HostListImport.h"

#include "hostlist/HostListFile.h"

namespace gamescan {

QList<QByteArray> userIniAddresses(const QByteArray &fileContent)
{
    static const QByteArray key("sets address");
    // The character after the key is skipped whatever it is, even a quote.
    const qsizetype searchFrom = key.size() + 1;
    QList<QByteArray> addresses;
    for (const QByteArray &line : splitLines(fileContent)) {
        if (!line.startsWith(key))
            continue;
        const qsizetype open = line.indexOf('"', searchFrom);
        if (open < 0)
            continue;
        const qsizetype close = line.indexOf('"', open + 1);
        if (close < 0)
            continue;
        addresses.append(line.mid(open + 1, close - open - 1));
    }
    return addresses;
}

void appendLines(HostList &list, const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines)
        list.appendHost(line);
}

QByteArray appendOnlineList(const QByteArray &listText, const QByteArray &body)
{
    QByteArray text = listText + body;
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

} // namespace gamescan

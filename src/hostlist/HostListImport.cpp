/*
 * Brings hosts in from outside sources. userIniAddresses pulls the quoted values out of the lines
 * that splitLines returns. appendLines and appendNewHosts add hosts through HostList::appendHost,
 * and appendNewHosts skips empty hosts and hosts that match an existing entry when case-folded.
 * appendOnlineList only joins two raw texts.
 */
#include "hostlist/HostListImport.h"

#include "hostlist/HostListFile.h"

#include <QSet>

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
        // Empty quotes give an empty address, which is still returned.
        addresses.append(line.mid(open + 1, close - open - 1));
    }
    return addresses;
}

void appendLines(HostList &list, const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines)
        list.appendHost(line);
}

int appendNewHosts(HostList &list, const QList<QByteArray> &hosts)
{
    // Holds the folded existing entries plus each host accepted so far, so a repeat within hosts
    // is skipped as well.
    QSet<QByteArray> listed;
    const QList<QByteArray> entries = list.entries();
    listed.reserve(entries.size() + hosts.size());
    // toLower folds ASCII letters only, as the clean-up's comparison does.
    for (const QByteArray &entry : entries)
        listed.insert(entry.toLower());
    int added = 0;
    for (const QByteArray &host : hosts) {
        // Empty hosts are skipped here although appendHost would accept them.
        if (host.isEmpty() || listed.contains(host.toLower()))
            continue;
        listed.insert(host.toLower());
        list.appendHost(host);
        ++added;
    }
    return added;
}

QByteArray appendOnlineList(const QByteArray &listText, const QByteArray &body)
{
    // No break is inserted, so when listText lacks a final CR LF the body's first line joins its
    // last entry.
    QByteArray text = listText + body;
    // The cut applies to the joined text, so a NUL inside listText drops the whole body.
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

} // namespace gamescan

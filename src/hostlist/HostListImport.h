#pragma once

#include "hostlist/HostList.h"

#include <QByteArray>
#include <QList>

namespace gamescan {

// The server addresses that the game keeps in its User.ini: from every line that
// starts with "sets address", the text between the first two double quotes found
// from the line's 14th character on. A line with fewer than two such quotes gives
// nothing.
QList<QByteArray> userIniAddresses(const QByteArray &fileContent);

// Appends every line, in order and unchanged.
void appendLines(HostList &list, const QList<QByteArray> &lines);

// Appends each host that is neither an entry of the list nor an earlier one of hosts, the
// ASCII letter case ignored as the clean-up ignores it; returns how many were appended.
int appendNewHosts(HostList &list, const QList<QByteArray> &hosts);

// The list's text followed directly by the online list's body, nothing converted;
// a NUL ends the result.
QByteArray appendOnlineList(const QByteArray &listText, const QByteArray &body);

} // namespace gamescan

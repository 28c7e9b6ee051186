/*
 * Remembers each server's latest player count, keyed by address and port, and formats "players"
 * events as text and as JSON. update stores the count from each answer and returns the earlier
 * count only when it differs; textLine and jsonLine print that value as OLD next to the reply's
 * current count.
 */
#include "query/PlayerTracker.h"

#include "query/OutputText.h"
#include "scan/ScanEngine.h"

namespace gamescan {

std::optional<int> PlayerTracker::update(const StatusReply &reply)
{
    // The key combines the peer's IPv4 address with its port, so two servers on one address are
    // tracked apart.
    const quint64 key = endpointKey(QHostAddress(reply.peerAddress).toIPv4Address(), reply.peerPort);
    const auto known = m_players.find(key);
    // A server seen for the first time is stored, and the call reports no change.
    if (known == m_players.end()) {
        m_players.insert(key, reply.players);
        return std::nullopt;
    }
    const int old = *known;
    // An equal count, such as 3 then 3, leaves the stored value as it is.
    if (old == reply.players)
        return std::nullopt;
    *known = reply.players;
    // For example, a stored 0 and a reply of 3 store 3 and return 0, which prints as "0 -> 3/16"
    // when maxPlayers is 16.
    return old;
}

QByteArray PlayerTracker::textLine(const StatusReply &reply, int oldPlayers)
{
    QByteArray line = "players: ";
    appendEndpoint(line, reply.peerAddress, reply.peerPort);
    line += ' ';
    // Written as the server's own text lines write it, with controls shown as '?'.
    appendServerText(line, reply.serverName);
    line += ' ' + QByteArray::number(oldPlayers) + " -> " + QByteArray::number(reply.players) + '/' +
            QByteArray::number(reply.maxPlayers) + '\n';
    return line;
}

QByteArray PlayerTracker::jsonLine(const StatusReply &reply, int oldPlayers)
{
    // The members always come in the same order: event, address, optional port, name, old_players,
    // players, max_players.
    QByteArray line = "{\"event\":\"players\",";
    appendJsonEndpoint(line, reply.peerAddress, reply.peerPort);
    line += ",\"name\":";
    appendJsonServerText(line, reply.serverName);
    line += ",\"old_players\":" + QByteArray::number(oldPlayers);
    line += ",\"players\":" + QByteArray::number(reply.players);
    line += ",\"max_players\":" + QByteArray::number(reply.maxPlayers);
    line += "}\n";
    return line;
}

} // namespace gamescan

#include "query/PlayerTracker.h"

#include "query/OutputText.h"

namespace gamescan {

std::optional<int> PlayerTracker::update(const StatusReply &reply)
{
    const quint32 address = QHostAddress(reply.peerAddress).toIPv4Address();
    const auto known = m_players.find(address);
    if (known == m_players.end()) {
        m_players.insert(address, reply.players);
        return std::nullopt;
    }
    const int old = *known;
    if (old == reply.players)
        return std::nullopt;
    *known = reply.players;
    return old;
}

QByteArray PlayerTracker::textLine(const StatusReply &reply, int oldPlayers)
{
    QByteArray line = "players: " + reply.peerAddress.toLatin1() + ' ';
    appendTextField(line, reply.serverName);
    line += ' ' + QByteArray::number(oldPlayers) + " -> " + QByteArray::number(reply.players) + '/' +
            QByteArray::number(reply.maxPlayers) + '\n';
    return line;
}

QByteArray PlayerTracker::jsonLine(const StatusReply &reply, int oldPlayers)
{
    QByteArray line = "{\"event\":\"players\",\"address\":";
    appendJsonString(line, reply.peerAddress.toLatin1());
    line += ",\"name\":";
    appendJsonString(line, reply.serverName);
    line += ",\"old_players\":" + QByteArray::number(oldPlayers);
    line += ",\"players\":" + QByteArray::number(reply.players);
    line += ",\"max_players\":" + QByteArray::number(reply.maxPlayers);
    line += "}\n";
    return line;
}

} // namespace gamescan

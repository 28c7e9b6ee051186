#include "query/PlayerTracker.h"

#include "query/OutputText.h"

namespace gamescan {

std::optional<int> PlayerTracker::update(const StatusReply &reply)
{
    const quint32 address = QHostAddress(reply.PeerAddress).toIPv4Address();
    const auto known = m_players.find(address);
    if (known == m_players.end()) {
        m_players.insert(address, reply.Players);
        return std::nullopt;
    }
    const int old = *known;
    if (old == reply.Players)
        return std::nullopt;
    *known = reply.Players;
    return old;
}

QByteArray PlayerTracker::textLine(const StatusReply &reply, int oldPlayers)
{
    QByteArray line = "players: " + reply.PeerAddress.toLatin1() + ' ';
    appendTextField(line, reply.ServerName);
    line += ' ' + QByteArray::number(oldPlayers) + " -> " + QByteArray::number(reply.Players) + '/' +
            QByteArray::number(reply.MaxPlayers) + '\n';
    return line;
}

QByteArray PlayerTracker::jsonLine(const StatusReply &reply, int oldPlayers)
{
    QByteArray line = "{\"event\":\"players\",\"address\":";
    appendJsonString(line, reply.PeerAddress.toLatin1());
    line += ",\"name\":";
    appendJsonString(line, reply.ServerName);
    line += ",\"old_players\":" + QByteArray::number(oldPlayers);
    line += ",\"players\":" + QByteArray::number(reply.Players);
    line += ",\"max_players\":" + QByteArray::number(reply.MaxPlayers);
    line += "}\n";
    return line;
}

} // namespace gamescan

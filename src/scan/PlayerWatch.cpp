#include "scan/PlayerWatch.h"

#include "scan/ServerText.h"

#include <QStringList>

#include <utility>

namespace gamescan {

void PlayerWatch::beginRun()
{
    m_running = true;
    m_current.clear();
    m_currentStrays.clear();
    m_joins.clear();
}

void PlayerWatch::reply(const StatusReply &reply, bool answer)
{
    if (!m_running) {
        // A late answer to the run just ended still tells how many were playing then.
        if (!m_previous.contains(reply.peerAddress))
            m_previous.insert(reply.peerAddress, reply.players);
        return;
    }
    if (m_current.contains(reply.peerAddress)) {
        // The server's own answer counts instead of a datagram from its address before it.
        if (!answer || !m_currentStrays.remove(reply.peerAddress))
            return;
        m_joins.removeIf([&](const PlayerJoin &j) { return j.address == reply.peerAddress; });
    } else if (!answer) {
        m_currentStrays.insert(reply.peerAddress);
    }
    m_current.insert(reply.peerAddress, reply.players);
    const auto before = m_previous.constFind(reply.peerAddress);
    if (before != m_previous.constEnd() && *before == 0 && reply.players > 0)
        m_joins.append({reply.peerAddress, reply.serverName, reply.level, reply.players, reply.maxPlayers});
}

QList<PlayerJoin> PlayerWatch::endRun()
{
    if (!m_running)
        return {};
    m_running = false;
    m_previous = std::move(m_current);
    m_current.clear();
    m_currentStrays.clear();
    return std::exchange(m_joins, {});
}

PlayerAlertText playerAlertText(const QList<PlayerJoin> &joins, int named)
{
    if (joins.isEmpty())
        return {};
    QStringList lines;
    const int shown = joins.size() <= named + 1 ? int(joins.size()) : named;
    for (int i = 0; i < shown; ++i) {
        const PlayerJoin &j = joins.at(i);
        // One pass over the pattern: a "%2" inside a server's name stays as it is.
        lines.append(QStringLiteral("%1: %2/%3 on %4")
                         .arg(decodeServerText(j.name), QString::number(j.players),
                              QString::number(j.maxPlayers), decodeServerText(j.level)));
    }
    const int rest = int(joins.size()) - shown;
    if (rest > 0)
        lines.append(QStringLiteral("and %1 more servers").arg(rest));
    return {joins.size() == 1 ? QStringLiteral("Players joined a server")
                              : QStringLiteral("Players joined %1 servers").arg(joins.size()),
            lines.join(QLatin1Char('\n'))};
}

} // namespace gamescan

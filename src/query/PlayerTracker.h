#pragma once

#include "scan/StatusProtocol.h"

#include <QByteArray>
#include <QHash>

#include <optional>

namespace gamescan {

// Player counts per server (address and port) across the scans of a watch, for the
// "players" events. A change is an answer whose count differs from the same server's
// latest earlier answer. The first answer of a server is not a change, and neither is a
// scan in which it stays silent: its latest count is kept, so that an answer after a
// silence is compared with the count it had before.
class PlayerTracker
{
public:
    // Records the answer's count; returns the earlier count when it differs.
    std::optional<int> update(const StatusReply &reply);

    // "players: ADDRESS[:PORT] NAME OLD -> NEW/MAX\n", the name as in the text lines.
    static QByteArray textLine(const StatusReply &reply, int oldPlayers);
    // {"event":"players","address":..,["port":..,]"name":..,"old_players":..,"players":..,
    // "max_players":..}
    static QByteArray jsonLine(const StatusReply &reply, int oldPlayers);

private:
    QHash<quint64, int> m_players; // endpointKey -> latest count
};

} // namespace gamescan

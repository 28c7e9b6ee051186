#pragma once

#include "scan/StatusProtocol.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace gamescan {

// A server that answered the previous run with no players and this run with some.
struct PlayerJoin
{
    QString address;
    QByteArray name;
    QByteArray level;
    quint8 players = 0;
    quint8 maxPlayers = 0;
};

// Follows each server's player count from one scan run to the next and reports the
// servers that were empty in the previous run and are not any more. Only a server's first
// reply of a run counts, as in the tree, except that its answer to the run's query takes
// the place of a datagram from its address that came before it. A server missing from the
// previous run is no join: it may have been down, and its coming back is the new-server
// alert's business.
class PlayerWatch
{
public:
    void beginRun();
    // answer: the reply answers the run's query to its sender; otherwise it is a datagram
    // that answers no query (yet).
    void reply(const StatusReply &reply, bool answer = true);
    // Ends the run: its answers become the previous run's. Returns its joins in the order
    // of their replies.
    QList<PlayerJoin> endRun();
    bool isRunning() const { return m_running; }
    // Servers that answered the last finished run.
    int lastRunAnswers() const { return int(m_previous.size()); }

private:
    bool m_running = false;
    QHash<QString, quint8> m_previous; // address -> players, the last finished run
    QHash<QString, quint8> m_current;
    QSet<QString> m_currentStrays; // addresses of m_current counted from no answer
    QList<PlayerJoin> m_joins;
};

struct PlayerAlertText
{
    QString title;
    QString text;
};

// The notification of one run's joins: one line per server ("Red Barons: 3/16 on Frozen
// Fjord") for the first `named`, then a count of the rest. Empty for no joins.
PlayerAlertText playerAlertText(const QList<PlayerJoin> &joins, int named = 3);

} // namespace gamescan

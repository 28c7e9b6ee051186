#pragma once

#include "scan/LocalNetworks.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace gamescan {

class ScanEngine;
class UdpClient;

// One search of the local network, for the window: the status query once to the broadcast
// address of every network of this machine, on a socket of its own that is open only while
// the search runs, and the addresses of the servers that answered within the reply window.
// Never blocks: start() returns at once, and finished() comes from the event loop.
class LanSearch : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        // The servers that answered, each once, in the order of their answers; at most
        // ScanEngine::kMaxLocalServers.
        QList<QByteArray> addresses;
        bool cut = false;      // more servers answered than were taken
        bool planned = false;  // there was a network to search
        bool searched = false; // the query went out to at least one network
        // Interfaces left out and queries that failed, one line each, for standard error.
        QStringList messages;
    };

    explicit LanSearch(QObject *parent = nullptr);
    ~LanSearch() override;

    void setReplyWindow(int ms);
    bool isRunning() const { return m_running; }
    // Searches the networks of this machine's interfaces as they are now; false, and
    // nothing done, while a search runs.
    bool start();
    // The same over a given search.
    bool start(const LocalNetworkSearch &search);
    // Ends a search at once, without finished(); the socket closes.
    void stop();

Q_SIGNALS:
    void finished(const gamescan::LanSearch::Result &result);

private:
    void end();

    UdpClient *m_client;
    ScanEngine *m_engine;
    LocalNetworkSearch m_search;
    Result m_result;
    bool m_running = false;
};

// The tray's notification of a search in which added of the servers that answered were
// added to the host list: "2 servers found on this network", "No server found on this
// network", "No new server found on this network" when all were listed already.
QString lanSearchText(const LanSearch::Result &result, int added);

} // namespace gamescan

Q_DECLARE_METATYPE(gamescan::LanSearch::Result)

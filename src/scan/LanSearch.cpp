/*
 * Runs one local-network search with a UdpClient set to broadcast and a ScanEngine given no
 * targets, only the planned broadcast destinations. The engine's networkQueried either marks the
 * result searched or adds a message, and replyReceived collects first answers while running. The
 * engine's finished leads to end(), which records the cut, deactivates the client and emits
 * finished. stop() ends without emitting, and m_running lets only one of the two endings take
 * effect.
 */
#include "scan/LanSearch.h"

#include "scan/ScanEngine.h"
#include "scan/UdpClient.h"

#include <QTimer>

namespace gamescan {

LanSearch::LanSearch(QObject *parent)
    : QObject(parent)
    , m_client(new UdpClient(this))
    , m_engine(new ScanEngine(m_client, this))
{
    // The registration lets Result travel through queued signal connections.
    qRegisterMetaType<gamescan::LanSearch::Result>();
    m_client->setBroadcast(true);
    connect(m_engine, &ScanEngine::networkQueried, this,
            [this](quint32 destination, bool ok, const QString &reason) {
                if (ok)
                    m_result.searched = true;
                else
                    m_result.messages.append(QStringLiteral("cannot query the network at %1: %2; skipped")
                                                 .arg(destinationName(m_search, destination), reason));
            });
    connect(m_engine, &ScanEngine::replyReceived, this,
            [this](const StatusReply &reply, qint64 roundTripUs, bool firstInRun) {
                // Only answers: a datagram from elsewhere, or a late one, names no server here.
                if (m_running && roundTripUs >= 0 && firstInRun)
                    m_result.addresses.append(reply.peerAddress.toLatin1());
            });
    connect(m_engine, &ScanEngine::finished, this, &LanSearch::end);
}

LanSearch::~LanSearch() = default;

void LanSearch::setReplyWindow(int ms)
{
    m_engine->setReplyWindow(ms);
}

bool LanSearch::start()
{
    if (m_running)
        return false;
    return start(localNetworkSearch());
}

bool LanSearch::start(const LocalNetworkSearch &search)
{
    if (m_running)
        return false;
    m_running = true;
    m_search = search;
    m_result = Result();
    m_result.planned = !search.isEmpty();
    m_result.messages = search.messages;
    if (search.isEmpty()) {
        m_result.messages.append(
            QStringLiteral("no network to search: no interface but loopback is up with an IPv4 address"));
        // With nothing to query, end() still runs from the event loop, so finished() never comes
        // from inside start(). The m_running check lets a stop() before then suppress it.
        QTimer::singleShot(0, this, [this] {
            if (m_running)
                end();
        });
        return true;
    }
    // Nothing is open before the user asks: the socket opens with the first query.
    m_engine->start(QList<ScanTarget>(), search);
    return true;
}

void LanSearch::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_engine->abort();
    // The client's socket closes here as in end(), because stop() emits nothing afterwards.
    m_client->setActive(false);
}

void LanSearch::end()
{
    if (!m_running)
        return;
    m_running = false;
    m_result.cut = m_engine->localServersCut();
    // Nothing listens on the port once the search is over.
    m_client->setActive(false);
    Q_EMIT finished(m_result);
}

QString lanSearchText(const LanSearch::Result &result, int added)
{
    // Checked in this order: no plan, then no successful query, then counts. Three found with one
    // added reads "1 new server found on this network".
    if (!result.planned)
        return QStringLiteral("No network to search");
    if (!result.searched)
        return QStringLiteral("This network could not be searched");
    const qsizetype found = result.addresses.size();
    QString text;
    if (found == 0)
        text = QStringLiteral("No server found on this network");
    else if (added == 0)
        text = QStringLiteral("No new server found on this network");
    else if (added == found)
        text = added == 1 ? QStringLiteral("1 server found on this network")
                          : QStringLiteral("%1 servers found on this network").arg(added);
    else
        text = added == 1 ? QStringLiteral("1 new server found on this network")
                          : QStringLiteral("%1 new servers found on this network").arg(added);
    // The cut note is appended to whichever count text was chosen.
    if (result.cut)
        text += QStringLiteral("; more than %1 answered, and the rest were left out")
                    .arg(ScanEngine::kMaxLocalServers);
    return text;
}

} // namespace gamescan

// A scan run that searches the local network, and the window's search, on the loopback network
// of a namespace of the test's own: the query goes to 127.255.255.255, a fake server bound to
// the wildcard address answers it from as many addresses as a test asks, and other datagrams
// are sent around it. The networks searched are set by the tests.
#include "FakeStatusServer.h"
#include "scan/LanSearch.h"
#include "scan/LocalNetworks.h"
#include "scan/ScanEngine.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"
#include "support/FakeGameServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support/TestText.h"

using namespace gamescan;
using gamescan::test::FakeGameServer;

namespace {

constexpr int kWindowMs = 1000;

quint32 v4(const char *text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

// 127.0.0.0/16 is the network searched; the rest of 127.0.0.0/8 lies outside it.
LocalNetworkSearch loopbackSearch()
{
    LocalNetworkSearch search;
    search.networks.append(
        LocalNetwork{QStringLiteral("lo"), v4("127.0.0.1"), v4("255.255.0.0"), v4("127.255.255.255")});
    search.destinations.append(v4("127.255.255.255"));
    return search;
}

// A crowd of servers on the wildcard address, answering each query once from each of count
// addresses from first; nullptr (the test skips) outside a namespace of the test's own.
std::unique_ptr<FakeGameServer> crowd(const char *first, int count, QString *why)
{
    auto server = std::make_unique<FakeGameServer>();
    if (!server->listenCrowd(QHostAddress(QString::fromLatin1(first)), count, "LAN", why))
        return nullptr;
    return server;
}

#define START_CROWD(var, first, count)                                                                       \
    QString why;                                                                                             \
    const auto var = crowd(first, count, &why);                                                              \
    if (!var)                                                                                                \
        GTEST_SKIP() << "no server on the wildcard address here: " << why.toStdString();

struct LanRun
{
    UdpClient client;
    ScanEngine engine{&client};
    QStringList answers; // every first answer (round trip >= 0), "ADDRESS:PORT"
    int repeats = 0;     // answers of a server listed already
    int others = 0;      // datagrams that answer nothing (round trip -1)
    QStringList networkFailures;

    LanRun()
    {
        client.setBroadcast(true);
        engine.setReplyWindow(kWindowMs);
        QObject::connect(&engine, &ScanEngine::replyReceived,
                         [this](const StatusReply &reply, qint64 roundTripUs, bool first) {
                             if (roundTripUs < 0)
                                 ++others;
                             else if (first)
                                 answers << reply.peerAddress + QLatin1Char(':') +
                                                QString::number(reply.peerPort);
                             else
                                 ++repeats;
                         });
        QObject::connect(&engine, &ScanEngine::networkQueried,
                         [this](quint32 destination, bool ok, const QString &reason) {
                             if (!ok)
                                 networkFailures
                                     << QHostAddress(destination).toString() + QStringLiteral(": ") + reason;
                         });
    }
    bool run(const QList<ScanTarget> &hosts, const LocalNetworkSearch &search)
    {
        QSignalSpy finished(&engine, &ScanEngine::finished);
        engine.start(hosts, search);
        return finished.wait(kWindowMs + 10000);
    }
    QStringList sortedAnswers() const
    {
        QStringList sorted = answers;
        sorted.sort();
        return sorted;
    }
};

} // namespace

TEST(ScanLan, ListsEveryServerOnTheSearchedNetworkOnceAndNothingFromElsewhere)
{
    START_CROWD(servers, "127.0.5.1", 3);
    LanRun run;
    // Around the network's answers, while they are awaited: a server outside the network,
    // one inside it that answers from another port, and one of the crowd again.
    FakeGameServer outside;
    ASSERT_TRUE(outside.listen(QHostAddress(QStringLiteral("127.1.0.9"))));
    QUdpSocket otherPort;
    ASSERT_TRUE(otherPort.bind(QHostAddress(QHostAddress::AnyIPv4), 27000));
    QObject::connect(&run.engine, &ScanEngine::networkQueried, [&](quint32, bool ok, const QString &) {
        ASSERT_TRUE(ok);
        const QHostAddress client(QHostAddress::LocalHost);
        const QByteArray reply = encodeStatusReply("Elsewhere", "Deathmatch", "Arena", 1, 8);
        outside.sendDatagram(reply, client, run.client.localPort());
        for (const char *from : {"127.0.6.1", "127.0.5.2"})
            FakeStatusServer::sendFrom(&otherPort, reply, v4(from), 27000, client, run.client.localPort());
    });
    // One of them is a host of the list too: queried twice, it answers twice, and is one server.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(run.run({ScanTarget{"127.0.5.1", kStatusPort}}, loopbackSearch()));

    EXPECT_EQ(run.sortedAnswers(), QStringList({"127.0.5.1:19400", "127.0.5.2:19400", "127.0.5.3:19400"}));
    EXPECT_EQ(run.repeats, 3); // the crowd answers the host's query too, from all three
    EXPECT_EQ(run.others, 3);  // the server outside, and the other port twice
    EXPECT_EQ(servers->received().size(), 2);
    // Both queries went out before either answer came: the host's endpoint took the first.
    EXPECT_EQ(run.engine.answeredCount(), 1);
    EXPECT_EQ(run.engine.queriedCount(), 1);
    EXPECT_EQ(run.engine.localServerCount(), 2);
    EXPECT_FALSE(run.engine.localServersCut());
    EXPECT_TRUE(run.networkFailures.isEmpty()) << run.networkFailures.join(QLatin1Char('\n')).toStdString();
    // Every host answered, but nobody knows how many servers of the network will: the run
    // waited its whole window.
    EXPECT_GE(clock.elapsed(), kWindowMs);
}

TEST(ScanLan, OnlyWhatArrivesAfterTheQueryAndWithinTheWindowCounts)
{
    LanRun run;
    const QByteArray reply = encodeStatusReply("Early or late", "Deathmatch", "Arena", 1, 8);
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    const auto sendFromInside = [&] {
        return FakeStatusServer::sendFrom(&sender, reply, v4("127.0.7.7"), kStatusPort,
                                          QHostAddress(QHostAddress::LocalHost), run.client.localPort());
    };
    run.client.setActive(true);
    ASSERT_TRUE(sendFromInside()); // before the query: waiting on the socket, read before it goes out
    QTRY_VERIFY(run.client.hasPendingDatagrams());
    ASSERT_TRUE(run.run({}, loopbackSearch()));
    EXPECT_TRUE(run.answers.isEmpty()) << run.answers.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(run.others, 1);

    ASSERT_TRUE(sendFromInside()); // after the window: the socket is still open, and nobody asked
    QTRY_COMPARE(run.others, 2);
    EXPECT_TRUE(run.answers.isEmpty());
}

TEST(ScanLan, AFloodOfServersIsCutAtTheLimitAndSaysSo)
{
    START_CROWD(servers, "127.0.100.1", 1500);
    LanRun run;
    run.client.setReceiveBufferRequest(8 * 1024 * 1024);
    ASSERT_TRUE(run.run({}, loopbackSearch()));
    EXPECT_EQ(servers->received().size(), 1); // one query, answered from each of the 1500
    // The receive buffer may lose some of a flood; what arrives beyond the limit is left out.
    EXPECT_EQ(run.answers.size(), ScanEngine::kMaxLocalServers);
    EXPECT_EQ(run.engine.localServerCount(), ScanEngine::kMaxLocalServers);
    EXPECT_TRUE(run.engine.localServersCut());
    EXPECT_EQ(run.answers.removeDuplicates(), 0);
}

TEST(ScanLan, RetriesQueryTheSilentHostsAgainButNeverTheNetwork)
{
    START_CROWD(servers, "127.0.5.1", 2);
    FakeGameServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.2.0.1"))));
    silent.setSilent(true);
    LanRun run;
    ASSERT_TRUE(run.run({ScanTarget{"127.2.0.1", kStatusPort}}, loopbackSearch()));
    EXPECT_EQ(run.sortedAnswers(), QStringList({"127.0.5.1:19400", "127.0.5.2:19400"}));
    QSignalSpy finished(&run.engine, &ScanEngine::finished);
    ASSERT_TRUE(run.engine.retrySilent());
    ASSERT_TRUE(finished.wait(kWindowMs + 10000));
    EXPECT_EQ(silent.received().size(), 2);
    EXPECT_EQ(servers->received().size(), 1);
    EXPECT_EQ(run.engine.localServerCount(), 2); // kept for the run, as its answers are
}

TEST(ScanLan, ABroadcastTheSystemRefusesIsReportedAndTheHostsAreQueriedAnyway)
{
    // Without SO_BROADCAST the system refuses the datagram: the socket of a host list.
    FakeGameServer host;
    ASSERT_TRUE(host.listen(QHostAddress(QStringLiteral("127.2.0.2"))));
    LanRun run;
    run.client.setBroadcast(false);
    // Nothing went to the network: the run ends as soon as its host answered, long before
    // a window it would wait for every answer of a network.
    run.engine.setReplyWindow(10 * 60 * 1000);
    QSignalSpy finished(&run.engine, &ScanEngine::finished);
    run.engine.start({ScanTarget{"127.2.0.2", kStatusPort}}, loopbackSearch());
    ASSERT_TRUE(finished.wait(60000));
    ASSERT_EQ(run.networkFailures.size(), 1);
    EXPECT_TRUE(run.networkFailures.first().startsWith(QStringLiteral("127.255.255.255: ")));
    EXPECT_GT(run.networkFailures.first().size(), 20); // the system's reason follows
    EXPECT_EQ(run.answers, QStringList({"127.2.0.2:19400"}));
}

TEST(LanSearch, FindsTheServersOnceAndSaysWhyWhenThereIsNoNetwork)
{
    START_CROWD(servers, "127.0.5.1", 3);
    LanSearch search;
    search.setReplyWindow(kWindowMs);
    QSignalSpy finished(&search, &LanSearch::finished);
    EXPECT_TRUE(search.start(loopbackSearch()));
    EXPECT_FALSE(search.start(loopbackSearch())); // one round per request
    ASSERT_TRUE(finished.wait(kWindowMs + 10000));
    auto result = finished.takeFirst().at(0).value<LanSearch::Result>();
    std::sort(result.addresses.begin(), result.addresses.end());
    EXPECT_EQ(result.addresses, QList<QByteArray>({"127.0.5.1", "127.0.5.2", "127.0.5.3"}));
    EXPECT_TRUE(result.planned);
    EXPECT_TRUE(result.searched);
    EXPECT_FALSE(result.cut);
    EXPECT_EQ(servers->received().size(), 1);
    EXPECT_FALSE(search.isRunning());

    LocalNetworkSearch nothing;
    nothing.messages << QStringLiteral("interface tun0 cannot broadcast; skipped");
    EXPECT_TRUE(search.start(nothing));
    ASSERT_TRUE(finished.wait(10000));
    result = finished.takeFirst().at(0).value<LanSearch::Result>();
    EXPECT_FALSE(result.planned);
    EXPECT_TRUE(result.addresses.isEmpty());
    ASSERT_EQ(result.messages.size(), 2);
    EXPECT_EQ(result.messages.at(0), "interface tun0 cannot broadcast; skipped");
    EXPECT_TRUE(result.messages.at(1).startsWith(QStringLiteral("no network to search")));
    EXPECT_EQ(servers->received().size(), 1);
}

TEST(LanSearchText, SaysHowManyWereAddedAndWhy)
{
    struct Case
    {
        bool planned;
        bool searched;
        int found;
        int added;
        bool cut;
        const char *text;
    };
    const Case cases[] = {
        {false, false, 0, 0, false, "No network to search"},
        {true, false, 0, 0, false, "This network could not be searched"},
        {true, true, 0, 0, false, "No server found on this network"},
        {true, true, 1, 1, false, "1 server found on this network"},
        {true, true, 2, 2, false, "2 servers found on this network"},
        {true, true, 3, 0, false, "No new server found on this network"},
        {true, true, 3, 1, false, "1 new server found on this network"},
        {true, true, 3, 2, false, "2 new servers found on this network"},
        {true, true, 1000, 1000, true,
         "1000 servers found on this network; more than 1000 answered, and the rest were left out"},
    };
    for (const Case &c : cases) {
        LanSearch::Result result;
        result.planned = c.planned;
        result.searched = c.searched;
        result.cut = c.cut;
        for (int i = 0; i < c.found; ++i)
            result.addresses.append("10.0.0." + QByteArray::number(i));
        EXPECT_EQ(lanSearchText(result, c.added), c.text);
    }
}

/*
 * Runs the separately built fake status server program as a child process and scans the loopback
 * ranges it serves. The tests check its replies, its drop-first option, its argument checks and
 * its rule for binding the wildcard address. The fixture skips every test when the program is
 * missing. Each scan uses a fresh ScanEngine on a caller-owned UdpClient, so a test can reuse or
 * close the client between runs.
 */
#include "FakeStatusServer.h"
#include "scan/ScanEngine.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"
#include "support/FakeGameServer.h"
#include "support/FakeServerProcess.h"
#include "support/SystemSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "support/TestText.h"

#include <gtest/gtest.h>

#include <memory>

using namespace gamescan;
using gamescan::test::FakeGameServer;

namespace {

// Taken from FakeServerProcess, so the skip check and the direct QProcess launches use the same
// file.
QString toolPath()
{
    return gamescan::test::FakeServerProcess::defaultProgram();
}

// The command-line fake server, stopped with SIGTERM when the test ends.
using Tool = gamescan::test::FakeServerProcess;

// ok holds the hostQueried result by host index; replies holds every reply in arrival order.
struct Scan
{
    QList<bool> ok;
    QList<StatusReply> replies;
};

// Scans hosts once and returns what came back within the run.
Scan scan(UdpClient &client, const QList<QByteArray> &hosts)
{
    // The engine lives only for this call, while the client outlives it and keeps its socket and
    // port for the caller.
    ScanEngine engine(&client);
    // Room for every reply on a machine whose every CPU is busy, or under AddressSanitizer.
    engine.setReplyWindow(2000);
    Scan result;
    // Every entry starts false, so a host that is never reported stays false.
    result.ok.fill(false, hosts.size());
    QObject::connect(
        &engine, &ScanEngine::hostQueried,
        [&](int index, const QByteArray &, bool ok, const QHostAddress &) { result.ok[index] = ok; });
    QObject::connect(&engine, &ScanEngine::replyReceived,
                     [&](const StatusReply &reply, qint64) { result.replies.append(reply); });
    QSignalSpy finished(&engine, &ScanEngine::finished);
    engine.start(hosts);
    // The wait's result is unchecked: a run that does not finish in 30 s returns what it has, and
    // the caller's counts then fail.
    finished.wait(30000);
    return result;
}

QList<QByteArray> hostRange(quint32 first, int count)
{
    QList<QByteArray> hosts;
    for (int i = 0; i < count; ++i)
        hosts.append(QHostAddress(first + quint32(i)).toString().toLatin1());
    return hosts;
}

} // namespace

class FakeServerTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(toolPath()))
            GTEST_SKIP() << "gamescan-fakeserver not built at " << qPrintable(toolPath());
    }
};

// Starts 70 servers with varying names and scans them along with the address just past the range
// and an in-process FakeGameServer. Replies must come from exactly 71 distinct addresses: every
// range address and the in-process server, but not the one past the range.
TEST_F(FakeServerTool, LargeRangeAnswersFromEachQueriedAddressBesideOtherServers)
{
    if (gamescan::test::runsUnderWine())
        GTEST_SKIP() << "Wine binds a socket asked for 127.x.y.z to 0.0.0.0: one process cannot serve "
                        "several loopback addresses there (the other tests' servers run in a Linux "
                        "gamescan-fakeserver)";
    constexpr int kCount = 70; // past the per-address sockets: one shared socket serves the range
    const quint32 first = FakeGameServer::randomLoopbackAddress(kCount + 1).toIPv4Address();
    Tool tool;
    ASSERT_TRUE(tool.start(
        {QStringLiteral("--address"), QHostAddress(first).toString(), QStringLiteral("--count"),
         QString::number(kCount), QStringLiteral("--vary"), QStringLiteral("--name"), QStringLiteral("Range"),
         QStringLiteral("--mode"), QStringLiteral("TDM"), QStringLiteral("--level"), QStringLiteral("Canyon"),
         QStringLiteral("--players"), QStringLiteral("255"), QStringLiteral("--max"), QStringLiteral("32")}))
        << tool.process.readAllStandardError().constData();
    // The ready line names the first and the last served address, first + kCount - 1.
    EXPECT_EQ(tool.readyLine,
              QStringLiteral("ready: %1 servers on %2..%3 port 19400")
                  .arg(kCount)
                  .arg(QHostAddress(first).toString(), QHostAddress(first + kCount - 1).toString())
                  .toLatin1());

    // A server of this process on its own loopback address still binds port 19400 and gets
    // its own queries, beside the range server's socket on 0.0.0.0.
    FakeGameServer own;
    ASSERT_TRUE(own.listen());
    own.setReply(encodeStatusReply("Own", "m", "l", 1, 2));

    UdpClient client;
    // hostRange yields kCount + 1 addresses, so the final one is first + kCount, which must stay
    // silent.
    QList<QByteArray> hosts = hostRange(first, kCount + 1); // the last one lies outside the range
    hosts.append(own.host());
    const Scan result = scan(client, hosts);

    EXPECT_EQ(own.received().size(), 1);
    ASSERT_EQ(result.replies.size(), kCount + 1);
    QSet<QString> peers;
    for (const StatusReply &reply : result.replies) {
        peers.insert(reply.peerAddress);
        if (reply.peerAddress == own.address().toString()) {
            EXPECT_EQ(reply.serverName, "Own");
            continue;
        }
        const quint32 peer = QHostAddress(reply.peerAddress).toIPv4Address();
        ASSERT_TRUE(peer >= first && peer < first + kCount) << qPrintable(reply.peerAddress);
        // --vary gives each server the base name plus its offset, e.g. the third address answers
        // as "Range 2".
        EXPECT_EQ(reply.serverName, "Range " + QByteArray::number(peer - first));
        EXPECT_EQ(reply.gameMode, "TDM");
        EXPECT_EQ(reply.level, "Canyon");
        EXPECT_EQ(reply.players, 255);
        EXPECT_EQ(reply.maxPlayers, 32);
    }
    EXPECT_EQ(peers.size(), kCount + 1);
    EXPECT_FALSE(peers.contains(QHostAddress(first + kCount).toString()));

    // A terminate request must end the program normally with exit code 0.
    tool.process.terminate();
    ASSERT_TRUE(tool.process.waitForFinished(5000));
    EXPECT_EQ(tool.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.process.exitCode(), 0);
}

// With --drop-first 1 the first query is ignored, so the first scan gets no replies although all
// three hosts were queried and resolved.
TEST_F(FakeServerTool, DropFirstLeavesTheFirstQueryUnansweredSoARetryGetsTheReplies)
{
    if (gamescan::test::runsUnderWine())
        GTEST_SKIP() << "Wine binds a socket asked for 127.x.y.z to 0.0.0.0: one process cannot serve "
                        "several loopback addresses there (the other tests' servers run in a Linux "
                        "gamescan-fakeserver)";
    const quint32 first = FakeGameServer::randomLoopbackAddress(3).toIPv4Address();
    Tool tool;
    ASSERT_TRUE(
        tool.start({QStringLiteral("--address"), QHostAddress(first).toString(), QStringLiteral("--count"),
                    QStringLiteral("3"), QStringLiteral("--drop-first"), QStringLiteral("1")}))
        << tool.process.readAllStandardError().constData();

    UdpClient client;
    const QList<QByteArray> hosts = hostRange(first, 3);
    const Scan firstRun = scan(client, hosts);
    EXPECT_EQ(firstRun.ok, (QList<bool>{true, true, true}));
    EXPECT_TRUE(firstRun.replies.isEmpty());

    // Only the exact query is answered.
    QSignalSpy received(&client, &UdpClient::datagramReceived);
    // A query with an extra zero byte and one cut to eight bytes both go unanswered.
    client.send(hosts.at(0), kStatusPort, statusQuery() + '\0');
    client.send(hosts.at(0), kStatusPort, statusQuery().left(8));
    QTest::qWait(200);
    EXPECT_EQ(received.size(), 0);

    // A fresh socket: the drop counts per client address, not per port.
    client.setActive(false);
    // The retry from a new socket gets all three replies with the default server name.
    const Scan retry = scan(client, hosts);
    ASSERT_EQ(retry.replies.size(), 3);
    for (const StatusReply &reply : retry.replies)
        EXPECT_EQ(reply.serverName, "Fake Server");
}

TEST_F(FakeServerTool, RejectsAddressesOutsideLoopback)
{
    struct Case
    {
        QStringList arguments;
        const char *message;
    };
    const Case cases[] = {
        {{QStringLiteral("--address"), QStringLiteral("10.0.0.1")}, "127.0.0.0/8"},
        {{QStringLiteral("--address"), QStringLiteral("127.255.255.250"), QStringLiteral("--count"),
          QStringLiteral("7")},
         "127.0.0.0/8"},
        {{QStringLiteral("--address"), QStringLiteral("server.example")}, "--address"},
        {{QStringLiteral("--players"), QStringLiteral("256")}, "--players"},
        {{QStringLiteral("--count"), QStringLiteral("0")}, "count"},
    };
    for (const Case &c : cases) {
        QProcess process;
        process.start(toolPath(), c.arguments);
        ASSERT_TRUE(process.waitForFinished(5000));
        EXPECT_EQ(process.exitCode(), 2) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(process.readAllStandardError().contains(c.message)) << qPrintable(c.arguments.join(' '));
    }
}

// checkWildcard reads a routing table in the layout of the header line. It returns an empty string
// when binding the wildcard address is allowed, or a problem text naming the interface that
// carries a default route.
TEST(FakeServerWildcard, BindsOnlyInANetworkNamespaceWithoutAWayOut)
{
    const QByteArray header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case
    {
        QByteArray routes;
        const char *problem; // empty: allowed
    };
    const Case cases[] = {
        {header, ""},
        {header + "lan0\t00004D0A\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n", ""},
        // A default route, as a machine on a real network has: refused, naming its interface.
        {header + "lan0\t00004D0A\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                  "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "default route (through eth0)"},
        {header + "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
         "default route (through wg0)"},
        // A route to 0.0.0.0/1 is no default route.
        {header + "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n", ""},
    };
    for (const Case &c : cases) {
        const QString problem = gamescan::FakeStatusServer::checkWildcard(c.routes);
        if (*c.problem)
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
        else
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }

    // The tool takes a range outside loopback only with the wildcard address, and a sane one.
    QProcess process;
    // --count 0 is refused even with --wildcard, and the error names --count.
    process.start(toolPath(), {QStringLiteral("--wildcard"), QStringLiteral("--address"),
                               QStringLiteral("10.0.0.1"), QStringLiteral("--count"), QStringLiteral("0")});
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("--count"));
}

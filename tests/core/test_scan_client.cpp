/*
 * Exercises UdpClient and ScanEngine against real loopback sockets. FakeGameServer instances
 * answer status queries, and plain QUdpSocket peers send or capture raw datagrams. QSignalSpy
 * objects and lambdas record the client's sent, sendFailed and datagramReceived signals and the
 * engine's hostQueried, replyReceived and finished signals. The client tests cover literal-address
 * parsing, opening the socket only when needed, closing and reopening it, dropping empty and
 * oversize datagrams, and reporting names that do not resolve. The engine tests drive whole runs
 * through one client and check query order, the reply window, finishing early once every endpoint
 * answered, retries of silent targets, and restarting or aborting mid-run, always waiting on the
 * Qt event loop with timeouts.
 */
#include "scan/DatagramSocket.h"
#include "scan/ScanEngine.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"
#include "support/FakeGameServer.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace gamescan;
using gamescan::test::FakeGameServer;

namespace {

// A name that never resolves (the .invalid domain is reserved for that).
const QByteArray kBadName = "no-such-server.gamescan.invalid";

// Returns null when the fake server cannot listen, so every caller asserts on the pointer before
// using it.
std::unique_ptr<FakeGameServer> startServer()
{
    auto server = std::make_unique<FakeGameServer>();
    if (!server->listen())
        return nullptr;
    return server;
}

// A plain socket on 127.0.0.1 and a port the system picks, to receive what the client sends
// to an arbitrary port, or to send the client datagrams of any size.
std::unique_ptr<QUdpSocket> localSocket()
{
    auto socket = std::make_unique<QUdpSocket>();
    // A failed bind returns null, which each caller turns into a test failure through ASSERT_TRUE.
    if (!socket->bind(QHostAddress(QHostAddress::LocalHost), 0))
        return nullptr;
    return socket;
}

} // namespace

// Table-driven: literalAddress must yield an address only for localhost in any letter case and for
// a strict dotted quad. That means exactly four decimal parts of at most three digits, each no
// greater than 255, with no spaces, signs, hex or stray dots. Anything else yields nothing and is
// left for the resolver.
TEST(UdpClient, LiteralAddressesNeedNoLookUp)
{
    struct Case
    {
        const char *text;
        const char *address; // nullptr: goes to the resolver
    };
    const Case cases[] = {
        {"LOCALHOST", "127.0.0.1"},
        {"localhost", "127.0.0.1"},
        {"LocalHost", "127.0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"127.45.6.200", "127.45.6.200"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"010.1.2.3", "10.1.2.3"}, // decimal numbers, whatever their leading zeros
        {"256.1.1.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1..3.4", nullptr},
        {"1.2.3.", nullptr},
        {".1.2.3", nullptr},
        {"1.2.3.4000", nullptr},
        {" 1.2.3.4", nullptr},
        {"1.2.3.4 ", nullptr},
        {"+1.2.3.4", nullptr},
        {"0x7f.0.0.1", nullptr},
        {"0001.2.3.4", nullptr},
        {"localhost.", nullptr},
        {"local host", nullptr},
        {"", nullptr},
        {"server.example", nullptr},
    };
    for (const Case &c : cases) {
        // The result is tested for truth before being dereferenced; ASSERT_TRUE leaves the test
        // before the dereference when an expected address is missing.
        const auto address = UdpClient::literalAddress(c.text);
        if (c.address) {
            ASSERT_TRUE(address) << c.text;
            EXPECT_EQ(address->toString(), QString::fromLatin1(c.address)) << c.text;
        } else {
            EXPECT_FALSE(address) << c.text;
        }
    }
}

// The batching flag only chooses which kind of DatagramSocket the next setActive(true) opens.
// isBatched reports the socket that is open now, and it can be true only where
// DatagramSocket::batchingAvailable() allows it.
TEST(UdpClient, BatchingSwitchPicksTheSocketForTheNextOpen)
{
    UdpClient client;
    // Batching defaults to on unless GAMESCAN_UDP_PORTABLE is set to 1, so the expected default
    // follows that variable.
    const bool portableByEnvironment = qEnvironmentVariableIntValue("GAMESCAN_UDP_PORTABLE") == 1;
    EXPECT_EQ(client.batching(), !portableByEnvironment);
    client.setBatching(true);
    // Closing and reopening forces a new socket built with the flag just set.
    client.setActive(false);
    client.setActive(true);
    EXPECT_EQ(client.isBatched(), DatagramSocket::batchingAvailable());
    client.setBatching(false);
    EXPECT_EQ(client.isBatched(), DatagramSocket::batchingAvailable()) << "only a new socket changes";
    client.setActive(false);
    client.setActive(true);
    EXPECT_FALSE(client.isBatched());
    // Even a non-batched socket gets a real bound port once it is open.
    EXPECT_NE(client.localPort(), 0);
}

// Checks both directions of one exchange. The server records the exact query bytes, sent carries
// the tag and the resolved address, and datagramReceived delivers bytes, sender and port that
// decode into the reply the server was given.
TEST(UdpClient, QueryGoesOutExactlyAndTheReplyComesBackDecoded)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    server->setReply(encodeStatusReply("Alpha", "CTF", "Harbour", 4, 12));

    UdpClient client;
    // No socket before the first send: nothing can reach the client until it queries.
    EXPECT_FALSE(client.isActive());
    EXPECT_EQ(client.localPort(), 0);
    QSignalSpy sent(&client, &UdpClient::sent);
    QSignalSpy received(&client, &UdpClient::datagramReceived);
    // The last argument is a tag handed back unchanged in sent, here 42.
    client.send(server->host(), kStatusPort, statusQuery(), 42);

    // Counted right after send() returns: the server's host is a literal address, so no look-up
    // delays the signal.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(client.isActive());
    EXPECT_EQ(sent.at(0).at(0).toULongLong(), 42u);
    EXPECT_EQ(sent.at(0).at(1).value<QHostAddress>(), server->address());

    ASSERT_TRUE(server->waitForDatagrams(1));
    EXPECT_EQ(server->received().at(0).bytes.toHex(' '), QByteArray("02 00 00 20 00 00 00 00 00"));
    // The server sees the client's own bound port as the sender, so its reply goes back to the
    // socket that queried.
    EXPECT_EQ(server->received().at(0).senderPort, client.localPort());

    // The reply may have come while the server's record of the query was awaited.
    ASSERT_TRUE(!received.isEmpty() || received.wait(5000));
    const auto bytes = received.at(0).at(0).toByteArray();
    const auto sender = received.at(0).at(1).value<QHostAddress>();
    EXPECT_EQ(received.at(0).at(2).toUInt(), kStatusPort);
    // decode takes the sender separately, which is how peerAddress gets filled; it is checked
    // against the server's address below.
    const auto reply = StatusReply::decode(bytes, sender);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->serverName, "Alpha");
    EXPECT_EQ(reply->gameMode, "CTF");
    EXPECT_EQ(reply->level, "Harbour");
    EXPECT_EQ(reply->players, 4);
    EXPECT_EQ(reply->maxPlayers, 12);
    EXPECT_EQ(reply->peerAddress, server->address().toString());
}

// Each spelling serves as both host and payload, so the captured datagram shows which send
// produced it; each one is read before the next send.
TEST(UdpClient, LocalhostInAnyCaseIsSentTo127001WithoutLookUp)
{
    auto receiver = localSocket();
    ASSERT_TRUE(receiver);
    UdpClient client;
    QSignalSpy sent(&client, &UdpClient::sent);
    const QByteArray spellings[] = {"LOCALHOST", "localhost", "LocalHost"};
    for (const QByteArray &host : spellings) {
        client.send(host, receiver->localPort(), host);
        // Reported before send() returns: no resolver was asked.
        ASSERT_EQ(sent.size(), 1) << host.constData();
        EXPECT_EQ(sent.takeFirst().at(1).value<QHostAddress>(), QHostAddress(QHostAddress::LocalHost));
        EXPECT_EQ(client.pendingLookups(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return receiver->hasPendingDatagrams(); }, 5000));
        // 64 bytes is ample for these payloads; resize trims the buffer to the length readDatagram
        // returned.
        QByteArray got(64, '\0');
        got.resize(receiver->readDatagram(got.data(), got.size()));
        EXPECT_EQ(got, host);
    }
}

// A zero-interval timer counts event-loop turns. Recording that count when sendFailed fires proves
// the loop kept running during the look-up, so send() handed the name off instead of blocking.
TEST(UdpClient, NameThatDoesNotResolveFailsWithoutBlocking)
{
    UdpClient client;
    QSignalSpy sent(&client, &UdpClient::sent);
    QSignalSpy failed(&client, &UdpClient::sendFailed);

    int ticks = 0;
    int ticksAtFailure = -1;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    QObject::connect(&client, &UdpClient::sendFailed, [&] { ticksAtFailure = ticks; });
    ticker.start();

    client.send(kBadName, kStatusPort, statusQuery(), 9);
    EXPECT_EQ(failed.size(), 0); // the answer comes later, from the event loop
    // pendingLookups counts names given to the resolver and not yet answered; it returns to 0 once
    // the failure is reported.
    EXPECT_EQ(client.pendingLookups(), 1);

    // Allows up to 30 s because a system resolver may take long to give up on a name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 1; }, 30000));
    EXPECT_EQ(failed.at(0).at(0).toULongLong(), 9u);
    // Besides the tag 9, the failure carries a non-empty reason text.
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());
    EXPECT_GT(ticksAtFailure, 0) << "the event loop did not run while the name was looked up";
    EXPECT_EQ(sent.size(), 0);
    EXPECT_EQ(client.pendingLookups(), 0);
}

// setActive(false) closes the socket and zeroes localPort, and the next send reopens on its own.
// The server seeing a different sender port shows that a new socket was bound.
TEST(UdpClient, AfterCloseTheNextSendUsesAFreshSocket)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    UdpClient client;
    QSignalSpy received(&client, &UdpClient::datagramReceived);

    client.send(server->host(), kStatusPort, statusQuery());
    ASSERT_TRUE(received.wait(5000));
    const quint16 firstPort = server->received().at(0).senderPort;

    client.setActive(false);
    EXPECT_FALSE(client.isActive());
    EXPECT_EQ(client.localPort(), 0);

    client.send(server->host(), kStatusPort, statusQuery());
    EXPECT_TRUE(client.isActive());
    ASSERT_TRUE(server->waitForDatagrams(2));
    EXPECT_NE(server->received().at(1).senderPort, firstPort);
    // The second reply also arrives, now at the new socket.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 5000));
}

// The server stays silent, so every datagram the client could see is one sent by hand. Three
// copies go to the old port: one before the close, one after it and one after the reopen. All
// three must vanish, and only the one aimed at the new port gets through.
TEST(UdpClient, DatagramsAfterCloseAreNotDelivered)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    server->setSilent(true);
    UdpClient client;
    QSignalSpy received(&client, &UdpClient::datagramReceived);
    const QByteArray reply = encodeStatusReply("Late", "m", "l", 1, 2);

    client.send(server->host(), kStatusPort, statusQuery());
    ASSERT_TRUE(server->waitForDatagrams(1));
    const quint16 oldPort = server->received().at(0).senderPort;

    // Waiting on the socket but unread when it closes: lost.
    ASSERT_TRUE(server->sendDatagram(reply, QHostAddress(QHostAddress::LocalHost), oldPort));
    client.setActive(false);
    // Arriving after the close, at the old port.
    ASSERT_TRUE(server->sendDatagram(reply, QHostAddress(QHostAddress::LocalHost), oldPort));
    client.setActive(true);
    EXPECT_NE(client.localPort(), oldPort);
    ASSERT_TRUE(server->sendDatagram(reply, QHostAddress(QHostAddress::LocalHost), oldPort));

    // A fixed pause gives any wrongly delivered datagram time to appear before zero is counted.
    QTest::qWait(200);
    EXPECT_EQ(received.size(), 0);

    // The new socket does receive.
    ASSERT_TRUE(server->sendDatagram(reply, QHostAddress(QHostAddress::LocalHost), client.localPort()));
    EXPECT_TRUE(received.wait(5000));
}

// Closing with look-ups outstanding reports sendFailed for each of them inside setActive(false).
// Later resolver answers are ignored, so the count stays at two after the wait.
TEST(UdpClient, CloseForgetsPendingLookUps)
{
    UdpClient client;
    QSignalSpy sent(&client, &UdpClient::sent);
    QSignalSpy failed(&client, &UdpClient::sendFailed);
    // A name that merely starts with localhost is no literal and still goes to the resolver.
    client.send("localhost.gamescan.invalid", kStatusPort, statusQuery(), 1);
    client.send(kBadName, kStatusPort, statusQuery(), 2);
    client.setActive(false);
    // Each pending send still ends exactly once.
    ASSERT_EQ(failed.size(), 2);
    QTest::qWait(300);
    EXPECT_EQ(failed.size(), 2);
    EXPECT_EQ(sent.size(), 0);
    EXPECT_FALSE(client.isActive());
}

// Seven datagrams go out, but only sizes from 1 to 166 bytes are delivered. The two empty ones and
// those of 167 and 5000 bytes are dropped, and the three kept ones arrive in the order written.
TEST(UdpClient, EmptyAndOversizeDatagramsAreDroppedOthersDeliveredInOrder)
{
    auto peer = localSocket();
    ASSERT_TRUE(peer);
    UdpClient client;
    client.setActive(true);
    QSignalSpy received(&client, &UdpClient::datagramReceived);
    const QHostAddress local(QHostAddress::LocalHost);

    const QList<QByteArray> burst = {QByteArray(),        QByteArray(167, 'x'), QByteArray(166, 'a'),
                                     QByteArray(),        QByteArray(1, 'b'),   QByteArray(5000, 'y'),
                                     QByteArray(100, 'c')};
    for (const QByteArray &d : burst)
        ASSERT_EQ(peer->writeDatagram(d, local, client.localPort()), d.size());

    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 5000));
    // After reaching three, a short extra wait makes sure no fourth one arrives late.
    QTest::qWait(100);
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received.at(0).at(0).toByteArray(), QByteArray(166, 'a'));
    EXPECT_EQ(received.at(1).at(0).toByteArray(), QByteArray(1, 'b'));
    EXPECT_EQ(received.at(2).at(0).toByteArray(), QByteArray(100, 'c'));
    // The third argument of datagramReceived is the sender's port.
    EXPECT_EQ(received.at(0).at(2).toUInt(), peer->localPort());
}

// Sending 44 more datagrams than kReadBatch forces more than one read. Each datagram carries its
// index as server name, so decoding them in order shows nothing was lost, repeated or reordered
// across the batch boundary.
TEST(UdpClient, ABurstLongerThanOneReadBatchIsReadWhole)
{
    auto peer = localSocket();
    ASSERT_TRUE(peer);
    UdpClient client;
    client.setActive(true);
    QSignalSpy received(&client, &UdpClient::datagramReceived);
    // Small enough for a stock receive buffer, more than one read batch.
    const int n = UdpClient::kReadBatch + 44;
    for (int i = 0; i < n; ++i) {
        QByteArray d = encodeStatusReply(QByteArray::number(i), "m", "l", 0, 0);
        ASSERT_EQ(peer->writeDatagram(d, QHostAddress(QHostAddress::LocalHost), client.localPort()),
                  d.size());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == n; }, 10000)) << received.size();
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(StatusReply::decode(received.at(i).at(0).toByteArray(), QHostAddress())->serverName,
                  QByteArray::number(i));
}

// sendEach takes one payload and a list of Destination entries, each a host, a port and a tag. A
// broadcast address, an empty host or an unresolved name skips only its own entry. Literal entries
// report sent or sendFailed before sendEach returns, in list order, while the name's failure comes
// later from the event loop.
TEST(UdpClient, SendEachSkipsOnlyTheHostsThatFailedAndReportsEachInListOrder)
{
    // Four receivers in turn; the broadcast address fails at once (the client never
    // broadcasts), at the start, across the boundary of one system call's batch and at the end.
    constexpr int kPeers = 4;
    std::vector<std::unique_ptr<QUdpSocket>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(localSocket());
        ASSERT_TRUE(peers.back());
    }
    const QSet<int> broadcast = {0, 1, 63, 64, 65, 99};
    const int empty = 10;
    const int name = 20;
    std::vector<UdpClient::Destination> list;
    // Per peer, the number of datagrams that should arrive; entries that fail add nothing.
    int expected[kPeers] = {};
    for (int i = 0; i < 100; ++i) {
        // Entries cycle over the four peers, so i % 4 picks the receiving socket, e.g. entry 6
        // goes to peer 2.
        const int peer = i % kPeers;
        QByteArray host = "127.0.0.1";
        if (broadcast.contains(i))
            host = "255.255.255.255";
        else if (i == empty)
            host.clear();
        else if (i == name)
            host = kBadName;
        else
            ++expected[peer];
        // Tag 1000 + i identifies entry i in the outcomes, e.g. 1020 for the name.
        list.push_back({host, peers[size_t(peer)]->localPort(), quint64(1000 + i)});
    }

    UdpClient client;
    QList<std::pair<quint64, bool>> outcomes; // tag, sent
    QObject::connect(&client, &UdpClient::sent, [&](quint64 tag, const QHostAddress &address) {
        outcomes.append({tag, true});
        EXPECT_EQ(address, QHostAddress(QHostAddress::LocalHost));
    });
    QObject::connect(&client, &UdpClient::sendFailed, [&](quint64 tag, const QString &reason) {
        outcomes.append({tag, false});
        EXPECT_FALSE(reason.isEmpty()) << tag;
    });
    client.sendEach(list.data(), int(list.size()), statusQuery());

    // Everything but the name is known on return, in list order.
    ASSERT_EQ(outcomes.size(), 99);
    int at = 0;
    for (int i = 0; i < 100; ++i) {
        if (i == name)
            continue;
        EXPECT_EQ(outcomes.at(at).first, quint64(1000 + i));
        // An entry counts as sent unless its host was the broadcast address or empty.
        EXPECT_EQ(outcomes.at(at).second, !broadcast.contains(i) && i != empty) << i;
        ++at;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.size() == 100; }, 30000));
    EXPECT_EQ(outcomes.last(), (std::pair<quint64, bool>{1000 + name, false}));

    // Each receiver got exactly its own: nothing sent twice, none after a failure skipped.
    for (int p = 0; p < kPeers; ++p) {
        // Drains the peer and counts down its tally for each datagram equal to the query. Any
        // other bytes end the wait early, and the equality check below then fails.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                while (peers[size_t(p)]->hasPendingDatagrams()) {
                    if (peers[size_t(p)]->receiveDatagram().data() != statusQuery())
                        return true; // fails below
                    --expected[p];
                }
                return expected[p] <= 0;
            },
            5000))
            << p;
        EXPECT_EQ(expected[p], 0) << p;
    }
    // After a short pause no peer may hold anything more, which would mean a duplicate.
    QTest::qWait(50);
    for (auto &peer : peers)
        EXPECT_FALSE(peer->hasPendingDatagrams());
}

// The slot closes the client on the first datagram while four more are waiting. delivered staying
// at 1 shows that the read loop stops as soon as the socket is closed under it.
TEST(UdpClient, AReceiverMayCloseTheClientWhileDatagramsWait)
{
    auto peer = localSocket();
    ASSERT_TRUE(peer);
    UdpClient client;
    client.setActive(true);
    int delivered = 0;
    QObject::connect(&client, &UdpClient::datagramReceived, [&] {
        ++delivered;
        client.setActive(false);
    });
    for (int i = 0; i < 5; ++i)
        peer->writeDatagram(QByteArray(10, 'z'), QHostAddress(QHostAddress::LocalHost), client.localPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered > 0; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(delivered, 1);
}

// --- the scan engine ---

namespace {

// Collects every engine signal in arrival order, with times from one clock started at
// construction. Tests use it to compare when the last query and the finish happened.
struct EngineRecorder
{
    struct Queried
    {
        int index;
        QByteArray host;
        bool ok;
        QHostAddress address;
    };
    QList<Queried> queried;
    struct Reply
    {
        StatusReply reply;
        qint64 rtt;
        bool first;
    };
    QList<Reply> replies;
    int finished = 0;
    QElapsedTimer clock;
    // Stays -1 until hostQueried first fires; finishedAt likewise until finished fires.
    qint64 lastQueriedAt = -1;
    qint64 finishedAt = -1;

    explicit EngineRecorder(ScanEngine &engine)
    {
        clock.start();
        QObject::connect(&engine, &ScanEngine::hostQueried,
                         [this](int index, const QByteArray &host, bool ok, const QHostAddress &address) {
                             queried.append({index, host, ok, address});
                             lastQueriedAt = clock.elapsed();
                         });
        QObject::connect(&engine, &ScanEngine::replyReceived,
                         [this](const StatusReply &reply, qint64 rtt, bool first) {
                             replies.append({reply, rtt, first});
                         });
        QObject::connect(&engine, &ScanEngine::finished, [this] {
            ++finished;
            finishedAt = clock.elapsed();
        });
    }
};

} // namespace

// Four answering servers, one silent server and an unresolvable name are queried two per batch
// with a 300 ms window. Each host must be queried once, the literal ones in list order. The failed
// name reports ok as false with a null address, and finished comes one window after the last
// query.
TEST(ScanEngine, QueriesEveryHostInOrderAndEndsAfterTheReplyWindow)
{
    const QList<FakeGameServer *> servers = FakeGameServer::listenRange(4);
    ASSERT_EQ(servers.size(), 4);
    const auto cleanup = qScopeGuard([&] { qDeleteAll(servers); });
    for (int i = 0; i < servers.size(); ++i)
        servers[i]->setReply(
            encodeStatusReply("Server " + QByteArray::number(i), "CTF", "Dock", quint8(i), 8));
    auto silent = startServer();
    ASSERT_TRUE(silent);
    silent->setSilent(true);

    UdpClient client;
    ScanEngine engine(&client);
    constexpr int kWindow = 300;
    engine.setReplyWindow(kWindow);
    engine.setSendBatch(2);
    EngineRecorder rec(engine);

    const QList<QByteArray> hosts = {servers[0]->host(), silent->host(),     servers[1]->host(),
                                     kBadName,           servers[2]->host(), servers[3]->host()};
    engine.start(hosts);
    EXPECT_TRUE(engine.isRunning());
    // Nothing is queried synchronously inside start(), so the recorder is still empty here.
    EXPECT_TRUE(rec.queried.isEmpty()); // start() only schedules

    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.finished == 1; }, 30000));
    EXPECT_FALSE(engine.isRunning());
    // Replies after the window are still reported: on a busy machine one may come late.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rec.replies.size() >= 4; }, 5000));

    // Once per host; the literal addresses in list order, the name when its look-up failed.
    ASSERT_EQ(rec.queried.size(), hosts.size());
    QList<int> literalOrder;
    for (const auto &q : rec.queried) {
        EXPECT_EQ(q.host, hosts.at(q.index));
        if (q.host == kBadName) {
            EXPECT_FALSE(q.ok);
            EXPECT_TRUE(q.address.isNull());
        } else {
            EXPECT_TRUE(q.ok) << q.host.constData();
            EXPECT_EQ(q.address.toString().toLatin1(), q.host);
            literalOrder.append(q.index);
        }
    }
    // Index 3, the name, is left out: its report comes whenever the resolver gives up, so only the
    // literal indices have a fixed order.
    EXPECT_EQ(literalOrder, (QList<int>{0, 1, 2, 4, 5}));
    // Five queries went out, to the four answering servers and the silent one; only the name
    // failed.
    EXPECT_EQ(engine.sentCount(), 5);
    EXPECT_EQ(engine.failedCount(), 1);
    EXPECT_EQ(silent->received().size(), 1); // queried, never answered

    // The run ends a reply window after its last query went out or failed.
    EXPECT_GE(rec.finishedAt - rec.lastQueriedAt, kWindow - 5);

    ASSERT_EQ(rec.replies.size(), 4);
    QStringList peers;
    for (const auto &[reply, rtt, first] : rec.replies) {
        peers.append(reply.peerAddress);
        EXPECT_GE(rtt, 0);
        // Each server answered once, so every reply is the first from its endpoint.
        EXPECT_TRUE(first);
        // Each server's players field was set to its index, which maps a reply back to its server.
        const int i = int(reply.players);
        ASSERT_LT(i, servers.size());
        EXPECT_EQ(reply.peerAddress, servers[i]->address().toString());
        EXPECT_EQ(reply.serverName, "Server " + QByteArray::number(i));
    }
    peers.sort();
    QStringList expected;
    for (auto *s : servers)
        expected.append(s->address().toString());
    expected.sort();
    EXPECT_EQ(peers, expected);
    for (auto *s : servers) {
        ASSERT_EQ(s->received().size(), 1);
        EXPECT_EQ(s->received().at(0).bytes, statusQuery());
    }
}

// A 50 ms window ends the run before any reply. Replies sent later by hand to the client's port
// are still reported. first is true only for the first reply per endpoint, and rtt is -1 for a
// sender that was never queried.
TEST(ScanEngine, RepliesAfterTheRunAreStillReported)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    server->setSilent(true);
    UdpClient client;
    ScanEngine engine(&client);
    engine.setReplyWindow(50);
    EngineRecorder rec(engine);
    engine.start({server->host()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.finished == 1; }, 5000));
    ASSERT_EQ(server->received().size(), 1);

    // Goes to the port the query came from, which is the client's socket.
    server->sendDatagram(encodeStatusReply("Slow", "m", "l", 1, 1), QHostAddress(QHostAddress::LocalHost),
                         server->received().at(0).senderPort);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.replies.size() == 1; }, 5000));
    EXPECT_EQ(rec.replies.at(0).reply.serverName, "Slow");
    EXPECT_GE(rec.replies.at(0).rtt, 0);
    EXPECT_TRUE(rec.replies.at(0).first);

    server->sendDatagram(encodeStatusReply("Again", "m", "l", 1, 1), QHostAddress(QHostAddress::LocalHost),
                         server->received().at(0).senderPort);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.replies.size() == 2; }, 5000));
    EXPECT_FALSE(rec.replies.at(1).first);

    // A sender that was never queried has no round trip; its first datagram is its first.
    auto stranger = startServer();
    ASSERT_TRUE(stranger);
    for (int i = 0; i < 2; ++i)
        stranger->sendDatagram(QByteArray(20, 's'), QHostAddress(QHostAddress::LocalHost),
                               client.localPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.replies.size() == 4; }, 5000));
    EXPECT_EQ(rec.replies.at(2).rtt, -1);
    EXPECT_EQ(rec.replies.at(2).reply.peerAddress, stranger->address().toString());
    EXPECT_TRUE(rec.replies.at(2).first);
    EXPECT_EQ(rec.replies.at(3).rtt, -1);
    EXPECT_FALSE(rec.replies.at(3).first);
}

// With a 600 s window only the early finish can end the run, so the engine must notice that every
// distinct endpoint it queried has answered.
TEST(ScanEngine, EndsAsSoonAsEveryQueriedEndpointAnswered)
{
    const QList<FakeGameServer *> servers = FakeGameServer::listenRange(2);
    ASSERT_EQ(servers.size(), 2);
    const auto cleanup = qScopeGuard([&] { qDeleteAll(servers); });
    // A server on a port of its own, queried there.
    auto other = localSocket();
    ASSERT_TRUE(other);
    QObject::connect(other.get(), &QUdpSocket::readyRead, [&] {
        while (other->hasPendingDatagrams()) {
            const QNetworkDatagram query = other->receiveDatagram();
            other->writeDatagram(encodeStatusReply("Other port", "m", "l", 9, 9), query.senderAddress(),
                                 quint16(query.senderPort()));
        }
    });

    UdpClient client;
    ScanEngine engine(&client);
    // Far longer than any wait below: only the answers can end these runs.
    engine.setReplyWindow(600000);
    EngineRecorder rec(engine);

    // The first server twice, a name that does not resolve, and the server on a port of its
    // own under the name LOCALHOST.
    engine.start(QList<ScanTarget>{{servers[0]->host(), kStatusPort},
                                   {servers[0]->host(), kStatusPort},
                                   {kBadName, kStatusPort},
                                   {servers[1]->host(), kStatusPort},
                                   {"LOCALHOST", other->localPort()}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.finished == 1; }, 20000)) << "the run waited for its window";
    // The repeated target counts once: servers[0] receives two queries, yet only three distinct
    // endpoints are counted, and the failed name adds nothing.
    EXPECT_EQ(engine.queriedCount(), 3);
    EXPECT_EQ(engine.answeredCount(), 3);
    EXPECT_TRUE(engine.silentTargets().isEmpty());
    EXPECT_EQ(servers[0]->received().size(), 2);
    QStringList firsts;
    for (const auto &r : std::as_const(rec.replies)) {
        EXPECT_GE(r.rtt, 0);
        if (r.first)
            firsts.append(r.reply.peerAddress);
    }
    firsts.sort();
    QStringList want{servers[0]->address().toString(), servers[1]->address().toString(),
                     QStringLiteral("127.0.0.1")};
    want.sort();
    EXPECT_EQ(firsts, want);

    // Nothing queried: nothing to wait for.
    engine.start(QList<QByteArray>{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.finished == 2; }, 20000));
    // A list whose only name fails also queries nothing and finishes without waiting out the
    // window.
    engine.start(QList<QByteArray>{kBadName});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.finished == 3; }, 20000));
    EXPECT_EQ(engine.queriedCount(), 0);
}

// late drops its first query and silent never answers, so after 150 ms two targets are silent, in
// list order. retrySilent queries only those two, and the prompt server is not asked again.
TEST(ScanEngine, RetrySilentQueriesOnlyTheSilentAndKeepsWhatTheRunReceived)
{
    const QList<FakeGameServer *> servers = FakeGameServer::listenRange(3);
    ASSERT_EQ(servers.size(), 3);
    const auto cleanup = qScopeGuard([&] { qDeleteAll(servers); });
    FakeGameServer *prompt = servers[0];
    FakeGameServer *late = servers[1];
    FakeGameServer *silent = servers[2];
    late->setDropFirst(1);
    silent->setSilent(true);

    UdpClient client;
    ScanEngine engine(&client);
    engine.setReplyWindow(150);
    EngineRecorder rec(engine);
    engine.start({prompt->host(), late->host(), silent->host()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.finished == 1; }, 20000));
    ASSERT_EQ(engine.silentTargets().size(), 2);
    EXPECT_EQ(engine.silentTargets().at(0).host, late->host());
    EXPECT_EQ(engine.silentTargets().at(1).host, silent->host());

    ASSERT_TRUE(engine.retrySilent());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.finished == 2; }, 20000));
    EXPECT_EQ(prompt->received().size(), 1);
    EXPECT_EQ(late->received().size(), 2);
    EXPECT_EQ(silent->received().size(), 2);
    // The counts cover the whole run including the retry: three endpoints queried, two answered
    // once late replied to its second query.
    EXPECT_EQ(engine.queriedCount(), 3);
    EXPECT_EQ(engine.answeredCount(), 2);
    ASSERT_EQ(engine.silentTargets().size(), 1);
    EXPECT_EQ(engine.silentTargets().at(0).host, silent->host());
    EXPECT_EQ(engine.silentTargets().at(0).port, kStatusPort);

    // A late answer to the first pass still counts as the first reply of the run.
    const FakeGameServer::Datagram query = silent->received().constFirst();
    silent->sendDatagram(encodeStatusReply("Late", "m", "l", 1, 1), query.sender, query.senderPort);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.replies.size() == 3; }, 5000));
    EXPECT_TRUE(rec.replies.at(2).first);
    EXPECT_GE(rec.replies.at(2).rtt, 0);
    // After the late reply, retrySilent returns false and starts no run.
    EXPECT_FALSE(engine.retrySilent());
    EXPECT_FALSE(engine.isRunning());
}

// With a send batch of 2, the first batch holds the bad name, index 0 and still resolving, and
// servers[0], index 1. The slot reacts to index 1 by restarting with servers[2] alone. The old run
// must finish at once, drop its look-up and never query servers[1].
TEST(ScanEngine, AbortStopsSendingAndARestartIgnoresTheOldRun)
{
    const QList<FakeGameServer *> servers = FakeGameServer::listenRange(3);
    ASSERT_EQ(servers.size(), 3);
    const auto cleanup = qScopeGuard([&] { qDeleteAll(servers); });

    UdpClient client;
    ScanEngine engine(&client);
    engine.setReplyWindow(100);
    engine.setSendBatch(1);
    EngineRecorder rec(engine);

    // First run: a name whose look-up is still pending when, from inside the engine's own
    // signal, a retry with a subset replaces the run.
    int pendingAtRestart = -1;
    int finishedAtRestart = -1;
    // Held in a shared_ptr so the lambda can disconnect itself on its first matching call and the
    // restart happens only once.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(&engine, &ScanEngine::hostQueried, [&, once](int index) {
        if (index != 1)
            return;
        QObject::disconnect(*once);
        pendingAtRestart = client.pendingLookups();
        engine.start({servers[2]->host()});
        finishedAtRestart = rec.finished;
    });
    // This replaces the batch of 1 set above, so the first run sends two per batch.
    engine.setSendBatch(2);
    engine.start({kBadName, servers[0]->host(), servers[1]->host()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.finished == 2; }, 5000));
    EXPECT_EQ(pendingAtRestart, 1);
    EXPECT_EQ(finishedAtRestart, 1); // the old run finished at once
    // The restart discarded the old run's look-up.
    EXPECT_EQ(client.pendingLookups(), 0);
    // The old run sent nothing more and its look-up's end was not taken for the new run.
    ASSERT_EQ(rec.queried.size(), 2);
    EXPECT_EQ(rec.queried.at(0).index, 1);
    EXPECT_EQ(rec.queried.at(1).index, 0);
    EXPECT_EQ(rec.queried.at(1).host, servers[2]->host());
    EXPECT_TRUE(rec.queried.at(1).ok);
    EXPECT_EQ(servers[1]->received().size(), 0);
    EXPECT_EQ(servers[2]->received().size(), 1);

    // abort() mid-run.
    engine.setSendBatch(1);
    engine.start({servers[0]->host(), servers[1]->host(), servers[2]->host()});
    // One query per batch; abort() then emits finished synchronously, before it returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.queried.size() == 3; }, 5000));
    engine.abort();
    EXPECT_EQ(rec.finished, 3);
    EXPECT_FALSE(engine.isRunning());
    QTest::qWait(150);
    EXPECT_EQ(rec.queried.size(), 3);
    EXPECT_EQ(rec.finished, 3);
    engine.abort(); // not running: nothing
    EXPECT_EQ(rec.finished, 3);
}

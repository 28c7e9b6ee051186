// What counts as a server's answer: only a datagram from the address and port that were
// queried, arriving after the query went out in this run. A real client and engine against
// a real fake server on loopback, with datagrams sent around it.
#include "scan/ScanEngine.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"
#include "support/FakeGameServer.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace gamescan;
using gamescan::test::FakeGameServer;

namespace {

const QByteArray kOwnReply = encodeStatusReply("Own", "Deathmatch", "Arena", 4, 16);
const QByteArray kStray = encodeStatusReply("Stray", "Deathmatch", "Arena", 9, 9);

// One run's reports.
struct Recording
{
    QList<QByteArray> answers; // "ADDRESS:PORT NAME" of every first answer (round trip >= 0)
    int repeats = 0;           // further answers of an endpoint that had answered
    int others = 0;            // datagrams that answer no query (round trip -1)
    int othersFirst = 0;       // of those, the ones reported as the first from their address
    bool finished = false;
};

struct Context
{
    FakeGameServer *server = nullptr;
    UdpClient *client = nullptr;
    ScanEngine *engine = nullptr;
    Recording *recording = nullptr;
    QList<ScanTarget> targets;
    std::vector<std::unique_ptr<QUdpSocket>> sockets;

    QByteArray host() const { return server->host(); }
    // A socket of its own on the server's address (port 0: one the system picks).
    QUdpSocket *socketAt(const QHostAddress &address, quint16 port = 0)
    {
        auto socket = std::make_unique<QUdpSocket>();
        if (!socket->bind(address, port)) {
            ADD_FAILURE() << "cannot bind " << address.toString().toStdString();
            return nullptr;
        }
        sockets.push_back(std::move(socket));
        return sockets.back().get();
    }
    // Runs when the server receives a query, after it answered (or not).
    void onQuery(std::function<void(const FakeGameServer::Datagram &)> handler)
    {
        QObject::connect(server, &FakeGameServer::datagramReceived, server,
                         [this, handler] { handler(server->received().constLast()); });
    }
    // Sends a stray reply to the client from the server's own address and port 19400.
    void strayFromServer()
    {
        client->setActive(true);
        ASSERT_TRUE(server->sendDatagram(kStray, QHostAddress(QHostAddress::LocalHost), client->localPort()));
    }
    // Waits until a datagram is waiting on the client's socket, without letting the event
    // loop read it.
    void waitUnread()
    {
        QDeadlineTimer deadline(5000);
        while (!client->hasPendingDatagrams() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        ASSERT_TRUE(client->hasPendingDatagrams());
    }
    // Runs the event loop until the stray has been read.
    void waitRead()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return recording->others > 0; }, 5000));
    }
};

} // namespace

TEST(ScanAnswers, OnlyTheQueriedEndpointAnswersAndOnlyAfterItsQuery)
{
    struct Case
    {
        const char *what;
        std::function<void(Context &)> before; // before the run starts
        QList<QByteArray> answers;             // "%1" stands for the server's address
        QList<QByteArray> silent;              // "%2" for the port of the last target
        int others;  // datagrams reported as answering no query (-1: some), one of them as the
                     // first from its address
        int repeats; // answers after an endpoint's first
    };
    const QList<Case> cases{
        {"a stray from its address and port, read before the query",
         [](Context &c) {
             c.strayFromServer();
             c.waitRead();
         },
         {"%1:19400 Own"},
         {},
         1,
         0},
        {"a stray from its address and port, still unread when the query goes out",
         [](Context &c) {
             c.strayFromServer();
             c.waitUnread();
         },
         {"%1:19400 Own"},
         {},
         1,
         0},
        {"a burst of strays from its address and port, more than one read takes, unread when the "
         "query goes out",
         [](Context &c) {
             c.client->setActive(true);
             for (int i = 0; i < UdpClient::kReadBatch + 44; ++i)
                 c.server->sendDatagram(kStray, QHostAddress(QHostAddress::LocalHost), c.client->localPort());
             c.waitUnread();
         },
         {"%1:19400 Own"},
         {},
         -1,
         0},
        {"the late reply to the previous run, arriving before this run's query",
         [](Context &c) {
             c.server->setSilent(true);
             c.engine->start(c.targets);
             ASSERT_TRUE(QTest::qWaitFor([&c] { return c.recording->finished; }, 5000));
             ASSERT_EQ(c.server->received().size(), 1);
             c.server->setSilent(false);
             const FakeGameServer::Datagram query = c.server->received().constFirst();
             ASSERT_TRUE(c.server->sendDatagram(encodeStatusReply("Late", "m", "l", 1, 1), query.sender,
                                                query.senderPort));
             c.waitUnread();
             *c.recording = Recording();
         },
         {"%1:19400 Own"},
         {},
         1,
         0},
        {"an answer from its address but another port",
         [](Context &c) {
             c.server->setSilent(true);
             QUdpSocket *other = c.socketAt(c.server->address());
             c.onQuery([other](const FakeGameServer::Datagram &query) {
                 other->writeDatagram(kOwnReply, query.sender, query.senderPort);
             });
         },
         {},
         {"%1:19400"},
         1,
         0},
        {"an answer from another address",
         [](Context &c) {
             c.server->setSilent(true);
             QUdpSocket *other = c.socketAt(FakeGameServer::randomLoopbackAddress());
             c.onQuery([other](const FakeGameServer::Datagram &query) {
                 other->writeDatagram(kOwnReply, query.sender, query.senderPort);
             });
         },
         {},
         {"%1:19400"},
         1,
         0},
        {"two servers on one address, the one on another port silent",
         [](Context &c) {
             QUdpSocket *silent = c.socketAt(c.server->address());
             c.targets.append(ScanTarget{c.host(), silent->localPort()});
         },
         {"%1:19400 Own"},
         {"%1:%2"},
         0,
         0},
        {"a stray from its address and port after it answered",
         [](Context &c) {
             c.onQuery([&c](const FakeGameServer::Datagram &query) {
                 c.server->sendDatagram(kStray, query.sender, query.senderPort);
             });
         },
         {"%1:19400 Own"},
         {},
         0,
         1},
    };

    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        FakeGameServer server;
        ASSERT_TRUE(server.listen());
        server.setReply(kOwnReply);
        UdpClient client;
        ScanEngine engine(&client);
        engine.setReplyWindow(300);
        Recording recording;
        QObject::connect(&engine, &ScanEngine::replyReceived,
                         [&recording](const StatusReply &reply, qint64 roundTripUs, bool first) {
                             if (roundTripUs < 0) {
                                 ++recording.others;
                                 recording.othersFirst += first ? 1 : 0;
                             } else if (first) {
                                 recording.answers.append(reply.peerAddress.toLatin1() + ':' +
                                                          QByteArray::number(reply.peerPort) + ' ' +
                                                          reply.serverName);
                             } else {
                                 ++recording.repeats;
                             }
                         });
        QObject::connect(&engine, &ScanEngine::finished, [&recording] { recording.finished = true; });

        Context context;
        context.server = &server;
        context.client = &client;
        context.engine = &engine;
        context.recording = &recording;
        context.targets = {ScanTarget{server.host(), kStatusPort}};
        test.before(context);
        if (::testing::Test::HasFatalFailure())
            return;
        const QList<ScanTarget> targets = context.targets;
        engine.start(targets);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recording.finished; }, 10000));

        const auto expand = [&](QList<QByteArray> texts) {
            const QByteArray otherPort = QByteArray::number(targets.constLast().port);
            for (QByteArray &text : texts)
                text.replace("%1", server.host()).replace("%2", otherPort);
            return texts;
        };
        EXPECT_EQ(recording.answers.join(", ").toStdString(), expand(test.answers).join(", ").toStdString());
        EXPECT_EQ(engine.answeredCount(), recording.answers.size());
        EXPECT_EQ(engine.queriedCount(), targets.size());
        QList<QByteArray> silent;
        for (const ScanTarget &target : engine.silentTargets())
            silent.append(target.host + ':' + QByteArray::number(target.port));
        EXPECT_EQ(silent.join(", ").toStdString(), expand(test.silent).join(", ").toStdString());
        // Whatever answered no query was still reported (the window lists such datagrams),
        // as the first from its address while that address had no answer.
        if (test.others >= 0)
            EXPECT_EQ(recording.others, test.others);
        else
            EXPECT_GT(recording.others, 0);
        EXPECT_EQ(recording.othersFirst, test.others == 0 ? 0 : 1);
        // A repeat may come after the run ended with the answer.
        EXPECT_TRUE(QTest::qWaitFor([&] { return recording.repeats >= test.repeats; }, 5000));
        EXPECT_EQ(recording.repeats, test.repeats);
    }
}

// The round trip is measured finer than a millisecond: on loopback it is well below one.
TEST(ScanAnswers, TheRoundTripIsInMicroseconds)
{
    FakeGameServer server;
    ASSERT_TRUE(server.listen());
    UdpClient client;
    ScanEngine engine(&client);
    QList<qint64> roundTrips;
    QObject::connect(&engine, &ScanEngine::replyReceived,
                     [&](const StatusReply &, qint64 roundTripUs, bool) { roundTrips.append(roundTripUs); });
    // The least of several, so that a busy machine's one slow turn does not decide.
    for (int i = 0; i < 5; ++i) {
        engine.start(QList<QByteArray>{server.host()});
        ASSERT_TRUE(QTest::qWaitFor([&] { return roundTrips.size() == i + 1; }, 5000));
    }
    const qint64 least = *std::min_element(roundTrips.cbegin(), roundTrips.cend());
    EXPECT_GT(least, 0);
    EXPECT_LT(least, 1000000);
    EXPECT_TRUE(std::any_of(roundTrips.cbegin(), roundTrips.cend(), [](qint64 us) { return us % 1000 != 0; }))
        << "whole milliseconds only";
}

// Floods and faults from outside: odd datagrams, a datagram flood, web servers that never
// finish, huge host lists, a working directory that vanishes. None may crash, hang or
// corrupt the host list.
#include "support/FakeGameServer.h"
#include "support/FakeWebServer.h"
#include "support/MainWindowFixture.h"
#include "support/RemoteFakeServers.h"
#include "support/SystemSupport.h"

#include "hostlist/HostListFile.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace gamescan;
using gamescan::test::FakeGameServer;
using gamescan::test::FakeWebServer;
using gamescan::test::MainWindowFixture;

namespace {

// Tests that the main window survives hostile input: replies of many sizes, a datagram flood from
// four loopback senders, web servers that stall, a 50 MB host list, overlong entries and a working
// folder removed under it. Each test builds a MainWindowFixture from a Setup, usually through
// withHosts. It then drives the form with buttons, w.scan() or close(), and checks the tree view's
// rows, the recorded errors and alerts, and the saved file. FloodSender sends the flood from its
// own thread or through FakeGameServer objects, and reports through the atomic sent and done
// counters that the test polls.
MainWindowFixture::Setup withHosts(const QByteArray &text)
{
    MainWindowFixture::Setup setup;
    setup.savedHosts = text;
    return setup;
}

// Sends datagrams from its own thread, so that the window's thread only receives; where the
// fake servers run in another process (under Wine, which cannot send from several loopback
// addresses), from their servers there.
class FloodSender
{
public:
    // The flood starts inside the constructor, which returns before the flood ends: the caller
    // polls done, and the destructor joins the thread. The reply is encoded once and every
    // datagram carries the same bytes.
    FloodSender(const QList<QHostAddress> &from, quint16 toPort, int perAddress)
    {
        const QByteArray reply = encodeStatusReply("Flood", "m", "l", 1, 2);
        // In this branch each address gets a silent FakeGameServer. An address whose listen fails
        // is dropped, so only servers that listened are counted toward done.
        if (gamescan::test::RemoteFakeServers::wanted()) {
            for (const QHostAddress &a : from) {
                auto server = std::make_unique<FakeGameServer>();
                server->setSilent(true);
                if (!server->listen(a))
                    continue;
                // Each floodFinished adds that server's count to sent. done turns true when the
                // number of finished servers equals the number that listened: with four servers,
                // the fourth signal sets it.
                QObject::connect(server.get(), &FakeGameServer::floodFinished, server.get(), [this](int n) {
                    sent += n;
                    done = ++m_finished == int(m_servers.size());
                });
                m_servers.push_back(std::move(server));
            }
            // Floods start only once every server is in m_servers, so the size compared in the
            // signal handler is already final.
            for (const auto &server : m_servers)
                server->startFlood(reply, QHostAddress(QHostAddress::LocalHost), toPort, perAddress);
            return;
        }
        // The lambda copies the addresses, reply, port and count. It reaches sent and done through
        // this, which the destructor's join keeps alive until the thread ends.
        m_thread = std::thread([=] {
            // The sockets are created inside the thread, so that thread owns them. Each binds to
            // port 0 so the system picks a port; an address that fails to bind simply sends
            // nothing.
            std::vector<std::unique_ptr<QUdpSocket>> sockets;
            for (const QHostAddress &a : from) {
                auto socket = std::make_unique<QUdpSocket>();
                if (socket->bind(a, 0))
                    sockets.push_back(std::move(socket));
            }
            // Each round sends one datagram from every socket, so four sockets at 25000 per
            // address make up to 100000 datagrams. sent counts only writes that returned a
            // positive size.
            for (int i = 0; i < perAddress; ++i) {
                for (const auto &socket : sockets) {
                    if (socket->writeDatagram(reply, QHostAddress::LocalHost, toPort) > 0)
                        ++sent;
                }
                // Yields once every 64 rounds, so the sender does not hold a core for the whole
                // flood.
                if (i % 64 == 63)
                    std::this_thread::yield();
            }
            // Set even when some writes failed; the test checks sent on its own.
            done = true;
        });
    }
    ~FloodSender()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // Atomic because the sender thread writes these counters while the test thread reads them.
    std::atomic<int> sent{0};
    std::atomic<bool> done{false};

private:
    std::thread m_thread;
    std::vector<std::unique_ptr<FakeGameServer>> m_servers;
    int m_finished = 0;
};

} // namespace

TEST(Faults, DatagramsOfEverySizeOnlyDecodableOnesAreListed)
{
    struct Case
    {
        int size;
        bool listed;
    };
    // Each reply is cut or padded to the given size. The table puts the edge between 166 bytes,
    // still listed, and 167, not listed; 0 and 65000 are not listed either.
    const Case cases[] = {{0, false}, {1, true}, {161, true}, {166, true}, {167, false}, {65000, false}};
    std::vector<std::unique_ptr<FakeGameServer>> servers;
    QByteArray hosts;
    for (const Case &c : cases) {
        auto server = std::make_unique<FakeGameServer>();
        ASSERT_TRUE(server->listen());
        QByteArray reply = encodeStatusReply("Sized", "m", "l", 7, 9);
        // resize truncates the encoded reply when the size is smaller and pads it with 'x' when
        // larger.
        reply.resize(c.size, 'x');
        server->setReply(reply);
        hosts += server->host() + "\r\n";
        servers.push_back(std::move(server));
    }
    MainWindowFixture w(withHosts(hosts));
    ASSERT_TRUE(w.scan());
    QStringList listed;
    for (int i = 0; i < w.form().TreeView1->model()->rowCount(); ++i)
        listed << w.form().TreeView1->model()->index(i, 0).data().toString().section(QLatin1Char(':'), 0, 0);
    for (size_t i = 0; i < servers.size(); ++i)
        EXPECT_EQ(listed.contains(servers[i]->address().toString()), cases[i].listed) << cases[i].size;
    // A reply that cannot be decoded is dropped without an error box.
    EXPECT_EQ(w.errors().count(), 0);
}

TEST(Faults, AFloodOfDatagramsListsEachSenderOnceAndTheWindowKeepsResponding)
{
    FakeGameServer server;
    ASSERT_TRUE(server.listen());
    // The queried server never answers, so every reply the scan sees comes from the flood.
    server.setSilent(true);
    MainWindowFixture::Setup setup = withHosts(server.host() + "\r\n");
    // A 3000 ms reply window keeps the scan reading while the flood arrives.
    setup.intervals.replyWindowMs = 3000;
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    QSignalSpy finished(&f, &TForm1::scanFinished);
    f.Button5->click();
    // Waiting for the query means the UDP client is bound, so its local port is where the flood is
    // aimed.
    ASSERT_TRUE(server.waitForDatagrams(1));
    const quint16 port = f.IdUDPClient1->localPort();
    ASSERT_NE(port, 0);

    QList<QHostAddress> senders;
    // Four distinct source addresses should give exactly four rows, however many datagrams each
    // one sends.
    for (int i = 0; i < 4; ++i)
        senders << FakeGameServer::randomLoopbackAddress();
    const long rssBefore = gamescan::test::peakMemoryKiB();
    // The event loop keeps turning while the datagrams are read: the longest time between
    // two turns of a 5 ms timer stays short.
    int ticks = 0;
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        longestGapMs = std::max(longestGapMs, sinceTick.restart());
    });
    QElapsedTimer flooding;
    flooding.start();
    sinceTick.start();
    ticker.start(5);
    {
        // 4 senders × 25000 = 100000 datagrams. The bound of 90000 allows up to 10000 writes to
        // fail.
        FloodSender flood(senders, port, 25000);
        QTRY_VERIFY_WITH_TIMEOUT(flood.done.load(), 30000);
        // Gives datagrams still queued time to be read before the sender is destroyed.
        QTest::qWait(200);
        EXPECT_GT(flood.sent.load(), 90000);
    }
    ticker.stop();
    EXPECT_GT(ticks, 0);
    EXPECT_LT(longestGapMs, 500) << ticks << " ticks in " << flooding.elapsed() << " ms";
    // The scan may have ended during the flood, so a signal already recorded counts as well as one
    // awaited.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(10000));
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 4);
    EXPECT_EQ(w.alerts().count(), 4);
    // Nothing of a datagram is kept once it has been shown: 100,000 of them kept would need
    // far more than this. AddressSanitizer keeps freed memory in quarantine, so the figure
    // means nothing there.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(gamescan::test::peakMemoryKiB() - rssBefore, 48 * 1024);
#else
    (void)rssBefore;
#endif
}

TEST(Faults, WebServersThatNeverFinishAreCutOff)
{
    using Mode = FakeWebServer::Mode;
    // Each mode stalls in its own way. Every round has a fresh server and window, so the two error
    // counts below belong to that mode alone.
    for (const Mode mode : {Mode::EndlessBody, Mode::Drip, Mode::NeverAnswer}) {
        FakeWebServer web;
        FakeWebServer::Response response = FakeWebServer::Response::ok(QByteArray(64, '1'));
        response.mode = mode;
        // A drip interval of 1000 ms is longer than the 700 ms timeout, so no drip finishes within
        // the bound.
        response.dripIntervalMs = 1000;
        web.setRoute("/update.php", response);
        web.setRoute("/list.txt", response);
        MainWindowFixture::Setup setup;
        // Both routes stall: the update check at start-up gives the first error, and the online
        // list on Button3 gives the second.
        setup.settings = "[settings]\r\nwebserver=" + web.serverAddress().toLatin1() + "\r\n";
        setup.intervals.httpTimeoutMs = 700;
        setup.savedHosts = QByteArray("a\r\n");
        QElapsedTimer clock;
        clock.start();
        MainWindowFixture w(setup);
        // Start-up goes on after the bound, with the error box.
        ASSERT_EQ(w.errors().count(), 1) << int(mode);
        EXPECT_EQ(w.form().hostList().text(), "a\r\n");

        // Neither failed request may change the host list.
        w.form().Button3->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.errors().count(), 2, 5000);
        EXPECT_EQ(w.form().hostList().text(), "a\r\n");
        // Bounds the whole round, start-up and click together, at 10 s.
        EXPECT_LT(clock.elapsed(), 10000);
    }
}

TEST(Faults, AHugeHostListFileLoadsScansAndSavesBack)
{
    // About 50 MB of entries with LF line breaks, many of them duplicates.
    QByteArray text;
    // Reserving up front avoids repeated reallocation while the text grows to 50 MB.
    text.reserve(52 * 1024 * 1024);
    int i = 0;
    while (text.size() < 50 * 1024 * 1024)
        text += "server-" + QByteArray::number(i++ % 400000) + ".invalid\n";
    MainWindowFixture w(withHosts(text));
    TForm1 &f = w.form();
    // Every line is kept, duplicates included, so the entry count equals the number of lines
    // written.
    EXPECT_EQ(f.hostList().count(), i);
    EXPECT_EQ(w.errors().count(), 0);
    ASSERT_TRUE(f.close());
    // The file is compared with the text after normaliseLineBreaks, not with the LF text as
    // loaded.
    EXPECT_EQ(w.readFile("savedips.ini"), normaliseLineBreaks(text));
}

TEST(Faults, VeryLongEntriesAreSkippedAndTheRestIsScanned)
{
    FakeGameServer server;
    ASSERT_TRUE(server.listen());
    const QByteArray longName = QByteArray(10000, 'a');
    // "1." followed by 9998 digits is 10000 bytes, the same length as longName.
    const QByteArray longDotted = "1." + QByteArray(9998, '2');
    MainWindowFixture w(withHosts(longName + "\r\n" + longDotted + "\r\n" + server.host() + "\r\n" +
                                  longName + ".example\r\n"));
    ASSERT_TRUE(w.scan());
    // Only the fake server answers, so there is one row.
    EXPECT_EQ(w.form().TreeView1->model()->rowCount(), 1);
    EXPECT_EQ(w.errors().count(), 0)
        << (w.errors().isEmpty() ? QString() : w.errors().at(0).at(0).toString()).toStdString();
    // The long entries are skipped by the scan but kept in the list.
    EXPECT_EQ(w.form().hostList().count(), 4);
    ASSERT_TRUE(w.form().close());
    // Traced: longName and longDotted are 10000 bytes each, longName plus ".example" is 10000 + 8,
    // the server's host adds its own length, and four CRLF pairs add 8.
    EXPECT_EQ(w.readFile("savedips.ini").size(), 3 * 10000 + 8 + server.host().size() + 4 * 2);
}

TEST(Faults, AVanishedWorkingDirectoryFailsTheCloseAndKeepsTheWindow)
{
    SKIP_ON_WINDOWS("a folder that is a program's working folder cannot be removed there");
    MainWindowFixture w;
    TForm1 &f = w.form();
    f.show();
    const QString gone = w.path("gone");
    ASSERT_TRUE(QDir().mkpath(gone));
    // The window's working folder is made current and then removed, so writes to relative paths
    // fail on close.
    ASSERT_TRUE(QDir::setCurrent(gone));
    ASSERT_TRUE(QDir(gone).removeRecursively());
    // The close is refused and the window stays, with one error box.
    EXPECT_FALSE(f.close());
    ASSERT_EQ(w.errors().count(), 1);
    EXPECT_TRUE(w.errors().at(0).at(0).toString().startsWith("Unable to write to "));
    EXPECT_TRUE(f.isVisible());
    // Back in a folder that exists, the close goes through.
    ASSERT_TRUE(QDir::setCurrent(w.path(".")));
    EXPECT_TRUE(f.close());
}

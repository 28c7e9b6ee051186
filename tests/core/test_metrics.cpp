// The parts of gamescan-query's --players and --metrics: the exposition text, the player
// events and the HTTP endpoint with its bounds, in this process.
#include "query/Metrics.h"
#include "query/MetricsServer.h"
#include "query/PlayerTracker.h"

#include "support/SystemSupport.h"
#include "support/TestText.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace gamescan;
using gamescan::test::B;

namespace {

// Builds a StatusReply as one server's answer. The defaults let most calls give only the address,
// the name and the player count, with the status port as the port.
StatusReply reply(const char *address, const QByteArray &name, int players, int max = 16,
                  const QByteArray &mode = "Deathmatch", const QByteArray &level = "Arena",
                  quint16 port = kStatusPort)
{
    StatusReply r;
    r.peerAddress = QString::fromLatin1(address);
    r.peerPort = port;
    r.serverName = name;
    r.gameMode = mode;
    r.level = level;
    r.players = quint8(players);
    r.maxPlayers = quint8(max);
    return r;
}

// An IPv4 address as a number, the form that ServerSample::address takes in these tests.
quint32 v4(const char *address)
{
    return QHostAddress(QString::fromLatin1(address)).toIPv4Address();
}

} // namespace

TEST(MetricsText, LabelValuesAreEscapedAsTheFormatRequires)
{
    struct Case
    {
        QByteArray text; // as the server sent it
        QByteArray label;
    };
    // Backslash, double quote and newline get backslash escapes, and other control bytes, tab, CR
    // and 0x7f among them, become '?'. Bytes from 0x80 up are mapped to characters and written as
    // UTF-8, except for the five listed in one case, which become '?'.
    const QList<Case> cases{
        {"Plain Server 1", "Plain Server 1"},
        {"C:\\maps\\one", "C:\\\\maps\\\\one"},
        {"Say \"hi\"", "Say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\n is not a line break", "\\\\n is not a line break"},
        {"tab\there", "tab?here"},
        {"cr\rhere", "cr?here"},
        {B("\x01\x1f\x7f"), "???"},
        // Read in the players' code page: the bytes Latin-1 leaves to controls are
        // characters there, but for the five it leaves unassigned.
        {"c1 \x85\x9f", "c1 \xe2\x80\xa6\xc5\xb8"},
        {"\x80 \x99", "\xe2\x82\xac \xe2\x84\xa2"},
        {"\x81\x8d\x8f\x90\x9d", "?????"},
        {"Caf\xe9 \xc0 la \xff", "Caf\xc3\xa9 \xc3\x80 la \xc3\xbf"},
        {"\xa0", "\xc2\xa0"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(metricsLabelValue(c.text), c.label) << c.text.toHex().toStdString();
}

TEST(MetricsText, RendersTheLatestScanGroupedByFamily)
{
    // With no scan yet, the counter is still present with 0, while the per-scan gauges and the
    // per-server series are left out.
    const QByteArray before = renderMetrics(ScanSnapshot());
    EXPECT_TRUE(before.contains("\ngamescan_scans_total 0\n")) << before.constData();
    EXPECT_FALSE(before.contains("gamescan_scan_duration_seconds ")) << "no scan has a duration yet";
    EXPECT_FALSE(before.contains("gamescan_hosts_queried "));
    EXPECT_FALSE(before.contains("gamescan_server_up{"));

    ScanSnapshot snapshot;
    snapshot.scansTotal = 7;
    snapshot.durationMs = 1234;
    snapshot.hostsQueried = 3;
    ServerSample up;
    up.address = v4("127.0.0.2");
    up.name = "Red \"Barons\"";
    up.mode = "Team";
    up.level = "Fjord";
    up.named = true;
    up.up = true;
    up.players = 3;
    up.maxPlayers = 16;
    up.roundTripUs = 25047;
    // otherPort copies up and differs in port, name, players and round trip, so it is a second
    // series on the same address.
    ServerSample otherPort = up;
    otherPort.port = 27000;
    otherPort.name = "Second";
    otherPort.players = 0;
    otherPort.roundTripUs = 312;
    // Named but not up: it appears in the up and info families, but has no players, max players or
    // round-trip lines.
    ServerSample silent;
    silent.address = v4("127.0.0.10");
    silent.name = "Gone";
    silent.named = true;
    // Neither named nor up: it appears only under gamescan_server_up, with value 0, and has no
    // info line.
    ServerSample neverAnswered;
    neverAnswered.address = v4("127.0.0.11");
    snapshot.servers = {up, otherPort, silent, neverAnswered};

    // The value series carry what tells a server apart, and nothing that may change.
    const QByteArray upLabels = R"({address="127.0.0.2",port="19400"})";
    const QByteArray otherLabels = R"({address="127.0.0.2",port="27000"})";
    const QByteArray silentLabels = R"({address="127.0.0.10",port="19400"})";
    const QByteArray neverLabels = R"({address="127.0.0.11",port="19400"})";
    // Worked numbers: roundTripUs 25047 becomes 0.025047 seconds, 312 becomes 0.000312, and
    // durationMs 1234 becomes 1.234. A sample with no port set is labelled 19400. Each family has
    // its HELP and TYPE lines once, and its series follow in snapshot order.
    const QByteArray expected =
        "# HELP gamescan_server_up 1 when the server answered the latest scan, 0 when it stayed silent.\n"
        "# TYPE gamescan_server_up gauge\n"
        "gamescan_server_up" +
        upLabels + " 1\ngamescan_server_up" + otherLabels + " 1\ngamescan_server_up" + silentLabels +
        " 0\ngamescan_server_up" + neverLabels +
        " 0\n"
        "# HELP gamescan_server_players Players on the server in its answer to the latest scan.\n"
        "# TYPE gamescan_server_players gauge\n"
        "gamescan_server_players" +
        upLabels + " 3\ngamescan_server_players" + otherLabels +
        " 0\n"
        "# HELP gamescan_server_max_players Player slots of the server in its answer to the latest scan.\n"
        "# TYPE gamescan_server_max_players gauge\n"
        "gamescan_server_max_players" +
        upLabels + " 16\ngamescan_server_max_players" + otherLabels +
        " 16\n"
        "# HELP gamescan_server_rtt_seconds Time from the status query to the server's answer in the latest "
        "scan.\n"
        "# TYPE gamescan_server_rtt_seconds gauge\n"
        "gamescan_server_rtt_seconds" +
        upLabels + " 0.025047\ngamescan_server_rtt_seconds" + otherLabels +
        " 0.000312\n"
        "# HELP gamescan_server_info The name, game mode and level of the server's latest answer; always 1.\n"
        "# TYPE gamescan_server_info gauge\n"
        R"(gamescan_server_info{address="127.0.0.2",port="19400",name="Red \"Barons\"",mode="Team",level="Fjord"} 1)"
        "\n"
        R"(gamescan_server_info{address="127.0.0.2",port="27000",name="Second",mode="Team",level="Fjord"} 1)"
        "\n"
        R"(gamescan_server_info{address="127.0.0.10",port="19400",name="Gone",mode="",level=""} 1)"
        "\n"
        "# HELP gamescan_scans_total Scans completed since gamescan-query started.\n"
        "# TYPE gamescan_scans_total counter\n"
        "gamescan_scans_total 7\n"
        "# HELP gamescan_scan_duration_seconds Time the latest scan took, retries included.\n"
        "# TYPE gamescan_scan_duration_seconds gauge\n"
        "gamescan_scan_duration_seconds 1.234\n"
        "# HELP gamescan_hosts_queried Servers (address and port) queried in the latest scan.\n"
        "# TYPE gamescan_hosts_queried gauge\n"
        "gamescan_hosts_queried 3\n";
    EXPECT_EQ(renderMetrics(snapshot), expected);
}

// Prometheus's own parser is the judge of the escaping: every byte a server may send.
TEST(MetricsText, PromtoolAcceptsEveryByteInTheLabels)
{
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    // The test is skipped, not failed, where promtool is not installed.
    if (promtool.isEmpty())
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    ScanSnapshot snapshot;
    snapshot.scansTotal = 1;
    snapshot.hostsQueried = 255;
    for (int b = 1; b < 256; ++b) {
        ServerSample s;
        s.address = v4("127.1.0.0") + quint32(b);
        s.name = "byte " + QByteArray(1, char(b)) + " end";
        s.mode = QByteArray(1, char(b));
        s.level = QByteArray(3, char(b));
        s.named = true;
        s.port = quint16(b * 257);
        s.up = b % 2 == 0;
        s.players = b % 33;
        s.maxPlayers = 32;
        snapshot.servers.append(s);
    }
    QProcess check;
    // promtool check metrics reads the exposition text from standard input; closing the write
    // channel ends that input.
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(check.waitForStarted());
    check.write(renderMetrics(snapshot));
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(60000));
    // A failure prints promtool's own output and its complaints.
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().constData()
                                   << check.readAllStandardError().constData();
}

TEST(MetricsText, RecorderKeepsTheNamesOfASilentServerAndCountsEachServerOnce)
{
    const QHostAddress nine(QStringLiteral("127.0.0.9"));
    ScanRecorder recorder;
    recorder.startScan();
    recorder.queried(nine);
    recorder.queried(nine, 27000); // another server on the same address
    recorder.queried(QHostAddress(QStringLiteral("127.0.0.3")));
    recorder.answered(reply("127.0.0.9", "Nine", 2, 8, "Coop", "Docks"), 4);
    recorder.answered(reply("127.0.0.9", "Other", 7, 9, "CTF", "Tower", 27000), 1500);
    recorder.queried(QHostAddress(QStringLiteral("127.0.0.3"))); // a retry
    ScanSnapshot first = recorder.endScan();
    EXPECT_EQ(first.scansTotal, 1u);
    EXPECT_EQ(first.hostsQueried, 3);
    ASSERT_EQ(first.servers.size(), 3);
    EXPECT_EQ(first.servers[0].address, v4("127.0.0.3")) << "in address order";
    EXPECT_FALSE(first.servers[0].up);
    EXPECT_FALSE(first.servers[0].named);
    EXPECT_EQ(first.servers[0].name, QByteArray());
    EXPECT_TRUE(first.servers[1].up);
    EXPECT_EQ(first.servers[1].port, kStatusPort) << "then in port order";
    EXPECT_EQ(first.servers[1].players, 2);
    // roundTripUs is the second argument given to answered(), unchanged.
    EXPECT_EQ(first.servers[1].roundTripUs, 4);
    EXPECT_EQ(first.servers[2].port, 27000);
    EXPECT_EQ(first.servers[2].name, "Other");
    EXPECT_EQ(first.servers[2].players, 7);
    EXPECT_EQ(first.servers[2].roundTripUs, 1500);

    recorder.startScan();
    recorder.queried(nine);
    recorder.queried(nine, 27000);
    // Only the server on port 27000 answers; the status-port server on the same address stays
    // silent.
    recorder.answered(reply("127.0.0.9", "Other", 8, 9, "CTF", "Tower", 27000), 9);
    const ScanSnapshot second = recorder.endScan();
    EXPECT_EQ(second.scansTotal, 2u);
    EXPECT_EQ(second.hostsQueried, 2) << "only the servers of the latest scan";
    ASSERT_EQ(second.servers.size(), 2);
    EXPECT_FALSE(second.servers[0].up) << "its neighbour's answer is not its own";
    EXPECT_TRUE(second.servers[0].named);
    EXPECT_EQ(second.servers[0].name, "Nine") << "a silent server keeps its names, so its series goes on";
    EXPECT_EQ(second.servers[0].mode, "Coop");
    EXPECT_EQ(second.servers[0].level, "Docks");
    EXPECT_TRUE(second.servers[1].up);
    EXPECT_EQ(second.servers[1].players, 8);
}

TEST(PlayerEvents, AChangeIsADifferentCountThanTheLatestEarlierAnswer)
{
    // Per scan, the count a server answers with, or -1 when it stays silent; and the old
    // count of the event expected in that scan, or -1 for none.
    struct Case
    {
        const char *what;
        QList<int> answers;
        QList<int> events;
    };
    const QList<Case> cases{
        {"first sighting is not a change", {5}, {-1}},
        {"same count", {0, 0, 0}, {-1, -1, -1}},
        {"join and leave", {0, 2, 2, 0}, {-1, 0, -1, 2}},
        {"silence is not a change", {3, -1, -1, 3}, {-1, -1, -1, -1}},
        {"back after a silence with another count", {3, -1, 4}, {-1, -1, 3}},
        {"silent at first", {-1, 1, 2}, {-1, -1, 1}},
    };
    for (const Case &c : cases) {
        PlayerTracker tracker;
        for (qsizetype scan = 0; scan < c.answers.size(); ++scan) {
            std::optional<int> event;
            // A silent scan makes no update call, so the tracker only ever sees answers, and the
            // expected result for that scan is no event (-1).
            if (c.answers[scan] >= 0)
                event = tracker.update(reply("127.0.0.5", "S", c.answers[scan]));
            EXPECT_EQ(event.value_or(-1), c.events[scan]) << c.what << ", scan " << scan;
        }
    }

    // Servers are told apart by address and port; the name may change.
    PlayerTracker tracker;
    // First sightings of three servers, told apart by address and port: none of them is an event.
    EXPECT_FALSE(tracker.update(reply("127.0.0.5", "A", 1)));
    EXPECT_FALSE(tracker.update(reply("127.0.0.6", "A", 2)));
    EXPECT_FALSE(tracker.update(reply("127.0.0.5", "B", 7, 16, "m", "l", 27000)));
    EXPECT_EQ(tracker.update(reply("127.0.0.5", "A renamed", 2)), std::optional<int>(1));
    // An unchanged count gives no event.
    EXPECT_FALSE(tracker.update(reply("127.0.0.6", "A", 2)));
    EXPECT_FALSE(tracker.update(reply("127.0.0.5", "B", 7, 16, "m", "l", 27000)));
    // The port-27000 server goes from 7 to 3, so the event carries 7.
    EXPECT_EQ(tracker.update(reply("127.0.0.5", "B", 3, 16, "m", "l", 27000)), std::optional<int>(7));
}

TEST(PlayerEvents, LinesNameTheServerAsTheOtherLinesDo)
{
    // A name with a high byte, a tab and double quotes.
    const StatusReply r = reply("127.0.0.5", "Caf\xe9\t\"1\"", 3, 16);
    // In the text line the name is written as UTF-8 with the tab as '?', while the quotes stay
    // unescaped; then comes old -> new/max.
    EXPECT_EQ(PlayerTracker::textLine(r, 0), "players: 127.0.0.5 Caf\xc3\xa9?\"1\" 0 -> 3/16\n");
    const QByteArray json = PlayerTracker::jsonLine(r, 0);
    ASSERT_TRUE(json.endsWith("}\n"));
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.constData();
    EXPECT_EQ(o.value(QStringLiteral("event")).toString(), QStringLiteral("players"));
    EXPECT_EQ(o.value(QStringLiteral("address")).toString(), QStringLiteral("127.0.0.5"));
    // The JSON line keeps the tab and the quotes, and its name equals the raw bytes read as
    // Latin-1.
    EXPECT_EQ(o.value(QStringLiteral("name")).toString(), QString::fromLatin1("Caf\xe9\t\"1\""));
    EXPECT_EQ(o.value(QStringLiteral("old_players")).toInt(-1), 0);
    EXPECT_EQ(o.value(QStringLiteral("players")).toInt(-1), 3);
    EXPECT_EQ(o.value(QStringLiteral("max_players")).toInt(-1), 16);
    EXPECT_FALSE(o.contains(QStringLiteral("port"))) << "the status port goes without saying";

    // Another port is named in both.
    const StatusReply other = reply("127.0.0.5", "B", 3, 16, "m", "l", 27000);
    // A port other than the status port appears as address:port in the text line and as a numeric
    // port field in the JSON.
    EXPECT_EQ(PlayerTracker::textLine(other, 1), "players: 127.0.0.5:27000 B 1 -> 3/16\n");
    EXPECT_EQ(
        QJsonDocument::fromJson(PlayerTracker::jsonLine(other, 1)).object().value(QStringLiteral("port")),
        QJsonValue(27000));
}

namespace {

// A raw HTTP exchange, so that a test controls every byte the server gets.
struct Exchange
{
    QTcpSocket socket;
    // Everything read in the current exchange: response() clears it first, while closedByServer()
    // appends to it.
    QByteArray received;

    // Whether the connection was made: one the server closes at once may be gone again by
    // the time anyone looks.
    bool open(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::connected, &socket, [this] { m_connected = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        // qWaitFor runs the event loop, which delivers the connected signal, until the flag is set
        // or 5 s have passed.
        return QTest::qWaitFor([&] { return m_connected; }, 5000);
    }
    // What arrived until the response (with Content-Length) is complete or the server closed.
    QByteArray response(const QByteArray &request, int timeoutMs = 5000)
    {
        // An answer to HEAD carries a Content-Length but no body, so complete() must not wait for
        // those bytes.
        m_head = request.startsWith("HEAD ");
        received.clear();
        socket.write(request);
        // The result is ignored: the caller judges a timeout or a close from what was received.
        [[maybe_unused]] const bool ended = QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return complete() || socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
        // A last read picks up bytes that arrived after the final check.
        received += socket.readAll();
        return received;
    }
    bool complete() const
    {
        // Complete once the blank line that ends the head is in and Content-Length bytes follow
        // it. For example, a head ending at index 40 with Content-Length: 10 needs 40 + 4 + 10 =
        // 54 bytes.
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = received.left(end).toLower();
        const qsizetype at = head.indexOf("content-length: ");
        // 16 is the length of "content-length: ", so mid starts at the value, which is read up to
        // the next CR. Header names are matched in lower case.
        const qint64 length = at < 0 || m_head ? 0 : head.mid(at + 16).split('\r').constFirst().toLongLong();
        return received.size() >= end + 4 + length;
    }
    bool closedByServer(int timeoutMs = 5000)
    {
        // True once the server has closed; everything read on the way is kept in received, for the
        // caller to check.
        return QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }

private:
    // Set by the connected signal, so it stays true even if the server has already closed again.
    bool m_connected = false;
    // Whether the request in flight is a HEAD, which response() sets for complete() to read.
    bool m_head = false;
};

} // namespace

TEST(MetricsEndpoint, AnswersGetAndHeadOfMetricsOnly)
{
    MetricsServer server;
    QString error;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    ScanSnapshot snapshot;
    snapshot.scansTotal = 3;
    ServerSample s;
    s.address = v4("127.0.0.4");
    s.up = true;
    snapshot.servers = {s};
    // publish sets the snapshot the server answers with, so the body must equal renderMetrics of
    // that snapshot.
    server.publish(snapshot);
    const QByteArray body = renderMetrics(snapshot);

    Exchange e;
    ASSERT_TRUE(e.open(server.port()));
    QByteArray r = e.response("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(r.startsWith("HTTP/1.1 200 ")) << r.constData();
    EXPECT_TRUE(r.contains("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n")) << r.constData();
    // Matching the blank line as well checks that the whole body follows the head and nothing
    // comes after it.
    EXPECT_TRUE(r.endsWith("\r\n\r\n" + body)) << r.constData();

    // The same connection goes on (keep-alive, as Prometheus scrapes).
    r = e.response("HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(r.startsWith("HTTP/1.1 200 ")) << r.constData();
    // HEAD announces the length that the GET body would have.
    EXPECT_TRUE(r.contains("Content-Length: " + QByteArray::number(body.size()) + "\r\n")) << r.constData();
    // The 50 ms wait lets stray body bytes arrive before checking that none did.
    QTest::qWait(50);
    EXPECT_TRUE(e.socket.readAll().isEmpty()) << "HEAD has no body";

    struct Case
    {
        QByteArray request;
        QByteArray status;
    };
    const QList<Case> cases{
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", "405"},
        {"PUT /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "405"},
        {"DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"GET /metrics/x HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"GET /metricsx HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
    };
    for (const Case &c : cases) {
        // Each case uses its own connection, so one case's answer cannot run into the next case's.
        Exchange other;
        ASSERT_TRUE(other.open(server.port()));
        const QByteArray answer = other.response(c.request);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + c.status + ' '))
            << c.request.constData() << answer.constData();
        if (c.status == "405") {
            // A 405 must list the allowed methods.
            EXPECT_TRUE(answer.contains("Allow: GET, HEAD\r\n")) << answer.constData();
        }
    }
}

TEST(MetricsEndpoint, ClosesConnectionsPastTheirBounds)
{
    // A request past its size is closed at once, long before its deadline, and never
    // answered, however much more is sent: a header line without end, and a body.
    {
        // A 1024-byte bound with a 60 s deadline, so a close within the 10 s wait below can only
        // come from the size bound.
        MetricsServer::Limits large;
        large.maxRequestBytes = 1024;
        large.requestDeadlineMs = 60000;
        MetricsServer server(large);
        QString error;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        for (const QByteArray &start :
             {QByteArray("GET /metrics HTTP/1.1\r\nX-Long: "),
              QByteArray("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n")}) {
            Exchange e;
            ASSERT_TRUE(e.open(server.port()));
            e.socket.write(start);
            // Up to 64 pieces of 512 bytes (32 KiB) follow the start, stopping once the server has
            // closed. Each start alone is under 1024 bytes, so the bound is passed after a few
            // pieces.
            for (int i = 0; i < 64 && e.socket.state() == QAbstractSocket::ConnectedState; ++i) {
                e.socket.write(QByteArray(512, 'a'));
                QTest::qWait(5);
            }
            EXPECT_TRUE(e.closedByServer(10000)) << start.constData();
            // Nothing was answered, not even an error status.
            EXPECT_FALSE(e.received.contains("HTTP/1.1")) << e.received.constData();
        }
        // Just below the bound is still a request.
        Exchange e;
        ASSERT_TRUE(e.open(server.port()));
        QByteArray get = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Pad: ";
        // The padding makes the request maxRequestBytes - 1 = 1023 bytes: get.size(), plus the
        // padding, plus the 4 bytes of the two closing CRLFs.
        get += QByteArray(large.maxRequestBytes - 1 - get.size() - 4, 'p') + "\r\n\r\n";
        EXPECT_TRUE(e.response(get).startsWith("HTTP/1.1 200 ")) << e.received.constData();
    }

    const QByteArray get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    QString error;

    // A request that never ends, a connection that never asks, and one that stays idle
    // after its answer: each closed after its time. The waits here only ever grow on a
    // busy machine, so the lower bound holds.
    {
        MetricsServer::Limits brief;
        // A 400 ms request deadline and a 300 ms idle bound.
        brief.requestDeadlineMs = 400;
        brief.idleMs = 300;
        MetricsServer server(brief);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        Exchange slow;
        Exchange mute;
        Exchange answered;
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(slow.open(server.port()));
        ASSERT_TRUE(mute.open(server.port()));
        ASSERT_TRUE(answered.open(server.port()));
        // slow sends a request line but never the blank line that ends the head; mute sends
        // nothing; answered gets a full reply and then stays idle.
        slow.socket.write("GET /metrics HTTP/1.1\r\n");
        EXPECT_TRUE(answered.response(get).startsWith("HTTP/1.1 200 "));
        EXPECT_TRUE(slow.closedByServer());
        EXPECT_TRUE(mute.closedByServer());
        EXPECT_TRUE(answered.closedByServer());
        // The clock started before the connections opened, so the elapsed time can be no less than
        // the shorter of the two bounds, 300 ms.
        EXPECT_GE(clock.elapsed(), 300);
    }

    // An answer clears the request's deadline: the connection serves a later request.
    {
        MetricsServer::Limits keepAlive;
        // The request deadline of 200 ms is shorter than the 400 ms wait between the two requests,
        // and the idle bound is 60 s, so a close here could only come from a deadline left running
        // after the answer.
        keepAlive.requestDeadlineMs = 200;
        keepAlive.idleMs = 60000;
        MetricsServer server(keepAlive);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        Exchange e;
        ASSERT_TRUE(e.open(server.port()));
        EXPECT_TRUE(e.response(get).startsWith("HTTP/1.1 200 "));
        QTest::qWait(400);
        EXPECT_TRUE(e.response(get).startsWith("HTTP/1.1 200 ")) << e.received.constData();
    }

    // Connections past the limit are closed at once; the open ones are still served, and
    // closed ones free their places.
    {
        MetricsServer::Limits few;
        few.maxConnections = 3;
        MetricsServer server(few);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        // unique_ptr, because Exchange holds a QTcpSocket, a QObject that cannot be copied or
        // moved, while the vector may reallocate.
        std::vector<std::unique_ptr<Exchange>> open;
        for (int i = 0; i < few.maxConnections; ++i) {
            open.push_back(std::make_unique<Exchange>());
            ASSERT_TRUE(open.back()->open(server.port()));
        }
        Exchange extra;
        ASSERT_TRUE(extra.open(server.port())); // the system accepts it; the server closes it
        EXPECT_TRUE(extra.closedByServer());
        EXPECT_FALSE(extra.received.contains("HTTP/1.1"));
        // The first of the three is still served after the extra connection was turned away.
        EXPECT_TRUE(open.front()->response(get).startsWith("HTTP/1.1 200 "));
        // Destroying the three sockets closes their connections. The next connection is retried
        // until it is served or 10 s have passed, since the server frees their places only once it
        // has seen them close.
        open.clear();
        Exchange later;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // abort() drops the connection of the previous try before the next one.
                later.socket.abort();
                // One second per try leaves room for several tries within the 10 s bound.
                return later.open(server.port()) && later.response(get, 1000).startsWith("HTTP/1.1 200 ");
            },
            10000));
    }
}

TEST(MetricsEndpoint, ReportsAnAddressInUse)
{
    MetricsServer first;
    QString error;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0, &error));
    MetricsServer second;
    // The same address and port while first still listens: listen fails and fills in error.
    EXPECT_FALSE(second.listen(QHostAddress::LocalHost, first.port(), &error));
    EXPECT_FALSE(error.isEmpty());
}

namespace {

// The responses in bytes, one per entry, each as far as its Content-Length (none for the
// answers to HEAD, whose indexes are given).
QList<QByteArray> splitResponses(QByteArray bytes, const QList<int> &headAnswers = {})
{
    QList<QByteArray> responses;
    // Each pass cuts one response off the front: the head through its blank line plus
    // Content-Length bytes, or no body for indexes listed in headAnswers. A tail without a blank
    // line is kept whole as the last entry. For example, a HEAD answer at index 1 with
    // Content-Length: 500 takes only its head, and the next response starts right after it.
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0) {
            responses.append(bytes);
            break;
        }
        const QByteArray head = bytes.left(end).toLower();
        const qsizetype at = head.indexOf("content-length: ");
        // responses.size() is the index of the response being cut.
        const qint64 length = at < 0 || headAnswers.contains(int(responses.size()))
                                  ? 0
                                  : head.mid(at + 16).split('\r').constFirst().toLongLong();
        responses.append(bytes.left(end + 4 + length));
        bytes.remove(0, end + 4 + length);
    }
    return responses;
}

QByteArray statusOf(const QByteArray &response)
{
    // Bytes 9 to 11 of a status line such as "HTTP/1.1 200 OK" are the three status digits.
    return response.mid(9, 3);
}

} // namespace

TEST(MetricsEndpoint, ClosesAfterTheAnswerWhenAskedAndAnswersEachRequestOnce)
{
    MetricsServer server;
    QString error;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    struct Case
    {
        const char *what;
        QByteArray request;
        QByteArray status;
    };
    // Each request must end the connection after exactly one answer that carries Connection:
    // close. The cases are an explicit close; close among other tokens, in any letter case;
    // HTTP/1.0; an upgrade request that gets a plain 200; a body of unknown length; and malformed
    // (400) or unsupported (505) requests.
    const QList<Case> cases{
        {"Connection: close", "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "200"},
        {"Connection: close among other options", "GET /metrics HTTP/1.1\r\nConnection: TE, Close\r\n\r\n",
         "200"},
        {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", "200"},
        {"a WebSocket upgrade",
         "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         "200"},
        {"a body of unknown length",
         "POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "405"},
        {"no request line", "GARBAGE\r\n\r\n", "400"},
        {"a folded header", "GET /metrics HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", "400"},
        {"HTTP/2", "GET /metrics HTTP/2.0\r\n\r\n", "505"},
    };
    for (const Case &c : cases) {
        Exchange e;
        ASSERT_TRUE(e.open(server.port()));
        e.socket.write(c.request);
        // closedByServer collects everything sent before the close, so a second answer would show
        // up in splitResponses.
        ASSERT_TRUE(e.closedByServer()) << c.what << ": " << e.received.constData();
        const QList<QByteArray> responses = splitResponses(e.received);
        ASSERT_EQ(responses.size(), 1) << c.what << ": " << e.received.constData();
        EXPECT_EQ(statusOf(responses[0]), c.status) << c.what;
        EXPECT_TRUE(responses[0].contains("\r\nConnection: close\r\n")) << c.what;
        if (c.status == "200") {
            EXPECT_TRUE(responses[0].endsWith("\r\n\r\n" + server.body())) << c.what;
        }
    }
    // After all cases, the server has let go of every connection.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connectionCount() == 0; }, 5000));
}

TEST(MetricsEndpoint, AnswersPipelinedRequestsInOrder)
{
    MetricsServer server;
    QString error;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    ScanSnapshot snapshot;
    snapshot.scansTotal = 1;
    for (int i = 0; i < 2000; ++i) {
        ServerSample s;
        s.address = v4("127.0.0.1") + quint32(i);
        s.up = true;
        snapshot.servers.append(s);
    }
    server.publish(snapshot); // an answer larger than one piece sent at a time
    const QByteArray body = server.body();

    // All in one write: the last comes after a request that closes the connection.
    Exchange e;
    ASSERT_TRUE(e.open(server.port()));
    // Six requests in one write. The POST's 5-byte body is "GET /", which must be taken as body
    // rather than as the start of a request. The fifth request has a query string and Connection:
    // close, so it ends the connection and the sixth is never answered.
    e.socket.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                   "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                   "\r\n" // an empty line between requests is allowed
                   "GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n"
                   "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nGET /"
                   "GET /metrics?name[]=x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                   "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(e.closedByServer()) << e.received.left(2000).constData();
    // {1} marks the answer to HEAD at index 1 as having no body.
    const QList<QByteArray> responses = splitResponses(e.received, {1});
    QList<QByteArray> statuses;
    for (const QByteArray &response : responses)
        statuses.append(statusOf(response));
    // GET 200, HEAD 200, /elsewhere 404, POST 405, and 200 for the GET with a query string: the
    // query string does not change the path.
    EXPECT_EQ(statuses, (QList<QByteArray>{"200", "200", "404", "405", "200"}));
    ASSERT_EQ(responses.size(), 5);
    EXPECT_TRUE(responses[0].endsWith("\r\n\r\n" + body));
    EXPECT_TRUE(responses[1].endsWith("\r\n\r\n"));
    EXPECT_TRUE(responses[4].endsWith("\r\n\r\n" + body));
}

namespace {

// A connection whose receive buffer is small from the start, so that what it does not read
// stays with the sender.
bool openSmallWindow(QTcpSocket &socket, quint16 port)
{
    const qintptr descriptor = gamescan::test::connectWithReceiveBuffer(port, 16 * 1024);
    // A negative descriptor means the connection could not be made.
    if (descriptor < 0)
        return false;
    // Reads no more than a slow reader's piece into its own buffer either.
    socket.setReadBufferSize(256 * 1024);
    // The socket takes over the descriptor, which is already connected.
    return socket.setSocketDescriptor(descriptor);
}

} // namespace

TEST(MetricsEndpoint, SendsALargeScrapeAsLongAsTheReaderTakesButNotToAStalledOne)
{
    // About 9 MB, more than the system's buffers on both sides hold.
    ScanSnapshot snapshot;
    snapshot.scansTotal = 1;
    // 24000 samples with names, modes and levels; the size of the body is checked below to exceed
    // 8,000,000 bytes.
    for (int i = 0; i < 24000; ++i) {
        ServerSample s;
        s.address = v4("127.1.0.0") + quint32(i);
        s.named = true;
        s.name = "Server number " + QByteArray::number(i);
        s.mode = "Capture the Flag";
        s.level = "Frozen Fjord";
        s.up = true;
        s.players = i % 17;
        s.maxPlayers = 32;
        snapshot.servers.append(s);
    }
    const QByteArray get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";

    // The request's deadline passes many times while the answer is read slowly.
    MetricsServer::Limits brief;
    // The 100 ms request deadline passes many times during the slow read and must not end the
    // connection while the answer is being taken; a 60 s idle bound keeps idling out of play.
    brief.requestDeadlineMs = 100;
    brief.idleMs = 60000;
    MetricsServer server(brief);
    QString error;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    server.publish(snapshot);
    const QByteArray body = server.body();
    ASSERT_GT(body.size(), 8'000'000);
    QTcpSocket slow;
    ASSERT_TRUE(openSmallWindow(slow, server.port()));
    slow.write(get);
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // 256 KiB every 50 ms: about 5 MB/s, some two seconds in all.
    QTimer reader;
    // At most 256 KiB is read per tick, so this reader sets the pace of the server's sending.
    QObject::connect(&reader, &QTimer::timeout, [&] { received += slow.read(256 * 1024); });
    reader.start(50);
    const auto complete = [&] {
        const qsizetype end = received.indexOf("\r\n\r\n");
        return end >= 0 && received.size() >= end + 4 + body.size();
    };
    // The wait ends when the whole body is in or the connection has dropped; 120 s is only a
    // safety bound.
    EXPECT_TRUE(QTest::qWaitFor([&] { return complete() || slow.state() != QAbstractSocket::ConnectedState; },
                                120000));
    reader.stop();
    received += slow.readAll();
    // More than ten deadlines, 1000 ms, have passed, so the request deadline did not cut off the
    // slow reader.
    EXPECT_GT(clock.elapsed(), 10 * brief.requestDeadlineMs);
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 "));
    EXPECT_TRUE(received.endsWith("\r\n\r\n" + body)) << received.size() << " bytes of " << body.size();
    // And the connection serves the next request.
    EXPECT_EQ(slow.state(), QAbstractSocket::ConnectedState);
    // After the answer, the connection is still open and still counted.
    EXPECT_EQ(server.connectionCount(), 1);

    // A reader that accepts nothing more is cut off once the stall bound has passed.
    MetricsServer::Limits impatient;
    // A 300 ms stall bound: a reader that takes nothing for this long is dropped.
    impatient.sendStallMs = 300;
    MetricsServer stalled(impatient);
    ASSERT_TRUE(stalled.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    stalled.publish(snapshot);
    QTcpSocket mute;
    ASSERT_TRUE(openSmallWindow(mute, stalled.port()));
    // mute never reads, so once the buffers on both sides are full, the server cannot send any
    // more.
    mute.write(get);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalled.connectionCount() == 1; }, 5000));
    clock.restart();
    EXPECT_TRUE(QTest::qWaitFor([&] { return stalled.connectionCount() == 0; }, 30000));
    // 50 ms of slack, because the clock starts only once the connection has been seen, which can
    // be a little after the server's own timing began.
    EXPECT_GE(clock.elapsed(), impatient.sendStallMs - 50);
}

// gamescan-query, the built program, against fake game servers of this process.
#include "common/Version.h"
#include "scan/ServerText.h"
#include "scan/StatusProtocol.h"
#include "support/FakeGameServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "support/SystemSupport.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace gamescan;
using gamescan::test::FakeGameServer;

namespace {

// The reply window of runs that expect answers: long enough for a reply on a machine whose
// every CPU is busy, or under AddressSanitizer. Silent servers cost this long.
const QString kReplyWait = QStringLiteral("1000");

// Path of the built gamescan-query binary. SetUp checks that it exists, so a missing build fails
// each test at once instead of failing in every QProcess start.
QString queryPath()
{
    return gamescan::test::builtProgram("gamescan-query");
}

// Outcome of one run. exitCode stays -1 unless the process ended normally, so a timed-out or
// crashed run can never pass a check for 0, 1 or 2.
struct Result
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // Standard output split into lines. The newline that ends the last line would leave an empty
    // last element, which is dropped: "a\nb\n" gives two lines, and no output gives none.
    QList<QByteArray> lines() const
    {
        QList<QByteArray> all = out.split('\n');
        if (!all.isEmpty() && all.constLast().isEmpty())
            all.removeLast();
        return all;
    }
};

// Starts the program; the fake servers live in this process, so every wait below keeps
// the event loop turning instead of blocking in QProcess.
std::unique_ptr<QProcess> startQuery(const QStringList &arguments, const QByteArray &input = {})
{
    // Each call makes a fresh process. The caller owns it and passes it to finish() to collect the
    // result.
    auto process = std::make_unique<QProcess>();
    process->start(queryPath(), arguments, gamescan::test::kProgramText);
    // Standard input gets bytes only when the test supplies them, as for "-f -".
    if (!input.isEmpty())
        process->write(input);
    // Always closed, so a program that reads standard input sees end of file instead of waiting
    // for the test.
    process->closeWriteChannel();
    return process;
}

// Waits with QTest::qWaitFor, which runs this process's event loop. The fake servers can then
// receive queries and answer while the program runs; a blocking waitForFinished would starve them.
Result finish(QProcess &process, int timeoutMs = 15000)
{
    Result result;
    // On time-out the program is killed and reaped for up to 2 s, and a failure is recorded. The
    // Result goes back with exitCode -1 and no output.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        ADD_FAILURE() << "gamescan-query did not end in time";
        return result;
    }
    // A crash also leaves exitCode at -1. The failure message carries QProcess's error text.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    else
        ADD_FAILURE() << "gamescan-query crashed: " << process.errorString().toStdString();
    // Read only after the process ended, so this holds everything it wrote.
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// start plus finish for runs that need nothing in between. The QProcess is destroyed on return.
Result runQuery(const QStringList &arguments, const QByteArray &input = {})
{
    auto process = startQuery(arguments, input);
    return finish(*process);
}

// The server's address as text for an argument list. Without a port it names a server on the
// default port the program queries.
QString host(const FakeGameServer *server)
{
    return QString::fromLatin1(server->host());
}

// A server's text as a text line shows it: read in the players' code page, as UTF-8, each
// control character a '?'.
QByteArray shownText(const QByteArray &bytes)
{
    // Mirrors the text output: the reply's bytes are decoded by the same decodeServerText the
    // program uses, then every Other_Control character becomes '?'. A tab in "Team\tplay" becomes
    // "Team?play", so the tab-separated fields stay intact, and byte 0x81, which decodes to a
    // control, also becomes '?'.
    QString text = decodeServerText(bytes);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return text.toUtf8();
}

// A game server on a port of its own (not 19400), the system's pick, on a random loopback
// address: what HOST:PORT is for.
class PortServer : public QObject
{
public:
    // Listening on port 0 lets the system choose a free port. A failed bind only records a
    // failure, so the object is still usable and later checks report what went wrong.
    explicit PortServer(QObject *parent,
                        const QHostAddress &address = FakeGameServer::randomLoopbackAddress())
        : QObject(parent)
    {
        if (!m_server.listen(address, 0))
            ADD_FAILURE() << "cannot bind " << address.toString().toStdString();
        // Default reply whose name "Port Server" the HOST:PORT test expects in its listing.
        m_server.setReply(encodeStatusReply("Port Server", "Deathmatch", "Arena", 1, 8));
    }
    QString host() const
    {
        // "ADDRESS:PORT", the form the program takes as HOST:PORT and prints for servers off the
        // default port.
        return m_server.address().toString() + QLatin1Char(':') + QString::number(m_server.port());
    }
    QHostAddress address() const { return m_server.address(); }
    void setReply(const QByteArray &reply) { m_server.setReply(reply); }
    void setSilent(bool on) { m_server.setSilent(on); }
    // Count of queries received, as an int so tests can compare it with plain literals.
    int received() const { return int(m_server.received().size()); }

private:
    // Held by value, so it lives and dies with this PortServer, which its QObject parent (the
    // fixture's m_owner) deletes.
    FakeGameServer m_server;
};

// Every fake server is a child of m_owner, so all of them are deleted when the fixture is, and no
// socket outlives its test.
class QueryTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(QFileInfo::exists(queryPath())) << queryPath().toStdString(); }

    // A FakeGameServer on its own loopback address, listening where a bare host() reaches it: the
    // metrics tests label such servers with port 19400.
    FakeGameServer *server(const QByteArray &reply = {})
    {
        auto *s = new FakeGameServer(&m_owner);
        if (!s->listen()) {
            ADD_FAILURE() << "no loopback address for a fake server";
            // Returned even when listen() failed, so callers never get null and the test goes on
            // with the failure recorded.
            return s;
        }
        // An empty reply keeps the fake server's own reply, whose name "Fake Server" the HOST:PORT
        // test expects.
        if (!reply.isEmpty())
            s->setReply(reply);
        return s;
    }

    // Parent of every server made by server() and of the PortServers in the tests.
    QObject m_owner;
};

// Three servers whose texts need care, and one that stays silent.
struct Servers
{
    // Plain pointers; m_owner owns the objects.
    FakeGameServer *accented;
    FakeGameServer *quoted;
    FakeGameServer *longLevel;
    FakeGameServer *silent;
};

// The program has to decode these through the players' code page rather than pass them through.
const QByteArray kAccentedName = "Caf\xe9 \xc0 la \xff"; // bytes above 127
// Bytes that Latin-1 would make controls: the players' code page has "€", "™" and curly
// quotes there, and leaves 0x81 a control.
const QByteArray kCodePageMode = "Death\x80match\x99";
// Split into two literals because 'A' is a hex digit: "\x93Arena" would make the escape swallow
// it.
const QByteArray kCodePageLevel = "\x93"
                                  "Arena\x94 \x81";
// A double quote and a backslash, which JSON output must escape.
const QByteArray kQuotedName = "Say \"hi\" \\o/";
const QByteArray kTabbedMode = "Team\tplay";
// Exactly as long as the level field, 29 bytes, so it leaves no room for a terminating NUL.
const QByteArray kLevel29 = "abcdefghijklmnopqrstuvwxyz012";

} // namespace

TEST_F(QueryTest, ListsEveryServerThatAnswersAsTextAndAsJson)
{
    // The level fills its 29 bytes with no NUL after it, and the padding bytes before the
    // player count are not NUL either: the level must end exactly at its field's end.
    QByteArray longLevelReply = encodeStatusReply("Long", "Coop", kLevel29 + "-and-more", 7, 8);
    // Overwrites the three bytes after the level field with 'Z'. A reader that looked for a NUL
    // instead of stopping at the field's end would run into them.
    longLevelReply.replace(kLevelOffset + kLevelSize, 3, "ZZZ");

    Servers s;
    s.accented = server(encodeStatusReply(kAccentedName, kCodePageMode, kCodePageLevel, 3, 16));
    s.quoted = server(encodeStatusReply(kQuotedName, kTabbedMode, "C:\\maps\\one", 0, 255));
    s.longLevel = server(longLevelReply);
    // No reply set and then made silent: it receives the query but never answers, and must produce
    // no line and no failure.
    s.silent = server();
    s.silent->setSilent(true);
    // The silent host goes in the same run; the run still exits 0 because the others answered.
    const QStringList hosts{host(s.accented), host(s.quoted), host(s.longLevel), host(s.silent)};

    struct Expected
    {
        QString address;
        QByteArray name, mode, level;
        int players, max;
    };
    // Only the three servers that answer; nothing is expected for the silent one.
    const QList<Expected> expected{
        {host(s.accented), kAccentedName, kCodePageMode, kCodePageLevel, 3, 16},
        {host(s.quoted), kQuotedName, kTabbedMode, "C:\\maps\\one", 0, 255},
        {host(s.longLevel), "Long", "Coop", kLevel29, 7, 8},
    };

    const Result text = runQuery(QStringList{QStringLiteral("--timeout"), kReplyWait} + hosts);
    EXPECT_EQ(text.exitCode, 0) << text.err.constData();
    QList<QByteArray> lines = text.lines();
    // Exactly three lines: without --show-silent a silent server prints nothing.
    ASSERT_EQ(lines.size(), 3) << text.out.constData();
    for (const Expected &e : expected) {
        // Replies arrive in any order, so each expected server is found by its address and the tab
        // after it.
        const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const QByteArray &l) {
            return l.startsWith(e.address.toLatin1() + '\t');
        });
        ASSERT_NE(line, lines.cend()) << e.address.toStdString();
        const QList<QByteArray> fields = line->split('\t');
        // Six tab-separated fields: address, a whole number, name, mode, level and players/max.
        ASSERT_EQ(fields.size(), 6) << line->constData();
        bool ok = false;
        // The second field must parse as a non-negative whole number.
        EXPECT_GE(fields[1].toInt(&ok), 0);
        EXPECT_TRUE(ok) << fields[1].constData();
        // Control characters would break the line format: shown as '?'.
        EXPECT_EQ(fields[2], shownText(e.name));
        EXPECT_EQ(fields[3], shownText(e.mode));
        EXPECT_EQ(fields[4], shownText(e.level));
        // Players and maximum shown as "3/16".
        EXPECT_EQ(fields[5], QByteArray::number(e.players) + '/' + QByteArray::number(e.max));
    }

    const Result json =
        runQuery(QStringList{QStringLiteral("--json"), QStringLiteral("--timeout"), kReplyWait} + hosts);
    EXPECT_EQ(json.exitCode, 0) << json.err.constData();
    lines = json.lines();
    // One JSON object per line, one line per answering server.
    ASSERT_EQ(lines.size(), 3) << json.out.constData();
    QStringList seen;
    for (const QByteArray &line : lines) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        const QJsonObject o = doc.object();
        const QString address = o.value(QStringLiteral("address")).toString();
        seen.append(address);
        const auto e = std::find_if(expected.cbegin(), expected.cend(),
                                    [&](const Expected &x) { return x.address == address; });
        ASSERT_NE(e, expected.cend()) << line.constData();
        // JSON carries the decoded text unchanged: controls are escaped there, not replaced by
        // '?'.
        EXPECT_EQ(o.value(QStringLiteral("name")).toString(), decodeServerText(e->name));
        EXPECT_EQ(o.value(QStringLiteral("mode")).toString(), decodeServerText(e->mode));
        EXPECT_EQ(o.value(QStringLiteral("level")).toString(), decodeServerText(e->level));
        EXPECT_EQ(o.value(QStringLiteral("players")).toInt(-1), e->players);
        EXPECT_EQ(o.value(QStringLiteral("max_players")).toInt(-1), e->max);
        EXPECT_TRUE(o.value(QStringLiteral("rtt_ms")).isDouble());
        // The "new" key appears only when --watch is given.
        EXPECT_FALSE(o.contains(QStringLiteral("new"))) << "only in watch mode";
    }
    // Sorted on both sides, so the comparison ignores the order in which replies arrived.
    seen.sort();
    QStringList want{host(s.accented), host(s.quoted), host(s.longLevel)};
    want.sort();
    EXPECT_EQ(seen, want);
    // Checks the raw bytes: the tab must appear as the escape \t in the JSON text.
    EXPECT_TRUE(json.lines().join('\n').contains("\"mode\":\"Team\\tplay\""));
    // Valid UTF-8 JSON, the code page's characters as they are and its controls escaped.
    EXPECT_TRUE(json.lines().join('\n').contains("\"mode\":\"Death\xe2\x82\xacmatch\xe2\x84\xa2\""));
    EXPECT_TRUE(json.lines().join('\n').contains("\"level\":\"\xe2\x80\x9c"
                                                 "Arena\xe2\x80\x9d \\u0081\""));
    EXPECT_TRUE(json.lines().join('\n').contains("\"name\":\"Say \\\"hi\\\" \\\\o/\""));
}

TEST_F(QueryTest, ExitStatusOneWhenNoServerAnswers)
{
    FakeGameServer *silent = server();
    silent->setSilent(true);
    // A short window is enough, since no answer is expected.
    const Result r = runQuery({QStringLiteral("--timeout"), QStringLiteral("150"), host(silent)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    // One query only: without --retries nothing is re-sent.
    EXPECT_EQ(silent->received().size(), 1);
}

TEST_F(QueryTest, BadUsageEndsWithStatusTwoAndSendsNothing)
{
    FakeGameServer *s = server();
    const QString h = host(s);
    // A file in a directory that does not exist.
    const QString missing = QDir::temp().filePath(QStringLiteral("gamescan-no-such-dir/hosts.ini"));
    // Its path serves as a -f argument that is a directory, not a file.
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        QStringList arguments;
        QByteArray message;
    };
    // Each case needs exit status 2, an error on standard error that starts with "gamescan-query:
    // " and the message, a pointer to --help, and no standard output. Only the start of a message
    // is compared, so "the port of '" covers every bad port. ":+80" and ":0000080" are refused
    // even though each reads as 80. "--timeout=1.5" shows that the = form is parsed and fractions
    // refused. An option placed after the host still needs its value.
    const QList<Case> cases{
        {{QStringLiteral("--bogus"), h}, "Unknown option 'bogus'"},
        {{QStringLiteral("-x"), h}, "Unknown option 'x'"},
        {{QStringLiteral("--timeout"), QStringLiteral("0"), h}, "--timeout must be a positive number"},
        {{QStringLiteral("--timeout"), QStringLiteral("-5"), h}, "--timeout must be a positive number"},
        {{QStringLiteral("--timeout"), QStringLiteral("abc"), h}, "--timeout must be a positive number"},
        {{QStringLiteral("--timeout=1.5"), h}, "--timeout must be a positive number"},
        {{h, QStringLiteral("--timeout")}, "Missing value after '--timeout'"},
        {{QStringLiteral("--retries"), QStringLiteral("-1"), h}, "--retries must be a whole number"},
        {{QStringLiteral("--watch"), QStringLiteral("0"), h}, "--watch must be a positive number of seconds"},
        {{QStringLiteral("--watch"), QStringLiteral("soon"), h},
         "--watch must be a positive number of seconds"},
        {{QStringLiteral("--watch-count"), QStringLiteral("2"), h}, "--watch-count needs --watch"},
        {{QStringLiteral("--rcvbuf"), QStringLiteral("0"), h}, "--rcvbuf must be a positive number of bytes"},
        {{QStringLiteral("--rcvbuf"), QStringLiteral("abc"), h},
         "--rcvbuf must be a positive number of bytes"},
        {{QStringLiteral("--rcvbuf"), QStringLiteral("99999999999"), h},
         "--rcvbuf must be a positive number"},
        {{QStringLiteral("-f"), missing, h}, "Cannot open file \""},
        {{QStringLiteral("-f"), dir.path(), h}, "Cannot open file \""},
        {{}, "no host given"},
        {{h + QStringLiteral(":0")},
         "the port of '" + h.toLatin1() + ":0' must be a whole number from 1 to 65535"},
        {{h + QStringLiteral(":65536")}, "the port of '"},
        {{h + QStringLiteral(":")}, "the port of '"},
        {{h + QStringLiteral(":+80")}, "the port of '"},
        {{h + QStringLiteral(":0000080")}, "the port of '"},
        {{QStringLiteral(":27000")}, "no host before the port in ':27000'"},
    };
    // One run per case; the joined arguments name the failing case.
    for (const Case &c : cases) {
        const Result r = runQuery(c.arguments);
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.exitCode, 2) << what;
        EXPECT_TRUE(r.err.startsWith("gamescan-query: " + c.message)) << what << ": " << r.err.constData();
        EXPECT_TRUE(r.err.contains("--help")) << what;
        EXPECT_TRUE(r.out.isEmpty()) << what;
    }
    // --version answers alone, even beside a host.
    const Result version = runQuery({QStringLiteral("--version"), h});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QByteArray("gamescan-query ") + gamescan::kVersion + '\n');
    // Datagrams reach the fake server only while this event loop runs, so a short wait lets any
    // stray query arrive before the check.
    QTest::qWait(50);
    EXPECT_TRUE(s->received().isEmpty()) << "a bad command line or --version queried a server";

    // --help must document every option and the output forms the other tests rely on.
    const Result help = runQuery({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *documented :
         {"--timeout", "--retries", "--json", "--watch", "--watch-count", "--rcvbuf", "-f, --file",
          "Exit status", "new server online: ADDRESS NAME", "HOST:PORT", "--show-silent", "no reply"})
        EXPECT_TRUE(help.out.contains(documented)) << documented;
}

TEST_F(QueryTest, ListsTheServersWithTheReceiveBufferCappedAtAStockDebian)
{
    FakeGameServer *a = server();
    FakeGameServer *b = server();
    // The program must still list both servers with --rcvbuf set to this size.
    const Result r = runQuery({QStringLiteral("--rcvbuf"), QStringLiteral("212992"),
                               QStringLiteral("--timeout"), kReplyWait, host(a), host(b)});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QList<QByteArray> lines = r.lines();
    ASSERT_EQ(lines.size(), 2) << r.out.constData();
    // Sorted on both sides because the lines come in reply order.
    std::sort(lines.begin(), lines.end());
    QList<QByteArray> want{a->host() + '\t', b->host() + '\t'};
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(lines[0].startsWith(want[0])) << lines[0].constData();
    EXPECT_TRUE(lines[1].startsWith(want[1])) << lines[1].constData();
}

TEST_F(QueryTest, HostThatDoesNotResolveIsReportedAndSkipped)
{
    FakeGameServer *s = server();
    // ".invalid" names never resolve, so this host is certain to fail lookup.
    const Result r =
        runQuery({QStringLiteral("--timeout"), kReplyWait, QStringLiteral("no-such-host.invalid"), host(s)});
    // Status 0 because the other host answered; the failed name is reported and skipped.
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.lines().size(), 1) << r.out.constData();
    EXPECT_TRUE(r.lines().constFirst().startsWith(s->host() + '\t'));
    EXPECT_TRUE(r.err.contains("gamescan-query: cannot resolve \"no-such-host.invalid\""))
        << r.err.constData();
}

TEST_F(QueryTest, OneLinePerAddressEvenWhenQueriedUnderTwoTexts)
{
    // A last part below 100, so that its zero-padded form is a different text.
    const quint32 base = FakeGameServer::randomLoopbackAddress().toIPv4Address() & 0xffffff00u;
    // A last part from 1 to 99. If base % 99 is 6, last is 7 and the server binds 127.5.6.7.
    const quint32 last = 1 + base % 99;
    auto *s = new FakeGameServer(&m_owner);
    // Bound to that exact address, on the default port.
    ASSERT_TRUE(s->listen(QHostAddress(base | last)));
    // "007" is 7 to the client's address rules, but a different entry to the clean-up.
    const QString padded =
        QHostAddress(base).toString().chopped(1) + QStringLiteral("%1").arg(last, 3, 10, QLatin1Char('0'));
    const Result r = runQuery({QStringLiteral("--timeout"), kReplyWait, host(s), padded});
    EXPECT_EQ(r.exitCode, 0);
    // The scan ends with the first answer; the second query may still wait in this process.
    EXPECT_TRUE(s->waitForDatagrams(2)) << padded.toStdString();
    // Yet only one line: the answer is listed once per address.
    EXPECT_EQ(r.lines().size(), 1) << r.out.constData();
}

TEST_F(QueryTest, RetriesRecoverAServerThatIgnoresTheFirstQuery)
{
    FakeGameServer *prompt = server();
    FakeGameServer *late = server();
    // Ignores its first query, so a single try misses it.
    late->setDropFirst(1);
    const QStringList hosts{host(prompt), host(late)};

    const Result once = runQuery(QStringList{QStringLiteral("--timeout"), kReplyWait} + hosts);
    EXPECT_EQ(once.exitCode, 0);
    ASSERT_EQ(once.lines().size(), 1) << once.out.constData();
    EXPECT_TRUE(once.lines().constFirst().startsWith(prompt->host() + '\t'));
    // Without --retries the late server is asked only once.
    EXPECT_EQ(late->received().size(), 1);

    // Ignores two more queries in the next run.
    late->setDropFirst(2);
    const Result retried = runQuery(QStringList{QStringLiteral("--timeout"), kReplyWait,
                                                QStringLiteral("--retries"), QStringLiteral("3")} +
                                    hosts);
    EXPECT_EQ(retried.exitCode, 0);
    QList<QByteArray> lines = retried.lines();
    ASSERT_EQ(lines.size(), 2) << retried.out.constData();
    EXPECT_TRUE(lines[0].startsWith(prompt->host() + '\t'));
    // The late server's line comes second because it only answers a re-sent query.
    EXPECT_TRUE(lines[1].startsWith(late->host() + '\t'));
    // Re-sent only while silent: the answered server is not asked again.
    EXPECT_EQ(prompt->received().size(), 2);
    // Four queries in all: one from the first run and three from this one.
    EXPECT_EQ(late->received().size(), 1 + 3);
}

TEST_F(QueryTest, WatchAnnouncesEachServerOnceAndStopsOnRequest)
{
    FakeGameServer *first = server(encodeStatusReply("First", "Deathmatch", "Arena", 1, 8));
    // Created but not listening yet; its address goes on the command line while nothing answers
    // there.
    auto *second = new FakeGameServer(&m_owner);
    const QHostAddress secondAddress = FakeGameServer::randomLoopbackAddress();
    const QString secondHost = secondAddress.toString();

    auto process =
        startQuery({QStringLiteral("--watch"), QStringLiteral("0.3"), QStringLiteral("--watch-count"),
                    QStringLiteral("4"), QStringLiteral("--timeout"), kReplyWait, host(first), secondHost});
    // The second server comes up once the first scan has been printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return process->bytesAvailable() > 0; }, 10000));
    // Binding now makes it answer in a later scan, which must announce it as new.
    ASSERT_TRUE(second->listen(secondAddress));
    second->setReply(encodeStatusReply("Second", "Coop", "Docks", 2, 4));
    const Result r = finish(*process);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();

    const QList<QByteArray> lines = r.lines();
    QList<QByteArray> announced;
    int firstListed = 0;
    for (const QByteArray &line : lines) {
        if (line.startsWith("new server online: "))
            announced.append(line);
        else if (line.startsWith(first->host() + '\t'))
            ++firstListed;
    }
    // Each server announced once, the first before the second, however many scans list them.
    EXPECT_EQ(announced, (QList<QByteArray>{"new server online: " + first->host() + " First",
                                            "new server online: " + second->host() + " Second"}))
        << r.out.constData();
    EXPECT_EQ(firstListed, 4) << "listed in every scan";
    // One query per scan, four scans.
    EXPECT_EQ(first->received().size(), 4);

    // In JSON every line stays an object; "new" marks the first answer.
    const Result json = runQuery({QStringLiteral("--json"), QStringLiteral("--watch"), QStringLiteral("0.2"),
                                  QStringLiteral("--watch-count"), QStringLiteral("2"),
                                  QStringLiteral("--timeout"), kReplyWait, host(first)});
    // Two scans of one server give two objects.
    ASSERT_EQ(json.lines().size(), 2) << json.out.constData();
    EXPECT_EQ(QJsonDocument::fromJson(json.lines()[0]).object().value(QStringLiteral("new")),
              QJsonValue(true));
    EXPECT_EQ(QJsonDocument::fromJson(json.lines()[1]).object().value(QStringLiteral("new")),
              QJsonValue(false));

    // Without a count it runs until SIGTERM, and what it found is still printed.
    auto endless = startQuery({QStringLiteral("--watch"), QStringLiteral("0.2"), QStringLiteral("--timeout"),
                               kReplyWait, host(first)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return endless->bytesAvailable() > 0; }, 10000));
    // SIGTERM on a run with no --watch-count; it must end with status 0.
    endless->terminate();
    const Result stopped = finish(*endless);
    EXPECT_EQ(stopped.exitCode, 0);
}

TEST_F(QueryTest, HostFilesInEveryLineBreakStyleAndFromStandardInput)
{
    // Three servers that the host file lists.
    const QList<FakeGameServer *> servers = FakeGameServer::listenRange(3, &m_owner);
    ASSERT_EQ(servers.size(), 3);
    // Listed only after the NUL, so it must never receive a query.
    FakeGameServer *afterNul = server();
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    for (const QByteArray &lineBreak : {QByteArray("\r\n"), QByteArray("\n"), QByteArray("\r")}) {
        // A blank entry and a repeated one are dropped; the text ends at its first NUL.
        const QByteArray text = servers[0]->host() + lineBreak + "   " + lineBreak + servers[1]->host() +
                                lineBreak + servers[0]->host() + lineBreak + servers[2]->host() +
                                QByteArray(1, '\0') + lineBreak + afterNul->host() + lineBreak;
        const QString path = dir.filePath(QStringLiteral("savedips.ini"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();

        for (const bool fromStdin : {false, true}) {
            const std::string what =
                (fromStdin ? "stdin, break " : "file, break ") + lineBreak.toHex().toStdString();
            // Each pass gives the three servers the same reply before the run.
            for (FakeGameServer *s : servers)
                s->setReply(encodeStatusReply("Listed", "Deathmatch", "Arena", 0, 8));
            // Taken per run, so the check below sees the queries of this run alone.
            const qsizetype before = servers[0]->received().size();
            const Result r =
                fromStdin ? runQuery({QStringLiteral("--timeout"), kReplyWait, QStringLiteral("-f"),
                                      QStringLiteral("-")},
                                     text)
                          : runQuery({QStringLiteral("--timeout"), kReplyWait, QStringLiteral("-f"), path});
            EXPECT_EQ(r.exitCode, 0) << what;
            QStringList listed;
            for (const QByteArray &line : r.lines())
                listed.append(QString::fromLatin1(line.left(line.indexOf('\t'))));
            listed.sort();
            QStringList want{host(servers[0]), host(servers[1]), host(servers[2])};
            want.sort();
            EXPECT_EQ(listed, want) << what << "\n" << r.out.constData() << r.err.constData();
            // The repeated entry must add one query, not two.
            EXPECT_EQ(servers[0]->received().size(), before + 1)
                << what << ": a repeated entry queried twice";
        }
    }
    EXPECT_TRUE(afterNul->received().isEmpty()) << "an entry after the NUL was queried";
}

namespace {

// A fake server that answers query k with scripted[k] players, or stays silent for -1.
void scriptPlayers(FakeGameServer *server, const QByteArray &name, const QList<int> &scripted)
{
    // Captures by value, so the lambda keeps its script after this function returns.
    const auto prepare = [server, name, scripted] {
        // Queries received so far. It is 0 when prepare runs directly, and it rises after each
        // query, so scripted[k] sets the reply to query k counting from zero. Past the script's
        // end the last entry repeats.
        const qsizetype next = server->received().size();
        const int players = next < scripted.size() ? scripted[next] : scripted.constLast();
        // -1 means silence. The reply is still encoded, with the count clamped to 0 to fit quint8.
        server->setSilent(players < 0);
        server->setReply(encodeStatusReply(name, "Deathmatch", "Arena", quint8(std::max(players, 0)), 8));
    };
    // Prepares the reply to the first query.
    prepare();
    // After each received query the reply to the next one is set up.
    QObject::connect(server, &FakeGameServer::datagramReceived, server, prepare);
}

} // namespace

TEST_F(QueryTest, PlayersReportsEachChangeOfACountBetweenScans)
{
    // Per scan: a join and a leave; a silence on either side of an unchanged count and
    // then a change after a silence; a server first seen late.
    FakeGameServer *a = server();
    FakeGameServer *b = server();
    FakeGameServer *c = server();
    // Alpha changes from 0 to 2 in scan 3 and from 2 to 0 in scan 5.
    scriptPlayers(a, "Alpha", {0, 0, 2, 2, 0});
    // Bravo answers 1, is silent, answers 1 again, which is no change, is silent, then answers 3:
    // that change is measured against the last count it answered, 1.
    scriptPlayers(b, "Bravo", {1, -1, 1, -1, 3});
    // Charlie first answers in scan 4 with 4 and keeps it. A first sighting reports no change.
    scriptPlayers(c, "Charlie", {-1, -1, -1, 4, 4});
    // A reply later than the time-out would count in the next scan and shift the script:
    // a time-out well above any loopback delay.
    const QStringList watch{QStringLiteral("--watch"),
                            QStringLiteral("0.2"),
                            QStringLiteral("--watch-count"),
                            QStringLiteral("5"),
                            QStringLiteral("--timeout"),
                            QStringLiteral("400"),
                            QStringLiteral("--players"),
                            host(a),
                            host(b),
                            host(c)};
    const Result text = runQuery(watch);
    EXPECT_EQ(text.exitCode, 0) << text.err.constData();
    QList<QByteArray> events;
    for (const QByteArray &line : text.lines()) {
        if (line.startsWith("players: "))
            events.append(line);
    }
    EXPECT_EQ(events, (QList<QByteArray>{"players: " + a->host() + " Alpha 0 -> 2/8",
                                         "players: " + a->host() + " Alpha 2 -> 0/8",
                                         "players: " + b->host() + " Bravo 1 -> 3/8"}))
        << text.out.constData();
    // Each event follows the server's own line of that scan (and its "online" line when it
    // is back after a silence).
    const QList<QByteArray> lines = text.lines();
    for (const QByteArray &event : std::as_const(events)) {
        // The event line must not be the first line.
        qsizetype at = lines.indexOf(event);
        ASSERT_GT(at, 0);
        // When the server came back after a silence, an "online:" line stands between its listing
        // and the event.
        if (lines[at - 1].startsWith("online: "))
            --at;
        ASSERT_GT(at, 0);
        // The word after "players:" is the address, and the line before must be that server's
        // listing.
        EXPECT_TRUE(lines[at - 1].startsWith(event.split(' ')[1] + '\t')) << lines[at - 1].constData();
    }

    // The first run's servers stop answering before the JSON run uses new ones.
    for (FakeGameServer *s : {a, b, c})
        s->close();
    a = server();
    b = server();
    scriptPlayers(a, "Alpha", {0, 5});
    // Bravo's count stays at 2, so only Alpha's change from 0 to 5 may give an event.
    scriptPlayers(b, "Bravo", {2, 2});
    const Result json =
        runQuery({QStringLiteral("--json"), QStringLiteral("--watch"), QStringLiteral("0.2"),
                  QStringLiteral("--watch-count"), QStringLiteral("2"), QStringLiteral("--timeout"),
                  QStringLiteral("400"), QStringLiteral("--players"), host(a), host(b)});
    EXPECT_EQ(json.exitCode, 0) << json.err.constData();
    QList<QJsonObject> jsonEvents;
    for (const QByteArray &line : json.lines()) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        if (o.contains(QStringLiteral("event")))
            jsonEvents.append(o);
    }
    // Exactly one JSON object has an "event" key.
    ASSERT_EQ(jsonEvents.size(), 1) << json.out.constData();
    EXPECT_EQ(jsonEvents[0].value(QStringLiteral("event")).toString(), QStringLiteral("players"));
    EXPECT_EQ(jsonEvents[0].value(QStringLiteral("address")).toString(), host(a));
    EXPECT_EQ(jsonEvents[0].value(QStringLiteral("old_players")).toInt(-1), 0);
    EXPECT_EQ(jsonEvents[0].value(QStringLiteral("players")).toInt(-1), 5);
    EXPECT_EQ(jsonEvents[0].value(QStringLiteral("max_players")).toInt(-1), 8);
}

TEST_F(QueryTest, MetricsServeTheLatestScanOnLoopback)
{
    FakeGameServer *up = server(encodeStatusReply("Up \"1\"", "Coop", "Docks", 3, 12));
    FakeGameServer *silent = server();
    silent->setSilent(true);
    // --metrics 0 lets the system choose the port, which the program then announces.
    auto process = startQuery({QStringLiteral("--watch"), QStringLiteral("0.2"), QStringLiteral("--timeout"),
                               QStringLiteral("100"), QStringLiteral("--metrics"), QStringLiteral("0"),
                               host(up), host(silent)});
    // It names the address it serves on standard error.
    QByteArray err;
    QRegularExpressionMatch served;
    const QRegularExpression announced(
        QStringLiteral("serving metrics at (http://([0-9.]+):[0-9]+/metrics)\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += process->readAllStandardError();
            served = announced.match(QString::fromLatin1(err));
            return served.hasMatch();
        },
        10000))
        << err.constData();
    // Without an address the metrics are served on loopback.
    EXPECT_EQ(served.captured(2), QStringLiteral("127.0.0.1")) << "loopback unless asked";

    QNetworkAccessManager network;
    // No proxy, so a proxy from the environment cannot take the loopback request.
    network.setProxy(QNetworkProxy::NoProxy);
    // One GET of the announced URL. It returns empty on time-out or error, so the polling below
    // simply tries again; the reply is deleted when the lambda returns.
    const auto scrape = [&] {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(served.captured(1)))));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
            return QByteArray();
        return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    };
    QByteArray metrics;
    // Polls until the scan counter reads a value starting with 2 to 9.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            metrics = scrape();
            return QRegularExpression(QStringLiteral("\ngamescan_scans_total [2-9]"))
                .match(QString::fromUtf8(metrics))
                .hasMatch();
        },
        15000))
        << metrics.constData();
    // Servers from server() are labelled with port 19400.
    const QByteArray upLabels = "{address=\"" + up->host() + "\",port=\"19400\"}";
    const QByteArray silentLabels = "{address=\"" + silent->host() + "\",port=\"19400\"}";
    // The answering server gives up 1, its players, its maximum and an info sample whose name has
    // its quotes escaped. The silent one gives up 0, and both hosts count as queried.
    for (const QByteArray &sample :
         {"gamescan_server_up" + upLabels + " 1\n", "gamescan_server_up" + silentLabels + " 0\n",
          "gamescan_server_players" + upLabels + " 3\n", "gamescan_server_max_players" + upLabels + " 12\n",
          "gamescan_server_info{address=\"" + up->host() +
              "\",port=\"19400\",name=\"Up \\\"1\\\"\",mode=\"Coop\",level=\"Docks\"} 1\n",
          QByteArray("gamescan_hosts_queried 2\n")})
        EXPECT_TRUE(metrics.contains(sample)) << sample.constData() << "\n" << metrics.constData();
    // A server that never answered has no player count.
    EXPECT_FALSE(metrics.contains("gamescan_server_players" + silentLabels));
    EXPECT_FALSE(metrics.contains("gamescan_server_info{address=\"" + silent->host()))
        << "a server that never answered has no texts";
    // The round trip on loopback, to the microsecond.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(QString::fromLatin1(
                                       "\ngamescan_server_rtt_seconds" + upLabels + ' ')) +
                                   QStringLiteral("[0-9]+\\.[0-9]{6}\n"))
                    .match(QString::fromUtf8(metrics))
                    .hasMatch())
        << metrics.constData();

    // The watch has no count; SIGTERM ends it with status 0.
    process->terminate();
    const Result stopped = finish(*process);
    EXPECT_EQ(stopped.exitCode, 0);
}

TEST_F(QueryTest, MetricsAndPlayersNeedWatchAndAnAddressToServe)
{
    FakeGameServer *s = server();
    const QString h = host(s);
    // Holds a loopback port, so the program's attempt to serve metrics there must fail.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    const QString takenAddress = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
    const QStringList watch{QStringLiteral("--watch"), QStringLiteral("1")};
    struct Case
    {
        QStringList arguments;
        QByteArray message;
    };
    // --players and --metrics both need --watch. --metrics takes a numeric port, optionally after
    // an IPv4 address, and refuses names, "::1:9100", an empty port, a port over 65535 and a
    // second --metrics. A port already in use ends with status 2 and names the address.
    const QList<Case> cases{
        {{QStringLiteral("--players"), h}, "--players needs --watch"},
        {{QStringLiteral("--metrics"), QStringLiteral("9100"), h}, "--metrics needs --watch"},
        {watch + QStringList{QStringLiteral("--metrics"), QStringLiteral("abc"), h},
         "--metrics must be [ADDRESS:]PORT"},
        {watch + QStringList{QStringLiteral("--metrics"), QStringLiteral("65536"), h}, "--metrics must be"},
        {watch + QStringList{QStringLiteral("--metrics"), QStringLiteral("-1"), h}, "--metrics must be"},
        {watch + QStringList{QStringLiteral("--metrics"), QStringLiteral("example.org:9100"), h},
         "--metrics must be"},
        {watch + QStringList{QStringLiteral("--metrics"), QStringLiteral("::1:9100"), h},
         "--metrics must be"},
        {watch + QStringList{QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:"), h},
         "--metrics must be"},
        {watch + QStringList{QStringLiteral("--metrics"), QStringLiteral("1"), QStringLiteral("--metrics"),
                             QStringLiteral("2"), h},
         "--metrics is given more than once"},
        {watch + QStringList{QStringLiteral("--metrics"), takenAddress, h},
         "cannot serve metrics on " + takenAddress.toLatin1() + ": "},
    };
    for (const Case &c : cases) {
        const Result r = runQuery(c.arguments);
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.exitCode, 2) << what;
        EXPECT_TRUE(r.err.startsWith("gamescan-query: " + c.message)) << what << ": " << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << what;
    }
    // Gives a stray query time to reach the server before the check.
    QTest::qWait(50);
    EXPECT_TRUE(s->received().isEmpty()) << "a bad command line queried a server";

    const Result help = runQuery({QStringLiteral("--help")});
    for (const char *documented :
         {"--players", "players: ADDRESS[:PORT] NAME OLD -> NEW/MAX", "\"event\":\"players\"",
          "--metrics [ADDRESS:]PORT", "gamescan_server_up", "gamescan_hosts_queried"})
        EXPECT_TRUE(help.out.contains(documented)) << documented;
}

TEST_F(QueryTest, InputsWithNoHostOrThatAreNoFileEndWithStatusTwo)
{
    FakeGameServer *s = server();
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // An empty result means the named pipe was made. Without one, the pipe and device cases are
    // skipped.
    const bool hasFifo = gamescan::test::makeNamedPipe(fifo).isEmpty();
    const QString empty = dir.filePath(QStringLiteral("empty.ini"));
    const QString blanks = dir.filePath(QStringLiteral("blanks.ini"));
    {
        QFile e(empty);
        ASSERT_TRUE(e.open(QIODevice::WriteOnly));
        QFile b(blanks);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        // Only spaces and line breaks: no host.
        b.write("  \r\n\r\n \n");
    }
    struct Case
    {
        QStringList arguments;
        QString standardInput; // a file to read standard input from
        QByteArray message;
    };
    // An empty file, a file of blanks plus an argument of one space, empty standard input, and an
    // argument of spaces all leave no host and end with status 2.
    QList<Case> cases{
        {{QStringLiteral("-f"), empty}, {}, "no host to query\n"},
        {{QStringLiteral("-f"), blanks, QStringLiteral(" ")}, {}, "no host to query\n"},
        {{QStringLiteral("-f"), QStringLiteral("-")}, empty, "no host to query\n"},
        {{QStringLiteral("   ")}, {}, "no host to query\n"},
    };
    // Pipes and devices in the file system, where the system has them.
    if (hasFifo) {
        cases.append({
            {{QStringLiteral("-f"), QStringLiteral("/dev/null")}, {}, "no host to query\n"},
            {{QStringLiteral("-f"), QStringLiteral("-")}, QStringLiteral("/dev/null"), "no host to query\n"},
            // Once a hang and an abort: refused at once, naming the path.
            {{QStringLiteral("-f"), fifo, host(s)},
             {},
             "Cannot open file \"" + fifo.toUtf8() + "\". It is a pipe, not a regular file\n"},
            {{QStringLiteral("-f"), QStringLiteral("/dev/zero"), host(s)},
             {},
             "Cannot open file \"/dev/zero\". It is a device, not a regular file\n"},
            {{QStringLiteral("-f"), QStringLiteral("-"), host(s)},
             QStringLiteral("/dev/zero"),
             "standard input holds more than 268435456 bytes\n"},
        });
    }
    for (const Case &c : cases) {
        QProcess process;
        // Standard input comes from the file; otherwise the write channel is closed so the program
        // sees end of file.
        if (!c.standardInput.isEmpty())
            process.setStandardInputFile(c.standardInput);
        process.start(queryPath(), c.arguments, gamescan::test::kProgramText);
        if (c.standardInput.isEmpty())
            process.closeWriteChannel();
        // A longer wait than the default, for reading /dev/zero up to the limit.
        const Result r = finish(process, 60000);
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.exitCode, 2) << what;
        EXPECT_TRUE(r.err.startsWith("gamescan-query: " + c.message)) << what << ": " << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << what;
    }
    QTest::qWait(50);
    // Gives a stray query time to arrive; none of these command lines may query the server.
    EXPECT_TRUE(s->received().isEmpty()) << "a refused command line queried a server";
}

TEST_F(QueryTest, EachLineReachesAPipeAsItsReplyArrives)
{
    FakeGameServer *s = server(encodeStatusReply("Prompt", "Deathmatch", "Arena", 1, 8));
    FakeGameServer *silent = server();
    silent->setSilent(true);
    // The silent host holds the scan for 60 s; the line must not wait with it.
    auto process = startQuery({QStringLiteral("--timeout"), QStringLiteral("60000"), host(s), host(silent)});
    // A whole line must arrive while the program is still running, so each line is flushed when
    // its reply comes instead of at exit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return process->canReadLine(); }, 15000));
    EXPECT_EQ(process->state(), QProcess::Running);
    EXPECT_TRUE(process->readLine().startsWith(s->host() + '\t'));
    // Ends the run early; SIGTERM still gives status 0.
    process->terminate();
    EXPECT_EQ(finish(*process).exitCode, 0);
}

TEST_F(QueryTest, HostPortQueriesThatPortAndAScanEndsOnceEveryHostAnswered)
{
    // Two servers on one address, each on a port of its own, and one on 19400 named both
    // with and without its port.
    auto *first = new PortServer(&m_owner);
    // The same address on another port, with a reply of its own.
    auto *second = new PortServer(&m_owner, first->address());
    second->setReply(encodeStatusReply("Second Port", "Coop", "Docks", 2, 4));
    FakeGameServer *standard = server();
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("savedips.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file names the second server by HOST:PORT and the standard one with ":19400" added.
    file.write(second->host().toLatin1() + "\r\n" + standard->host() + ":19400\r\n");
    file.close();

    // A time-out far beyond the wait for the process: only the answers can end the scan.
    const Result r = runQuery({QStringLiteral("--timeout"), QStringLiteral("600000"), QStringLiteral("-f"),
                               path, first->host(), host(standard)});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QList<QByteArray> names;
    for (const QByteArray &line : r.lines()) {
        const QList<QByteArray> fields = line.split('\t');
        ASSERT_EQ(fields.size(), 6) << line.constData();
        names.append(fields[0] + ' ' + fields[2]);
    }
    std::sort(names.begin(), names.end());
    // Servers on another port than 19400 are named with it.
    QList<QByteArray> want{first->host().toLatin1() + " Port Server",
                           second->host().toLatin1() + " Second Port", standard->host() + " Fake Server"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want) << r.out.constData();
    // One query each for the port servers.
    EXPECT_EQ(first->received(), 1);
    EXPECT_EQ(second->received(), 1);
    EXPECT_TRUE(standard->waitForDatagrams(2)) << "queried under both texts, listed once";
}

TEST_F(QueryTest, ShowSilentGivesEveryHostThatDidNotAnswerALineAfterTheScan)
{
    FakeGameServer *answering = server();
    FakeGameServer *silent = server();
    silent->setSilent(true);
    auto *silentPort = new PortServer(&m_owner);
    silentPort->setSilent(true);
    const QString badName = QStringLiteral("no-such-host.invalid");
    // An answering server, two silent ones (one on its own port) and a name that does not resolve,
    // given with a port.
    const QStringList hosts{host(answering), host(silent), silentPort->host(),
                            badName + QStringLiteral(":27000")};
    // One re-send, so each silent server gets two queries.
    const QStringList common{QStringLiteral("--show-silent"), QStringLiteral("--timeout"),
                             QStringLiteral("150"), QStringLiteral("--retries"), QStringLiteral("1")};

    const Result text = runQuery(common + hosts);
    EXPECT_EQ(text.exitCode, 0) << text.err.constData();
    QList<QByteArray> lines = text.lines();
    // One listing and three "no reply" lines.
    ASSERT_EQ(lines.size(), 4) << text.out.constData();
    EXPECT_TRUE(lines[0].startsWith(answering->host() + '\t')) << lines[0].constData();
    EXPECT_EQ(lines[0].split('\t').size(), 6);
    // After the retry: the answering server is listed first, the silent ones after the scan.
    const QList<QByteArray> silentLines = lines.mid(1);
    // The silent lines follow in command-line order, each with the host as given. The name that
    // does not resolve keeps its ":27000".
    EXPECT_EQ(silentLines,
              (QList<QByteArray>{silent->host() + "\tno reply", silentPort->host().toLatin1() + "\tno reply",
                                 "no-such-host.invalid:27000\tno reply"}));
    EXPECT_EQ(silent->received().size(), 2);
    EXPECT_EQ(silentPort->received(), 2);

    const Result json = runQuery(QStringList{QStringLiteral("--json")} + common + hosts);
    lines = json.lines();
    ASSERT_EQ(lines.size(), 4) << json.out.constData();
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object().value(QStringLiteral("address")).toString(),
              host(answering));
    const QJsonObject silentObject = QJsonDocument::fromJson(lines[1]).object();
    // On the default port a silent server's object holds only its address and the error.
    EXPECT_EQ(silentObject, (QJsonObject{{QStringLiteral("address"), host(silent)},
                                         {QStringLiteral("error"), QStringLiteral("no reply")}}));
    // Off the default port a "port" number is added.
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object(),
              (QJsonObject{{QStringLiteral("address"), silentPort->address().toString()},
                           {QStringLiteral("port"), silentPort->host().section(QLatin1Char(':'), 1).toInt()},
                           {QStringLiteral("error"), QStringLiteral("no reply")}}));
    // A host that never resolved is named by its text under "host", not "address".
    EXPECT_EQ(QJsonDocument::fromJson(lines[3]).object(),
              (QJsonObject{{QStringLiteral("host"), badName + QStringLiteral(":27000")},
                           {QStringLiteral("error"), QStringLiteral("no reply")}}));

    // Nobody answered: the silent lines, and exit status 1.
    const Result none = runQuery(common + QStringList{host(silent)});
    // Status 1 when nothing answered, even though the silent line is printed.
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.lines(), QList<QByteArray>{silent->host() + "\tno reply"});
}

namespace {

// A host file of a trigger server, count addresses where nothing answers, and a target
// server: the scan spends a while on the silent ones, so that a datagram sent when the
// trigger sees its query reaches the tool before the target's query goes out.
QString hostFileAroundSilence(const QTemporaryDir &dir, const FakeGameServer *trigger, int count,
                              const FakeGameServer *target)
{
    // The trigger comes first, so it is queried first in each scan.
    QByteArray text = trigger->host() + "\n";
    // A /16 of its own beside the servers' addresses: nothing is bound there.
    const quint32 base = (target->address().toIPv4Address() & 0xff000000u) |
                         (((target->address().toIPv4Address() >> 16) + 1) & 0xff) << 16;
    for (int i = 1; i <= count; ++i)
        text += QHostAddress(base + quint32(i)).toString().toLatin1() + '\n';
    text += target->host() + "\n";
    const QString path = dir.filePath(QStringLiteral("hosts.ini"));
    QFile file(path);
    // A short or failed write is recorded as a failure; the path is returned either way.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// "N of M hosts answered" of each --stats line.
QList<int> answeredCounts(const QByteArray &err)
{
    // Reads every --stats line on standard error in order, one count per scan.
    QList<int> counts;
    const QRegularExpression stats(QStringLiteral("gamescan-query: (\\d+) of \\d+ hosts answered"));
    auto it = stats.globalMatch(QString::fromLatin1(err));
    while (it.hasNext())
        counts.append(it.next().captured(1).toInt());
    return counts;
}

} // namespace

TEST_F(QueryTest, StraysAndLateRepliesNeverHideAServersAnswer)
{
    // Enough silent addresses that sending their queries takes a while, so the trigger's datagram
    // reaches the program before the target is queried.
    constexpr int kSilent = 20000;
    const QByteArray stray = encodeStatusReply("Stray", "Deathmatch", "Arena", 9, 9);
    struct Case
    {
        const char *what;
        int scans;
        // Once the trigger has seen this many queries, the target sends the client what
        // its first query would have had as an answer: a stray, or its late reply.
        int sendAtQuery;
        bool late;
    };
    const QList<Case> cases{
        {"a stray from the server's address and port before its query", 1, 1, false},
        {"a late reply to the previous scan before this scan's query", 2, 2, true},
    };
    // Case one is one scan: a stray datagram from the target's address and port before its query.
    // Case two is two scans: the target drops its first query, and in scan two it sends a "Late"
    // reply before that scan's query.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeGameServer *trigger = server();
        FakeGameServer *target = server(encodeStatusReply("Own", "Deathmatch", "Arena", 1, 8));
        // Gone before the next case, whose silent addresses may take in theirs.
        const auto cleanup = qScopeGuard([&] {
            delete trigger;
            delete target;
        });
        if (c.late)
            target->setDropFirst(1);
        trigger->whenReceived(c.sendAtQuery, target,
                              c.late ? encodeStatusReply("Late", "Deathmatch", "Arena", 1, 8) : stray);
        const QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QStringList arguments{QStringLiteral("--stats"), QStringLiteral("--timeout"), QStringLiteral("300"),
                              QStringLiteral("-f"), hostFileAroundSilence(dir, trigger, kSilent, target)};
        if (c.scans > 1)
            arguments << QStringLiteral("--watch") << QStringLiteral("0.1") << QStringLiteral("--watch-count")
                      << QString::number(c.scans);
        const Result r = runQuery(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();

        // Per scan: the target listed exactly once, and the count equal to the lines listed.
        QList<int> listed(c.scans, 0);
        QList<int> targetListed(c.scans, 0);
        // A scan starts at each trigger listing, the trigger being queried first.
        int scan = -1;
        for (const QByteArray &line : r.lines()) {
            if (line.startsWith(trigger->host() + '\t'))
                ++scan;
            // Lines before the first trigger listing and "new server online" announcements are not
            // counted.
            if (scan < 0 || scan >= c.scans || line.startsWith("new server online: "))
                continue;
            ++listed[scan];
            if (line.startsWith(target->host() + '\t')) {
                ++targetListed[scan];
                // In the late case the target's listing must carry its own reply "Own", not
                // "Late". The stray case does not check the name.
                EXPECT_TRUE(line.contains("\tOwn\t") || !c.late) << line.constData();
            }
        }
        // The answered count of each scan must equal the lines listed, so a stray taken as an
        // answer would show here.
        EXPECT_EQ(answeredCounts(r.err), listed) << r.out.constData() << r.err.constData();
        EXPECT_EQ(targetListed.constLast(), 1) << r.out.constData();
        // The last scan lists the trigger and the target.
        EXPECT_EQ(listed.constLast(), 2) << r.out.constData();
    }

    // A reply from the server's address but another port is no answer of it.
    FakeGameServer *target = server();
    // The server gets queries but never answers on its own port.
    target->setSilent(true);
    auto *otherPort = new PortServer(&m_owner, target->address());
    otherPort->setSilent(true);
    // For each query the target receives, a new socket on the same address but a system-chosen
    // port sends a reply to the query's sender.
    QObject::connect(target, &FakeGameServer::datagramReceived, target, [&] {
        const FakeGameServer::Datagram query = target->received().constLast();
        QUdpSocket from;
        if (from.bind(target->address(), 0))
            from.writeDatagram(encodeStatusReply("Other Port", "m", "l", 1, 2), query.sender,
                               query.senderPort);
    });
    // The wrong-port reply must not count as the target's answer.
    const Result wrongPort = runQuery({QStringLiteral("--stats"), QStringLiteral("--show-silent"),
                                       QStringLiteral("--timeout"), QStringLiteral("300"), host(target)});
    // Status 1, a "no reply" line and an answered count of 0.
    EXPECT_EQ(wrongPort.exitCode, 1);
    EXPECT_EQ(wrongPort.lines(), QList<QByteArray>{target->host() + "\tno reply"});
    EXPECT_EQ(answeredCounts(wrongPort.err), QList<int>{0}) << wrongPort.err.constData();
}

TEST_F(QueryTest, ServersOnOneAddressAreToldApartByPort)
{
    // Three servers on one address: 19400, another port, and a third port that stays silent.
    FakeGameServer *standard = server(encodeStatusReply("Standard", "Deathmatch", "Arena", 3, 16));
    auto *other = new PortServer(&m_owner, standard->address());
    other->setReply(encodeStatusReply("Other", "Coop", "Docks", 7, 8));
    auto *silent = new PortServer(&m_owner, standard->address());
    silent->setSilent(true);
    auto process =
        startQuery({QStringLiteral("--watch"), QStringLiteral("0.2"), QStringLiteral("--watch-count"),
                    QStringLiteral("3"), QStringLiteral("--timeout"), QStringLiteral("300"),
                    QStringLiteral("--players"), QStringLiteral("--show-silent"), QStringLiteral("--metrics"),
                    QStringLiteral("0"), host(standard), other->host(), silent->host()});
    QByteArray err;
    QRegularExpressionMatch served;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += process->readAllStandardError();
            // The URL pattern allows ':' so it captures address and port.
            served = QRegularExpression(QStringLiteral("serving metrics at (http://[0-9.:]+/metrics)\n"))
                         .match(QString::fromLatin1(err));
            return served.hasMatch();
        },
        10000))
        << err.constData();
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QByteArray metrics;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(served.captured(1)))));
            if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
                return false;
            metrics = reply->readAll();
            // Stops at exactly two scans, before the third and last.
            return metrics.contains("\ngamescan_scans_total 2\n");
        },
        15000))
        << metrics.constData();
    const QByteArray address = standard->host();
    // The port part of "ADDRESS:PORT".
    const QByteArray otherPort = other->host().section(QLatin1Char(':'), 1).toLatin1();
    const QByteArray silentPort = silent->host().section(QLatin1Char(':'), 1).toLatin1();
    const auto labels = [&](const QByteArray &port) {
        return "{address=\"" + address + "\",port=\"" + port + "\"}";
    };
    // Each port has its own up and players samples. Three hosts are counted even though all share
    // one address.
    for (const QByteArray &sample :
         {"gamescan_server_up" + labels("19400") + " 1\n", "gamescan_server_up" + labels(otherPort) + " 1\n",
          "gamescan_server_up" + labels(silentPort) + " 0\n",
          "gamescan_server_players" + labels("19400") + " 3\n",
          "gamescan_server_players" + labels(otherPort) + " 7\n", QByteArray("gamescan_hosts_queried 3\n")})
        EXPECT_TRUE(metrics.contains(sample)) << sample.constData() << "\n" << metrics.constData();

    const Result r = finish(*process);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QList<QByteArray> events;
    int standardLines = 0;
    int otherLines = 0;
    int silentLines = 0;
    for (const QByteArray &line : r.lines()) {
        if (line.startsWith(address + '\t'))
            ++standardLines;
        else if (line.startsWith(other->host().toLatin1() + '\t'))
            otherLines += line.endsWith("\t7/8") ? 1 : 100;
        else if (line == silent->host().toLatin1() + "\tno reply")
            ++silentLines;
        else
            events.append(line);
    }
    EXPECT_EQ(standardLines, 3);
    EXPECT_EQ(otherLines, 3);
    EXPECT_EQ(silentLines, 3);
    // Each announced once, and no player count changes between neighbours.
    EXPECT_EQ(events, (QList<QByteArray>{"new server online: " + address + " Standard",
                                         "new server online: " + other->host().toLatin1() + " Other"}))
        << r.out.constData();
}

TEST_F(QueryTest, WatchReportsServersGoingOfflineAndComingBackWithTimestamps)
{
    FakeGameServer *steady = server(encodeStatusReply("Steady", "Deathmatch", "Arena", 1, 8));
    FakeGameServer *flaky = server();
    // Flaky answers in scans 1 and 4 and is silent in scans 2, 3 and 5.
    scriptPlayers(flaky, "Flaky", {2, -1, -1, 2, -1});
    const QStringList watch{QStringLiteral("--timestamps"),
                            QStringLiteral("--watch"),
                            QStringLiteral("0.2"),
                            QStringLiteral("--watch-count"),
                            QStringLiteral("5"),
                            QStringLiteral("--timeout"),
                            QStringLiteral("300"),
                            host(steady),
                            host(flaky)};
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Result text = runQuery(watch);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(text.exitCode, 0) << text.err.constData();
    // Each line starts with a UTC time to the millisecond and a tab.
    const QRegularExpression stamp(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z)\t(.*)$"));
    QList<QByteArray> events;
    // Starts just before the run, so the first stamp may equal the start time.
    QDateTime previous = before.addMSecs(-1);
    for (const QByteArray &line : text.lines()) {
        const QRegularExpressionMatch m = stamp.match(QString::fromUtf8(line));
        ASSERT_TRUE(m.hasMatch()) << line.constData();
        const QDateTime time = QDateTime::fromString(m.captured(1), Qt::ISODateWithMs);
        // Stamps never go backwards and lie inside the run; 1 ms allows for rounding to
        // milliseconds.
        EXPECT_TRUE(time >= previous && time <= after.addMSecs(1)) << line.constData();
        previous = time;
        const QByteArray rest = m.captured(2).toUtf8();
        // Everything except server listings is an event.
        if (!rest.startsWith(steady->host() + '\t') && !rest.startsWith(flaky->host() + '\t'))
            events.append(rest);
    }
    // Offline once for a silence of two scans, online when it answers again, and offline
    // again after the last scan.
    const QByteArray flakyHost = flaky->host();
    // Two silent scans give one "offline", "online" follows when it answers again, and the silence
    // in scan 5 gives "offline" again.
    EXPECT_EQ(events, (QList<QByteArray>{
                          "new server online: " + steady->host() + " Steady",
                          "new server online: " + flakyHost + " Flaky", "offline: " + flakyHost + " Flaky",
                          "online: " + flakyHost + " Flaky", "offline: " + flakyHost + " Flaky"}))
        << text.out.constData();

    flaky->close();
    flaky = server();
    // Answers, is silent, answers: the listing, then offline, then the listing and an online
    // event.
    scriptPlayers(flaky, "Flaky", {2, -1, 2});
    const Result json =
        runQuery({QStringLiteral("--json"), QStringLiteral("--timestamps"), QStringLiteral("--watch"),
                  QStringLiteral("0.2"), QStringLiteral("--watch-count"), QStringLiteral("3"),
                  QStringLiteral("--timeout"), QStringLiteral("300"), host(flaky)});
    EXPECT_EQ(json.exitCode, 0) << json.err.constData();
    QList<QJsonObject> objects;
    for (const QByteArray &line : json.lines()) {
        // "time" is the first key of every object.
        EXPECT_TRUE(line.startsWith("{\"time\":\"")) << line.constData();
        objects.append(QJsonDocument::fromJson(line).object());
        // "\tx" is appended so the line pattern can check the time value alone.
        EXPECT_TRUE(
            stamp.match(objects.constLast().value(QStringLiteral("time")).toString() + QStringLiteral("\tx"))
                .hasMatch())
            << line.constData();
    }
    // Listing, offline event, listing, online event: the online event follows that scan's listing.
    ASSERT_EQ(objects.size(), 4) << json.out.constData();
    EXPECT_EQ(objects[0].value(QStringLiteral("new")), QJsonValue(true));
    EXPECT_EQ(objects[1].value(QStringLiteral("event")).toString(), QStringLiteral("offline"));
    EXPECT_EQ(objects[1].value(QStringLiteral("address")).toString(), host(flaky));
    EXPECT_EQ(objects[1].value(QStringLiteral("name")).toString(), QStringLiteral("Flaky"));
    EXPECT_EQ(objects[2].value(QStringLiteral("new")), QJsonValue(false));
    EXPECT_EQ(objects[3].value(QStringLiteral("event")).toString(), QStringLiteral("online"));
}

/*
 * Drives HttpClient against a FakeWebServer on loopback and checks what goes over the wire and
 * what comes back. It covers the request head and its header order, cookies carried from one reply
 * to the next request, byte-exact bodies, the error text for replies outside 2xx, refused and
 * dropped connections, the timeout, the body size limit and proxy settings from the environment.
 * Each request goes through fetch, which runs a local event loop until one of the two callbacks
 * quits it or a 20-second timer does, and records which callback ran and how often. Gtest builds a
 * new fixture for each test, so the network manager, the client and the server's recorded requests
 * start anew every time.
 */
#include "support/FakeWebServer.h"
#include "support/SystemSupport.h"
#include "update/HttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using gamescan::HttpClient;
using gamescan::test::FakeWebServer;
using Response = FakeWebServer::Response;
using Mode = FakeWebServer::Mode;

namespace {

// Result of one request: body is set only by the success callback and error only by the failure
// callback. callbacks counts both, so a value above 1 shows a request reported twice. When the
// 20-second bound ends the loop instead, both optionals stay empty and callbacks is 0.
struct Outcome
{
    std::optional<QByteArray> body;
    std::optional<QString> error;
    int callbacks = 0;
};

// Runs one asynchronous request to its end (with a generous safety bound).
Outcome fetch(HttpClient &http, const QString &server, const QString &path)
{
    Outcome out;
    // The callbacks capture out and loop by reference; loop.exec() below keeps this frame alive
    // until one of them quits it.
    QEventLoop loop;
    http.get(
        server, path,
        [&](const QByteArray &body) {
            out.body = body;
            ++out.callbacks;
            loop.quit();
        },
        [&](const QString &error) {
            out.error = error;
            ++out.callbacks;
            loop.quit();
        });
    // Safety bound: if neither callback runs within 20 s, the loop quits anyway, so a hung request
    // shows up as empty optionals and failed assertions rather than a blocked suite. The loop is
    // the timer's context, so the timer is dropped when the loop is destroyed.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return out;
}

// Returns the failure text, or the marker "<no error>" when the request succeeded or hit the
// safety bound, so a failed comparison prints something readable.
QString fetchError(HttpClient &http, const QString &server, const QString &path)
{
    return fetch(http, server, path).error.value_or(QStringLiteral("<no error>"));
}

// Members are built in declaration order, so nam exists before http takes its address, and they
// are destroyed in reverse, so http goes before the manager it points at.
class Http : public ::testing::Test
{
protected:
    QNetworkAccessManager nam;
    HttpClient http{&nam};
    FakeWebServer server;
};

} // namespace

TEST_F(Http, RequestLineAndHeadersInOrder)
{
    server.setRoute("/update.php", Response::ok("103"));
    const Outcome out = fetch(http, server.serverAddress(), "/update.php");
    // ASSERT rather than EXPECT, because the checks below read server.requests(); on failure the
    // client's error text is printed.
    ASSERT_TRUE(out.body) << out.error.value_or(QString()).toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    const QByteArray head = server.requests().first();
    EXPECT_TRUE(head.startsWith("GET /update.php HTTP/1.1\r\n")) << head.toStdString();
    // A GET carries no body, so it must not carry a Content-Length header either.
    EXPECT_FALSE(head.contains("Content-Length"));

    // Connection and Accept-Language are the network layer's own, added last.
    const QList<QByteArray> names = FakeWebServer::headerNames(head);
    // Compared as one whole list, so an extra, a missing or a reordered header each fails the
    // test.
    EXPECT_EQ(names, (QList<QByteArray>{"Host", "Accept", "Accept-Encoding", "User-Agent", "Connection",
                                        "Accept-Language"}))
        << head.toStdString();
    // Host must equal the server string that was passed to get(), converted to Latin-1 bytes.
    EXPECT_EQ(FakeWebServer::headerValue(head, "Host"), server.serverAddress().toLatin1());
    EXPECT_EQ(FakeWebServer::headerValue(head, "Accept"), "text/html, */*");
    // identity asks the server not to compress the body.
    EXPECT_EQ(FakeWebServer::headerValue(head, "Accept-Encoding"), "identity");
    EXPECT_EQ(FakeWebServer::headerValue(head, "User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
}

TEST_F(Http, CookieFromOneReplyIsSentWithTheNextRequest)
{
    // Path=/ makes the cookie apply to /list.txt as well; only its name=value pair is expected
    // back in the Cookie header.
    server.setRoute("/update.php", Response::ok("103").header("Set-Cookie", "sid=abc123; Path=/"));
    server.setRoute("/list.txt", Response::ok("host\r\n"));
    ASSERT_TRUE(fetch(http, server.serverAddress(), "/update.php").body);
    const Outcome second = fetch(http, server.serverAddress(), "/list.txt");
    ASSERT_TRUE(second.body);
    EXPECT_EQ(*second.body, "host\r\n");

    ASSERT_EQ(server.requests().size(), 2);
    // isNull, not isEmpty: on the first request the Cookie header must be absent, not just empty.
    EXPECT_TRUE(FakeWebServer::headerValue(server.requests()[0], "Cookie").isNull());
    const QByteArray head = server.requests()[1];
    EXPECT_EQ(FakeWebServer::headerValue(head, "Cookie"), "sid=abc123");
    const QList<QByteArray> names = FakeWebServer::headerNames(head);
    // The Cookie header comes after the client's own four headers and before the two that the
    // network layer adds.
    EXPECT_EQ(names, (QList<QByteArray>{"Host", "Accept", "Accept-Encoding", "User-Agent", "Cookie",
                                        "Connection", "Accept-Language"}))
        << head.toStdString();
}

TEST_F(Http, BodyIsReturnedByteForByte)
{
    QByteArray body = " 104\r\n\x00\xff\xe4 tail\n";
    body.insert(7, '\0');
    // The charset in Content-Type must not lead the client to decode the body; it is compared as
    // raw bytes.
    server.setRoute("/list.txt", Response::ok(body).header("Content-Type", "text/plain; charset=utf-8"));
    // A 204 reply has no body, yet it still counts as success, with an empty array.
    server.setRoute("/empty", Response::status("HTTP/1.1 204 No Content"));
    const Outcome out = fetch(http, server.serverAddress(), "/list.txt");
    ASSERT_TRUE(out.body);
    EXPECT_EQ(*out.body, body);
    // Exactly one callback ran: a success is not followed by a second report for the same request.
    EXPECT_EQ(out.callbacks, 1);

    const Outcome empty = fetch(http, server.serverAddress(), "/empty");
    ASSERT_TRUE(empty.body) << empty.error.value_or(QString()).toStdString();
    EXPECT_TRUE(empty.body->isEmpty());
}

TEST_F(Http, StatusOutside2xxFailsWithTheStatusLine)
{
    struct Case
    {
        QByteArray path;
        Response response;
        QString message;
    };
    // Each case pairs a reply with the exact error message, which is the server's status line
    // alone, never the reply's body text.
    const QList<Case> cases = {
        {"/missing", Response::status("HTTP/1.1 404 Not Found", "<html>gone</html>"),
         "HTTP/1.1 404 Not Found"},
        {"/moved", Response::status("HTTP/1.1 302 Found").header("Location", "/update.php"),
         "HTTP/1.1 302 Found"},
        {"/same", Response::status("HTTP/1.1 304 Not Modified"), "HTTP/1.1 304 Not Modified"},
        {"/broken", Response::status("HTTP/1.1 500 Internal Server Error", "oops"),
         "HTTP/1.1 500 Internal Server Error"},
        {"/secret",
         Response::status("HTTP/1.1 401 Unauthorized").header("WWW-Authenticate", "Basic realm=\"x\""),
         "HTTP/1.1 401 Unauthorized"},
        // A Location header makes any reply a redirect, even a 200.
        {"/sneaky", Response::ok("104").header("Location", "http://127.0.0.1:1/"), "HTTP/1.1 200 OK"},
    };
    // This route makes a followed redirect succeed and leave a GET /update.php in the request log,
    // which the final loop rules out.
    server.setRoute("/update.php", Response::ok("999"));
    for (const Case &c : cases) {
        server.setRoute(c.path, c.response);
        // Routes accumulate on the same server, and each case's route is set before its request is
        // made.
        const Outcome out = fetch(http, server.serverAddress(), QString::fromLatin1(c.path));
        EXPECT_FALSE(out.body) << c.path.toStdString();
        EXPECT_EQ(out.error.value_or(QString()), c.message) << c.path.toStdString();
    }
    // Redirects were never followed.
    for (const QByteArray &head : server.requests())
        EXPECT_FALSE(head.startsWith("GET /update.php")) << head.toStdString();
}

TEST_F(Http, RefusedConnectionReportsTheNetworkMessage)
{
    // Listening on port 0 gets a free port from the system; the port is closed again right away,
    // so a connection to it is expected to be refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    const Outcome out = fetch(http, address, "/update.php");
    EXPECT_FALSE(out.body);
    // The exact network message is passed through as the error text.
    EXPECT_EQ(out.error.value_or(QString()), QStringLiteral("Connection refused"));
}

TEST_F(Http, ServerThatClosesWithoutAnswerIsAFailure)
{
    // Only that some non-empty error arrives is checked; its wording is not.
    server.setRoute("/update.php", Response().withMode(Mode::CloseImmediately));
    const Outcome out = fetch(http, server.serverAddress(), "/update.php");
    EXPECT_FALSE(out.body);
    ASSERT_TRUE(out.error);
    EXPECT_FALSE(out.error->isEmpty());
}

TEST_F(Http, SilentServerEndsAtTheTimeout)
{
    server.setRoute("/update.php", Response().withMode(Mode::NeverAnswer));
    // 300 ms timeout. The 5 s bound below is far under fetch's 20 s safety bound, so passing it
    // shows that the client's own timer ended the request.
    http.setTimeout(300);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(fetchError(http, server.serverAddress(), "/update.php"), QStringLiteral("Read timed out"));
    EXPECT_LT(clock.elapsed(), 5000);
    // One request only: the client does not retry after a timeout.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(Http, TimeoutCoversTheWholeBodyNotJustSilence)
{
    // Bytes keep coming, so an idle timer would never fire.
    Response drip = Response::ok(QByteArray(2000, '1'));
    // With 5 ms between pieces the reply keeps arriving past the 300 ms limit, so the request can
    // only end on a deadline for the whole request.
    drip.mode = Mode::Drip;
    drip.dripIntervalMs = 5;
    server.setRoute("/list.txt", drip);
    http.setTimeout(300);
    QElapsedTimer clock;
    clock.start();
    const Outcome out = fetch(http, server.serverAddress(), "/list.txt");
    EXPECT_FALSE(out.body);
    // A partial body is never delivered: the result is the timeout error, not the bytes read so
    // far.
    EXPECT_EQ(out.error.value_or(QString()), QStringLiteral("Read timed out"));
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(Http, EndlessBodyIsCutOffAtTheSizeLimit)
{
    server.setRoute("/list.txt", Response().withMode(Mode::EndlessBody));
    // The server would send up to 64 MiB, while the client accepts 1 MiB, that is 1024 * 1024 =
    // 1048576 bytes. The error text must name that number.
    server.setEndlessLimit(64 * 1024 * 1024);
    http.setMaxBodySize(1024 * 1024);
    const Outcome out = fetch(http, server.serverAddress(), "/list.txt");
    EXPECT_FALSE(out.body);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->contains(QStringLiteral("1048576"))) << out.error->toStdString();
    // The client hung up long before the server's own bound (the systems' buffers on both
    // sides hold a few megabytes more). Wine keeps taking data for a socket the program has
    // closed, so there only the client's own word tells.
    if (!gamescan::test::runsUnderWine()) {
        EXPECT_LT(server.endlessBytesSent(), 8 * 1024 * 1024);
    }
}

TEST_F(Http, BodyAtTheSizeLimitIsAccepted)
{
    // Boundary check: a body of exactly maxBodySize (1000 bytes) is accepted and one byte more
    // (1001) is refused, so the limit is inclusive.
    server.setRoute("/exact", Response::ok(QByteArray(1000, 'a')));
    server.setRoute("/over", Response::ok(QByteArray(1001, 'a')));
    http.setMaxBodySize(1000);
    EXPECT_EQ(fetch(http, server.serverAddress(), "/exact").body.value_or(QByteArray()).size(), 1000);
    EXPECT_FALSE(fetch(http, server.serverAddress(), "/over").body);
}

TEST_F(Http, ProxyFromTheEnvironmentIsIgnored)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QByteArray deadProxy = "http://127.0.0.1:" + QByteArray::number(probe.serverPort());
    probe.close();
    // Both the values and whether the variables were set at all are saved, so that an unset
    // variable can be restored as unset afterwards.
    const QByteArray oldHttp = qgetenv("http_proxy"), oldNo = qgetenv("no_proxy");
    const bool hadHttp = qEnvironmentVariableIsSet("http_proxy"),
               hadNo = qEnvironmentVariableIsSet("no_proxy");
    // The proxy points at a closed port, so a request routed through it would fail. no_proxy is
    // removed so that it cannot exempt any host.
    qputenv("http_proxy", deadProxy);
    qunsetenv("no_proxy");

    server.setRoute("/update.php", Response::ok("103"));
    // A fresh manager and client are built after the environment has changed, because the
    // fixture's were built before the change.
    QNetworkAccessManager freshNam;
    HttpClient fresh(&freshNam);
    const Outcome out = fetch(fresh, server.serverAddress(), "/update.php");

    // The environment is restored before the assertions, because a failing ASSERT returns from the
    // test and would leave the dead proxy set for later tests.
    hadHttp ? qputenv("http_proxy", oldHttp) : qunsetenv("http_proxy");
    hadNo ? qputenv("no_proxy", oldNo) : qunsetenv("no_proxy");

    ASSERT_TRUE(out.body) << out.error.value_or(QString()).toStdString();
    EXPECT_EQ(*out.body, "103");
    // Qt itself never proxies loopback hosts, so the request above cannot show the
    // proxy being skipped for the real server; the manager's own setting does.
    EXPECT_EQ(freshNam.proxy().type(), QNetworkProxy::NoProxy);
}

TEST_F(Http, BadServerNameFailsLaterWithAClearMessage)
{
    // Both an empty name and a name of only spaces count as no server at all.
    for (const QString &name : {QString(), QStringLiteral("  ")}) {
        bool called = false;
        QString error;
        http.get(
            name, "/update.php", [&](const QByteArray &) { called = true; },
            [&](const QString &e) {
                called = true;
                error = e;
            });
        // The error must not be reported from inside get(); it has to come later, from the event
        // loop.
        EXPECT_FALSE(called) << "callback ran inside get()";
        QEventLoop loop;
        // A zero-time timer lets the events already queued run once, so the callback must have
        // been queued before get() returned.
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_TRUE(called);
        EXPECT_EQ(error, QStringLiteral("No web server is set"));
        // The same name gives the same message when the request goes through fetch.
        EXPECT_EQ(fetchError(http, name, "/update.php"), QStringLiteral("No web server is set"));
    }
    // When the port is not a number, the message quotes the whole server text.
    EXPECT_EQ(fetchError(http, "127.0.0.1:notaport", "/update.php"),
              QStringLiteral("'127.0.0.1:notaport' is not a valid web server address"));
}

TEST_F(Http, CallbacksNeverRunInsideGet)
{
    server.setRoute("/update.php", Response::ok("103"));
    int calls = 0;
    http.get(
        server.serverAddress(), "/update.php", [&](const QByteArray &) { ++calls; },
        [&](const QString &) { ++calls; });
    EXPECT_EQ(calls, 0);
    QElapsedTimer clock;
    clock.start();
    // Events are processed in slices of up to 50 ms until the first callback runs or 10 s have
    // passed.
    while (calls == 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Give a stray second callback a chance to show itself.
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    // Exactly one callback in all, even after the extra 50 ms wait.
    EXPECT_EQ(calls, 1);
}

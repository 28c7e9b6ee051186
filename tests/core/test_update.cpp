/*
 * Tests the update check. isNewerVersion reads a body as an integer and compares it with the own
 * version, 103, throwing an Error with a quoted, shortened body when the text is no integer.
 * checkForUpdate fetches the update path from a web server through HttpClient and answers later,
 * from the event loop, through exactly one of two callbacks. One case table drives both the direct
 * parse and the fetched form, so both routes must give the same verdict for every body.
 */
#include "common/Error.h"
#include "support/FakeWebServer.h"
#include "update/HttpClient.h"
#include "update/UpdateCheck.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

using gamescan::Error;
using gamescan::HttpClient;
using gamescan::test::FakeWebServer;

namespace {

// "newer", "current" or the error message.
QString verdict(const std::function<bool()> &check)
{
    // A true result reads as "newer", false as "current", and a thrown Error as its message.
    try {
        return check() ? QStringLiteral("newer") : QStringLiteral("current");
    } catch (const Error &e) {
        return e.message();
    }
}

struct Case
{
    QByteArray body;
    QString expected;
};

const QList<Case> &versionCases()
{
    // Built once and shared by both tests; "$68" and "+104" come to 104 and "newer", "0x67" to 103
    // and "current". The last long body is 6 + 2097152 + 7 = 2097165 bytes, quoted as "<html>"
    // plus 54 y, 60 characters in all.
    static const QList<Case> cases = {
        {"103", "current"},
        {"104", "newer"},
        {"2147483647", "newer"},
        {"-5", "current"},
        {" 104", "newer"},
        {"$68", "newer"},
        {"0x67", "current"},
        {"+104", "newer"},
        // Trailing line breaks, as a static file ends, are not part of the number.
        {"104\r\n", "newer"},
        {"104\n", "newer"},
        {"103\r\n\r\n\n\r", "current"},
        {"104\n ", "'104\n ' is not a valid integer value"},
        {"\r\n104", "'\r\n104' is not a valid integer value"},
        {"104 \r\n", "'104 ' is not a valid integer value"},
        {"\r\n", "'' is not a valid integer value"},
        {"104 ", "'104 ' is not a valid integer value"},
        // A long body is quoted up to 60 characters, the cut marked, its size given.
        {QByteArray(60, 'x'), "'" + QString(60, 'x') + "' is not a valid integer value"},
        {QByteArray(61, 'x') + "\r\n",
         "'" + QString(60, 'x') + "...' (61 bytes) is not a valid integer value"},
        {"<html>" + QByteArray(2 * 1024 * 1024, 'y') + "</html>",
         "'<html>" + QString(54, 'y') + "...' (2097165 bytes) is not a valid integer value"},
        {"2147483648", "'2147483648' is not a valid integer value"},
        {"v104", "'v104' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
    };
    return cases;
}

} // namespace

TEST(UpdateCheck, VersionBodyIsComparedWithOwnVersion)
{
    for (const Case &c : versionCases())
        EXPECT_EQ(verdict([&] { return gamescan::isNewerVersion(c.body); }), c.expected)
            << c.body.toStdString();
}

// The check's one answer, "newer", "current" or the error message, as the event loop
// brings it.
QString checkedVerdict(HttpClient &http, const QString &server)
{
    // Each callback adds one entry, so the size shows how many answers came.
    QStringList answers;
    gamescan::checkForUpdate(
        http, server,
        [&](bool newer) { answers << (newer ? QStringLiteral("newer") : QStringLiteral("current")); },
        [&](const QString &error) { answers << error; });
    // No answer may come before checkForUpdate returns.
    EXPECT_TRUE(answers.isEmpty()) << "answered inside the call";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 20000));
    // A short extra spin of the event loop so a second, late answer would show in the count below.
    QTest::qWait(10);
    EXPECT_EQ(answers.size(), 1);
    return answers.value(0);
}

TEST(UpdateCheck, FetchesVersionDocumentFromTheWebServer)
{
    // Declared before http so the manager outlives the client that uses it.
    QNetworkAccessManager nam;
    HttpClient http(&nam);
    FakeWebServer server;
    for (const Case &c : versionCases()) {
        // The one server is reused; each case replaces the body served at the update path.
        server.setRoute(gamescan::kUpdatePath, FakeWebServer::Response::ok(c.body));
        EXPECT_EQ(checkedVerdict(http, server.serverAddress()), c.expected) << c.body.toStdString();
    }
    // The requests went out as plain GETs of /update.php.
    EXPECT_TRUE(server.requests().last().startsWith("GET /update.php HTTP/1.1\r\n"));

    server.setRoute(gamescan::kUpdatePath, FakeWebServer::Response::status("HTTP/1.1 404 Not Found"));
    // A status other than success is reported through the error callback with the server's status
    // line as its text.
    EXPECT_EQ(checkedVerdict(http, server.serverAddress()), QStringLiteral("HTTP/1.1 404 Not Found"));
}

TEST(UpdateCheck, FixedTexts)
{
    // The own version the case table's verdicts are measured against.
    EXPECT_EQ(gamescan::kOwnVersion, 103);
    EXPECT_STREQ(gamescan::kUpdateMessage, "A new version is avaible. Visit the forum for more details.");
    EXPECT_STREQ(gamescan::kOnlineListPath, "/list.txt");
}

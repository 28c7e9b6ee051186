// gamescan-fakeserver: answers status queries on loopback addresses, for tests, demos
// and benchmarks; or, inside a private network namespace, on the wildcard address, for the
// tests of the local network search; or, steered by a test program under Wine, wherever it asks.
#include "FakeServerControl.h"
#include "FakeStatusServer.h"

#include "common/StopSignals.h"
#include "common/Version.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using gamescan::FakeStatusServer;

namespace {

// Exits with status 2 for a bad command line, apart from the status 1 that main returns when the
// control listener or the server fails to start.
[[noreturn]] void usageError(const QString &message)
{
    std::fprintf(stderr, "gamescan-fakeserver: %s\n", qPrintable(message));
    std::exit(2);
}

// Returns fallback when the option is absent. Otherwise the value must be a whole number from 0 to
// max, or the program exits: "--players 300" stops with "--players must be a number from 0 to
// 255". The default max of 255 fits the quint8 casts below.
int byteOption(const QCommandLineParser &parser, const QString &name, int fallback, int max = 255)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < 0 || value > max)
        usageError(QStringLiteral("--%1 must be a number from 0 to %2").arg(name).arg(max));
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("gamescan-fakeserver"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(gamescan::kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Answers the game's 9-byte status query on UDP port 19400 of one or more loopback addresses, or "
        "(--wildcard) of every address of a private network namespace."));
    parser.addHelpOption();
    parser.addVersionOption();
    // A default Config supplies both the defaults shown in the help text and the fallbacks below,
    // so the command line and the struct agree.
    const FakeStatusServer::Config defaults;
    parser.addOptions({
        {QStringLiteral("name"), QStringLiteral("Server name in the reply."), QStringLiteral("text"),
         QString::fromLatin1(defaults.name)},
        {QStringLiteral("mode"), QStringLiteral("Game mode in the reply."), QStringLiteral("text"),
         QString::fromLatin1(defaults.mode)},
        {QStringLiteral("level"), QStringLiteral("Level in the reply."), QStringLiteral("text"),
         QString::fromLatin1(defaults.level)},
        {QStringLiteral("players"), QStringLiteral("Player count, 0 to 255."), QStringLiteral("n")},
        {QStringLiteral("max"), QStringLiteral("Maximum player count, 0 to 255."), QStringLiteral("n")},
        {QStringLiteral("address"), QStringLiteral("First address served (within 127.0.0.0/8)."),
         QStringLiteral("A"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("count"), QStringLiteral("Number of consecutive addresses served."),
         QStringLiteral("N"), QStringLiteral("1")},
        {QStringLiteral("drop-first"),
         QStringLiteral("Ignore the first N queries from each client address (per served address)."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("vary"), QStringLiteral("Append each address's index to the server name.")},
        {QStringLiteral("control"),
         QStringLiteral("Serve no address of its own: listen on 127.0.0.1, write the port into FILE, and "
                        "run the servers the one program that connects asks for, until it hangs up."),
         QStringLiteral("FILE")},
        {QStringLiteral("wildcard"),
         QStringLiteral("Bind 0.0.0.0 and answer a query to any address, broadcast addresses included: once, "
                        "from the address the system picks, or with --address once from each of the --count "
                        "addresses from it (addresses of this namespace). Only in a network namespace "
                        "without a default route.")},
    });
    // Handles --help, --version and unknown options itself, exiting before the code below runs.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    // Control mode takes no other option into account and runs until the FakeServerControl emits
    // finished.
    if (parser.isSet(QStringLiteral("control"))) {
        gamescan::FakeServerControl control;
        QString error;
        if (!control.listen(parser.value(QStringLiteral("control")), &error)) {
            std::fprintf(stderr, "gamescan-fakeserver: %s\n", qPrintable(error));
            return 1;
        }
        QObject::connect(&control, &gamescan::FakeServerControl::finished, &app, &QCoreApplication::quit);
        return app.exec();
    }

    FakeStatusServer::Config config;
    // The reply carries these texts in the local 8-bit encoding.
    config.name = parser.value(QStringLiteral("name")).toLocal8Bit();
    config.mode = parser.value(QStringLiteral("mode")).toLocal8Bit();
    config.level = parser.value(QStringLiteral("level")).toLocal8Bit();
    // --players and --max have no default in the parser, so byteOption falls back to the Config
    // values of 0 and 16.
    config.players = quint8(byteOption(parser, QStringLiteral("players"), defaults.players));
    config.maxPlayers = quint8(byteOption(parser, QStringLiteral("max"), defaults.maxPlayers));
    config.vary = parser.isSet(QStringLiteral("vary"));
    // Allows up to 1,000,000 dropped queries, unlike the byte-sized counts above.
    config.dropFirst = byteOption(parser, QStringLiteral("drop-first"), 0, 1000000);
    config.wildcard = parser.isSet(QStringLiteral("wildcard"));

    const auto first =
        gamescan::UdpClient::literalAddress(parser.value(QStringLiteral("address")).toLatin1());
    if (!first)
        usageError(QStringLiteral("--address must be a dotted IPv4 address, not \"%1\"")
                       .arg(parser.value(QStringLiteral("address"))));
    config.firstAddress = *first;
    bool ok = false;
    // Only the parse is checked here; a zero or negative count is rejected by the range checks
    // below.
    config.count = parser.value(QStringLiteral("count")).toInt(&ok);
    if (!ok)
        usageError(QStringLiteral("--count must be a number"));
    if (config.wildcard) {
        // The 127.0.0.0/8 rule keeps the other modes on loopback; this one answers from the
        // namespace's own addresses, and checkWildcard keeps it inside the namespace.
        if (!parser.isSet(QStringLiteral("address"))) {
            // Without --address, any --count is ignored and each query is answered once, from the
            // address the system picks.
            config.firstAddress = QHostAddress();
            config.count = 1;
        } else if (config.count < 1 || config.count > 65536 ||
                   quint64(first->toIPv4Address()) + quint64(config.count) - 1 > 0xffffffffULL) {
            usageError(QStringLiteral("--count must be 1 to 65536 addresses that follow --address"));
        }
    } else {
        const QString rangeProblem = FakeStatusServer::checkRange(config.firstAddress, config.count);
        if (!rangeProblem.isEmpty())
            usageError(rangeProblem);
    }

    // start binds every socket before the ready line below, so a failed bind exits with status 1
    // and prints no ready line.
    FakeStatusServer server(config);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "gamescan-fakeserver: %s\n", qPrintable(error));
        return 1;
    }

    // A stop signal quits the event loop, so main returns normally and the server's destructor
    // runs.
    gamescan::StopSignals stopSignals;
    QObject::connect(&stopSignals, &gamescan::StopSignals::received, &app, &QCoreApplication::quit);

    // The ready line is printed only after binding, so a process reading this output can wait for
    // it before sending queries.
    if (config.wildcard && config.firstAddress.isNull())
        std::printf("ready: 1 server on 0.0.0.0 port %u\n", unsigned(gamescan::kStatusPort));
    else if (config.wildcard)
        std::printf("ready: %d servers on 0.0.0.0 port %u, answering from %s..%s\n", config.count,
                    unsigned(gamescan::kStatusPort), qPrintable(config.firstAddress.toString()),
                    qPrintable(server.lastAddress().toString()));
    else
        std::printf("ready: %d servers on %s..%s port %u\n", config.count,
                    qPrintable(config.firstAddress.toString()), qPrintable(server.lastAddress().toString()),
                    unsigned(gamescan::kStatusPort));
    // Flushed at once because stdout is block-buffered when it is a pipe, and the line would
    // otherwise wait in the buffer.
    std::fflush(stdout);
    return app.exec();
}

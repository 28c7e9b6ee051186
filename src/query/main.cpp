// gamescan-query: the status query of gamescan, from the command line.
#include "common/StopSignals.h"
#include "common/Version.h"
#include "common/WholeFile.h"
#include "net/UdpSockUtil.h"
#include "query/MetricsServer.h"
#include "query/QueryOptions.h"
#include "query/QueryTool.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

QString urlAuthority(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

QByteArray readStandardInput()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        throw gamescan::UsageError(QStringLiteral("cannot read standard input: %1").arg(in.errorString()));
    // An empty optional means the input passed kMaxInputSize; throwing UsageError makes it fail
    // like a bad argument, with status 2.
    std::optional<QByteArray> bytes = gamescan::readBounded(in);
    if (!bytes)
        throw gamescan::UsageError(
            QStringLiteral("standard input holds more than %1 bytes").arg(gamescan::kMaxInputSize));
    return *std::move(bytes);
}

} // namespace

// Exits 2 on a usage error or a metrics address that cannot be served, 1 when Winsock cannot start
// or no server answered, 0 otherwise.
int main(int argc, char *argv[])
{
    // QueryTool flushes at the end of each event-loop turn that printed: every line goes out
    // as soon as its reply is handled, also into a pipe, as --help promises, and the many lines
    // of one turn in one write.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("gamescan-query"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(gamescan::kVersion));

    gamescan::QueryOptions options;
    try {
        // mid(1) drops the program name.
        options = gamescan::parseQueryArguments(QCoreApplication::arguments().mid(1), readStandardInput);
    } catch (const gamescan::UsageError &e) {
        std::fprintf(stderr, "gamescan-query: %s\nTry 'gamescan-query --help' for more information.\n",
                     qPrintable(e.message()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(gamescan::queryHelpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("gamescan-query %s\n", gamescan::kVersion);
        return 0;
    }

    try {
        UdpSockUtil::startWinsock();
    } catch (const UdpSockUtil::EUSUError &e) {
        std::fprintf(stderr, "gamescan-query: %s\n", e.what());
        return 1;
    }
    int status = 1;
    {
        // The metrics server and the tool live in this block, so both are destroyed before
        // stopWinsock runs.
        std::unique_ptr<gamescan::MetricsServer> metrics;
        if (options.metrics) {
            metrics = std::make_unique<gamescan::MetricsServer>();
            QString error;
            if (!metrics->listen(options.metricsAddress, options.metricsPort, &error)) {
                std::fprintf(stderr, "gamescan-query: cannot serve metrics on %s: %s\n",
                             qPrintable(urlAuthority(options.metricsAddress, options.metricsPort)),
                             qPrintable(error));
                return 2;
            }
            // metrics->port() gives the port actually bound, which differs from the option when it
            // asked for 0.
            std::fprintf(stderr, "gamescan-query: serving metrics at http://%s/metrics\n",
                         qPrintable(urlAuthority(options.metricsAddress, metrics->port())));
            std::fflush(stderr);
        }
        // Declared after metrics, so the tool is destroyed first.
        gamescan::QueryTool tool(std::move(options), stdout, stderr);
        if (metrics)
            QObject::connect(&tool, &gamescan::QueryTool::scanRecorded, metrics.get(),
                             &gamescan::MetricsServer::publish);
        gamescan::StopSignals stopSignals;
        QObject::connect(&stopSignals, &gamescan::StopSignals::received, &tool, &gamescan::QueryTool::stop);
        // The exit status of finished() becomes the value returned by exec().
        QObject::connect(&tool, &gamescan::QueryTool::finished, &app, &QCoreApplication::exit);
        // Started from the event loop, so that finished() always finds it running.
        QTimer::singleShot(0, &tool, &gamescan::QueryTool::start);
        status = QCoreApplication::exec();
    }
    try {
        UdpSockUtil::stopWinsock();
    } catch (const UdpSockUtil::EUSUError &e) {
        std::fprintf(stderr, "gamescan-query: %s\n", e.what());
    }
    return status;
}

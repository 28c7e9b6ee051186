// gamescan-bench: the real main window and gamescan-query against many fake game servers.
//
// The parent process runs one child per measurement, so that each child's peak memory is
// its own, and prints the tables. A window child starts gamescan-fakeserver for N
// addresses, builds TForm1 on the offscreen platform, presses "Scan for Games" and reports
// one "result" line; a host-list child times the start and the actions on a list of N.
#include "BenchSupport.h"
#include "FloodBench.h"
#include "QueryBench.h"
#include "StallProbe.h"
#include "WindowBench.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

using namespace gamescan::bench;

namespace {

// Exits with status 2 after one line on stderr; being noreturn, its callers need no value after
// the call.
[[noreturn]] void usage(const QString &message)
{
    std::fprintf(stderr, "gamescan-bench: %s (see --help)\n", qPrintable(message));
    std::exit(2);
}

// toInt() fails on empty text, non-digits and values beyond int, and zero or negative values are
// refused too. "15,,1000" exits on its empty part. Options that allow 0 test for the literal "0"
// before calling here.
int positiveNumber(const QString &text, const char *what)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0)
        usage(QString::fromLatin1(what));
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    // parse() with an explicit list is used because no application object exists yet; the kind of
    // application depends on --child.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the main window's scan, its host list and gamescan-query against N fake game servers on\n"
        "loopback, and QStat beside gamescan-query where quakestat is installed, and floods\n"
        "gamescan-query with stray datagrams. Not a test: it prints figures and the targets they miss."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption counts(QStringLiteral("counts"),
                                    QStringLiteral("Server counts, comma-separated."),
                                    QStringLiteral("N,..."), QStringLiteral("15,1000,10000"));
    const QCommandLineOption rcvbuf(
        QStringLiteral("rcvbuf"),
        QStringLiteral("Caps the SO_RCVBUF request of the window and of gamescan-query "
                       "(212992: a stock Debian; 0: their own)."),
        QStringLiteral("bytes"));
    const QCommandLineOption both(QStringLiteral("both"),
                                  QStringLiteral("Runs without the cap and with 212992."));
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("First fake server address."),
                                     QStringLiteral("A"), QStringLiteral("127.201.0.1"));
    const QCommandLineOption replyWindow(QStringLiteral("reply-window"),
                                         QStringLiteral("The reply window of the scan."),
                                         QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption repeat(QStringLiteral("repeat"),
                                    QStringLiteral("Runs each configuration R times."), QStringLiteral("R"),
                                    QStringLiteral("1"));
    const QCommandLineOption rounds(QStringLiteral("qstat-rounds"),
                                    QStringLiteral("Alternating rounds of gamescan-query and QStat."),
                                    QStringLiteral("R"), QStringLiteral("3"));
    const QCommandLineOption noSound(QStringLiteral("no-sound"),
                                     QStringLiteral("Scans with \"Play sound\" unticked."));
    const QCommandLineOption noWindow(QStringLiteral("no-window"),
                                      QStringLiteral("Leaves out the window's scan."));
    const QCommandLineOption noHostList(QStringLiteral("no-hostlist"),
                                        QStringLiteral("Leaves out the host list's start and actions."));
    const QCommandLineOption noQuery(QStringLiteral("no-query"),
                                     QStringLiteral("Leaves out gamescan-query."));
    const QCommandLineOption noQStat(QStringLiteral("no-qstat"),
                                     QStringLiteral("Leaves out the QStat pairing."));
    const QCommandLineOption floodRatio(
        QStringLiteral("flood-ratio"),
        QStringLiteral("Stray datagrams per server in the flood runs of gamescan-query (0: no flood runs)."),
        QStringLiteral("R"), QStringLiteral("4"));
    const QCommandLineOption floodRetries(QStringLiteral("flood-retries"),
                                          QStringLiteral("gamescan-query's --retries in the flood runs."),
                                          QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption queryTool(
        QStringLiteral("query-tool"), QStringLiteral("gamescan-query to run (default: beside this program)."),
        QStringLiteral("path"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Prints each child's stall lines."));
    // Not const, since setFlags() below hides it from --help.
    QCommandLineOption child(QStringLiteral("child"), QStringLiteral("Internal: runs one measurement."),
                             QStringLiteral("window|hostlist|q3server"));
    child.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, counts, rcvbuf, both, address, replyWindow, repeat, rounds, noSound, noWindow,
                       noHostList, noQuery, noQStat, floodRatio, floodRetries, queryTool, verbose, child});
    // An unknown option or a missing value exits with status 2.
    if (!parser.parse(arguments))
        usage(parser.errorText());
    if (parser.isSet(help)) {
        // The help text's executable placeholder is swapped for the program's name before
        // printing.
        std::printf("%s", qPrintable(parser.helpText().replace(QLatin1String("<executable_name>"),
                                                               QLatin1String("gamescan-bench"))));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        usage(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));

    Settings settings;
    // Clears whatever counts Settings starts with, so only those from --counts or its default
    // remain.
    settings.counts.clear();
    // "15,1000" gives {15, 1000}; one bad part ends the program.
    for (const QString &part : parser.value(counts).split(QLatin1Char(',')))
        settings.counts << positiveNumber(part, "--counts takes positive numbers");
    // "0" is taken as is, for the client's own request; anything else must be a positive byte
    // count.
    if (parser.isSet(rcvbuf)) {
        const QString v = parser.value(rcvbuf);
        settings.rcvbufs = {v == QLatin1String("0") ? 0 : positiveNumber(v, "--rcvbuf takes a byte count")};
    }
    // Checked after --rcvbuf, so --both replaces any --rcvbuf value with the pair of runs.
    if (parser.isSet(both))
        settings.rcvbufs = {0, kStockDebianRcvbuf};
    settings.address = parser.value(address);
    settings.replyWindowMs = positiveNumber(parser.value(replyWindow), "--reply-window takes milliseconds");
    settings.repeat = positiveNumber(parser.value(repeat), "--repeat takes a count");
    settings.qstatRounds = positiveNumber(parser.value(rounds), "--qstat-rounds takes a count");
    settings.sound = !parser.isSet(noSound);
    settings.window = !parser.isSet(noWindow);
    settings.hostList = !parser.isSet(noHostList);
    settings.query = !parser.isSet(noQuery);
    settings.qstat = !parser.isSet(noQStat);
    settings.queryTool = parser.value(queryTool);
    // 0 turns off the flood runs at the end of main().
    settings.floodRatio = parser.value(floodRatio) == QLatin1String("0")
                              ? 0
                              : positiveNumber(parser.value(floodRatio), "--flood-ratio takes a count");
    settings.floodRetries = parser.value(floodRetries) == QLatin1String("0")
                                ? 0
                                : positiveNumber(parser.value(floodRetries), "--flood-retries takes a count");
    settings.verbose = parser.isSet(verbose);
    // Checked in the parent and again in every child, since children get --address too.
    if (firstAddress(settings) == 0)
        usage(QStringLiteral("--address takes an IPv4 address"));

    // The q3 server child needs no GUI, so it gets a plain application object and none of the
    // environment settings below. Every child receives a single count, read as the first entry.
    if (parser.value(child) == QLatin1String("q3server")) {
        QCoreApplication app(argc, argv);
        return runQ3ServerChild(settings, settings.counts.value(0));
    }
    // Window and host-list children use BenchApplication for its notify() hook. They run on the
    // offscreen platform with multimedia logging off, unless the environment already sets either.
    if (parser.isSet(child)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            qputenv("QT_LOGGING_RULES", "qt.multimedia*=false");
        BenchApplication app(argc, argv);
        const QString kind = parser.value(child);
        if (kind == QLatin1String("window"))
            return runWindowChild(app, settings, settings.counts.value(0), settings.rcvbufs.value(0));
        if (kind == QLatin1String("hostlist"))
            return runHostListChild(app, settings, settings.counts.value(0));
        // usage() exits, so no return is needed after it.
        usage(QStringLiteral("unknown --child %1").arg(kind));
    }

    // Parent path: it runs sections and children and shows no window.
    QCoreApplication app(argc, argv);
    QTemporaryDir runtime; // a private XDG_RUNTIME_DIR keeps the children quiet
    // The children inherit the environment, so all of them share this directory, which lasts until
    // main() returns.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    std::printf("gamescan-bench; load average as it began: %s (%d CPUs)\n", loadAverage().constData(),
                QThread::idealThreadCount());

    // Sections run in this order, each printing its own table.
    if (settings.window)
        runWindowSection(settings);
    if (settings.hostList)
        runHostListSection(settings);
    if (settings.query)
        runQuerySection(settings);
    if (settings.qstat)
        runQStatSection(settings);
    // The flood runs need gamescan-query, so they are skipped under --no-query as well as with
    // --flood-ratio 0.
    if (settings.query && settings.floodRatio > 0)
        runFloodSection(settings);
    return 0;
}

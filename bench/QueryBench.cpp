// gamescan-query against the same fake servers, and QStat beside it as a timing reference.
#include "QueryBench.h"

#include "FakeStatusServer.h"
#include "support/FakeServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace gamescan::bench {

namespace {

struct QueryRun
{
    // Zero means the tool gets no --rcvbuf argument.
    int rcvbuf; // 0: the tool's own request
    int count;
    QByteArray load;
    bool ok = false;
    int lines = 0;            // reply lines printed
    int distinct = 0;         // distinct addresses among them
    // This is stamped when the line's bytes arrive through the pseudo-terminal, not when the tool
    // wrote them.
    double lastLineMs = -1;   // from the start of the process to its last reply line
    double maxRoundTrip = -1; // the largest round-trip time it printed
    double exitMs = -1;
    // The value stays -1 when the stderr summary has no "last reply" figure.
    double firstQueryToLastReplyMs = -1; // from the tool's --stats
    int exitCode = -1;
};

// Runs the tool with its standard output on a pseudo-terminal, so that it writes each line
// as it is made (as on a user's terminal) and every line can be timed as it arrives.
QueryRun runQueryOnce(const QString &tool, const Settings &settings, int rcvbuf, int count)
{
    QueryRun run;
    run.rcvbuf = rcvbuf;
    run.count = count;
    run.load = loadAverage();
    test::FakeServerProcess server;
    // A server that fails to start leaves ok false and every time at -1.
    if (!startFakeServer(server, settings.address, count))
        return run;
    QTemporaryDir dir;
    const QString hostFile = dir.filePath(QStringLiteral("savedips.ini"));
    {
        QFile file(hostFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(hostsText(firstAddress(settings), count));
    }

    int master = -1, slave = -1;
    // The pseudo-terminal's master end is read here. The slave end becomes the tool's standard
    // output.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return run;
    }
    termios raw = {};
    tcgetattr(slave, &raw);
    // Raw mode turns off output processing, so the terminal does not rewrite "\n" as "\r\n" or
    // echo anything back.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    QProcess query;
    // QProcess sends standard output to the null device, so no pipe is made for it. The
    // child-process modifier then puts the pseudo-terminal's slave end on the child's stdout.
    query.setStandardOutputFile(QProcess::nullDevice());
    query.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });

    QElapsedTimer clock;
    QByteArray pending;
    QSet<QByteArray> addresses;
    // Bytes are collected until a newline, and an incomplete tail waits in pending. A line counts
    // only if it has at least two tab fields: field 0 is the address and field 1 a round-trip
    // time, of which the largest is kept.
    auto take = [&](const QByteArray &bytes) {
        pending += bytes;
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() < 2)
                continue;
            ++run.lines;
            addresses.insert(fields.at(0));
            run.lastLineMs = double(clock.nsecsElapsed()) / 1e6;
            run.maxRoundTrip = std::max(run.maxRoundTrip, fields.at(1).toDouble());
        }
    };
    // The loop reads until read returns 0 or -1. That is either EAGAIN, once the non-blocking
    // master is empty, or an error once the slave side has closed.
    auto drain = [&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                return;
            take(QByteArray(buffer, int(n)));
        }
    };
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QSocketNotifier notifier(master, QSocketNotifier::Read);
    // While the event loop runs, each readable signal empties the master, so the lines are timed
    // as they arrive.
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, drain);

    QEventLoop loop;
    // The loop ends when the tool finishes, when it fails to start, or after the 120 s timer
    // below.
    QObject::connect(&query, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&query, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    clock.start();
    QStringList arguments{QStringLiteral("--stats"), QStringLiteral("-f"), hostFile,
                          QStringLiteral("--timeout"), QString::number(settings.replyWindowMs)};
    if (rcvbuf > 0)
        arguments << QStringLiteral("--rcvbuf") << QString::number(rcvbuf);
    query.start(tool, arguments);
    ::close(slave); // the child holds its own copy
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    run.exitMs = double(clock.nsecsElapsed()) / 1e6;
    // A final drain picks up output that was still buffered when the finished signal arrived.
    drain();
    ::close(master);
    if (query.state() != QProcess::NotRunning) {
        query.kill();
        query.waitForFinished();
    }
    run.exitCode = query.exitStatus() == QProcess::NormalExit ? query.exitCode() : -1;
    // "... after the first query, last query Q ms, last reply R ms; ..."
    const QByteArray stats = query.readAllStandardError();
    const qsizetype at = stats.indexOf("last reply ");
    // The 11 characters of "last reply " are skipped and the number is taken up to the next space,
    // so "last reply 734.2 ms;" gives 734.2.
    if (at >= 0)
        run.firstQueryToLastReplyMs = stats.mid(at + 11).split(' ').value(0).toDouble();
    run.distinct = int(addresses.size());
    run.ok = true;
    return run;
}

} // namespace

void runQuerySection(const Settings &settings)
{
    const QString tool = settings.queryTool.isEmpty()
                             ? QCoreApplication::applicationDirPath() + QStringLiteral("/gamescan-query")
                             : settings.queryTool;
    if (!QFileInfo(tool).isExecutable()) {
        std::printf("\ngamescan-query: not built (%s); no figures.\n", qPrintable(tool));
        return;
    }
    QList<QueryRun> runs;
    // The order is rcvbuf first, then count, then repeat, which is also the order of the table
    // rows.
    for (int rcvbuf : std::as_const(settings.rcvbufs)) {
        for (int count : std::as_const(settings.counts)) {
            for (int i = 0; i < settings.repeat; ++i) {
                std::fprintf(stderr, "query scan: N=%d rcvbuf=%s ...\n", count,
                             qPrintable(rcvbufLabel(rcvbuf)));
                runs.append(runQueryOnce(tool, settings, rcvbuf, count));
            }
        }
    }

    std::printf("\ngamescan-query -f FILE --timeout %d, N fake servers on loopback\n",
                settings.replyWindowMs);
    std::printf("%-9s %6s %13s %15s %13s %15s %10s %5s  %s\n", "rcvbuf", "N", "listed/answ",
                "last reply line", "first query", "max round trip", "exit", "code", "load");
    std::printf("%-9s %6s %13s %15s %13s %15s %10s %5s\n", "request", "", "", "(ms)", "to last reply", "(ms)",
                "(ms)", "");
    QStringList misses;
    for (const QueryRun &run : std::as_const(runs)) {
        const QString label = rcvbufLabel(run.rcvbuf);
        if (!run.ok) {
            std::printf("%-9s %6d  no result\n", qPrintable(label), run.count);
            misses << QStringLiteral("%1 N=%2: no result").arg(label).arg(run.count);
            continue;
        }
        const QString listed = QStringLiteral("%1/%2").arg(run.distinct).arg(run.count);
        std::printf("%-9s %6d %13s %15.1f %13.1f %15.1f %10.1f %5d  %s\n", qPrintable(label), run.count,
                    qPrintable(listed), run.lastLineMs, run.firstQueryToLastReplyMs, run.maxRoundTrip,
                    run.exitMs, run.exitCode, run.load.constData());
        // A miss is recorded when the count of distinct addresses or of lines differs from N. For
        // example, 1000 lines with 999 distinct addresses means one server was listed twice.
        if (run.distinct != run.count || run.lines != run.count)
            misses << QStringLiteral("%1 N=%2: listed %3 of %4 in %5 lines")
                          .arg(label)
                          .arg(run.count)
                          .arg(run.distinct)
                          .arg(run.count)
                          .arg(run.lines);
        // The timing target applies only from N = 100000. Smaller runs report times but never miss
        // on them.
        if (run.count >= 100000 && run.firstQueryToLastReplyMs > 1000)
            misses << QStringLiteral("%1 N=%2: last reply %3 ms after the first query")
                          .arg(label)
                          .arg(run.count)
                          .arg(run.firstQueryToLastReplyMs, 0, 'f', 1);
    }
    std::printf("Targets: 100%% listed; at N = 100000 the last reply within 1000 ms of the first query\n"
                "(the tool's --stats). Other times are from the start of the process (its start-up\n"
                "included). rcvbuf is the tool's --rcvbuf; default: without the option.\n");
    for (const QString &miss : std::as_const(misses))
        std::printf("  MISSED %s\n", qPrintable(miss));
    if (misses.isEmpty())
        std::printf("  all targets met\n");
}

namespace {

constexpr quint16 kQ3Port = 27960;

// The list is taken by value and sorted. For an even size the upper middle is used, so {3, 1, 2,
// 4} gives 3. An empty list gives -1.
double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Whole-process wall time of program with arguments, or -1; its standard output in *out.
double timedRun(const QString &program, const QStringList &arguments, QByteArray *out)
{
    QProcess process;
    // Stderr is discarded. Stdout is read every 100 ms so that the pipe does not fill and stall
    // the child.
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    QByteArray output;
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
        process.waitForReadyRead(100);
        output += process.readAllStandardOutput();
    }
    // The time is taken once the process has ended or the 120 s limit is reached. A process still
    // running at that point is killed and the result is -1.
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    output += process.readAllStandardOutput();
    if (out)
        *out = output;
    return ms;
}

} // namespace

int runQ3ServerChild(const Settings &settings, int count)
{
    // QStat's q3s query is answered on its own port, from the address it was sent to, for
    // the same addresses as the fake game servers: QStat then has every host answering too.
    QUdpSocket socket;
    // The socket binds the wildcard address, so one socket receives queries for every served
    // loopback address on this port.
    if (!socket.bind(QHostAddress::AnyIPv4, kQ3Port)) {
        std::fprintf(stderr, "cannot bind port %d: %s\n", int(kQ3Port), qPrintable(socket.errorString()));
        return 1;
    }
    // The 8 << 20 request is 8388608 bytes. The kernel may grant a different size.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 << 20);
    const quint32 first = firstAddress(settings);
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = socket.receiveDatagram(2048);
            const quint32 to = query.destinationAddress().toIPv4Address();
            // A datagram is skipped if it does not start with the four-byte prefix or if it was
            // sent outside [first, first+count). The unsigned subtraction runs only after to >=
            // first. With count 15, first+15 gives 15 >= 15 and is skipped.
            if (!query.data().startsWith("\xff\xff\xff\xff") || to < first || to - first >= quint32(count))
                continue;
            // The hostname carries the address's offset, so the third address answers as "Fake 2".
            const QByteArray reply = "\xff\xff\xff\xffstatusResponse\n\\sv_hostname\\Fake " +
                                     QByteArray::number(to - first) +
                                     "\\mapname\\Canyon\\sv_maxclients\\16\\g_gametype\\0\n";
            // QStat talks to each server over a connected socket: the answer must leave
            // from the address it asked.
            FakeStatusServer::sendFrom(&socket, reply, to, kQ3Port, query.senderAddress(),
                                       quint16(query.senderPort()));
        }
    });
    // The ready line is flushed at once, because stdout to a pipe is block-buffered.
    std::printf("ready: %d q3s servers\n", count);
    std::fflush(stdout);
    // The event loop runs until the process is stopped from outside.
    return QCoreApplication::exec();
}

void runQStatSection(const Settings &settings)
{
    // quakestat is looked up on PATH. An empty result skips the whole section.
    const QString qstat = QStandardPaths::findExecutable(QStringLiteral("quakestat"));
    const QString tool = settings.queryTool.isEmpty()
                             ? QCoreApplication::applicationDirPath() + QStringLiteral("/gamescan-query")
                             : settings.queryTool;
    if (qstat.isEmpty() || !QFileInfo(tool).isExecutable()) {
        std::printf("\nQStat pairing: %s; no figures.\n",
                    qstat.isEmpty() ? "quakestat is not installed" : "gamescan-query is not built");
        return;
    }
    std::printf(
        "\ngamescan-query against QStat (quakestat -default q3s -f FILE -raw ,), same N fake servers,\n"
        "%d alternating rounds; whole-process wall times, medians\n",
        settings.qstatRounds);
    std::printf("%6s %16s %11s %8s %14s  %s\n", "N", "gamescan-query", "QStat", "ratio", "QStat answered",
                "load");
    std::printf("%6s %16s %11s %8s %14s\n", "", "(ms)", "(ms)", "gq/QStat", "");
    for (int count : std::as_const(settings.counts)) {
        const QByteArray load = loadAverage();
        std::fprintf(stderr, "QStat pairing: N=%d ...\n", count);
        test::FakeServerProcess server;
        test::FakeServerProcess q3;
        q3.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The responder is this same executable restarted in its q3server child mode. Either start
        // failing prints "no fake servers" for that N.
        if (!startFakeServer(server, settings.address, count) ||
            !q3.start({QStringLiteral("--child"), QStringLiteral("q3server"), QStringLiteral("--counts"),
                       QString::number(count), QStringLiteral("--address"), settings.address},
                      QCoreApplication::applicationFilePath())) {
            std::printf("%6d  no fake servers\n", count);
            continue;
        }
        QTemporaryDir dir;
        const QString ours = dir.filePath(QStringLiteral("savedips.ini"));
        const QString theirs = dir.filePath(QStringLiteral("qstat.txt"));
        {
            QFile file(ours);
            if (file.open(QIODevice::WriteOnly))
                file.write(hostsText(firstAddress(settings), count));
            QFile list(theirs);
            if (list.open(QIODevice::WriteOnly))
                list.write(hostsText(firstAddress(settings), count).replace("\r\n", "\n"));
        }
        QList<double> ourTimes, theirTimes;
        int qstatLines = 0;
        // Each round times the tool and then QStat, and a timed-out run (-1) is left out of the
        // median.
        for (int round = 0; round < settings.qstatRounds; ++round) {
            // Alternating, so that a change in the machine's load falls on both alike.
            const double a = timedRun(tool,
                                      {QStringLiteral("-f"), ours, QStringLiteral("--timeout"),
                                       QString::number(settings.replyWindowMs)},
                                      nullptr);
            QByteArray output;
            const double b =
                timedRun(qstat,
                         {QStringLiteral("-default"), QStringLiteral("q3s"), QStringLiteral("-f"), theirs,
                          QStringLiteral("-raw"), QStringLiteral(",")},
                         &output);
            if (a >= 0)
                ourTimes << a;
            if (b >= 0)
                theirTimes << b;
            // The count is reset every round, so the figure printed comes from the last round
            // only.
            qstatLines = 0;
            for (const QByteArray &line : output.split('\n')) {
                // A Q3S row counts as answered unless it reports DOWN, TIMEOUT or ERROR.
                if (line.startsWith("Q3S,") && !line.contains(",DOWN") && !line.contains(",TIMEOUT") &&
                    !line.contains(",ERROR"))
                    ++qstatLines;
            }
        }
        const double ourMs = median(ourTimes);
        const double theirMs = median(theirTimes);
        // The ratio is our median divided by QStat's, and it is -1.0 when QStat has no positive
        // median.
        std::printf("%6d %16.1f %11.1f %8.2f %14d  %s\n", count, ourMs, theirMs,
                    theirMs > 0 ? ourMs / theirMs : -1.0, qstatLines, load.constData());
    }
    std::printf("QStat is a timing reference only; a responder process answers its q3s query for the same\n"
                "addresses. A ratio below 1: gamescan-query's whole process is the shorter.\n");
}

} // namespace gamescan::bench

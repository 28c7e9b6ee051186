// gamescan-query against N fake servers while stray datagrams from the servers' own addresses
// flood it.
#include "FloodBench.h"

#include "scan/StatusProtocol.h"
#include "support/FakeServerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gamescan::bench {

namespace {

// The strays leave from sockets bound here, outside any range the bench serves, with the
// source address of a served one (IP_PKTINFO): port 19400 is the fake server's on 0.0.0.0.
constexpr quint32 kFloodBind = 0x7ffffffe; // 127.255.255.254
// Some strays leave from the port next to the status port, so the tool also sees datagrams from a
// served address but from the wrong port.
constexpr quint16 kOtherPort = kStatusPort + 1;
// This server name goes into every stray reply. runFloodOnce counts the output lines whose third
// field equals it.
const QByteArray kStrayName = "Stray";

// The local port of the UDP socket that process pid holds, 0 while it holds none.
quint16 udpPortOf(qint64 pid)
{
    // The socket inodes are gathered from pid's fd links. The function then returns the
    // hex-decoded local port of the first /proc/net/udp row whose inode (field 9) is one of them.
    // It gives 0 before the socket exists or when nothing is readable.
    QSet<QByteArray> inodes;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char link[64];
        const ssize_t n =
            ::readlink(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), link, sizeof link);
        // "socket:[" takes 8 bytes and the closing ']' one more, so the inode is bytes 8 to n-2.
        // The check n > 9 ensures at least one digit.
        if (n > 9 && std::strncmp(link, "socket:[", 8) == 0)
            inodes.insert(QByteArray(link + 8, int(n) - 9));
    }
    QFile udp(QStringLiteral("/proc/net/udp"));
    if (inodes.isEmpty() || !udp.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : udp.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && inodes.contains(fields.at(9)))
            return quint16(fields.at(1).split(':').value(1).toUInt(nullptr, 16));
    }
    return 0;
}

int floodSocket(quint16 port)
{
    // SO_REUSEADDR is set before bind because the fake server already holds this port on 0.0.0.0.
    // On any failure the function reports it, closes the fd and returns -1.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(kFloodBind);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) {
        std::perror("flood socket");
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

struct Flood
{
    // sent counts the sendmsg calls that wrote the whole reply, and failed counts every other
    // call. ms is the wall time of the send loop alone.
    qint64 sent = 0;
    qint64 failed = 0;
    double ms = 0;
};

// strays datagrams to 127.0.0.1:clientPort, each from one of the count served addresses in a
// scattered order (before and after its query), three in four from port 19400 and the rest
// from the port beside it.
Flood flood(quint16 clientPort, quint32 first, int count, qint64 strays)
{
    Flood result;
    // Both sockets are needed. Without them the result has zero counts and the flood ends at once.
    const int fromStatus = floodSocket(kStatusPort);
    const int fromOther = floodSocket(kOtherPort);
    if (fromStatus < 0 || fromOther < 0)
        return result;
    // Every stray carries the same encoded status reply; only its source address and port change.
    const QByteArray reply = encodeStatusReply(kStrayName, "Flood", "Flood", 99, 99);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(clientPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    iovec data = {const_cast<char *>(reply.constData()), size_t(reply.size())};
    // The buffer holds exactly one in_pktinfo control message and is aligned for cmsghdr. It is
    // filled again on each send.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    QElapsedTimer clock;
    clock.start();
    for (qint64 i = 0; i < strays; ++i) {
        // 7919 is a prime that divides no count the bench uses: a permutation of the range.
        const quint32 from = first + quint32((quint64(i) * 7919) % quint64(count));
        msghdr message = {};
        message.msg_name = &to;
        message.msg_namelen = sizeof to;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        auto *info = reinterpret_cast<in_pktinfo *>(CMSG_DATA(header));
        *info = {};
        // In IP_PKTINFO, ipi_spec_dst sets the datagram's source address, so it appears to come
        // from the served address even though the socket is bound to kFloodBind.
        info->ipi_spec_dst.s_addr = htonl(from);
        // Every fourth stray (i = 3, 7, 11, …) uses the other port. A short write or an error
        // counts as failed.
        if (::sendmsg(i % 4 == 3 ? fromOther : fromStatus, &message, 0) == reply.size())
            ++result.sent;
        else
            ++result.failed;
    }
    result.ms = double(clock.nsecsElapsed()) / 1e6;
    ::close(fromStatus);
    ::close(fromOther);
    return result;
}

struct FloodRun
{
    // One flood measurement. The fields keep their defaults (ok false, -1 times) when the run
    // stops early.
    int count = 0;
    qint64 strays = 0;
    Flood flood;
    bool ok = false;
    int lines = 0;      // server lines printed
    int distinct = 0;   // distinct servers among them
    int strayNamed = 0; // lines with a stray's texts
    int answered = -1;  // "N of M hosts answered" of --stats
    qint64 drops = 0;   // RcvbufErrors during the run
    // This is measured from the tool's start to its end, not including the flood thread's join.
    double exitMs = -1;
    // The value is -1 when the tool crashed or was killed.
    int exitCode = -1;
    QByteArray load;
};

FloodRun runFloodOnce(const QString &tool, const Settings &settings, int count)
{
    FloodRun run;
    run.count = count;
    // For example, floodRatio 4 and count 1000 give 4000 strays.
    run.strays = qint64(settings.floodRatio) * count;
    run.load = loadAverage();
    test::FakeServerProcess server;
    // The server lives until this function returns. A server that fails to start leaves ok false.
    if (!startFakeServer(server, settings.address, count))
        return run;
    // The temporary directory and its host file are removed on return, after the tool has finished
    // with them.
    QTemporaryDir dir;
    const QString hostFile = dir.filePath(QStringLiteral("savedips.ini"));
    {
        QFile file(hostFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(hostsText(firstAddress(settings), count));
    }
    // This snapshot is taken before the tool starts, so drops is the growth of RcvbufErrors over
    // the run. That counter covers the whole namespace, so any other UDP traffic in the same
    // interval is counted too.
    const LossCounters before = lossCounters();
    QProcess query;
    QElapsedTimer clock;
    clock.start();
    // --stats prints the "N of M hosts answered" summary on stderr, which is parsed below.
    query.start(tool, {QStringLiteral("--stats"), QStringLiteral("--retries"),
                       QString::number(settings.floodRetries), QStringLiteral("--timeout"),
                       QString::number(settings.replyWindowMs), QStringLiteral("-f"), hostFile});
    if (!query.waitForStarted(10000))
        return run;
    // The flood starts as soon as the tool's socket exists, that is with its first query.
    quint16 port = 0;
    // The loop polls every 100 µs for up to 10 s. It gives up early if the tool exits before a
    // socket appears.
    while ((port = udpPortOf(query.processId())) == 0 && query.state() == QProcess::Running &&
           clock.elapsed() < 10000)
        QThread::usleep(100);
    if (port == 0) {
        std::fprintf(stderr, "flood: gamescan-query opened no UDP socket\n");
        query.kill();
        query.waitForFinished();
        return run;
    }
    // The flood runs on its own thread while this thread waits for the tool. The lambda writes
    // run.flood by reference, and join comes before run is read.
    std::thread flooder([&] { run.flood = flood(port, firstAddress(settings), count, run.strays); });
    // The wait lasts up to five minutes. exitMs is taken before the join so that the rest of the
    // send loop is not counted.
    query.waitForFinished(300000);
    run.exitMs = double(clock.nsecsElapsed()) / 1e6;
    flooder.join();
    // A tool still running after the wait is killed so that its output can be read in full.
    if (query.state() != QProcess::NotRunning) {
        query.kill();
        query.waitForFinished();
    }
    run.drops = lossCounters().rcvbufErrors - before.rcvbufErrors;
    run.exitCode = query.exitStatus() == QProcess::NormalExit ? query.exitCode() : -1;

    QSet<QByteArray> servers;
    for (const QByteArray &line : query.readAllStandardOutput().split('\n')) {
        // A server line has at least six tab-separated fields, with the address in field 0 and the
        // name in field 2. Blank and shorter lines are skipped.
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 6)
            continue;
        ++run.lines;
        servers.insert(fields.at(0));
        if (fields.at(2) == kStrayName)
            ++run.strayNamed;
    }
    run.distinct = int(servers.size());
    // From "812 of 1000 hosts answered" the first number, 812, is taken. answered stays -1 when no
    // summary appears.
    const QRegularExpressionMatch stats = QRegularExpression(QStringLiteral("(\\d+) of \\d+ hosts answered"))
                                              .match(QString::fromLatin1(query.readAllStandardError()));
    if (stats.hasMatch())
        run.answered = stats.captured(1).toInt();
    // ok only says the tool ran and was measured; a non-zero exit code still counts.
    run.ok = true;
    return run;
}

} // namespace

void runFloodSection(const Settings &settings)
{
    // The tool defaults to gamescan-query in this executable's directory unless the settings name
    // another path.
    const QString tool = settings.queryTool.isEmpty()
                             ? QCoreApplication::applicationDirPath() + QStringLiteral("/gamescan-query")
                             : settings.queryTool;
    if (!QFileInfo(tool).isExecutable()) {
        std::printf("\nflood: gamescan-query not built (%s); no figures.\n", qPrintable(tool));
        return;
    }
    QList<FloodRun> runs;
    // The runs are ordered by count, and each count is repeated settings.repeat times.
    for (int count : std::as_const(settings.counts)) {
        for (int i = 0; i < settings.repeat; ++i) {
            std::fprintf(stderr, "flood: N=%d, %lld strays ...\n", count,
                         qint64(settings.floodRatio) * count);
            runs.append(runFloodOnce(tool, settings, count));
        }
    }

    std::printf("\ngamescan-query -f FILE --stats --retries %d --timeout %d, N fake servers on loopback,\n"
                "flooded with %d stray datagrams per server from the servers' addresses (3 in 4 from\n"
                "port 19400, 1 in 4 from 19401) as fast as one thread sends them, from its first query on\n",
                settings.floodRetries, settings.replyWindowMs, settings.floodRatio);
    std::printf("%7s %8s %10s %9s %8s %9s %9s %8s %8s %9s %5s  %s\n", "N", "strays", "flood", "listed",
                "distinct", "answered", "stray-", "rcvbuf", "exit", "verdict", "code", "load");
    std::printf("%7s %8s %10s %9s %8s %9s %9s %8s %8s\n", "", "sent", "(ms)", "(lines)", "", "(--stats)",
                "named", "drops", "(ms)");
    for (const FloodRun &run : std::as_const(runs)) {
        // A run that could not start the server, the tool or its socket prints only its N.
        if (!run.ok) {
            std::printf("%7d  no result\n", run.count);
            continue;
        }
        // held needs lines, distinct and answered to be equal. For example, 1000 lines with 999
        // distinct addresses, or an answered value of -1, give MISSED.
        const bool held = run.distinct == run.lines && run.answered == run.lines;
        std::printf("%7d %8lld %10.1f %9d %8d %9d %9d %8lld %8.1f %9s %5d  %s\n", run.count, run.flood.sent,
                    run.flood.ms, run.lines, run.distinct, run.answered, run.strayNamed, run.drops,
                    run.exitMs, held ? "held" : "MISSED", run.exitCode, run.load.constData());
    }
    std::printf("Target: every server listed once (distinct = listed) and the count of --stats equal to the\n"
                "lines listed. stray-named: lines with a stray's texts, strays that came after the server's\n"
                "query and before its own reply (no datagram says which query it answers); rcvbuf drops:\n"
                "datagrams the receive buffers lost (RcvbufErrors), strays and replies alike.\n");
}

} // namespace gamescan::bench

// gamescan-bench: the scan of the real main window against many fake game servers.
//
// The parent process runs one child per (receive buffer request, N), so that each child's
// peak memory is its own, and prints the table. A child starts the real gamescan-fakeserver
// for N addresses, builds TForm1 on the offscreen platform, presses "Scan for Games" and
// reports one "result" line.
#include "autostart/Autostart.h"
#include "app/TrayIcon.h"
#include "app/pwc_p.h"
#include "notify/pwc_dialog.h"
#include "scan/ScanEngine.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSet>
#include <QSocketNotifier>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace gamescan;

namespace {

// The second receive buffer request that --both adds, in bytes. The window gets it through
// setReceiveBufferRequest and gamescan-query gets it as --rcvbuf.
constexpr int kStockDebianRcvbuf = 212992;
// A busy stretch of the GUI thread longer than this counts in stalls_over and fails the window's
// target. blocks() compares it in nanoseconds: 50 ms is 50,000,000 ns, and only a stretch strictly
// longer than that counts.
constexpr qint64 kStallReportMs = 50;

// The parsed command line. The parent hands each child only the address, the reply window, the
// sound flag and one receive buffer request, all as child arguments.
struct Settings
{
    QList<int> counts{15, 1000, 10000};
    QList<int> rcvbufs{0}; // 0: the client's own request
    QString address = QStringLiteral("127.201.0.1");
    // The child copies this into the window's intervals.replyWindowMs, and gamescan-query receives
    // it as --timeout, so both scans wait equally long for replies.
    int replyWindowMs = 1000;
    // Each (rcvbuf, N) pair runs this many times, in both the window section and the query
    // section, and each run gets its own table row.
    int repeat = 1;
    bool sound = true;
    bool verbose = false;
    // When this is false, main loops over an empty list, so no child starts and no window table is
    // printed.
    bool window = true;
    bool query = true;
    QString queryTool; // gamescan-query beside this program when empty
};

// Prints the complaint and the synopsis to standard error, then exits with status 2. Because it is
// [[noreturn]], callers such as positiveNumber need no value after calling it.
[[noreturn]] void usage(const char *message)
{
    std::fprintf(stderr,
                 "gamescan-bench: %s\n"
                 "usage: gamescan-bench [--counts 15,1000,10000] [--rcvbuf BYTES | --both]\n"
                 "                      [--address 127.201.0.1] [--reply-window MS] [--repeat R]\n"
                 "                      [--no-sound] [--no-window] [--no-query] [--query-tool PATH]\n"
                 "                      [--verbose]\n"
                 "  --rcvbuf BYTES  caps the SO_RCVBUF request of the window and of gamescan-query\n"
                 "                  (212992: a stock Debian)\n"
                 "  --both          runs without the cap and with 212992\n"
                 "  --no-sound      scans with \"Play sound\" unticked\n"
                 "  --repeat R      runs each configuration R times\n",
                 message);
    std::exit(2);
}

// Accepts only a whole number above zero. For example, "15" gives 15, while "0", "-3" and "abc"
// all end the program through usage. --rcvbuf handles "0" itself before it calls this.
int positiveNumber(const QString &text, const char *what)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0)
        usage(what);
    return value;
}

// Returns the CPU time the calling thread has used, in nanoseconds. StallProbe sets it against
// wall time to tell a thread that worked from one that waited.
qint64 threadCpuNs()
{
    timespec ts = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Returns the first three fields of /proc/loadavg, which are the 1, 5 and 15 minute averages,
// joined by spaces. Returns "?" when the file cannot be opened.
QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.mid(0, 3).join(' ');
}

// Returns the peak resident set size of this process so far. The peak never falls, so reading it
// once before the press and once after the scan gives the baseline and the peak of that scan. Each
// child is its own process, so the figure covers one scan only.
long maxRssKb()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

// Per-socket figures from /proc/net/udp for local port `port`: drops summed over every
// socket bound to it (on `localHex`, or any address when empty).
struct UdpSocketStats
{
    // The number of matching lines in /proc/net/udp, counting one line per socket.
    int sockets = 0;
    qint64 drops = 0;
    // The inode of each matching socket, in file order. grantedReceiveBuffer uses it to find the
    // matching descriptor in this process.
    QList<quint64> inodes;
};

// The port is written the way /proc/net/udp writes it: upper-case hex padded to four digits. For
// example, 19400 becomes "4BC8". The address filter is compared in the same hex form, so
// "00000000" selects sockets bound to the wildcard address.
UdpSocketStats udpSockets(quint16 port, const QByteArray &localAddressHex = {})
{
    UdpSocketStats stats;
    QFile file(QStringLiteral("/proc/net/udp"));
    if (!file.open(QIODevice::ReadOnly))
        return stats;
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Starts at 1 to skip the header line. The trailing empty line has too few fields and is
    // skipped by the size check.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 13)
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        if (local.size() != 2 || local.at(1) != portHex)
            continue;
        if (!localAddressHex.isEmpty() && local.at(0) != localAddressHex)
            continue;
        ++stats.sockets;
        // Field 9 is the socket's inode and field 12 is its drop count. The drop counts of all
        // matching sockets are summed.
        stats.inodes.append(fields.at(9).toULongLong());
        stats.drops += fields.at(12).toLongLong();
    }
    return stats;
}

// Counters of the network stack that show where datagrams were lost: UDP's own (for this
// network namespace) and the per-CPU input backlog's drops (for the machine).
struct LossCounters
{
    // Like every other field here, this is a cumulative counter of the system. runChild reads them
    // all before and after a scan and reports only the difference.
    qint64 rcvbufErrors = 0;
    qint64 sndbufErrors = 0;
    qint64 inErrors = 0;
    // The sum of the second column of /proc/net/softnet_stat over all CPUs. The values are parsed
    // as hex.
    qint64 backlogDrops = 0;
};

// /proc/net/snmp has two lines that begin with "Udp: ". The first holds column names and the
// second holds values. The first is kept as the list of names, and each value in the second is
// matched to its name by column, so a change in column order does not matter. A file that cannot
// be opened leaves its counters at zero.
LossCounters lossCounters()
{
    LossCounters c;
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (snmp.open(QIODevice::ReadOnly)) {
        QList<QByteArray> names;
        for (const QByteArray &line : snmp.readAll().split('\n')) {
            if (!line.startsWith("Udp: "))
                continue;
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (names.isEmpty()) {
                names = fields;
                continue;
            }
            for (int i = 1; i < fields.size() && i < names.size(); ++i) {
                if (names.at(i) == "RcvbufErrors")
                    c.rcvbufErrors = fields.at(i).toLongLong();
                else if (names.at(i) == "SndbufErrors")
                    c.sndbufErrors = fields.at(i).toLongLong();
                else if (names.at(i) == "InErrors")
                    c.inErrors = fields.at(i).toLongLong();
            }
        }
    }
    QFile softnet(QStringLiteral("/proc/net/softnet_stat"));
    if (softnet.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : softnet.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2)
                c.backlogDrops += fields.at(1).toLongLong(nullptr, 16);
        }
    }
    return c;
}

// SO_RCVBUF the kernel granted to this process's socket with the given inode, or -1.
int grantedReceiveBuffer(quint64 inode)
{
    // Every socket descriptor of this process reads back through readlink as "socket:[INODE]". The
    // inode found in /proc/net/udp leads to the descriptor, whose SO_RCVBUF is then read with
    // getsockopt.
    const QByteArray wanted = "socket:[" + QByteArray::number(inode) + "]";
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(name));
        // readlink does not add a terminating zero. The length n is used instead, and the buffer
        // size less one keeps the result inside the array.
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n <= 0 || wanted != QByteArray(target, int(n)))
            continue;
        int value = 0;
        socklen_t size = sizeof value;
        if (::getsockopt(name.toInt(), SOL_SOCKET, SO_RCVBUF, &value, &size) == 0)
            return value;
    }
    return -1;
}

// The longest stretch the GUI thread spent without getting back to its event loop.
// A stretch begins when the thread wakes (awake(), or the first event it delivers after it
// last went to block, which is what the glib dispatcher reports) and ends at aboutToBlock().
class StallProbe
{
public:
    // The times are whole milliseconds. startMs is measured on the probe's clock, which started in
    // runChild, not at the press, so it is converted when printed.
    struct Stall
    {
        qint64 startMs;
        qint64 lengthMs;
        qint64 cpuMs; // of the GUI thread: less than lengthMs when it waited for a CPU
    };

    // The clock is shared with runChild. Stall starts and the event times of a scan are therefore
    // on one time scale, and the clock must outlive the probe.
    explicit StallProbe(const QElapsedTimer *clock) : m_clock(clock) {}

    // The dispatcher signals alone can miss the start of a stretch. For that reason
    // BenchApplication::notify also calls woke().
    void attach(QAbstractEventDispatcher *dispatcher)
    {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { woke(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { blocks(); });
    }
    // Only the first wake after the thread blocked starts a stretch. Later calls during the same
    // stretch, from awake() or from notify, leave the start time alone.
    void woke()
    {
        if (!m_busy) {
            m_busy = true;
            m_busyStartNs = m_clock->nsecsElapsed();
            m_busyStartCpuNs = threadCpuNs();
        }
    }
    // Ends the current stretch. Outside measurement the stretch is thrown away, but m_busy is
    // still cleared, so the next wake starts a new one. The five longest stretches are kept by
    // pushing, sorting longest first and dropping the last: a sixth stretch of 3 ms among five of
    // 4 ms or more is removed at once.
    void blocks()
    {
        if (!m_busy)
            return;
        m_busy = false;
        if (!m_measuring)
            return;
        const qint64 ns = m_clock->nsecsElapsed() - m_busyStartNs;
        const qint64 cpuNs = threadCpuNs() - m_busyStartCpuNs;
        ++m_periods;
        m_maxNs = std::max(m_maxNs, ns);
        m_maxCpuNs = std::max(m_maxCpuNs, cpuNs);
        if (ns > kStallReportMs * 1000000)
            ++m_over;
        m_top.push_back({m_busyStartNs / 1000000, ns / 1000000, cpuNs / 1000000});
        std::sort(m_top.begin(), m_top.end(), [](const Stall &a, const Stall &b) { return a.lengthMs > b.lengthMs; });
        if (m_top.size() > 5)
            m_top.pop_back();
    }
    void setMeasuring(bool on) { m_measuring = on; }

    double maxMs() const { return double(m_maxNs) / 1e6; }
    double maxCpuMs() const { return double(m_maxCpuNs) / 1e6; }
    int over() const { return m_over; }
    qint64 periods() const { return m_periods; }
    const std::vector<Stall> &top() const { return m_top; }

private:
    const QElapsedTimer *m_clock;
    // Starts as true because the thread is already running when the probe is built. The first
    // aboutToBlock therefore closes a stretch, and that stretch is thrown away because measuring
    // is still off.
    bool m_busy = true;
    // Turned on by the settle timer in runChild and off when the scan finishes or the guard fires,
    // so only stretches between those points are counted.
    bool m_measuring = false;
    qint64 m_busyStartNs = 0;
    qint64 m_busyStartCpuNs = 0;
    qint64 m_maxNs = 0;
    qint64 m_maxCpuNs = 0;
    qint64 m_periods = 0;
    int m_over = 0;
    std::vector<Stall> m_top;
};

// Sees every event the GUI thread delivers, so that a busy stretch starts with its first.
class BenchApplication : public QApplication
{
public:
    // Every event the GUI thread delivers passes through notify. That lets a busy stretch begin
    // with the event that woke the thread, even where the dispatcher does not emit awake().
    BenchApplication(int &argc, char **argv) : QApplication(argc, argv) {}
    // Null until runChild sets it. Events delivered before then are not timed.
    StallProbe *probe = nullptr;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Events delivered from inside another event's handler come in at a depth above zero. Only
        // the outermost delivery can open a stretch.
        if (probe && m_depth == 0)
            probe->woke();
        ++m_depth;
        // The destructor restores the depth however notify leaves, including when a handler
        // throws, so the count cannot drift upward.
        struct Leave
        {
            int &depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        return QApplication::notify(receiver, event);
    }

private:
    int m_depth = 0;
};

QString hostsText(quint32 first, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QHostAddress(first + quint32(i)).toString() + QStringLiteral("\r\n");
    return text;
}

// Starts gamescan-fakeserver for count addresses from address; true once it is ready.
bool startFakeServer(QProcess &server, const QString &address, int count)
{
    // Standard error passes through to this process. Standard output is read until a full line
    // arrives or until 10 s pass with no data. The server counts as ready only if that line begins
    // with "ready:". Otherwise it is killed and reaped before returning false.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/gamescan-fakeserver"),
                 {QStringLiteral("--address"), address, QStringLiteral("--count"), QString::number(count),
                  QStringLiteral("--vary")});
    QByteArray banner;
    while (!banner.contains('\n') && server.waitForReadyRead(10000))
        banner += server.readAllStandardOutput();
    if (banner.startsWith("ready:"))
        return true;
    std::fprintf(stderr, "gamescan-fakeserver did not get ready: %s\n", banner.constData());
    server.kill();
    server.waitForFinished();
    return false;
}

// Asks the server to terminate and allows it 5 s, then kills it and waits.
void stopFakeServer(QProcess &server)
{
    server.terminate();
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished();
    }
}

// ---------------------------------------------------------------------------------------
// Child: one window scan against N fake servers.

int runChild(BenchApplication &app, const Settings &settings, int count, int rcvbuf)
{
    // Runs one scan. It starts the fake servers, writes the window's settings and host list into a
    // temporary directory, builds and shows TForm1, and opens the UDP client. After a 300 ms
    // settle it presses Scan for Games from a timer. It counts queries, replies and listed rows
    // until scanFinished or the 300 s guard, then prints one result line followed by the longest
    // stalls.
    QElapsedTimer clock;
    clock.start();
    StallProbe probe(&clock);
    // From here on, BenchApplication::notify reports each outermost event to this probe. The probe
    // lives only as long as this function.
    app.probe = &probe;
    probe.attach(QAbstractEventDispatcher::instance());

    // Stops with status 1 if the address text does not parse as a literal.
    const auto first = UdpClient::literalAddress(settings.address.toLatin1());
    if (!first) {
        std::fprintf(stderr, "bad address\n");
        return 1;
    }
    const quint32 firstV4 = first->toIPv4Address();

    // A wildcard socket on 19400 left by someone else may take our queries.
    const UdpSocketStats foreign = udpSockets(kStatusPort, "00000000");

    QProcess server;
    if (!startFakeServer(server, settings.address, count))
        return 1;
    // The baseline for server_drops, summed over every socket on the status port at any address.
    // It is taken after the server is ready, so the server's own sockets are included.
    const qint64 serverDropsBefore = udpSockets(kStatusPort).drops;
    const LossCounters lossBefore = lossCounters();

    // The directory is removed when this scope ends. The working directory moves into it so the
    // window reads and writes its ini files there, and it is moved back before the scope ends.
    QTemporaryDir work;
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(work.path());
    // A file that cannot be opened is skipped without a message.
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(work.filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    };
    // No update check, no minute rescan during the measurement.
    write(QStringLiteral("pscsettings.ini"),
          QByteArray("[settings]\r\nautocheck=0\r\nautoupdate=0\r\nautostart=0\r\nplaysound=")
              + (settings.sound ? "1" : "0") + "\r\n");
    // The host list the scan walks: count addresses starting at the given address.
    write(QStringLiteral("savedips.ini"), hostsText(firstV4, count).toLatin1());
    // executablePath and soundFolder both point into this directory, so it must exist before the
    // form starts.
    QDir().mkpath(work.filePath(QStringLiteral("bin")));

    // Declared before the form so that it is destroyed after it. The form holds only a pointer to
    // it.
    QNetworkAccessManager network;
    // The popup is owned here and the form receives only its address. It is reset after the form
    // at the end.
    auto popup = std::make_unique<TForm2>();
    TForm1::Options options;
    options.executablePath = work.filePath(QStringLiteral("bin/gamescan"));
    options.soundFolder = work.filePath(QStringLiteral("bin"));
    options.network = &network;
    options.popup = popup.get();
    options.autostart = std::make_unique<XdgAutostart>(work.filePath(QStringLiteral("config")));
    options.tray = new TrayIcon(QIcon(QStringLiteral(":/icons/gamescan-16.png")), nullptr, false);
    options.intervals.replyWindowMs = settings.replyWindowMs;
    // options is moved into the form and must not be used after this line.
    auto form = std::make_unique<TForm1>(std::move(options));
    form->startUp();
    form->show();

    // A request of 0 leaves the client's own receive buffer request in place.
    if (rcvbuf > 0)
        form->IdUDPClient1->setReceiveBufferRequest(rcvbuf);
    // The client opens its socket at the first query; opened here so that its port and
    // buffer can be looked at before the run.
    form->IdUDPClient1->setActive(true);
    // The port exists only once the socket is open, which is why setActive comes first.
    const quint16 clientPort = form->IdUDPClient1->localPort();
    const UdpSocketStats clientBefore = udpSockets(clientPort, "00000000");
    // -1 when no wildcard socket on the client's port was found in /proc/net/udp.
    const int granted = clientBefore.inodes.isEmpty() ? -1 : grantedReceiveBuffer(clientBefore.inodes.first());

    // These are nanoseconds on the probe's clock, and -1 means the moment never came. The ms
    // lambda turns them into times from the press.
    qint64 clickNs = -1, firstQueryNs = -1, lastQueryNs = -1, lastListedNs = -1, finishedNs = -1;
    int queried = 0, failed = 0, received = 0, listedSignals = 0;
    // Every query counts as sent or failed according to ok. The first and last query times are
    // taken from the same signal.
    QObject::connect(form->scanEngine(), &ScanEngine::hostQueried, form.get(),
                     [&](int, const QByteArray &, bool ok, const QHostAddress &) {
                         lastQueryNs = clock.nsecsElapsed();
                         if (firstQueryNs < 0)
                             firstQueryNs = lastQueryNs;
                         ++(ok ? queried : failed);
                     });
    QObject::connect(form->scanEngine(), &ScanEngine::replyReceived, form.get(),
                     [&](const StatusReply &, qint64) { ++received; });
    // Only top-level rows inserted after the press are counted, so rows added during start-up are
    // left out. A batch of rows 10 to 14 adds 5.
    QObject::connect(form->TreeView1->model(), &QAbstractItemModel::rowsInserted, form.get(),
                     [&](const QModelIndex &parent, int firstRow, int lastRow) {
                         if (parent.isValid() || clickNs < 0)
                             return;
                         listedSignals += lastRow - firstRow + 1;
                         lastListedNs = clock.nsecsElapsed();
                     });
    long rssBaseKb = 0;
    long rssPeakKb = 0;
    int listed = 0;
    QObject::connect(form.get(), &TForm1::scanFinished, form.get(), [&] {
        finishedNs = clock.nsecsElapsed();
        // Taken at scanFinished, so it counts every row on the list at that moment, and it can
        // differ from listedSignals.
        listed = form->TreeView1->topLevelItemCount();
        // Let the run's last busy stretch end before the probe stops.
        QTimer::singleShot(0, &app, [&] {
            probe.setMeasuring(false);
            // Read after the deferred call, so memory used by the last stretch of the scan is
            // included in the peak.
            rssPeakKb = maxRssKb();
            QCoreApplication::quit();
        });
    });

    // Settle the window (first paint, sound file) before the baseline.
    QTimer::singleShot(300, &app, [&] {
        // The baseline for the rise column, taken once the window has settled and before the
        // press.
        rssBaseKb = maxRssKb();
        probe.setMeasuring(true);
        // The press arrives from the event loop, as a user's would, inside a measured stretch.
        QTimer::singleShot(0, &app, [&] {
            // All reported times are measured from this moment. It is taken just before click(),
            // inside the stretch the timer started.
            clickNs = clock.nsecsElapsed();
            form->Button5->click();
        });
    });
    // A scan that does not finish within 300 s still quits the loop. Whatever was listed is
    // reported, and finished_ms stays at -1.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &app, [&] {
        std::fprintf(stderr, "the scan did not finish in time\n");
        probe.setMeasuring(false);
        rssPeakKb = maxRssKb();
        listed = form->TreeView1->topLevelItemCount();
        QCoreApplication::quit();
    });
    guard.start(300000);
    // Returns after quit() from either the scanFinished path or the guard.
    QCoreApplication::exec();

    // Both figures are differences from the baselines taken before the scan: the client's socket
    // on the wildcard address, and every socket on the status port.
    const qint64 clientDrops = udpSockets(clientPort, "00000000").drops - clientBefore.drops;
    const qint64 serverDrops = udpSockets(kStatusPort).drops - serverDropsBefore;
    const LossCounters lossAfter = lossCounters();

    // For example, clickNs = 300,000,000 and lastListedNs = 1,500,000,000 give 1200.0 ms. If
    // either time is unset, the result is -1.
    auto ms = [&](qint64 ns) { return ns < 0 || clickNs < 0 ? -1.0 : double(ns - clickNs) / 1e6; };
    // One line of space-separated key=value pairs whose values hold no spaces. parseResult in the
    // parent depends on that format.
    std::printf("result n=%d listed=%d listed_signals=%d received=%d queried=%d failed=%d "
                "first_query_ms=%.1f last_query_ms=%.1f last_listed_ms=%.1f finished_ms=%.1f "
                "max_stall_ms=%.1f max_stall_cpu_ms=%.1f stalls_over=%d busy_periods=%lld rss_base_kb=%ld "
                "rss_peak_kb=%ld client_drops=%lld server_drops=%lld rcvbuf_request=%d rcvbuf_granted=%d "
                "foreign_wildcard=%d udp_rcvbuf_errors=%lld udp_sndbuf_errors=%lld udp_in_errors=%lld "
                "backlog_drops=%lld\n",
                count, listed, listedSignals, received, queried, failed, ms(firstQueryNs), ms(lastQueryNs),
                ms(lastListedNs), ms(finishedNs), probe.maxMs(), probe.maxCpuMs(), probe.over(),
                static_cast<long long>(probe.periods()),
                rssBaseKb, rssPeakKb, static_cast<long long>(clientDrops), static_cast<long long>(serverDrops),
                form->IdUDPClient1->receiveBufferRequest(), granted, foreign.sockets,
                static_cast<long long>(lossAfter.rcvbufErrors - lossBefore.rcvbufErrors),
                static_cast<long long>(lossAfter.sndbufErrors - lossBefore.sndbufErrors),
                static_cast<long long>(lossAfter.inErrors - lossBefore.inErrors),
                static_cast<long long>(lossAfter.backlogDrops - lossBefore.backlogDrops));
    // startMs is in milliseconds and clickNs in nanoseconds, so clickNs is divided before
    // subtracting. For example, startMs = 850 and clickNs = 300,000,000 give 550.0 ms after the
    // press.
    for (const StallProbe::Stall &s : probe.top())
        std::printf("stall %lld ms (GUI thread on a CPU %lld ms) at %.1f ms after the press\n",
                    static_cast<long long>(s.lengthMs), static_cast<long long>(s.cpuMs),
                    clickNs < 0 ? -1.0 : double(s.startMs) - double(clickNs) / 1e6);
    // Standard output is a pipe to the parent, so it is flushed before the teardown below, which
    // could otherwise come between the result and the parent's reading of it.
    std::fflush(stdout);

    // Teardown order matters. The socket closes first, and the form goes before the popup it
    // points to. The working directory is restored before the temporary directory is removed at
    // scope end, and the fake server stops last.
    form->IdUDPClient1->setActive(false);
    form.reset();
    popup.reset();
    QDir::setCurrent(oldCwd);
    stopFakeServer(server);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Parent: runs the children and prints the table.

using Result = QMap<QByteArray, QByteArray>;

struct Run
{
    int rcvbuf;
    int count;
    // Read in the parent before the child starts.
    QByteArray load; // the machine's load average as the run began
    // Left empty when the child printed no result line, and the table then shows "no result".
    std::optional<Result> result;
    QByteArray details; // the child's stall lines and any complaint
};

// Skips the "result " prefix, splits on spaces and stores each key=value pair. For example,
// "result n=15 listed=15" gives {n: 15, listed: 15}. A field with no '=', or with '=' first, is
// skipped.
Result parseResult(const QByteArray &line)
{
    Result result;
    for (const QByteArray &field : line.mid(int(qstrlen("result "))).split(' ')) {
        const int eq = field.indexOf('=');
        if (eq > 0)
            result.insert(field.left(eq), field.mid(eq + 1));
    }
    return result;
}

// Runs this same program with --child so that the scan's peak memory belongs to a fresh process.
// The two output channels are merged. The result line is parsed, and every other non-blank line is
// kept, indented by four spaces, as details.
Run runOne(const Settings &settings, int rcvbuf, int count)
{
    Run run{rcvbuf, count, loadAverage(), std::nullopt, {}};
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Only these settings reach the child. --counts and --repeat stay in the parent, and "--rcvbuf
    // 0" is accepted by main without positiveNumber.
    QStringList args{QStringLiteral("--child"), QString::number(count), QStringLiteral("--rcvbuf"),
                     QString::number(rcvbuf), QStringLiteral("--address"), settings.address,
                     QStringLiteral("--reply-window"), QString::number(settings.replyWindowMs)};
    if (!settings.sound)
        args << QStringLiteral("--no-sound");
    child.start(QCoreApplication::applicationFilePath(), args);
    // Waits at most 600 s, then reads whatever output the child has written.
    child.waitForFinished(600000);
    const QByteArray output = child.readAll();
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("result "))
            run.result = parseResult(line);
        else if (!line.trimmed().isEmpty())
            run.details += "    " + line + '\n';
    }
    // A crash or a non-zero exit adds a note to the details, which main prints even without
    // --verbose when no result came back.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        run.details += "    (child exited with " + QByteArray::number(child.exitCode()) + ")\n";
    return run;
}

// A missing key reads as an empty value, which gives 0.
double num(const Result &r, const char *key)
{
    return r.value(key).toDouble();
}

QString rcvbufLabel(int rcvbuf)
{
    return rcvbuf > 0 ? QString::number(rcvbuf) : QStringLiteral("default");
}

// Prints one row per run, with memory converted from kB to MB and rise computed as peak minus
// baseline. Below the table it lists each run that missed a target and why.
void printWindowTable(const QList<Run> &runs)
{
    std::printf("\nMain window (TForm1, offscreen): press \"Scan for Games\", N fake servers on loopback\n");
    std::printf("%-9s %6s %13s %12s %11s %14s %6s %9s %8s %9s %14s  %s\n", "rcvbuf", "N", "listed/answ",
                "last listed", "last query", "max stall", ">50ms", "peak RSS", "rise", "granted", "drops cli/srv",
                "load");
    std::printf("%-9s %6s %13s %12s %11s %14s %6s %9s %8s %9s %14s\n", "request", "", "", "(ms)", "(ms)",
                "wall/cpu (ms)", "", "(MB)", "(MB)", "(bytes)", "");
    for (const Run &run : runs) {
        if (!run.result) {
            std::printf("%-9s %6d  no result\n", qPrintable(rcvbufLabel(run.rcvbuf)), run.count);
            continue;
        }
        const Result &r = *run.result;
        // Compares the rows listed at scanFinished with the N that runOne asked for.
        const QString listed = QStringLiteral("%1/%2").arg(r.value("listed").toInt()).arg(run.count);
        const QString drops = QStringLiteral("%1/%2").arg(r.value("client_drops").toLongLong())
                                  .arg(r.value("server_drops").toLongLong());
        const QString stall = QStringLiteral("%1/%2").arg(num(r, "max_stall_ms"), 0, 'f', 1)
                                  .arg(num(r, "max_stall_cpu_ms"), 0, 'f', 1);
        std::printf("%-9s %6d %13s %12.1f %11.1f %14s %6d %9.1f %8.1f %9d %14s  %s\n",
                    qPrintable(rcvbufLabel(run.rcvbuf)), run.count, qPrintable(listed), num(r, "last_listed_ms"),
                    num(r, "last_query_ms"), qPrintable(stall), r.value("stalls_over").toInt(),
                    num(r, "rss_peak_kb") / 1024.0, (num(r, "rss_peak_kb") - num(r, "rss_base_kb")) / 1024.0,
                    r.value("rcvbuf_granted").toInt(), qPrintable(drops), run.load.constData());
    }
    std::printf("Targets: 100%% listed; last reply listed within 1500 ms of the press at N = 10000;\n"
                "no stall over %lld ms; peak RSS under 150 MB. Times are from the press. A stall's cpu figure\n"
                "is the GUI thread's own CPU time in it; far below the wall time, the thread was waiting\n"
                "(for another thread, a lock, or a CPU on a busy machine).\n"
                "load: the machine's load average (1, 5, 15 min) as the run began (%d CPUs).\n",
                static_cast<long long>(kStallReportMs), int(sysconf(_SC_NPROCESSORS_ONLN)));

    // Set by a run without a result or by any failed target. "all targets met" is printed only
    // when no run set it.
    bool missed = false;
    for (const Run &run : runs) {
        if (!run.result) {
            missed = true;
            continue;
        }
        const Result &r = *run.result;
        QStringList misses;
        // A short list comes with the loss counters of the system, so the output shows whether
        // datagrams were dropped at a receive buffer, at a send buffer or in the input backlog.
        if (r.value("listed").toInt() != run.count)
            misses << QStringLiteral("listed %1 of %2 (queries sent %3, failed %4; replies received %5; "
                                     "UDP RcvbufErrors %6, SndbufErrors %7, InErrors %8; input backlog "
                                     "drops on the machine %9)")
                          .arg(r.value("listed").toInt())
                          .arg(run.count)
                          .arg(r.value("queried").toInt())
                          .arg(r.value("failed").toInt())
                          .arg(r.value("received").toInt())
                          .arg(r.value("udp_rcvbuf_errors").toLongLong())
                          .arg(r.value("udp_sndbuf_errors").toLongLong())
                          .arg(r.value("udp_in_errors").toLongLong())
                          .arg(r.value("backlog_drops").toLongLong());
        // The time target applies only for N of 10000 or more. For N = 15, a late list is not a
        // miss.
        if (run.count >= 10000 && num(r, "last_listed_ms") > 1500)
            misses << QStringLiteral("last listed at %1 ms").arg(num(r, "last_listed_ms"));
        if (r.value("stalls_over").toInt() > 0)
            misses << QStringLiteral("%1 stalls over %2 ms").arg(r.value("stalls_over").toInt()).arg(kStallReportMs);
        // The limit is 150 × 1024 = 153,600 kB.
        if (num(r, "rss_peak_kb") > 150 * 1024)
            misses << QStringLiteral("peak RSS %1 MB").arg(num(r, "rss_peak_kb") / 1024.0, 0, 'f', 1);
        // A wildcard socket held by another process before the scan is reported as a miss, since
        // it may have taken replies.
        if (r.value("foreign_wildcard").toInt() > 0)
            misses << QStringLiteral("warning: another socket held 0.0.0.0:19400 and may have taken queries");
        if (!misses.isEmpty()) {
            missed = true;
            std::printf("  MISSED %s N=%d: %s\n", qPrintable(rcvbufLabel(run.rcvbuf)), run.count,
                        qPrintable(misses.join(QStringLiteral("; "))));
        }
    }
    if (!missed)
        std::printf("  all targets met\n");
}

// ---------------------------------------------------------------------------------------
// gamescan-query against the same servers.

struct QueryRun
{
    // Sent as --rcvbuf only when it is above zero.
    int rcvbuf; // 0: the tool's own request
    int count;
    QByteArray load;
    // Set once the tool has been started and waited for. It stays false only when the fake server
    // or the pseudo-terminal could not be set up.
    bool ok = false;
    int lines = 0;            // reply lines printed
    int distinct = 0;         // distinct addresses among them
    // Measured from the start of the tool's process, so the tool's start-up is included, unlike
    // the window times.
    double lastLineMs = -1;   // from the start of the process to its last reply line
    double maxRoundTrip = -1; // the largest round-trip time it printed
    double exitMs = -1;
    int exitCode = -1;
};

// Runs the tool with its standard output on a pseudo-terminal, so that it writes each line
// as it is made (as on a user's terminal) and every line can be timed as it arrives.
QueryRun runQueryOnce(const QString &tool, const Settings &settings, int rcvbuf, int count)
{
    // Starts the fake servers, writes a host file for the tool, and puts the tool's standard
    // output on a raw pseudo-terminal. It reads the terminal's other end without blocking from a
    // QSocketNotifier, timing each complete reply line. The event loop ends when the tool
    // finishes, fails, or 120 s pass.
    QueryRun run;
    run.rcvbuf = rcvbuf;
    run.count = count;
    run.load = loadAverage();
    QProcess server;
    // Returns with ok still false, which the table shows as "no result".
    if (!startFakeServer(server, settings.address, count))
        return run;
    QTemporaryDir dir;
    const QString hostFile = dir.filePath(QStringLiteral("savedips.ini"));
    {
        QFile file(hostFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(hostsText(UdpClient::literalAddress(settings.address.toLatin1())->toIPv4Address(), count)
                           .toLatin1());
    }

    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        stopFakeServer(server);
        return run;
    }
    // Raw mode stops the terminal from changing the bytes the tool writes, so each line arrives as
    // written. trimmed() in take removes any carriage return that still comes through.
    termios raw = {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    QProcess query;
    query.setStandardOutputFile(QProcess::nullDevice());
    query.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // In the child, descriptor 1 is made a copy of the slave, so the tool writes to the terminal
    // and not to a QProcess pipe.
    query.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });

    QElapsedTimer clock;
    QByteArray pending;
    QSet<QByteArray> addresses;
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
    // Reads until read returns nothing more. On a non-blocking descriptor that is an error when no
    // data is ready, or an error or 0 once the tool's end is closed.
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
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, drain);

    QEventLoop loop;
    // Each of these ends the wait: the tool finishing, the tool failing to start or crashing, and
    // the 120 s timer below.
    QObject::connect(&query, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&query, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    clock.start();
    QStringList arguments{QStringLiteral("-f"), hostFile, QStringLiteral("--timeout"),
                          QString::number(settings.replyWindowMs)};
    if (rcvbuf > 0)
        arguments << QStringLiteral("--rcvbuf") << QString::number(rcvbuf);
    query.start(tool, arguments);
    ::close(slave); // the child holds its own copy
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    // Taken when the loop returns, which is the tool's exit or the timeout.
    run.exitMs = double(clock.nsecsElapsed()) / 1e6;
    // Collects lines written just before the exit that the notifier had not yet delivered.
    drain();
    ::close(master);
    // Only after the 120 s timeout can the tool still be running, and it is killed then.
    if (query.state() != QProcess::NotRunning) {
        query.kill();
        query.waitForFinished();
    }
    // -1 when the tool did not exit normally.
    run.exitCode = query.exitStatus() == QProcess::NormalExit ? query.exitCode() : -1;
    run.distinct = int(addresses.size());
    run.ok = true;
    stopFakeServer(server);
    return run;
}

// Uses gamescan-query beside this program unless --query-tool names another. It runs every
// (rcvbuf, N, repeat) combination and prints one row for each. A run must produce exactly N lines
// and N distinct addresses, so a repeated or missing reply is a miss.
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
    for (int rcvbuf : std::as_const(settings.rcvbufs)) {
        for (int count : std::as_const(settings.counts)) {
            for (int i = 0; i < settings.repeat; ++i) {
                std::fprintf(stderr, "query scan: N=%d rcvbuf=%s ...\n", count, qPrintable(rcvbufLabel(rcvbuf)));
                runs.append(runQueryOnce(tool, settings, rcvbuf, count));
            }
        }
    }

    std::printf("\ngamescan-query -f FILE --timeout %d, N fake servers on loopback\n", settings.replyWindowMs);
    std::printf("%-9s %6s %13s %15s %15s %10s %5s  %s\n", "rcvbuf", "N", "listed/answ", "last reply line",
                "max round trip", "exit", "code", "load");
    std::printf("%-9s %6s %13s %15s %15s %10s %5s\n", "request", "", "", "(ms)", "(ms)", "(ms)", "");
    QStringList misses;
    for (const QueryRun &run : std::as_const(runs)) {
        const QString label = rcvbufLabel(run.rcvbuf);
        if (!run.ok) {
            std::printf("%-9s %6d  no result\n", qPrintable(label), run.count);
            misses << QStringLiteral("%1 N=%2: no result").arg(label).arg(run.count);
            continue;
        }
        const QString listed = QStringLiteral("%1/%2").arg(run.distinct).arg(run.count);
        std::printf("%-9s %6d %13s %15.1f %15.1f %10.1f %5d  %s\n", qPrintable(label), run.count,
                    qPrintable(listed), run.lastLineMs, run.maxRoundTrip, run.exitMs, run.exitCode,
                    run.load.constData());
        // For example, N = 15 with 16 lines and 15 distinct addresses fails the line count even
        // though every address was listed.
        if (run.distinct != run.count || run.lines != run.count)
            misses << QStringLiteral("%1 N=%2: listed %3 of %4 in %5 lines").arg(label).arg(run.count)
                          .arg(run.distinct).arg(run.count).arg(run.lines);
        // The limit is 500 ms, and it applies only for N of 10000 or more.
        if (run.count >= 10000 && run.lastLineMs > 500)
            misses << QStringLiteral("%1 N=%2: last reply line at %3 ms").arg(label).arg(run.count)
                          .arg(run.lastLineMs, 0, 'f', 1);
    }
    std::printf("Targets: 100%% listed; the last reply within 500 ms at N = 10000. Times are from the\n"
                "start of the process (its start-up included). rcvbuf is the tool's --rcvbuf; default:\n"
                "without the option.\n");
    for (const QString &miss : std::as_const(misses))
        std::printf("  MISSED %s\n", qPrintable(miss));
    if (misses.isEmpty())
        std::printf("  all targets met\n");
}

} // namespace

// With --child N, this process runs one window scan and returns its status. Without it, the
// process is the parent: it runs the window children and then the query runs, and prints both
// tables.
int main(int argc, char **argv)
{
    Settings settings;
    int childCount = 0;
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // Advances i past the value it returns, so the loop's own ++i moves on to the next option.
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                usage("an option lacks its value");
            return args.at(++i);
        };
        if (arg == QLatin1String("--counts")) {
            settings.counts.clear();
            for (const QString &part : value().split(QLatin1Char(',')))
                settings.counts << positiveNumber(part, "--counts takes positive numbers");
        } else if (arg == QLatin1String("--rcvbuf")) {
            const QString v = value();
            // positiveNumber rejects 0, so the literal "0" is handled before it is called.
            // --rcvbuf and --both each replace the list, so whichever comes last on the command
            // line wins.
            settings.rcvbufs = {v == QLatin1String("0") ? 0 : positiveNumber(v, "--rcvbuf takes a byte count")};
        } else if (arg == QLatin1String("--both")) {
            settings.rcvbufs = {0, kStockDebianRcvbuf};
        } else if (arg == QLatin1String("--address")) {
            settings.address = value();
        } else if (arg == QLatin1String("--reply-window")) {
            settings.replyWindowMs = positiveNumber(value(), "--reply-window takes milliseconds");
        } else if (arg == QLatin1String("--repeat")) {
            settings.repeat = positiveNumber(value(), "--repeat takes a count");
        } else if (arg == QLatin1String("--no-sound")) {
            settings.sound = false;
        } else if (arg == QLatin1String("--no-query")) {
            settings.query = false;
        } else if (arg == QLatin1String("--no-window")) {
            settings.window = false;
        } else if (arg == QLatin1String("--query-tool")) {
            settings.queryTool = value();
        } else if (arg == QLatin1String("--verbose")) {
            settings.verbose = true;
        } else if (arg == QLatin1String("--child")) {
            childCount = positiveNumber(value(), "--child takes a count");
        } else {
            usage("unknown option");
        }
    }

    // The child uses the offscreen platform and turns off multimedia logging unless the caller set
    // either variable. BenchApplication is needed here so that notify can feed the stall probe.
    if (childCount > 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            qputenv("QT_LOGGING_RULES", "qt.multimedia*=false");
        BenchApplication app(argc, argv);
        // runOne passes exactly one --rcvbuf, so the first entry is the request for this scan.
        return runChild(app, settings, childCount, settings.rcvbufs.value(0));
    }

    // The parent shows no window, so a plain QCoreApplication is enough to run QProcess.
    QCoreApplication app(argc, argv);
    QTemporaryDir runtime; // a private XDG_RUNTIME_DIR keeps the children quiet
    // Set only when the variable is empty. The children inherit it, and the directory stays until
    // main returns, after every child has ended.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    QList<Run> runs;
    for (int rcvbuf : settings.window ? settings.rcvbufs : QList<int>()) {
        for (int count : std::as_const(settings.counts)) {
            for (int i = 0; i < settings.repeat; ++i) {
                std::fprintf(stderr, "window scan: N=%d rcvbuf=%s ...\n", count, qPrintable(rcvbufLabel(rcvbuf)));
                runs.append(runOne(settings, rcvbuf, count));
                // A child's details are shown with --verbose, and always when it returned no
                // result line.
                if (settings.verbose || !runs.last().result)
                    std::fprintf(stderr, "%s", runs.last().details.constData());
            }
        }
    }
    if (settings.window)
        printWindowTable(runs);
    if (settings.query)
        runQuerySection(settings);
    return 0;
}

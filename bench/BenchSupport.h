#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace gamescan::test {
class FakeServerProcess;
}

namespace gamescan::bench {

constexpr int kStockDebianRcvbuf = 212992;
constexpr qint64 kStallReportMs = 50;

// The benchmark's options (main.cpp reads them from the command line).
struct Settings
{
    QList<int> counts{15, 1000, 10000};
    QList<int> rcvbufs{0}; // 0: the client's own request
    QString address = QStringLiteral("127.201.0.1");
    int replyWindowMs = 1000;
    int repeat = 1;
    int qstatRounds = 3;
    bool sound = true;
    bool verbose = false;
    bool window = true;
    bool hostList = true;
    bool query = true;
    bool qstat = true;
    int floodRatio = 4;   // stray datagrams per server in the flood runs; 0: none
    int floodRetries = 2; // gamescan-query's --retries in the flood runs
    QString queryTool;    // gamescan-query beside this program when empty
};

// A child reports one line "result key=value ...".
using Result = QMap<QByteArray, QByteArray>;
Result parseResult(const QByteArray &line);
double num(const Result &r, const char *key);

qint64 threadCpuNs();
// The machine's load average (1, 5, 15 min).
QByteArray loadAverage();
long maxRssKb();
QString rcvbufLabel(int rcvbuf);

// count consecutive addresses from first, each followed by CR LF.
QByteArray hostsText(quint32 first, int count);
quint32 firstAddress(const Settings &settings);

// Starts gamescan-fakeserver (beside this program) for count addresses from address.
bool startFakeServer(test::FakeServerProcess &server, const QString &address, int count);

// Per-socket figures from /proc/net/udp for local port `port`: drops summed over every
// socket bound to it (on `localHex`, or any address when empty).
struct UdpSocketStats
{
    int sockets = 0;
    qint64 drops = 0;
    QList<quint64> inodes;
};
UdpSocketStats udpSockets(quint16 port, const QByteArray &localAddressHex = {});

// Counters of the network stack that show where datagrams were lost: UDP's own (for this
// network namespace) and the per-CPU input backlog's drops (for the machine).
struct LossCounters
{
    qint64 rcvbufErrors = 0;
    qint64 sndbufErrors = 0;
    qint64 inErrors = 0;
    qint64 backlogDrops = 0;
};
LossCounters lossCounters();

// SO_RCVBUF the kernel granted to this process's socket with the given inode, or -1.
int grantedReceiveBuffer(quint64 inode);

} // namespace gamescan::bench

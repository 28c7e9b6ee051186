/*
 * Shared helpers for the benchmark sections: they parse a child's "result key=value" line, read
 * this process's own CPU time and peak memory, and read kernel figures from /proc (load average,
 * per-socket UDP drops, UDP error counters, backlog drops, the granted receive buffer). Others
 * build the CR LF host list that a query tool reads and start the fake server that sits beside
 * this executable. No function keeps state between calls. The /proc readers return zeroed or
 * placeholder results when a file cannot be opened, so a failed read looks like no loss rather
 * than an error.
 */
#include "BenchSupport.h"

#include "scan/UdpClient.h"
#include "support/FakeServerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace gamescan::bench {

Result parseResult(const QByteArray &line)
{
    Result result;
    // The length of "result " is skipped without checking that the prefix is there. Each
    // space-separated field is split at its first '=', so "result ms=12.5 n=3" gives ms→12.5 and
    // n→3.
    for (const QByteArray &field : line.mid(int(qstrlen("result "))).split(' ')) {
        const int eq = field.indexOf('=');
        // A field with no '=' (eq -1) or one that starts with '=' (eq 0) is dropped. A repeated
        // key keeps its last value, because QMap::insert replaces it.
        if (eq > 0)
            result.insert(field.left(eq), field.mid(eq + 1));
    }
    return result;
}

double num(const Result &r, const char *key)
{
    return r.value(key).toDouble();
}

qint64 threadCpuNs()
{
    timespec ts = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> fields = file.readAll().split(' ');
    // /proc/loadavg starts with the 1, 5 and 15 minute averages, so the first three fields are
    // joined again, for example "0.52 0.48 0.40".
    return fields.mid(0, 3).join(' ');
}

long maxRssKb()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

QString rcvbufLabel(int rcvbuf)
{
    // Any value that is not positive means no explicit request was made.
    return rcvbuf > 0 ? QString::number(rcvbuf) : QStringLiteral("default");
}

QByteArray hostsText(quint32 first, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QHostAddress(first + quint32(i)).toString().toLatin1() + "\r\n";
    return text;
}

quint32 firstAddress(const Settings &settings)
{
    const auto first = UdpClient::literalAddress(settings.address.toLatin1());
    // Gives 0 when literalAddress yields nothing for the settings' address text.
    return first ? first->toIPv4Address() : 0;
}

bool startFakeServer(test::FakeServerProcess &server, const QString &address, int count)
{
    // Forwarding stderr lets the server's diagnostics reach this process directly, while its
    // standard output stays with FakeServerProcess.
    server.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (server.start({QStringLiteral("--address"), address, QStringLiteral("--count"), QString::number(count),
                      QStringLiteral("--vary")},
                     QCoreApplication::applicationDirPath() + QStringLiteral("/gamescan-fakeserver")))
        return true;
    // The ready line received so far is shown, and the process is stopped so that no half-started
    // server outlives the call.
    std::fprintf(stderr, "gamescan-fakeserver did not get ready: %s\n", server.readyLine.constData());
    server.stop();
    return false;
}

UdpSocketStats udpSockets(quint16 port, const QByteArray &localAddressHex)
{
    UdpSocketStats stats;
    QFile file(QStringLiteral("/proc/net/udp"));
    if (!file.open(QIODevice::ReadOnly))
        return stats;
    // /proc/net/udp prints the local port as four upper-case hex digits, so 19400 becomes "4BC8".
    // The comparison is plain text against that form.
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Row 0 is the column header. In a data row, field 1 is ADDR:PORT, field 9 is the inode and
    // field 12 is the drop count, which is why at least 13 fields are needed.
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
        stats.inodes.append(fields.at(9).toULongLong());
        stats.drops += fields.at(12).toLongLong();
    }
    return stats;
}

LossCounters lossCounters()
{
    LossCounters c;
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (snmp.open(QIODevice::ReadOnly)) {
        QList<QByteArray> names;
        for (const QByteArray &line : snmp.readAll().split('\n')) {
            // /proc/net/snmp has two "Udp:" lines. The first holds the column names and the second
            // the values, so the names are kept and then matched to the values by position.
            if (!line.startsWith("Udp: "))
                continue;
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (names.isEmpty()) {
                names = fields;
                continue;
            }
            // The index starts at 1 to skip the "Udp:" label that both lines begin with.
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
            // softnet_stat has one line of hex counters per CPU, and its second column counts
            // backlog drops. These are summed over all CPUs.
            if (fields.size() >= 2)
                c.backlogDrops += fields.at(1).toLongLong(nullptr, 16);
        }
    }
    return c;
}

int grantedReceiveBuffer(quint64 inode)
{
    // A socket's fd link reads "socket:[INODE]", so every fd of this process is compared with that
    // text.
    const QByteArray wanted = "socket:[" + QByteArray::number(inode) + "]";
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(name));
        // readlink writes no terminating NUL, so only the n bytes it returns are compared.
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n <= 0 || wanted != QByteArray(target, int(n)))
            continue;
        int value = 0;
        socklen_t size = sizeof value;
        // The entry name is the fd number itself. The result is -1 when no fd matches or when
        // getsockopt fails.
        if (::getsockopt(name.toInt(), SOL_SOCKET, SO_RCVBUF, &value, &size) == 0)
            return value;
    }
    return -1;
}

} // namespace gamescan::bench

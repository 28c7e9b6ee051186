/*
 * Turns the gamescan-query arguments into QueryOptions and holds the help text that describes
 * them. Number options are checked strictly: digits only, with no sign or blanks, and within
 * range. Options that follow servers across scans require --watch. Hosts come from the files in
 * the order given, then from the positional arguments, and go into one HostList that is cleaned up
 * before each entry is split into host and port. Any bad input throws UsageError; --help and
 * --version return before any other check runs.
 */
#include "query/QueryOptions.h"

#include "common/Error.h"
#include "common/WholeFile.h"
#include "hostlist/HostList.h"
#include "hostlist/HostListFile.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace gamescan {

namespace {

bool allDigits(const QString &text)
{
    // An empty string is not a number, so an empty option value is rejected rather than read as 0.
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// QString::toInt also takes blanks and a sign; a command line should say what it means.
int wholeNumber(const QString &option, const QString &text, int minimum, const char *what)
{
    bool ok = false;
    // Only plain ASCII digits reach toInt, which rejects "+5" and " 5". toInt sets ok to false on
    // overflow, so "99999999999" is rejected as well. For example, --timeout 0 fails the minimum
    // of 1 and gives "--timeout must be a positive number of milliseconds, not '0'".
    const int value = allDigits(text) ? text.toInt(&ok) : 0;
    if (!ok || value < minimum)
        throw UsageError(QStringLiteral("--%1 must be %2, not '%3'").arg(option, QLatin1String(what), text));
    return value;
}

// "HOST:PORT" queries that port, "HOST" port 19400. Taken apart at the last colon, so
// that nothing before it needs to be known.
ScanTarget hostAndPort(const QByteArray &entry)
{
    // Splitting at the last colon lets the host part contain colons. "host:20000" gives host
    // "host" and port 20000.
    const qsizetype colon = entry.lastIndexOf(':');
    if (colon < 0)
        return ScanTarget{entry, kStatusPort};
    const QString port = QString::fromLatin1(entry.mid(colon + 1));
    bool ok = false;
    // Capping the length at five digits keeps toUInt well within range before the 1..65535 check.
    // Leading zeros pass, so "00080" is port 80, while "0" and "70000" are rejected.
    const uint value = allDigits(port) && port.size() <= 5 ? port.toUInt(&ok) : 0;
    if (!ok || value < 1 || value > 65535)
        throw UsageError(QStringLiteral("the port of '%1' must be a whole number from 1 to 65535")
                             .arg(QString::fromLatin1(entry)));
    // This check comes after the port check, so ":x" reports the bad port and ":20000" reports the
    // missing host.
    if (colon == 0)
        throw UsageError(QStringLiteral("no host before the port in '%1'").arg(QString::fromLatin1(entry)));
    return ScanTarget{entry.left(colon), quint16(value)};
}

int watchInterval(const QString &text)
{
    // At most one dot is taken, with digits on both sides. "1.5" passes; ".5", "5." and "1.2.3"
    // fail, because the part after the first dot must be all digits.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const bool wellFormed =
        dot < 0 ? allDigits(text) : allDigits(text.left(dot)) && allDigits(text.mid(dot + 1));
    const double seconds = wellFormed ? text.toDouble() : 0.0;
    // Rounding to whole milliseconds gives 1500 for "1.5" and 0 for "0.0004". The 0 is rejected
    // below, as is any value too large for int.
    const double ms = std::round(seconds * 1000.0);
    if (!wellFormed || ms < 1.0 || ms > double(std::numeric_limits<int>::max()))
        throw UsageError(QStringLiteral("--watch must be a positive number of seconds, not '%1'").arg(text));
    return int(ms);
}

// [ADDRESS:]PORT, where ADDRESS is an IP address (IPv6 in brackets) or "localhost";
// without one, loopback, so that nothing is served beyond this machine unless asked.
void metricsListenAddress(const QString &text, QueryOptions &options)
{
    // Builds the error without throwing it, so each failure point below can throw the same
    // message.
    const auto bad = [&text] {
        return UsageError(QStringLiteral("--metrics must be [ADDRESS:]PORT with an IP address and a port "
                                         "from 0 to 65535, not '%1'")
                              .arg(text));
    };
    // Without a colon, colon is -1, so host stays empty and the whole text is taken as the port:
    // "9100" listens on loopback port 9100.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    QString host = colon < 0 ? QString() : text.left(colon);
    const QString port = text.mid(colon + 1);
    bool ok = false;
    // Port 0 is allowed here, unlike in hostAndPort. It asks listen for a free port.
    const int number = allDigits(port) && port.size() <= 5 ? port.toInt(&ok) : -1;
    if (!ok || number > 65535)
        throw bad();
    // Loopback is the default for both an empty host and "localhost", in any letter case. Brackets
    // require an IPv6 address and bare text an IPv4 address. An unbracketed "::1" splits into host
    // ":" and port "1", and ":" fails setAddress.
    QHostAddress address(QHostAddress::LocalHost);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        host.clear();
    } else if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
        if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv6Protocol)
            throw bad();
    } else if (!host.isEmpty()) {
        if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol)
            throw bad();
    }
    // The options change only once every check has passed.
    options.metrics = true;
    options.metricsAddress = address;
    options.metricsPort = quint16(number);
}

} // namespace

QueryOptions parseQueryArguments(const QStringList &arguments, const ReadStandardInput &readStdin)
{
    QCommandLineParser parser;
    // A single dash followed by letters is read as several short options, so "-hf" means -h -f.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Descriptions are left empty because queryHelpText supplies the help text.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption file({QStringLiteral("f"), QStringLiteral("file")}, QString(),
                                  QStringLiteral("FILE"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("MS"));
    const QCommandLineOption retries(QStringLiteral("retries"), QString(), QStringLiteral("N"));
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption stats(QStringLiteral("stats"), QString());
    const QCommandLineOption showSilent(QStringLiteral("show-silent"), QString());
    const QCommandLineOption watch(QStringLiteral("watch"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption watchCount(QStringLiteral("watch-count"), QString(), QStringLiteral("N"));
    const QCommandLineOption rcvbuf(QStringLiteral("rcvbuf"), QString(), QStringLiteral("BYTES"));
    const QCommandLineOption players(QStringLiteral("players"), QString());
    const QCommandLineOption timestamps(QStringLiteral("timestamps"), QString());
    const QCommandLineOption metrics(QStringLiteral("metrics"), QString(), QStringLiteral("HOST:PORT"));
    const QCommandLineOption lan(QStringLiteral("lan"), QString());
    parser.addOptions({help, version, file, timeout, retries, json, stats, watch, watchCount, rcvbuf, players,
                       metrics, showSilent, timestamps, lan});

    // parse() wants the program name first.
    if (!parser.parse(QStringList{QStringLiteral("gamescan-query")} + arguments))
        throw UsageError(parser.errorText());

    QueryOptions options;
    // --help, then --version, take precedence: "--help --timeout x" returns the help without
    // checking the timeout.
    if (parser.isSet(help)) {
        options.help = true;
        return options;
    }
    if (parser.isSet(version)) {
        options.version = true;
        return options;
    }
    // values() lists every occurrence, so a repeated single-value option is refused rather than
    // taking its last value. --file may repeat and is not listed here.
    for (const QString &name :
         {QStringLiteral("timeout"), QStringLiteral("retries"), QStringLiteral("watch"),
          QStringLiteral("watch-count"), QStringLiteral("rcvbuf"), QStringLiteral("metrics")}) {
        if (parser.values(name).size() > 1)
            throw UsageError(QStringLiteral("--%1 is given more than once").arg(name));
    }
    if (parser.isSet(timeout))
        options.timeoutMs = wholeNumber(QStringLiteral("timeout"), parser.value(timeout), 1,
                                        "a positive number of milliseconds");
    if (parser.isSet(retries))
        options.retries =
            wholeNumber(QStringLiteral("retries"), parser.value(retries), 0, "a whole number, 0 or more");
    if (parser.isSet(watch))
        options.watchIntervalMs = watchInterval(parser.value(watch));
    if (parser.isSet(watchCount)) {
        // The missing --watch is reported before the --watch-count value is checked.
        if (!parser.isSet(watch))
            throw UsageError(QStringLiteral("--watch-count needs --watch"));
        options.watchCount = wholeNumber(QStringLiteral("watch-count"), parser.value(watchCount), 1,
                                         "a positive whole number");
    }
    if (parser.isSet(rcvbuf))
        options.receiveBuffer =
            wholeNumber(QStringLiteral("rcvbuf"), parser.value(rcvbuf), 1, "a positive number of bytes");
    // Both follow a server from scan to scan; a single scan has nothing to follow.
    for (const QCommandLineOption *watchOnly : {&players, &metrics}) {
        // names().constFirst() is the long name, "players" or "metrics", used in the message.
        if (parser.isSet(*watchOnly) && !parser.isSet(watch))
            throw UsageError(QStringLiteral("--%1 needs --watch").arg(watchOnly->names().constFirst()));
    }
    options.players = parser.isSet(players);
    // Parsed only after the --watch check, so a bad address together with a missing --watch
    // reports the missing --watch.
    if (parser.isSet(metrics))
        metricsListenAddress(parser.value(metrics), options);
    options.json = parser.isSet(json);
    options.stats = parser.isSet(stats);
    options.showSilent = parser.isSet(showSilent);
    options.timestamps = parser.isSet(timestamps);
    options.lan = parser.isSet(lan);

    // One list, as the window keeps it: the files' entries, then the hosts of the command
    // line, tidied by the same clean-up that precedes every scan.
    const QStringList files = parser.values(file);
    const QStringList hostArguments = parser.positionalArguments();
    // --lan alone needs no host. Otherwise at least one file or host argument is required.
    if (files.isEmpty() && hostArguments.isEmpty() && !options.lan)
        throw UsageError(
            QStringLiteral("no host given: name one or more hosts, a host list with -f FILE, or --lan"));
    HostList list{QByteArray()}; // not the window's starting list
    for (const QString &path : files) {
        QByteArray text;
        // Every "-" among the files calls readStdin once more.
        if (path == QLatin1String("-")) {
            text = readStdin();
        } else if (QFileInfo(path).canonicalFilePath() == QLatin1String("/dev/null")) {
            // The conventional empty input; every other device is refused below.
        } else {
            try {
                text = readWholeFile(path);
            } catch (const Error &e) {
                // A read failure becomes a usage error with the same message.
                throw UsageError(e.message());
            }
        }
        // Line breaks are normalised before the text is parsed, and the file's entries are
        // appended in order after those of earlier files.
        const HostList fromFile(normaliseLineBreaks(std::move(text)));
        for (int i = 0; i < fromFile.count(); ++i)
            list.appendHost(fromFile.entry(i));
    }
    for (const QString &host : hostArguments)
        list.appendHost(host.toLocal8Bit());
    cleanUpForScan(list);
    const QList<QByteArray> entries = list.entries();
    // Hosts were given, but the cleanup can leave none, for example when every entry is blank.
    if (entries.isEmpty() && !options.lan)
        throw UsageError(QStringLiteral("no host to query"));
    options.hosts.reserve(entries.size());
    for (const QByteArray &entry : entries)
        options.hosts.append(hostAndPort(entry));
    return options;
}

// The ranges stated here match the checks above: host ports 1 to 65535 in hostAndPort, metrics
// ports 0 to 65535 in metricsListenAddress, a positive --timeout and --watch-count, and --retries
// of 0 or more.
QString queryHelpText()
{
    return QStringLiteral(R"(Usage: gamescan-query [options] HOST...
       gamescan-query [options] -f FILE [HOST...]
       gamescan-query [options] --lan [HOST...]

Sends the game's status query to UDP port 19400 of every host, the same query
gamescan sends, and lists the servers that answer, in the order of their
replies.

Hosts:
  HOST               a host name or a dotted-decimal IPv4 address, taken as
                     written (no blanks are trimmed); "localhost" in any letter
                     case is 127.0.0.1.
  HOST:PORT          the same, queried on UDP port PORT (1 to 65535) instead of
                     19400; on the command line and in host files alike.
  -f, --file FILE    read hosts from FILE, one per line, as in savedips.ini:
                     CR LF, CR or LF ends a line, and the text ends at the first
                     NUL byte. FILE "-" is standard input. May be repeated.
                     FILE is a regular file (or /dev/null) of at most 256 MiB;
                     a pipe or a device is refused: use "-" for a pipe.
  The hosts of the files come first, in the order given, then the HOST
  arguments. Blank entries and repeated ones (letter case ignored) are dropped.
  A host that does not resolve is reported on standard error and skipped.

Local network:
  --lan              search the local network as well: each scan sends the
                     query once to the broadcast address of every IPv4
                     interface that is up and can broadcast (loopback aside),
                     or to 255.255.255.255 where no interface has a broadcast
                     address, and lists every server that answers from port
                     19400 of an address on those networks within the reply
                     window (--timeout), once, as it lists a host that
                     answered. Datagrams from anywhere else are ignored.
                     Routers do not pass broadcasts on: only the networks this
                     machine is on are searched. With --lan, hosts are
                     optional; a server that is also a host is listed once.
  An interface that cannot broadcast, or an address without a broadcast
  address while another has one, is skipped with a line on standard error. At
  most 1000 servers of the network are listed per scan; when more answer,
  standard error says so. Each scan queries the network once, and its retries
  (--retries) never do again; with --watch every scan searches it again, and
  a server that appears is new (see Events).

Options:
  --timeout MS       wait MS milliseconds for replies after the last query went
                     out (default 1000; a positive whole number). A scan ends
                     sooner when every host it queried has answered, unless
                     it searches the local network (--lan).
  --retries N        after each time-out, query the hosts that have not answered
                     again, up to N times (default 0).
  --json             print one JSON object per line instead of text.
  --timestamps       start each line of output with the time it was written,
                     in UTC (RFC 3339 with milliseconds) and a tab; with --json,
                     each object gets a "time" member first instead.
  --watch SECONDS    scan again every SECONDS seconds (decimals allowed) until
                     interrupted by SIGINT, SIGTERM or SIGHUP, and report
                     servers that come and go (see Events).
  --watch-count N    with --watch: stop after N scans.
  --players          with --watch: print
                     "players: ADDRESS[:PORT] NAME OLD -> NEW/MAX" when a server
                     answers with another player count than in its latest
                     earlier answer. Its first answer is not a change, and
                     neither is a scan in which it stays silent.
  --metrics [ADDRESS:]PORT
                     with --watch: serve the latest completed scan at
                     http://ADDRESS:PORT/metrics in the Prometheus text format.
                     ADDRESS is an IP address (IPv6 in brackets), "localhost"
                     or 0.0.0.0 for every interface; without it, 127.0.0.1.
                     PORT 0 picks a free port. The address served is printed
                     on standard error.
  --stats            after each scan, print a summary line on standard error.
  --show-silent      after each scan, print a line for every host that did not
                     answer (after any retries); see Output.
  --rcvbuf BYTES     the receive buffer (SO_RCVBUF) to ask the system for
                     (default 8388608, 8 MiB; a positive whole number). The
                     system may grant less: Linux caps it at net.core.rmem_max.
                     Replies that overflow the buffer are lost.
  -h, --help         show this help and exit.
  --version          print the program's name and version and exit.

Output:
  A server is its address and port: two servers on one address are listed,
  counted and followed apart. One line per server that answered, as soon as
  its reply arrives; a server is listed once per scan, even when it was queried
  under several names. A server has answered only when a datagram comes from
  the address and port that were queried, after the query went out in this
  scan; any other datagram (from elsewhere, from another port, or a late reply
  to an earlier scan that arrived before this scan's query) is ignored. A
  text line has six fields separated by tabs:
    ADDRESS  RTT  NAME  MODE  LEVEL  PLAYERS/MAX
  for example
    127.0.0.1	0	Fake Server	Deathmatch	Arena	3/16
  ADDRESS is the server's IPv4 address, with ":PORT" when the port is not
  19400 (as in every line below), and RTT the whole milliseconds from the
  query to the reply. Names are bytes read as Latin-1 and written as UTF-8;
  control characters (tabs and line breaks too) are shown as '?'.
  With --json each line is instead an object:
    {"address":"127.0.0.1","rtt_ms":0,"name":"Fake Server","mode":"Deathmatch",
     "level":"Arena","players":3,"max_players":16}
  (on one line) with the text fields decoded as Latin-1 and nothing replaced,
  and "port" after "address" when the port is not 19400 (as in every object
  below).
  With --show-silent, once the scan is over, each host that did not answer gets
  the line
    ADDRESS	no reply
  where ADDRESS is the address queried (with ":PORT" when the port is not
  19400), or the host as written when it could not be queried (a name that
  did not resolve). With --json the line is instead
    {"address":"127.0.0.1","error":"no reply"}
  with "port" added when the port is not 19400, or {"host":"NAME","error":
  "no reply"} for a host that could not be queried.

Events (--watch):
  After its own line, a server that answers for the first time since the
  start gets the line
    new server online: ADDRESS NAME
  A server that answered the previous scan and stays silent in this one, after
  any retries, gets the line
    offline: ADDRESS NAME
  once the scan is over, with the name of its latest answer; it is not
  reported again while it stays silent. When it answers again, its line is
  followed by
    online: ADDRESS NAME
  and not by "new server online", which is only for a server never seen
  before. With --json, each server object has "new": true when the server
  answers for the first time, else false, instead of the "new server online"
  line, so that every line stays JSON; the other events are objects:
    {"event":"offline","address":"127.0.0.1","name":"Fake Server"}
    {"event":"online","address":"127.0.0.1","name":"Fake Server"}
    {"event":"players","address":"127.0.0.1","name":"Fake Server",
     "old_players":0,"players":3,"max_players":16}
  (each on one line); online and players events follow the server's own line.

Metrics (--metrics):
  Per queried server of the latest scan gamescan_server_up (1 answered, 0
  silent), and for each server that answered gamescan_server_players,
  gamescan_server_max_players and gamescan_server_rtt_seconds (to the
  microsecond), labelled address and port only, so that a new name or level
  never starts a new series; and gamescan_server_info, always 1, labelled
  address, port, name, mode and level with the texts of the server's latest
  answer (a silent server keeps those of its latest answer). Per scan
  gamescan_scan_duration_seconds, gamescan_scans_total and
  gamescan_hosts_queried (servers queried). Only GET and HEAD of /metrics are
  answered, one answer per request, in order. A request must be shorter than
  8 KiB and arrive whole within 10 s; an answer is sent for as long as the
  reader takes, but the connection is closed when it accepts nothing for 60 s;
  an idle connection is closed after 30 s; "Connection: close" and HTTP/1.0
  close it after the answer; at most 16 connections are open at once.

Exit status:
  0  at least one server answered
  1  no server answered
  2  bad usage: an unknown option, a file that cannot be read, a number or a
     port out of range, or no host to query (none given, or only blank ones,
     and no --lan); or the metrics address cannot be listened on
)");
}

} // namespace gamescan

// The main window against N fake game servers: press "Scan for Games", time the listing.
#include "WindowBench.h"

#include "StallProbe.h"

#include "scan/ScanEngine.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"
#include "support/FakeServerProcess.h"
#include "support/MainWindowFixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>

namespace gamescan::bench {

// Builds the settings text as one [settings] section with CRLF line endings; only the playsound
// value varies, so benchSettingsFile(false) ends with "playsound=0\r\n".
QByteArray benchSettingsFile(bool sound)
{
    return QByteArray("[settings]\r\nautocheck=0\r\nautoupdate=0\r\nautostart=0\r\nplaysound=") +
           (sound ? "1" : "0") + "\r\n";
}

// Sets up the probe, starts the fake servers and takes drop and loss baselines. It then builds and
// shows the window, opens its UDP client, and waits until Memo1 stops being read-only. After 300
// ms it presses the button from the event loop and runs until scanFinished or a 300 s guard quits.
// It prints one "result" line and up to five stall lines. It returns 1, printing no result line,
// when the address is unusable or the fake servers do not start.
int runWindowChild(BenchApplication &app, const Settings &settings, int count, int rcvbuf)
{
    // One clock serves both the probe and every timestamp below, so stall starts and event times
    // can be subtracted from each other.
    QElapsedTimer clock;
    clock.start();
    StallProbe probe(&clock);
    // Giving the application the probe lets its notify() report the first event of each busy
    // stretch; attach() adds the dispatcher's awake and aboutToBlock signals.
    app.probe = &probe;
    probe.attach(QAbstractEventDispatcher::instance());

    // firstAddress() gives 0 for an address it cannot use.
    const quint32 firstV4 = firstAddress(settings);
    if (firstV4 == 0) {
        std::fprintf(stderr, "bad address\n");
        return 1;
    }

    // A wildcard socket on 19400 left by someone else may take our queries.
    const UdpSocketStats foreign = udpSockets(kStatusPort, "00000000");

    test::FakeServerProcess server;
    if (!startFakeServer(server, settings.address, count))
        return 1;
    // Taken after the fake servers are up, so the server drops and loss counters reported later
    // cover only the window's own run.
    const qint64 serverDropsBefore = udpSockets(kStatusPort).drops;
    const LossCounters lossBefore = lossCounters();

    // The window as the tests build it, with no update check and no minute rescan during
    // the measurement.
    test::MainWindowFixture::Setup setup;
    // The first interval is the reply window from --reply-window.
    setup.intervals = TForm1::Intervals{settings.replyWindowMs, 5000, 60000, 15000};
    setup.trayAvailable = false;
    setup.settings = benchSettingsFile(settings.sound);
    setup.savedHosts = hostsText(firstV4, count);
    test::MainWindowFixture fixture(setup);
    TForm1 *form = &fixture.form();
    form->show();

    // An rcvbuf of 0 leaves the client's own receive buffer request untouched.
    if (rcvbuf > 0)
        form->IdUDPClient1->setReceiveBufferRequest(rcvbuf);
    // The client opens its socket at the first query; opened here so that its port and
    // buffer can be looked at before the run.
    form->IdUDPClient1->setActive(true);
    // The port exists only once setActive(true) has opened the socket, and the "before" drop count
    // and the granted buffer are read through it.
    const quint16 clientPort = form->IdUDPClient1->localPort();
    const UdpSocketStats clientBefore = udpSockets(clientPort, "00000000");
    // -1 is reported as rcvbuf_granted when no socket inode was found for the client port.
    const int granted =
        clientBefore.inodes.isEmpty() ? -1 : grantedReceiveBuffer(clientBefore.inodes.first());

    // -1 marks an event that never happened; ms() below turns it into -1.0 in the result line.
    qint64 clickNs = -1, firstQueryNs = -1, lastQueryNs = -1, lastListedNs = -1, finishedNs = -1;
    int queried = 0, failed = 0, received = 0, listedSignals = 0;
    // Each queried host bumps queried when ok is true and failed otherwise, and moves lastQueryNs;
    // only the first call sets firstQueryNs.
    QObject::connect(form->scanEngine(), &ScanEngine::hostQueried, form,
                     [&](int, const QByteArray &, bool ok, const QHostAddress &) {
                         lastQueryNs = clock.nsecsElapsed();
                         if (firstQueryNs < 0)
                             firstQueryNs = lastQueryNs;
                         ++(ok ? queried : failed);
                     });
    QObject::connect(form->scanEngine(), &ScanEngine::replyReceived, form,
                     [&](const StatusReply &, qint64) { ++received; });
    QObject::connect(form->TreeView1->model(), &QAbstractItemModel::rowsInserted, form,
                     [&](const QModelIndex &parent, int firstRow, int lastRow) {
                         // Only top-level rows inserted after the press count, so rows put in
                         // while the window started are left out. Inserting rows 10 to 19 adds 10.
                         if (parent.isValid() || clickNs < 0)
                             return;
                         listedSignals += lastRow - firstRow + 1;
                         lastListedNs = clock.nsecsElapsed();
                     });
    long rssBaseKb = 0;
    long rssPeakKb = 0;
    int listed = 0;
    // listed is the model's row count at the moment the scan reports it has finished, which can
    // differ from listedSignals.
    QObject::connect(form, &TForm1::scanFinished, form, [&] {
        finishedNs = clock.nsecsElapsed();
        listed = form->TreeView1->model()->rowCount();
        // Let the run's last busy stretch end before the probe stops.
        QTimer::singleShot(0, &app, [&] {
            probe.setMeasuring(false);
            // The peak RSS is read here, after the run, while rssBaseKb is read just before the
            // press; the table's rise column is their difference.
            rssPeakKb = maxRssKb();
            QCoreApplication::quit();
        });
    });

    // Settle the window (first paint, sound file, the memo filled with the list) before the
    // baseline.
    QEventLoop filled;
    // Polls every 20 ms until Memo1 is no longer read-only.
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &filled, [&] {
        if (!form->Memo1->isReadOnly())
            filled.quit();
    });
    check.start(20);
    filled.exec();
    // A further 300 ms after that point the baseline RSS is taken and measuring starts, and only
    // then is the press queued.
    QTimer::singleShot(300, &app, [&] {
        rssBaseKb = maxRssKb();
        probe.setMeasuring(true);
        // The press arrives from the event loop, as a user's would, inside a measured stretch.
        QTimer::singleShot(0, &app, [&] {
            clickNs = clock.nsecsElapsed();
            form->Button5->click();
        });
    });
    // Five minutes after the event loop starts, this records the same figures as scanFinished does
    // and quits. finishedNs then stays -1, so finished_ms prints -1.0.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &app, [&] {
        std::fprintf(stderr, "the scan did not finish in time\n");
        probe.setMeasuring(false);
        rssPeakKb = maxRssKb();
        listed = form->TreeView1->model()->rowCount();
        QCoreApplication::quit();
    });
    guard.start(300000);
    // Returns once either the scanFinished path or the guard calls quit().
    QCoreApplication::exec();

    // Read with the same port and filter as the baseline, so each figure is a change over the run.
    const qint64 clientDrops = udpSockets(clientPort, "00000000").drops - clientBefore.drops;
    const qint64 serverDrops = udpSockets(kStatusPort).drops - serverDropsBefore;
    const LossCounters lossAfter = lossCounters();

    // Converts a timestamp to milliseconds after the press. With clickNs 2,000,000,000 and
    // lastListedNs 2,350,000,000 it gives 350.0. It gives -1.0 when either time is missing.
    auto ms = [&](qint64 ns) { return ns < 0 || clickNs < 0 ? -1.0 : double(ns - clickNs) / 1e6; };
    // Space-separated key=value pairs on a line starting with "result ", which the parent hands to
    // parseResult. The loss counters are printed as differences from the values taken after the
    // fake servers started.
    std::printf("result n=%d listed=%d listed_signals=%d received=%d queried=%d failed=%d "
                "first_query_ms=%.1f last_query_ms=%.1f last_listed_ms=%.1f finished_ms=%.1f "
                "max_stall_ms=%.1f max_stall_cpu_ms=%.1f stalls_over=%d busy_periods=%lld rss_base_kb=%ld "
                "rss_peak_kb=%ld client_drops=%lld server_drops=%lld rcvbuf_request=%d rcvbuf_granted=%d "
                "foreign_wildcard=%d udp_rcvbuf_errors=%lld udp_sndbuf_errors=%lld udp_in_errors=%lld "
                "backlog_drops=%lld\n",
                count, listed, listedSignals, received, queried, failed, ms(firstQueryNs), ms(lastQueryNs),
                ms(lastListedNs), ms(finishedNs), probe.maxMs(), probe.maxCpuMs(), probe.over(),
                static_cast<long long>(probe.periods()), rssBaseKb, rssPeakKb,
                static_cast<long long>(clientDrops), static_cast<long long>(serverDrops),
                form->IdUDPClient1->receiveBufferRequest(), granted, foreign.sockets,
                static_cast<long long>(lossAfter.rcvbufErrors - lossBefore.rcvbufErrors),
                static_cast<long long>(lossAfter.sndbufErrors - lossBefore.sndbufErrors),
                static_cast<long long>(lossAfter.inErrors - lossBefore.inErrors),
                static_cast<long long>(lossAfter.backlogDrops - lossBefore.backlogDrops));
    // startMs counts from the clock's start, so the press time is subtracted in milliseconds.
    // startMs 2100 with clickNs 2,000,000,000 prints 100.0.
    for (const StallProbe::Stall &s : probe.top())
        std::printf("stall %lld ms (GUI thread on a CPU %lld ms) at %.1f ms after the press\n",
                    static_cast<long long>(s.lengthMs), static_cast<long long>(s.cpuMs),
                    clickNs < 0 ? -1.0 : double(s.startMs) - double(clickNs) / 1e6);
    // The output goes through a pipe to the parent, where stdout is buffered, so it is flushed
    // before the socket and window are torn down.
    std::fflush(stdout);

    // Closes the client socket while the fixture, and with it the form, still exists.
    form->IdUDPClient1->setActive(false);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Parent: runs the children and prints the table.

Run runChildProcess(const Settings &settings, const char *kind, int rcvbuf, int count)
{
    // The load average is read before the child starts, and result stays empty unless a result
    // line arrives.
    Run run{rcvbuf, count, loadAverage(), std::nullopt, {}};
    QProcess child;
    // Merging the channels puts stderr complaints, such as the guard's timeout message, into
    // details beside the stall lines.
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral("--child"),        QString::fromLatin1(kind),
                     QStringLiteral("--counts"),       QString::number(count),
                     QStringLiteral("--rcvbuf"),       QString::number(rcvbuf),
                     QStringLiteral("--address"),      settings.address,
                     QStringLiteral("--reply-window"), QString::number(settings.replyWindowMs)};
    if (!settings.sound)
        args << QStringLiteral("--no-sound");
    // Runs this same executable with --child and one count and one rcvbuf, which main() sends to
    // runWindowChild or runHostListChild.
    child.start(QCoreApplication::applicationFilePath(), args);
    // Waits at most 600000 ms, ten minutes, and then reads whatever output is there.
    child.waitForFinished(600000);
    const QByteArray output = child.readAll();
    // A result line fills run.result, and a second one would replace the first. Every other
    // non-blank line is kept, indented four spaces, for stderr.
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("result "))
            run.result = parseResult(line);
        else if (!line.trimmed().isEmpty())
            run.details += "    " + line + '\n';
    }
    // A crash or a nonzero exit code adds a note, so a child that printed a result and then failed
    // still shows it.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        run.details += "    (child exited with " + QByteArray::number(child.exitCode()) + ")\n";
    return run;
}

// Prints one row per run in run order, then the targets, then a MISSED line for each run with a
// result that misses one. RSS figures arrive in kB and are divided by 1024 for the MB columns.
void printWindowTable(const QList<Run> &runs)
{
    // The two header lines share column widths with the row format at 359, so changing a width in
    // one needs the same change in the others.
    std::printf("\nMain window (TForm1, offscreen): press \"Scan for Games\", N fake servers on loopback\n");
    std::printf("%-9s %6s %13s %12s %11s %14s %6s %9s %8s %9s %14s  %s\n", "rcvbuf", "N", "listed/answ",
                "last listed", "last query", "max stall", ">50ms", "peak RSS", "rise", "granted",
                "drops cli/srv", "load");
    std::printf("%-9s %6s %13s %12s %11s %14s %6s %9s %8s %9s %14s\n", "request", "", "", "(ms)", "(ms)",
                "wall/cpu (ms)", "", "(MB)", "(MB)", "(bytes)", "");
    for (const Run &run : runs) {
        if (!run.result) {
            std::printf("%-9s %6d  no result\n", qPrintable(rcvbufLabel(run.rcvbuf)), run.count);
            continue;
        }
        const Result &r = *run.result;
        const QString listed = QStringLiteral("%1/%2").arg(r.value("listed").toInt()).arg(run.count);
        const QString drops = QStringLiteral("%1/%2")
                                  .arg(r.value("client_drops").toLongLong())
                                  .arg(r.value("server_drops").toLongLong());
        const QString stall = QStringLiteral("%1/%2")
                                  .arg(num(r, "max_stall_ms"), 0, 'f', 1)
                                  .arg(num(r, "max_stall_cpu_ms"), 0, 'f', 1);
        std::printf("%-9s %6d %13s %12.1f %11.1f %14s %6d %9.1f %8.1f %9d %14s  %s\n",
                    qPrintable(rcvbufLabel(run.rcvbuf)), run.count, qPrintable(listed),
                    num(r, "last_listed_ms"), num(r, "last_query_ms"), qPrintable(stall),
                    r.value("stalls_over").toInt(), num(r, "rss_peak_kb") / 1024.0,
                    (num(r, "rss_peak_kb") - num(r, "rss_base_kb")) / 1024.0,
                    r.value("rcvbuf_granted").toInt(), qPrintable(drops), run.load.constData());
    }
    // %% prints a literal percent sign; the stall limit and the online CPU count are filled in at
    // the end.
    std::printf("Targets: 100%% listed; last reply listed within 400 ms of the press at N = 10000 and\n"
                "3000 ms at N = 100000; no stall over %lld ms; peak RSS at most 150 MB. Times are from the "
                "press. A stall's cpu figure\n"
                "is the GUI thread's own CPU time in it; far below the wall time, the thread was waiting\n"
                "(for another thread, a lock, or a CPU on a busy machine).\n"
                "load: the machine's load average (1, 5, 15 min) as the run began (%d CPUs).\n",
                static_cast<long long>(kStallReportMs), int(sysconf(_SC_NPROCESSORS_ONLN)));

    // A run without a result has no MISSED line of its own, since its row already says "no
    // result", but it still keeps "all targets met" from printing.
    bool missed = false;
    for (const Run &run : runs) {
        if (!run.result) {
            missed = true;
            continue;
        }
        const Result &r = *run.result;
        QStringList misses;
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
        // The time target depends on N: 3000 ms from 100000, 400 ms from 10000, and otherwise 1e9,
        // which nothing reaches. N=50000 is held to 400 ms; N=15 is never late.
        const double listedTarget = run.count >= 100000 ? 3000 : run.count >= 10000 ? 400 : 1e9;
        if (num(r, "last_listed_ms") > listedTarget)
            misses << QStringLiteral("last listed at %1 ms").arg(num(r, "last_listed_ms"));
        if (r.value("stalls_over").toInt() > 0)
            misses << QStringLiteral("%1 stalls over %2 ms")
                          .arg(r.value("stalls_over").toInt())
                          .arg(kStallReportMs);
        // 150 * 1024 kB is the 150 MB target.
        if (num(r, "rss_peak_kb") > 150 * 1024)
            misses << QStringLiteral("peak RSS %1 MB").arg(num(r, "rss_peak_kb") / 1024.0, 0, 'f', 1);
        // Only a warning, yet it still marks the run as missed.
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

// Runs one child per rcvbuf, count and repeat, with rcvbuf as the outer loop, so the table groups
// rows by rcvbuf request. A child's details go to stderr when --verbose is set or when it gave no
// result.
void runWindowSection(const Settings &settings)
{
    QList<Run> runs;
    for (int rcvbuf : settings.rcvbufs) {
        for (int count : std::as_const(settings.counts)) {
            for (int i = 0; i < settings.repeat; ++i) {
                std::fprintf(stderr, "window scan: N=%d rcvbuf=%s ...\n", count,
                             qPrintable(rcvbufLabel(rcvbuf)));
                runs.append(runChildProcess(settings, "window", rcvbuf, count));
                if (settings.verbose || !runs.last().result)
                    std::fprintf(stderr, "%s", runs.last().details.constData());
            }
        }
    }
    printWindowTable(runs);
}

// ---------------------------------------------------------------------------------------
// Child: a host list of N entries, from the start to its save.

int runHostListChild(BenchApplication &app, const Settings &settings, int count)
{
    // Same probe wiring as the window child, so notify() can open busy stretches from the first
    // event.
    QElapsedTimer clock;
    clock.start();
    StallProbe probe(&clock);
    app.probe = &probe;
    probe.attach(QAbstractEventDispatcher::instance());

    test::MainWindowFixture::Setup setup;
    setup.intervals = TForm1::Intervals{settings.replyWindowMs, 5000, 60000, 15000};
    setup.trayAvailable = false;
    // Sound is always off here, whatever --no-sound says.
    setup.settings = benchSettingsFile(false);
    // Nobody answers at these addresses: the scan only sends.
    setup.savedHosts = hostsText(firstAddress(settings), count);
    // 1000 CRLF-terminated names, imported0.example to imported999.example, which must appear at
    // the end of the saved file.
    QByteArray imported;
    for (int i = 0; i < 1000; ++i)
        imported += "imported" + QByteArray::number(i) + ".example\r\n";
    // Built without starting, so the import file and the file chooser can be put in place first
    // and the start itself can be timed.
    test::MainWindowFixture fixture(setup, false);
    fixture.writeFile(QStringLiteral("import.txt"), imported);
    // The chooser ignores its argument and always returns the path of import.txt, so the import
    // button needs no dialog.
    fixture.setup().chooseImportFile = [&](const QString &) {
        return fixture.path(QStringLiteral("import.txt"));
    };

    // From the start of the window to its first paint: what a user waits for.
    probe.setMeasuring(true);
    const qint64 startNs = clock.nsecsElapsed();
    fixture.start();
    TForm1 *form = &fixture.form();
    form->show();
    // startupMs covers the fixture's start, show() and one pass over the pending events.
    QCoreApplication::processEvents();
    const double startupMs = double(clock.nsecsElapsed() - startNs) / 1e6;
    const long rssStartKb = maxRssKb();

    // Each action starts from the event loop, as a click would, and the longest stretch
    // without a return to the loop until the window is idle again is its hold.
    auto hold = [&](const std::function<void()> &action, const std::function<bool()> &done) {
        QEventLoop settle;
        QTimer::singleShot(200, &settle, &QEventLoop::quit);
        settle.exec();
        probe.reset();
        probe.setMeasuring(true);
        QEventLoop loop;
        QTimer::singleShot(0, &loop, action);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        poll.start(100);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        QEventLoop tail;
        QTimer::singleShot(200, &tail, &QEventLoop::quit);
        tail.exec();
        probe.setMeasuring(false);
        for (const StallProbe::Stall &stall : probe.top())
            std::printf("stall %lld ms (GUI thread on a CPU %lld ms)\n",
                        static_cast<long long>(stall.lengthMs), static_cast<long long>(stall.cpuMs));
        return probe.maxMs();
    };
    std::printf("scan press, add, import, save:\n");
    // The scan counts as done once isScanRunning() is false; nobody answers, so only sends take
    // place.
    const double scanMs = hold([&] { form->Button5->click(); }, [&] { return !form->isScanRunning(); });
    // Closes the client socket after the scan, before the list actions.
    form->IdUDPClient1->setActive(false);
    // The name put in Edit1 is what Button4 adds; savedWhole below expects it in the file.
    form->Edit1->setText(QStringLiteral("added.example"));
    const double addMs = hold([&] { form->Button4->click(); }, [] { return true; });
    const double importMs = hold([&] { form->Button2->click(); }, [] { return true; });
    const double saveMs = hold([&] { form->saveOnSessionEnd(); }, [] { return true; });
    const QByteArray saved = fixture.readFile(QStringLiteral("savedips.ini"));
    // Byte-for-byte match: the saved list, then the added line, then the 1000 imported lines, in
    // that order. Any reordering or change in line ending gives 0.
    const bool savedWhole = saved == *setup.savedHosts + "added.example\r\n" + imported;

    // Peak RSS is read once more here, after the save; errors is the number of errors the fixture
    // collected.
    std::printf("result n=%d startup_ms=%.1f scan_press_stall_ms=%.1f add_stall_ms=%.1f import_stall_ms=%.1f "
                "save_stall_ms=%.1f saved_whole=%d rss_start_kb=%ld rss_peak_kb=%ld errors=%d\n",
                count, startupMs, scanMs, addMs, importMs, saveMs, savedWhole ? 1 : 0, rssStartKb, maxRssKb(),
                int(fixture.errors().count()));
    std::fflush(stdout);
    return 0;
}

// Host-list children always get rcvbuf 0. Every run is printed, but targets are checked only from
// N = 100000 on, except that a missing result is a miss at any N.
void runHostListSection(const Settings &settings)
{
    QList<Run> runs;
    for (int count : std::as_const(settings.counts)) {
        for (int i = 0; i < settings.repeat; ++i) {
            std::fprintf(stderr, "host list: N=%d ...\n", count);
            runs.append(runChildProcess(settings, "hostlist", 0, count));
            if (settings.verbose || !runs.last().result)
                std::fprintf(stderr, "%s", runs.last().details.constData());
        }
    }
    std::printf("\nHost list of N entries in savedips.ini (TForm1, offscreen; nobody answers the scan)\n");
    std::printf("%6s %10s %28s %7s %9s %9s  %s\n", "N", "start", "longest hold (ms): scan add", "import",
                "save", "peak RSS", "load");
    std::printf("%6s %10s %28s %7s %9s %9s\n", "", "(ms)", "", "", "", "(MB)");
    QStringList misses;
    for (const Run &run : std::as_const(runs)) {
        if (!run.result) {
            std::printf("%6d  no result\n", run.count);
            misses << QStringLiteral("N=%1: no result").arg(run.count);
            continue;
        }
        const Result &r = *run.result;
        std::printf("%6d %10.1f %23.1f %4.1f %7.1f %9.1f %9.1f  %s\n", run.count, num(r, "startup_ms"),
                    num(r, "scan_press_stall_ms"), num(r, "add_stall_ms"), num(r, "import_stall_ms"),
                    num(r, "save_stall_ms"), num(r, "rss_peak_kb") / 1024.0, run.load.constData());
        if (run.count < 100000)
            continue;
        if (num(r, "startup_ms") > 1000)
            misses << QStringLiteral("N=%1: shown after %2 ms").arg(run.count).arg(num(r, "startup_ms"));
        for (const char *key : {"scan_press_stall_ms", "add_stall_ms", "import_stall_ms", "save_stall_ms"}) {
            // Each of the four action holds is a miss above 100 ms.
            if (num(r, key) > 100)
                misses
                    << QStringLiteral("N=%1: %2 %3").arg(run.count).arg(QLatin1String(key)).arg(num(r, key));
        }
        // saved_whole is compared as the text "1", the value the child prints for a matching file.
        if (r.value("saved_whole") != "1")
            misses << QStringLiteral("N=%1: the saved list differs from the list and its additions")
                          .arg(run.count);
    }
    std::printf("Targets at N = 100000: shown within 1000 ms of the start, no action holds the window over\n"
                "100 ms (scan: the press with its clean-up and the whole run; import: 1,000 entries).\n");
    for (const QString &miss : std::as_const(misses))
        std::printf("  MISSED %s\n", qPrintable(miss));
    if (misses.isEmpty())
        std::printf("  all targets met\n");
}

} // namespace gamescan::bench

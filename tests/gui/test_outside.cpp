// The built gamescan seen from outside, as a desktop session or a user sees it: a real
// process on Qt's offscreen platform, ended by signals or killed mid-save, on a disk that
// fills up; its files are then read byte by byte. Also the file layer itself on a real
// full disk.
#include "common/Error.h"
#include "common/WholeFile.h"
#include "hostlist/HostListFile.h"
#include "notify/AlertSound.h"
#include "settings/ProfileFile.h"

#include "support/FakeWebServer.h"
#include "support/SystemSupport.h"
#include "support/TestText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace gamescan;
using namespace gamescan::test;
using gamescan::test::FakeWebServer;

namespace {

QByteArray slurp(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void spill(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What a link of /proc points to; a link that names no file ("socket:[123]") comes back
// made absolute, so it is matched at its end.
QString linkTarget(const QString &path)
{
    return QFileInfo(path).symLinkTarget();
}

// How many UDP sockets the process holds.
int udpSockets(qint64 pid)
{
    QSet<QString> udp;
    for (const char *table : {"udp", "udp6"}) {
        const QList<QByteArray> lines =
            slurp(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table))).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() > 9)
                udp.insert(QString::fromLatin1(fields[9]));
        }
    }
    int held = 0;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("/socket:\\[(\\d+)\\]$")).match(linkTarget(fds.filePath(fd)));
        if (m.hasMatch() && udp.contains(m.captured(1)))
            ++held;
    }
    return held;
}

// Running, not ended and waiting to be reaped.
bool running(qint64 pid)
{
    const QByteArray stat = slurp(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() && stat.at(close + 2) != 'Z';
}

// The size of a file that the process has open in its working folder under another name
// than the two it keeps (the new file a save writes), or -1 when there is none.
qint64 newFileOpen(qint64 pid)
{
    const auto link = linkTarget;
    const QString cwd = link(QStringLiteral("/proc/%1/cwd").arg(pid));
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = link(fds.filePath(fd));
        if (cwd.isEmpty() || !name.startsWith(cwd + QLatin1Char('/')) ||
            name.endsWith(QLatin1String("/savedips.ini")) ||
            name.endsWith(QLatin1String("/pscsettings.ini")) || name.endsWith(QLatin1String(".lock")))
            continue;
        const QFileInfo file(fds.filePath(fd));
        if (file.exists())
            return file.size();
    }
    return -1;
}

// A folder with a host list in LF lines (so that a save, which writes CR LF, is visible)
// and settings that keep the program off the network.
class RealProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFileInfo::exists(builtProgram("gamescan"))) << builtProgram("gamescan").toStdString();
        spill(path("pscsettings.ini"), kSettings);
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    std::unique_ptr<QProcess> start(const QString &folder)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(folder);
        process->start(builtProgram("gamescan"), {});
        return process;
    }

    // Waits until the program handles the signal; false when it ended or never did.
    static bool ready(QProcess &process, Signal signal)
    {
        return process.waitForStarted(10000) &&
               QTest::qWaitFor(
                   [&] {
                       return process.state() != QProcess::Running ||
                              catchesSignal(process.processId(), signal);
                   },
                   30000) &&
               process.state() == QProcess::Running;
    }

    static bool ended(QProcess &process)
    {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120000);
    }

    static QByteArray lfList(int entries)
    {
        QByteArray text;
        for (int i = 0; i < entries; ++i)
            text += "server-" + QByteArray::number(i) + ".example.invalid\n";
        return text;
    }

    static constexpr char kSettings[] = "; mine\r\n[settings]\r\nwebserver=\r\nautoupdate=0\r\n";
    static constexpr char kSavedSettings[] = "; "
                                             "mine\r\n[settings]\r\nwebserver=\r\nautoupdate=0\r\nautocheck="
                                             "1\r\nautostart=0\r\nplaysound=1\r\nplayeralert=0\r\n";

    QTemporaryDir dir;
};

} // namespace

TEST(CommandLine, HelpPrintsTheUsageWithoutADisplayAndTouchesNoFile)
{
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("-h")},
          QStringList{QStringLiteral("hide"), QStringLiteral("--help")}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Every folder the program could write to, empty; no display, and the X11 platform
        // asked for, so that a QApplication would abort.
        const QStringList folders = {QStringLiteral("work"), QStringLiteral("home"),
                                     QStringLiteral("runtime"), QStringLiteral("config"),
                                     QStringLiteral("cache")};
        for (const QString &folder : folders)
            ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.filePath(QStringLiteral("work")));
        process.start(builtProgram("gamescan"), arguments, kProgramText);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(process.readAllStandardError(), QByteArray());
        const QByteArray help = process.readAllStandardOutput();
        EXPECT_TRUE(help.startsWith("Usage: gamescan [hide]\n")) << help.constData();
        for (const char *word : {"hide", "--version", "pscsettings.ini", "savedips.ini", "working folder",
                                 "pwc.mp3", "once per working folder"})
            EXPECT_TRUE(help.contains(word)) << word;
        for (const QString &folder : folders)
            EXPECT_EQ(
                QDir(dir.filePath(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList())
                << folder.toStdString();
    }
}

// Without a sound server Qt Multimedia writes its failure to connect and its player's
// warnings at every start; gamescan keeps them off unless the user's QT_LOGGING_RULES
// asks for them. Each start runs until a second start in its folder was handed over,
// when its start-up and its first turns of the event loop are done.
TEST_F(RealProgram, QtMultimediaChatterOnlyWhereTheUserAsksForIt)
{
    SKIP_WITHOUT_POSIX_SIGNALS();
    const auto run = [&](const QString &folder, const std::optional<QString> &rules) {
        EXPECT_TRUE(QDir().mkpath(folder));
        spill(folder + "/pscsettings.ini", kSettings);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        // No sound server, wherever the test runs.
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QStringLiteral("unix:") + path(QStringLiteral("no-pulse")));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (rules)
            env.insert(QStringLiteral("QT_LOGGING_RULES"), *rules);
        QProcess first;
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(folder);
        first.start(builtProgram("gamescan"), {QStringLiteral("hide")});
        EXPECT_TRUE(ready(first, Signal::Term));
        QProcess second;
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(folder);
        second.start(builtProgram("gamescan"), {QStringLiteral("hide")});
        EXPECT_TRUE(second.waitForFinished(60000));
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
        sendSignal(first.processId(), Signal::Term);
        EXPECT_TRUE(ended(first));
        return first.readAllStandardError();
    };

    const QByteArray asked = run(path(QStringLiteral("asked")), QStringLiteral("qt.multimedia*=true"));
    EXPECT_TRUE(asked.contains("PulseAudioService: pa_context_connect() failed")) << asked.constData();
    EXPECT_TRUE(asked.contains("qt.multimedia.player: Warning:")) << asked.constData();

    const QByteArray quiet = run(path(QStringLiteral("quiet")), std::nullopt);
    EXPECT_FALSE(quiet.contains("PulseAudio")) << quiet.constData();
    EXPECT_FALSE(quiet.contains("qt.multimedia")) << quiet.constData();
    EXPECT_FALSE(quiet.contains("gamescan:")) << quiet.constData();
}

TEST_F(RealProgram, SigtermSighupAndSigintSaveBothFilesAndEndNormally)
{
    SKIP_WITHOUT_POSIX_SIGNALS();
    {
        // The count below sees sockets where there are some.
        QUdpSocket own;
        ASSERT_TRUE(own.bind(QHostAddress::LocalHost, 0));
        ASSERT_GE(udpSockets(QCoreApplication::applicationPid()), 1);
    }
    for (const Signal signal : kStopSignals) {
        const QString folder = path(QLatin1String(signalName(signal)));
        ASSERT_TRUE(QDir().mkpath(folder));
        spill(folder + "/pscsettings.ini", kSettings);
        spill(folder + "/savedips.ini", "a.example\nb.example\n");
        auto process = start(folder);
        ASSERT_TRUE(ready(*process, signal))
            << signalName(signal) << process->readAllStandardError().constData();
        // Before any scan the program holds no UDP socket that anyone could send to.
        EXPECT_EQ(udpSockets(process->processId()), 0) << signalName(signal);

        sendSignal(process->processId(), signal);
        ASSERT_TRUE(ended(*process)) << signalName(signal);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << signalName(signal);
        EXPECT_EQ(process->exitCode(), 0)
            << signalName(signal) << process->readAllStandardError().constData();
        EXPECT_EQ(slurp(folder + "/savedips.ini"), "a.example\r\nb.example\r\n") << signalName(signal);
        EXPECT_EQ(slurp(folder + "/pscsettings.ini"), kSavedSettings) << signalName(signal);
    }
}

TEST_F(RealProgram, ASignalWhoseSaveFailsEndsWithAFailureStatus)
{
    SKIP_WITHOUT_POSIX_SIGNALS();
    // The settings cannot be written (a folder has their name); the host list can.
    const QString folder = path(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(folder + "/pscsettings.ini"));
    spill(folder + "/savedips.ini", "a.example\n");
    auto process = start(folder);
    ASSERT_TRUE(ready(*process, Signal::Term)) << process->readAllStandardError().constData();
    sendSignal(process->processId(), Signal::Term);
    ASSERT_TRUE(ended(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 1);
    const QByteArray err = process->readAllStandardError();
    EXPECT_TRUE(err.contains("pscsettings.ini. Is a directory")) << err.constData();
    EXPECT_EQ(slurp(folder + "/savedips.ini"), "a.example\r\n");
}

// The update check answers from the event loop, so a signal that comes while it waits
// for a silent web server ends the program at once, with both files saved.
TEST_F(RealProgram, ASignalWhileTheUpdateCheckWaitsSavesAndEnds)
{
    SKIP_WITHOUT_POSIX_SIGNALS();
    FakeWebServer web;
    web.setRoute("/update.php",
                 FakeWebServer::Response::ok("104").withMode(FakeWebServer::Mode::NeverAnswer));
    const QByteArray settings =
        "[settings]\r\nwebserver=" + web.serverAddress().toLatin1() + "\r\nautocheck=0\r\n";
    spill(path("pscsettings.ini"), settings);
    spill(path("savedips.ini"), "a.example\nb.example\n");
    auto process = start(dir.path());
    ASSERT_TRUE(ready(*process, Signal::Term)) << process->readAllStandardError().constData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !web.requests().isEmpty(); }, 30000));
    sendSignal(process->processId(), Signal::Term);
    ASSERT_TRUE(ended(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().constData();
    EXPECT_EQ(slurp(path("savedips.ini")), "a.example\r\nb.example\r\n");
    EXPECT_EQ(slurp(path("pscsettings.ini")),
              settings + "autoupdate=1\r\nautostart=0\r\nplaysound=1\r\nplayeralert=0\r\n");
}

TEST_F(RealProgram, SignalsDuringALargeSaveDoNotCutIt)
{
    SKIP_WITHOUT_POSIX_SIGNALS();
    const QByteArray list = lfList(400000); // about 11 MB
    QByteArray saved = list;
    saved.replace("\n", "\r\n");
    spill(path("savedips.ini"), list);
    auto process = start(dir.path());
    ASSERT_TRUE(ready(*process, Signal::Term));
    for (int i = 0; i < 5; ++i)
        sendSignal(process->processId(), i % 2 ? Signal::Int : Signal::Term);
    ASSERT_TRUE(ended(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    const QByteArray after = slurp(path("savedips.ini"));
    EXPECT_EQ(after.size(), saved.size());
    EXPECT_TRUE(after == saved);
}

TEST_F(RealProgram, AKillDuringASaveLeavesTheOldFileOrTheNewOneNeverACut)
{
    SKIP_WITHOUT_POSIX_SIGNALS();
    const QByteArray list = lfList(400000);
    QByteArray saved = list;
    saved.replace("\n", "\r\n");
    QStringList outcomes;
    // Killed as soon as a new file of the folder is open in the process (the save is
    // under way), then a little later each time.
    for (const int laterMs : {0, 0, 1, 2, 5, 10}) {
        spill(path("savedips.ini"), list);
        spill(path("pscsettings.ini"), kSettings);
        auto process = start(dir.path());
        ASSERT_TRUE(ready(*process, Signal::Term));
        const qint64 pid = process->processId();
        sendSignal(pid, Signal::Term);
        // Polled without the event loop: the new file is open for milliseconds only.
        qint64 writing = -1;
        QElapsedTimer clock;
        clock.start();
        while (writing < 0 && running(pid) && clock.elapsed() < 60000) {
            writing = newFileOpen(pid);
            if (writing < 0)
                QThread::usleep(100);
        }
        if (laterMs > 0)
            QTest::qWait(laterMs);
        sendSignal(pid, Signal::Kill);
        ASSERT_TRUE(ended(*process));
        const QByteArray after = slurp(path("savedips.ini"));
        const bool isOld = after == list;
        const bool isNew = after == saved;
        EXPECT_TRUE(isOld || isNew) << "killed " << laterMs << " ms into the save: " << after.size()
                                    << " bytes";
        const QByteArray settings = slurp(path("pscsettings.ini"));
        EXPECT_TRUE(settings.startsWith(kSettings) && QByteArray(kSavedSettings).startsWith(settings))
            << settings.constData();
        outcomes << QStringLiteral("%1 (new file at %2 bytes)")
                        .arg(QLatin1String(isOld   ? "old"
                                           : isNew ? "new"
                                                   : "CUT"))
                        .arg(writing);
    }
    std::printf("kills during a save left: %s\n", qPrintable(outcomes.join(QStringLiteral(", "))));
}

namespace {

// Runs script with sh in a private user and mount namespace, with mount point $1 as a
// small tmpfs; the exit status, or -1 when the system allows no such namespace.
int inSmallTmpfs(const QString &mountPoint, const QString &size, const QString &script, QByteArray *output)
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return -1;
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("unshare"),
                {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$1\" || exit 97; %2").arg(size, script),
                 QStringLiteral("sh"), mountPoint});
    if (!shell.waitForFinished(180000))
        return -2;
    *output = shell.readAll();
    return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -3;
}

} // namespace

TEST_F(RealProgram, AFullDiskLeavesBothFilesWholeAndSaysWhy)
{
    SKIP_WITHOUT_POSIX_SIGNALS();
    // The list fits the disk once, but not a second time beside it.
    const QByteArray list = lfList(6000);
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("disk"))));
    spill(path("list.ini"), list);
    spill(path("settings.ini"),
          "[settings]\r\nwebserver=\r\nautoupdate=0\r\nautocheck=0\r\nlast=important.value\r\n");
    const QString script =
        QStringLiteral(
            "cd \"$1\" && cp '%1/list.ini' savedips.ini && cp '%1/settings.ini' pscsettings.ini || exit 98;"
            " head -c 100000000 /dev/zero > filler 2>/dev/null;"
            " env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME='%1/config' XDG_CACHE_HOME='%1/cache' '%2' 2> "
            "'%1/stderr' &"
            " pid=$!; i=0;"
            " while [ $i -lt 3000 ]; do"
            "   mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' /proc/$pid/status 2>/dev/null);"
            "   [ -n \"$mask\" ] && [ $(( 0x$mask >> 14 & 1 )) = 1 ] && break; i=$((i+1)); sleep 0.01; done;"
            " kill -TERM $pid; wait $pid; status=$?;"
            " cp savedips.ini '%1/saved.ini'; cp pscsettings.ini '%1/settings-after.ini'; exit $status")
            .arg(dir.path(), builtProgram("gamescan"));
    QByteArray output;
    // 256 KiB: the list (about 170 KB) is already in it; the filler takes the rest.
    const int status = inSmallTmpfs(path(QStringLiteral("disk")), QStringLiteral("256k"), script, &output);
    if (status == -1)
        GTEST_SKIP()
            << "this system allows no private user and mount namespace (unshare -rm), so no small disk";
    ASSERT_NE(status, 97) << "no tmpfs could be mounted: " << output.constData();
    // Ended by SIGTERM with neither file saved: the status says so.
    EXPECT_EQ(status, 1) << output.constData();
    EXPECT_TRUE(slurp(path("saved.ini")) == list) << slurp(path("saved.ini")).size() << " of " << list.size();
    EXPECT_EQ(slurp(path("settings-after.ini")), slurp(path("settings.ini")));
    const QByteArray err = slurp(path("stderr"));
    EXPECT_TRUE(err.contains("Unable to write to ") && err.contains("No space left on device"))
        << err.constData();
    EXPECT_TRUE(err.contains("Cannot create file \"") &&
                err.contains("savedips.ini\". No space left on device"))
        << err.constData();
}

// Run by FilesOnAFullDisk below inside the namespace; skipped anywhere else.
TEST(FullDisk, ChildWritesFailWithTheReasonAndLeaveTheOldFiles)
{
    const QString disk = qEnvironmentVariable("GAMESCAN_FULL_DISK");
    if (disk.isEmpty())
        GTEST_SKIP() << "runs only inside FullDisk.FilesOnAFullDisk";
    const QDir d(disk);
    spill(d.filePath("savedips.ini"), "old\r\nlist\r\n");
    spill(d.filePath("pscsettings.ini"), "[settings]\r\nlast=important.value\r\n");
    // Takes every page that is left; a failed write gives back what it had taken, so this
    // runs before each of them.
    const auto fill = [&d] {
        QFile filler(d.filePath("filler"));
        if (!filler.open(QIODevice::Append))
            return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        const QByteArray byte(1, 'f');
        while (filler.write(byte) == 1 && filler.flush()) {
        }
    };
    const auto errorOf = [](const std::function<void()> &action) {
        try {
            action();
        } catch (const Error &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    };
    const QByteArray big(64 * 1024, 'x');
    fill();
    EXPECT_EQ(
        errorOf([&] { writeWholeFile(d.filePath("savedips.ini"), big); }),
        QStringLiteral("Cannot create file \"%1\". No space left on device").arg(d.filePath("savedips.ini")));
    EXPECT_EQ(slurp(d.filePath("savedips.ini")), "old\r\nlist\r\n");

    ProfileFile ini(d.filePath("pscsettings.ini"));
    fill();
    EXPECT_EQ(
        errorOf([&] { ini.writeString("settings", "other", big); }),
        QStringLiteral("Unable to write to %1. No space left on device").arg(d.filePath("pscsettings.ini")));
    EXPECT_EQ(slurp(d.filePath("pscsettings.ini")), "[settings]\r\nlast=important.value\r\n");

    // No cut clip is left behind to be kept at every later start.
    fill();
    EXPECT_EQ(
        errorOf([&] { provideSoundFile(d.filePath("pwc.mp3")); }),
        QStringLiteral("Cannot create file \"%1\". No space left on device").arg(d.filePath("pwc.mp3")));
    EXPECT_FALSE(QFileInfo::exists(d.filePath("pwc.mp3")));
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden).size(), 3) << "something was left beside";
}

TEST(FullDisk, FilesOnAFullDisk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray output;
    const int status =
        inSmallTmpfs(dir.path(), QStringLiteral("128k"),
                     QStringLiteral("GAMESCAN_FULL_DISK=\"$1\" exec '%1' --gtest_filter=FullDisk.Child*")
                         .arg(QCoreApplication::applicationFilePath()),
                     &output);
    if (status == -1)
        GTEST_SKIP()
            << "this system allows no private user and mount namespace (unshare -rm), so no small disk";
    EXPECT_EQ(status, 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

TEST_F(RealProgram, HiddenInTheTrayClosingAMessageBoxDoesNotEndTheProgram)
{
    SKIP_WITHOUT_POSIX_SIGNALS();
    for (const char *tool : {"Xvfb", "trayer", "xdotool"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing";
    }
    // A real X server with a tray, so that "hide" really hides the window.
    QProcess xvfb;
    xvfb.start(QStringLiteral("sh"),
               {QStringLiteral("-c"),
                QStringLiteral("exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>\"$1\""),
                QStringLiteral("sh"), path(QStringLiteral("display"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return slurp(path("display")).endsWith('\n'); }, 20000));
    const QString display = QLatin1Char(':') + QString::fromLatin1(slurp(path("display")).trimmed());
    QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
    x.insert(QStringLiteral("DISPLAY"), display);
    QProcess trayer;
    trayer.setProcessEnvironment(x);
    trayer.start(QStringLiteral("trayer"), {});
    const auto xdotool = [&](const QStringList &arguments) {
        QProcess p;
        p.setProcessEnvironment(x);
        p.start(QStringLiteral("xdotool"), arguments);
        p.waitForFinished(10000);
        return p.readAllStandardOutput().trimmed();
    };

    FakeWebServer web;
    web.setRoute("/update.php", FakeWebServer::Response::ok("104\n"));
    spill(path("pscsettings.ini"), "[settings]\r\nautoupdate=1\r\nplaysound=0\r\nwebserver=" +
                                       web.serverAddress().toLatin1() + "\r\n");
    spill(path("savedips.ini"), "mine.example\n");
    QProcess gamescan;
    QProcessEnvironment env = x;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    gamescan.setProcessEnvironment(env);
    gamescan.setWorkingDirectory(dir.path());
    gamescan.start(builtProgram("gamescan"), {QStringLiteral("hide")});
    const auto stopAll = [&] {
        for (QProcess *p : {&gamescan, &trayer, &xvfb}) {
            p->kill();
            p->waitForFinished(5000);
        }
    };

    // "A new version is avaible..." with the window hidden: OK closes the last visible window.
    QByteArray box;
    if (!QTest::qWaitFor(
            [&] {
                return !(box = xdotool({"search", "--onlyvisible", "--name", "^Plasko Server Checker$"}))
                            .isEmpty();
            },
            30000)) {
        stopAll();
        FAIL() << "no message box: " << gamescan.readAllStandardError().constData();
    }
    EXPECT_TRUE(xdotool({"search", "--onlyvisible", "--name", "^Vove-Rezirez$"}).isEmpty())
        << "the window is not hidden";
    xdotool({"windowfocus", "--sync", QString::fromLatin1(box.split('\n').first())});
    xdotool({"key", "Return"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return xdotool({"search", "--onlyvisible", "--name", "^Plasko Server Checker$"}).isEmpty();
        },
        10000));
    // Were the program to end with its last window, it would be gone as soon as the box;
    // it is still there, and its end is still a saving one.
    QTest::qWait(500);
    EXPECT_EQ(gamescan.state(), QProcess::Running);
    sendSignal(gamescan.processId(), Signal::Term);
    EXPECT_TRUE(ended(gamescan));
    EXPECT_EQ(slurp(path("savedips.ini")), "mine.example\r\n");
    stopAll();
}

#include "startup/SingleInstance.h"
#include "startup/StartUp.h"
#include "support/MainWindowFixture.h"
#include "support/SystemSupport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using gamescan::SingleInstance;
using gamescan::test::MainWindowFixture;
using Claim = SingleInstance::Claim;

namespace {

// A claim made from a thread of its own, as a second process would make it: its waits
// block, and the first instance answers from this thread's event loop meanwhile.
Claim claimInThread(const QString &folder, const QString &runtime, const QStringList &arguments,
                    int timeoutMs = 10000)
{
    Claim result = Claim::First;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        SingleInstance second(folder, runtime);
        result = second.claim(arguments, timeoutMs);
    }));
    thread->start();
    while (!thread->wait(10))
        QCoreApplication::processEvents();
    return result;
}

struct Folders
{
    QTemporaryDir root;
    QString runtime = root.filePath(QStringLiteral("runtime"));
    QString one = root.filePath(QStringLiteral("one"));
    QString two = root.filePath(QStringLiteral("two"));
    Folders()
    {
        for (const QString &dir : {runtime, one, two})
            QDir().mkpath(dir);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

} // namespace

TEST(SingleInstance, ASecondStartInTheSameFolderHandsItsArgumentsOver)
{
    Folders f;
    SingleInstance first(f.one, f.runtime);
    ASSERT_EQ(first.claim({}), Claim::First);
    QSignalSpy again(&first, &SingleInstance::startedAgain);

    // Arguments arrive as given, however they are spelled; the folder is the same folder
    // under another spelling.
    const QList<QStringList> table = {
        {},
        {QStringLiteral("hide")},
        {QString(), QStringLiteral("a b"), QStringLiteral("\"hide\""), QStringLiteral("%20 +"),
         QStringLiteral("two\nlines"), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f\x65")},
        {QString(), QString()},
    };
    for (const QStringList &arguments : table) {
        EXPECT_EQ(claimInThread(f.one + QStringLiteral("/../one/."), f.runtime, arguments),
                  Claim::HandedOver);
        ASSERT_EQ(again.count(), 1);
        EXPECT_EQ(again.takeFirst().at(0).toStringList(), arguments);
    }
}

TEST(SingleInstance, OtherFoldersStayIndependentAndAnEndedInstanceFreesItsFolder)
{
    Folders f;
    auto first = std::make_unique<SingleInstance>(f.one, f.runtime);
    ASSERT_EQ(first->claim({}), Claim::First);
    SingleInstance other(f.two, f.runtime);
    EXPECT_EQ(other.claim({}), Claim::First);
    EXPECT_NE(other.lockPath(), first->lockPath());

    first.reset();
    SingleInstance next(f.one, f.runtime);
    EXPECT_EQ(next.claim({}), Claim::First);
}

TEST(SingleInstance, ALockLeftByADeadProcessIsTakenOver)
{
    Folders f;
    const QString lockPath = SingleInstance(f.one, f.runtime).lockPath();
    // A process that has ended leaves its lock and its socket file behind, as a killed
    // instance does.
    QProcess gone;
    gone.start(gamescan::test::builtProgram("gamescan-query"), {QStringLiteral("--version")});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 deadPid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    // The host's name as the lock files of this system name it (Windows gives its own form).
    QString host;
    {
        QLockFile probe(f.root.filePath(QStringLiteral("probe.lock")));
        ASSERT_TRUE(probe.tryLock(0));
        ASSERT_TRUE(probe.getLockInfo(nullptr, &host, nullptr));
    }
    QFile lock(lockPath);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(deadPid) + "\ngamescan\n" + host.toUtf8() + "\n");
    lock.close();
    if (!gamescan::test::kWindows) { // a named pipe ends with its holder
        QFile socket(SingleInstance(f.one, f.runtime).serverName());
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
        socket.close();
    }

    SingleInstance first(f.one, f.runtime);
    ASSERT_EQ(first.claim({}, 3000), Claim::First) << qPrintable(first.errorString());
    QSignalSpy again(&first, &SingleInstance::startedAgain);
    EXPECT_EQ(claimInThread(f.one, f.runtime, {QStringLiteral("x")}), Claim::HandedOver);
    EXPECT_EQ(again.count(), 1);
}

TEST(SingleInstance, AHolderThatNeverAnswersIsReportedNotWaitedForEver)
{
    Folders f;
    SingleInstance second(f.one, f.runtime);
    // This live process holds the lock and listens nowhere; a lock is not stale for its age.
    QLockFile held(second.lockPath());
    held.setStaleLockTime(0);
    ASSERT_TRUE(held.tryLock(0));
    // Made old, where the holder lets others write its lock (not on Windows).
    QFile lock(second.lockPath());
    if (lock.open(QIODevice::ReadWrite)) {
        ASSERT_TRUE(
            lock.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
        lock.close();
    }
    EXPECT_EQ(second.claim({}, 300), Claim::Unanswered);
    EXPECT_TRUE(second.errorString().contains(QString::number(QCoreApplication::applicationPid())))
        << qPrintable(second.errorString());
}

TEST(SingleInstance, EveryStartInAFolderSeesItsLockWhateverItsRuntimeFolder)
{
    // The lock lives in the working folder and names the holder's socket, so a start whose
    // runtime folder differs (or that has none) still finds the instance and hands over.
    Folders f;
    const QString otherRuntime = f.root.filePath(QStringLiteral("other-runtime"));
    QDir().mkpath(otherRuntime);
    SingleInstance first(f.one, f.runtime);
    ASSERT_EQ(first.claim({}), Claim::First);
    EXPECT_TRUE(QFileInfo(f.one + QStringLiteral("/.gamescan.lock")).isFile());
    EXPECT_EQ(first.lockPath(), f.one + QStringLiteral("/.gamescan.lock"));
    QSignalSpy again(&first, &SingleInstance::startedAgain);
    for (const QString &runtime : {otherRuntime, f.runtime, QString()}) {
        SCOPED_TRACE(runtime.toStdString());
        EXPECT_EQ(claimInThread(f.one, runtime, {QStringLiteral("hide")}), Claim::HandedOver);
        ASSERT_EQ(again.count(), 1);
        EXPECT_EQ(again.takeFirst().at(0).toStringList(), QStringList({QStringLiteral("hide")}));
    }
    // Nothing is made in the runtime folder but the socket.
    EXPECT_FALSE(QFileInfo::exists(first.runtimeLockPath()));
}

TEST(SingleInstance, AFolderThatTakesNoLockUsesTheRuntimeFolderAsBefore)
{
    // A folder that is gone (or cannot be written): the lock goes beside the socket, and a
    // later start with the same runtime folder still hands over; with no runtime folder
    // either, the start goes on alone.
    Folders f;
    const QString gone = f.root.filePath(QStringLiteral("gone"));
    SingleInstance first(gone, f.runtime);
    ASSERT_EQ(first.claim({}), Claim::First);
    EXPECT_TRUE(QFileInfo(first.runtimeLockPath()).isFile());
    QSignalSpy again(&first, &SingleInstance::startedAgain);
    EXPECT_EQ(claimInThread(gone, f.runtime, {}), Claim::HandedOver);
    EXPECT_EQ(again.count(), 1);

    SingleInstance alone(f.root.filePath(QStringLiteral("gone too")), QString());
    EXPECT_EQ(alone.claim({}), Claim::First);
    SingleInstance noRuntime(f.two, f.root.filePath(QStringLiteral("missing/runtime")));
    EXPECT_EQ(noRuntime.claim({}), Claim::First);
}

TEST(SingleInstance, ALockFileWithNoHolderOnRecordIsTakenOverOnceOld)
{
    // A start killed as it made its lock leaves an empty file; the folder would be held for
    // ever.
    Folders f;
    const QString lockPath = SingleInstance(f.one, f.runtime).lockPath();
    QFile lock(lockPath);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        lock.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    lock.close();
    SingleInstance first(f.one, f.runtime);
    ASSERT_EQ(first.claim({}, 3000), Claim::First) << qPrintable(first.errorString());
    EXPECT_GT(QFileInfo(lockPath).size(), 0);
}

TEST(SingleInstance, APeerThatSendsTooMuchIsDroppedUnheard)
{
    Folders f;
    SingleInstance first(f.one, f.runtime);
    ASSERT_EQ(first.claim({}), Claim::First);
    QSignalSpy again(&first, &SingleInstance::startedAgain);

    QLocalSocket peer;
    peer.connectToServer(first.serverName());
    ASSERT_TRUE(peer.waitForConnected(5000));
    QSignalSpy gone(&peer, &QLocalSocket::disconnected);
    peer.write(QByteArray(SingleInstance::kMaxMessageBytes + 4096, 'a'));
    EXPECT_TRUE(gone.wait(5000));
    EXPECT_EQ(again.count(), 0);

    // The instance still takes the next start.
    EXPECT_EQ(claimInThread(f.one, f.runtime, {}), Claim::HandedOver);
    EXPECT_EQ(again.count(), 1);
}

TEST(StartUp, TheFirstArgumentIsTheUsersNotWhatQtLeaves)
{
    // Qt would take -style fusion and -platform offscreen out; the first argument as given
    // decides.
    struct Case
    {
        std::vector<const char *> argv;
        bool shown;
    };
    const Case cases[] = {
        {{"gamescan"}, true},
        {{"gamescan", "hide"}, false},
        {{"gamescan", "\"hide\""}, false},
        {{"gamescan", "-style", "fusion", "hide"}, true},
        {{"gamescan", "-platform", "offscreen", "hide"}, true},
        {{"gamescan", "hide", "-style", "fusion"}, false},
        {{"gamescan", "-stylesheet=x.qss", "hide"}, true},
    };
    for (const Case &c : cases) {
        MainWindowFixture::Setup setup;
        setup.arguments = gamescan::rawArguments(int(c.argv.size()), c.argv.data());
        EXPECT_EQ(setup.arguments.size(), qsizetype(c.argv.size() - 1));
        MainWindowFixture w(setup, false);
        EXPECT_EQ(w.start(), c.shown) << setup.arguments.join(' ').toStdString();
    }
}

TEST(StartUp, AnotherStartShowsTheWindowUnlessItSaysHide)
{
    MainWindowFixture::Setup setup;
    setup.arguments = {QStringLiteral("hide")};
    MainWindowFixture w(setup, false);
    ASSERT_FALSE(w.start());
    TForm1 &f = w.form();
    f.startedAgain({QStringLiteral("hide")});
    f.startedAgain({QStringLiteral("\"hide\"")});
    EXPECT_FALSE(f.isVisible());
    f.startedAgain({QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("hide")});
    EXPECT_TRUE(f.isVisible());

    f.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY_WITH_TIMEOUT(!f.isVisible(), 2000);
    f.startedAgain({});
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
}

TEST(StartUp, TheClipGoesBesideTheProgramOnlyWhereItMayBeWritten)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("bin"));
    const QString cache = dir.filePath(QStringLiteral("home/.cache/gamescan"));
    QDir().mkpath(program);

    EXPECT_EQ(gamescan::soundFolder(program, cache), program);
    EXPECT_FALSE(QFileInfo::exists(cache));
    // A folder that is gone takes nothing either.
    EXPECT_EQ(gamescan::soundFolder(dir.filePath(QStringLiteral("gone")), cache), cache);
    EXPECT_TRUE(QFileInfo(cache).isDir());

    if (gamescan::test::kWindows) {
        // A folder of a per-user installation can be written; its uninstaller marks it.
        QFile uninstaller(QDir(program).filePath(QStringLiteral("Uninstall.exe")));
        ASSERT_TRUE(uninstaller.open(QIODevice::WriteOnly));
        uninstaller.close();
        EXPECT_EQ(gamescan::soundFolder(program, cache), cache);
        return;
    }
    if (gamescan::test::runsAsRoot())
        GTEST_SKIP() << "root may write anywhere; the install test checks a read-only folder as another user";
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                       QFileDevice::ExeOther);
    EXPECT_EQ(gamescan::soundFolder(program, cache), cache);
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(StartUp, AnInstalledCopyPlaysTheClipItsInstallationBringsAndWritesNothingThere)
{
    SKIP_ON_WINDOWS("an installation of its own layout, whose clip the installed copy writes into the user's "
                    "folder (TheClipGoesBesideTheProgramOnlyWhereItMayBeWritten)");
    // <prefix>/bin beside <prefix>/share/gamescan, as cmake --install and the package lay it
    // out: /usr/bin, which root may write to, is no place for the clip either.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("usr/bin"));
    const QString data = dir.filePath(QStringLiteral("usr/share/gamescan"));
    const QString cache = dir.filePath(QStringLiteral("home/.cache/gamescan"));
    QDir().mkpath(program);
    QDir().mkpath(data);

    // The installation's clip is missing: the user's cache folder, never the program's.
    EXPECT_EQ(gamescan::soundFolder(program, cache), cache);
    EXPECT_TRUE(QFileInfo(cache).isDir());
    QDir(cache).removeRecursively();

    QFile clip(QDir(data).filePath(QStringLiteral("pwc.mp3")));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.close();
    EXPECT_EQ(QDir::cleanPath(gamescan::soundFolder(program, cache)), data);
    EXPECT_FALSE(QFileInfo::exists(cache));
    EXPECT_EQ(QDir(program).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // A build folder, or a program folder of another name, stays a copy of its own.
    const QString build = dir.filePath(QStringLiteral("usr/share/build"));
    QDir().mkpath(build);
    EXPECT_EQ(gamescan::soundFolder(build, cache), build);
}

namespace {

// The built gamescan, started on the offscreen platform in a working folder of its own
// choosing; all starts of one test share one runtime folder, as one user's starts do.
class Programs
{
public:
    Programs()
    {
        QDir().mkpath(m_root.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.multimedia*=false"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
    }
    ~Programs()
    {
        for (auto &p : m_started) {
            p->kill();
            p->waitForFinished();
        }
    }

    // A working folder that never scans on its own.
    QString folder(const QString &name)
    {
        const QString path = m_root.filePath(name);
        QDir().mkpath(path);
        QFile ini(path + QStringLiteral("/pscsettings.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[settings]\r\nautocheck=0\r\nautoupdate=0\r\n");
        return path;
    }

    // environment: changes to the one all starts share.
    QProcess *start(const QString &folder, const QStringList &arguments,
                    const std::function<void(QProcessEnvironment &)> &environment = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = m_env;
        if (environment)
            environment(env);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(folder);
        process->start(gamescan::test::builtProgram("gamescan"), arguments);
        m_started.push_back(std::move(process));
        return m_started.back().get();
    }

    // Waits until the instance of folder takes connections, so that it is the first.
    bool listening(const QString &folder)
    {
        const QString name =
            SingleInstance(folder, m_env.value(QStringLiteral("XDG_RUNTIME_DIR"))).serverName();
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            QLocalSocket probe;
            probe.connectToServer(name);
            if (probe.waitForConnected(1000))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    // A later start in folder: true when it handed over and ended with status 0.
    static bool handsOver(QProcess *process)
    {
        return process->waitForFinished(30000) && process->exitStatus() == QProcess::NormalExit &&
               process->exitCode() == 0;
    }

    QString path(const QString &name) const { return m_root.filePath(name); }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_started;
};

} // namespace

TEST(SingleInstanceProcesses, OnePerFolderIndependentFoldersAndAKilledFirstDoesNotBlock)
{
    Programs programs;
    const QString one = programs.folder(QStringLiteral("one"));
    const QString two = programs.folder(QStringLiteral("two"));

    QProcess *first = programs.start(one, {QStringLiteral("hide")});
    ASSERT_TRUE(programs.listening(one));
    QProcess *second = programs.start(one, {});
    EXPECT_TRUE(Programs::handsOver(second)) << second->readAllStandardError().constData();
    EXPECT_EQ(first->state(), QProcess::Running);

    // Another folder has an instance of its own, which in turn takes its folder's starts.
    QProcess *other = programs.start(two, {QStringLiteral("hide")});
    ASSERT_TRUE(programs.listening(two));
    QProcess *otherAgain = programs.start(two, {QStringLiteral("hide")});
    EXPECT_TRUE(Programs::handsOver(otherAgain)) << otherAgain->readAllStandardError().constData();
    EXPECT_EQ(other->state(), QProcess::Running);
    EXPECT_EQ(first->state(), QProcess::Running);

    // Killed, the first leaves its lock and socket; the next start runs the folder.
    first->kill();
    ASSERT_TRUE(first->waitForFinished());
    QProcess *next = programs.start(one, {QStringLiteral("hide")});
    ASSERT_TRUE(programs.listening(one));
    QProcess *nextAgain = programs.start(one, {QStringLiteral("-style"), QStringLiteral("fusion")});
    EXPECT_TRUE(Programs::handsOver(nextAgain)) << nextAgain->readAllStandardError().constData();
    EXPECT_EQ(next->state(), QProcess::Running) << next->readAllStandardError().constData();
}

TEST(SingleInstanceProcesses, AStartWithAnotherRuntimeFolderOrNoneHandsOverInTheSameFolder)
{
    Programs programs;
    const QString one = programs.folder(QStringLiteral("one"));
    QProcess *first = programs.start(one, {QStringLiteral("hide")});
    ASSERT_TRUE(programs.listening(one));

    const QString otherRuntime = programs.path(QStringLiteral("other-runtime"));
    ASSERT_TRUE(QDir().mkpath(otherRuntime));
    QFile::setPermissions(otherRuntime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const std::function<void(QProcessEnvironment &)> environments[] = {
        [&](QProcessEnvironment &env) { env.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime); },
        [](QProcessEnvironment &env) { env.remove(QStringLiteral("XDG_RUNTIME_DIR")); },
    };
    for (const auto &environment : environments) {
        QProcess *again = programs.start(one, {QStringLiteral("hide")}, environment);
        EXPECT_TRUE(Programs::handsOver(again)) << again->readAllStandardError().constData();
        EXPECT_EQ(first->state(), QProcess::Running) << first->readAllStandardError().constData();
    }
    // The other runtime folder got nothing: no socket, no lock of a second instance.
    EXPECT_TRUE(
        QDir(otherRuntime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

#pragma once

#include <QString>
#include <QtGlobal>

// What the tests ask of the operating system beyond Qt, one file per platform
// (SystemSupport_posix.cpp, SystemSupport_win.cpp), so that a test compiles everywhere
// and skips, with its reason, where the system has no such thing.
namespace gamescan::test {

#ifdef Q_OS_WIN
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif
inline constexpr bool kHasPosixSignals = !kWindows;

// How long a test waits for a window it showed to be exposed or active. Qt's 5 s is not
// enough for Wine's desktop on a busy machine, which can take longer to map a first window.
inline constexpr int kWindowShownMs = 30000;

// The signals that end or kill gamescan on POSIX systems. Windows has none of them: a
// test that sends them skips there (SKIP_WITHOUT_POSIX_SIGNALS), and the session's end is
// tested instead.
enum class Signal
{
    Term,
    Hup,
    Int,
    Kill
};
constexpr Signal kStopSignals[] = {Signal::Term, Signal::Hup, Signal::Int};
inline const char *signalName(Signal signal)
{
    switch (signal) {
    case Signal::Term:
        return "SIGTERM";
    case Signal::Hup:
        return "SIGHUP";
    case Signal::Int:
        return "SIGINT";
    case Signal::Kill:
        return "SIGKILL";
    }
    return "?";
}
// Sends the signal; false where it could not be sent.
bool sendSignal(qint64 pid, Signal signal);
// Whether the process has a handler for the signal (Linux: /proc/PID/status).
bool catchesSignal(qint64 pid, Signal signal);

// Where a crash would end the test program without a word (Windows, whose debugger the
// tests do not run), says on standard error which exception at which place ended it.
void reportCrashes();

// The system's own words for a failure, as the programs pass them on to the user.
enum class Failure
{
    NotFound,     // a file that does not exist
    NoSuchFolder, // a file in a folder that does not exist
    NotAFolder,   // a path that runs through a plain file
    IsAFolder,    // a folder where a file should be
    NoPermission, // a file the user may not open
};
QString systemReason(Failure failure);

// Whether this Windows is Wine.
bool runsUnderWine();

// Windows Sockets: every start of the process is cleaned up, so that the next cleanup fails
// as it would at the end of a process whose start-up never ran (the count of starts taken
// back), and started again. Nothing to do elsewhere (0).
int cleanUpSocketLayerFully();
void restartSocketLayer(int times);
// The system's text for an error code of its own.
QString systemErrorText(int code);

// Whether the tests run as root, for whom file permissions stop nothing; false on Windows.
bool runsAsRoot();

// What tells one file from another on its volume (an inode, a Windows file index); 0 when
// it cannot be read. A file replaced whole by another gets another identity.
quint64 fileIdentity(const QString &path);

// Makes a named pipe (a FIFO) at path; empty on success, else why not.
QString makeNamedPipe(const QString &path);
// Whether path is a named pipe in the file system.
bool isNamedPipe(const QString &path);

// The most memory the process has held, in KiB.
long peakMemoryKiB();

// A TCP connection to port on 127.0.0.1 whose receive buffer was made small before it
// connected (a slow reader's); the socket descriptor, or -1.
qintptr connectWithReceiveBuffer(quint16 port, int bytes);

} // namespace gamescan::test

// Skips the current test on Windows, saying why it does not apply there.
#define SKIP_ON_WINDOWS(why)                                                                                 \
    do {                                                                                                     \
        if (gamescan::test::kWindows)                                                                        \
            GTEST_SKIP() << "not on Windows: " << why;                                                       \
    } while (false)

#define SKIP_WITHOUT_POSIX_SIGNALS()                                                                         \
    do {                                                                                                     \
        if (!gamescan::test::kHasPosixSignals)                                                               \
            GTEST_SKIP() << "POSIX signals: Windows has none (its session's end is tested instead)";         \
    } while (false)

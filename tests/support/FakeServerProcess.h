#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace gamescan::test {

// The command-line fake game server (gamescan-fakeserver) as a child process, stopped with
// SIGTERM when this object goes. Shared by the tests and the benchmark.
class FakeServerProcess
{
public:
    // gamescan-fakeserver of this build (see builtProgram).
    static QString defaultProgram();

    FakeServerProcess() = default;
    FakeServerProcess(const FakeServerProcess &) = delete;
    FakeServerProcess &operator=(const FakeServerProcess &) = delete;
    ~FakeServerProcess() { stop(); }

    // Starts the program with arguments and waits for its "ready: " line; false when it
    // did not come.
    bool start(const QStringList &arguments, const QString &program = defaultProgram(),
               int timeoutMs = 10000);
    // SIGTERM, then SIGKILL after 5 s.
    void stop();

    QProcess process;
    QByteArray readyLine;
};

} // namespace gamescan::test

/*
 * Runs the fake server program as a child process. start counts it as ready only when its first
 * output line begins with "ready: ", and stop asks it to end before killing it.
 */
#include "support/FakeServerProcess.h"

#include "support/TestText.h"

namespace gamescan::test {

QString FakeServerProcess::defaultProgram()
{
    return builtProgram("gamescan-fakeserver");
}

bool FakeServerProcess::start(const QStringList &arguments, const QString &program, int timeoutMs)
{
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return false;
    // Each wait gets the full timeout, so output that trickles in can take longer than timeoutMs
    // in all.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(timeoutMs))
            return false;
    }
    readyLine = process.readLine().trimmed();
    return readyLine.startsWith("ready: ");
}

void FakeServerProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace gamescan::test

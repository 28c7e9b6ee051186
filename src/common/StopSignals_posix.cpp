/*
 * Delivers SIGINT, SIGTERM and SIGHUP as received() through a self-pipe. The handler writes one
 * byte, and a notifier on the read end drains it in the event loop and emits.
 */
#include "common/StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace gamescan {

namespace {

int signalPipe[2] = {-1, -1};

// Only write() is safe in a signal handler; the event loop reads the pipe.
void onStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    // The pipe is shared and made only once; if pipe() fails, neither a notifier nor a handler is
    // installed.
    if (signalPipe[0] < 0 && ::pipe(signalPipe) != 0)
        return;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Each read takes up to 16 bytes, so a burst of signals may give a single received().
        [[maybe_unused]] const auto n = ::read(signalPipe[0], buffer, sizeof buffer);
        Q_EMIT received();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, SIG_DFL);
}

} // namespace gamescan

#pragma once

#include <QObject>

class QSocketNotifier;

namespace gamescan {

// Turns the requests to end the program into a signal of the event loop, so that the
// program ends as it would on request: a stopped scan still flushes what it printed, the
// window saves. SIGINT, SIGTERM and SIGHUP on POSIX systems (StopSignals_posix.cpp); on
// Windows Ctrl+C, Ctrl+Break, the console's close and a WM_CLOSE to the main thread
// (StopSignals_win.cpp). Further requests while that runs only queue another received().
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

Q_SIGNALS:
    void received();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace gamescan

#pragma once

#include <QObject>

class QSocketNotifier;

namespace gamescan {

// Turns SIGINT, SIGTERM and SIGHUP into a signal of the event loop, so that the program
// ends as it would on request: a stopped scan still flushes what it printed, the window
// saves. Further signals while that runs only queue another received(). Elsewhere than
// on POSIX systems it never fires.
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

#pragma once

#include <QObject>

class QSocketNotifier;

namespace gamescan {

// Turns SIGINT and SIGTERM into a signal of the event loop, so that a stopped scan still
// flushes what it printed. Elsewhere than on POSIX systems it never fires.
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

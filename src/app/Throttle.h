#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Runs an action at most once per interval, for what costs more to show than to happen
// (a repaint per host queried, a tree layout per reply). A request after a quiet spell
// runs it at the next turn of the event loop; requests within the interval after a run
// wait for the interval's end and then run it once, together.
class Throttle : public QObject
{
    Q_OBJECT
public:
    Throttle(int intervalMs, std::function<void()> action, QObject *parent = nullptr);

    void request();
    // Runs a waiting request now.
    void flush();
    // Drops a waiting request.
    void cancel();
    bool isPending() const { return m_timer.isActive(); }
    int interval() const { return m_intervalMs; }

private:
    void run();

    int m_intervalMs;
    std::function<void()> m_action;
    QTimer m_timer;
    QElapsedTimer m_lastRun;
};

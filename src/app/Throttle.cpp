/*
 * Delays each requested action by whatever remains of the interval since its last run, using one
 * single-shot timer.
 */
#include "app/Throttle.h"

Throttle::Throttle(int intervalMs, std::function<void()> action, QObject *parent)
    : QObject(parent)
    , m_intervalMs(intervalMs)
    , m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Throttle::run);
}

void Throttle::request()
{
    if (m_timer.isActive())
        return;
    const qint64 since = m_lastRun.isValid() ? m_lastRun.elapsed() : m_intervalMs;
    // With a 40 ms interval and a run 15 ms ago, the timer waits 25 ms; after 40 ms or more, or
    // before any run, it waits 0.
    m_timer.start(int(qBound(qint64(0), m_intervalMs - since, qint64(m_intervalMs))));
}

void Throttle::flush()
{
    if (m_timer.isActive())
        run();
}

void Throttle::cancel()
{
    m_timer.stop();
}

void Throttle::run()
{
    m_timer.stop();
    m_lastRun.start();
    m_action();
}

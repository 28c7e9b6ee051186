#pragma once

#include "BenchSupport.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace gamescan::bench {

// The longest stretch the GUI thread spent without getting back to its event loop.
// A stretch begins when the thread wakes (awake(), or the first event it delivers after it
// last went to block, which is what the glib dispatcher reports) and ends at aboutToBlock().
class StallProbe
{
public:
    struct Stall
    {
        qint64 startMs;
        qint64 lengthMs;
        qint64 cpuMs; // of the GUI thread: less than lengthMs when it waited for a CPU
    };

    explicit StallProbe(const QElapsedTimer *clock)
        : m_clock(clock)
    {
    }

    void attach(QAbstractEventDispatcher *dispatcher)
    {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { woke(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { blocks(); });
    }
    void woke()
    {
        if (!m_busy) {
            m_busy = true;
            m_busyStartNs = m_clock->nsecsElapsed();
            m_busyStartCpuNs = threadCpuNs();
        }
    }
    void blocks()
    {
        if (!m_busy)
            return;
        m_busy = false;
        if (!m_measuring)
            return;
        const qint64 ns = m_clock->nsecsElapsed() - m_busyStartNs;
        const qint64 cpuNs = threadCpuNs() - m_busyStartCpuNs;
        ++m_periods;
        m_maxNs = std::max(m_maxNs, ns);
        m_maxCpuNs = std::max(m_maxCpuNs, cpuNs);
        if (ns > kStallReportMs * 1000000)
            ++m_over;
        m_top.push_back({m_busyStartNs / 1000000, ns / 1000000, cpuNs / 1000000});
        std::sort(m_top.begin(), m_top.end(),
                  [](const Stall &a, const Stall &b) { return a.lengthMs > b.lengthMs; });
        if (m_top.size() > 5)
            m_top.pop_back();
    }
    void setMeasuring(bool on) { m_measuring = on; }
    // Forgets every stretch measured so far.
    void reset()
    {
        m_maxNs = m_maxCpuNs = m_periods = 0;
        m_over = 0;
        m_top.clear();
    }

    double maxMs() const { return double(m_maxNs) / 1e6; }
    double maxCpuMs() const { return double(m_maxCpuNs) / 1e6; }
    int over() const { return m_over; }
    qint64 periods() const { return m_periods; }
    const std::vector<Stall> &top() const { return m_top; }

private:
    const QElapsedTimer *m_clock;
    bool m_busy = true;
    bool m_measuring = false;
    qint64 m_busyStartNs = 0;
    qint64 m_busyStartCpuNs = 0;
    qint64 m_maxNs = 0;
    qint64 m_maxCpuNs = 0;
    qint64 m_periods = 0;
    int m_over = 0;
    std::vector<Stall> m_top;
};

// Sees every event the GUI thread delivers, so that a busy stretch starts with its first.
class BenchApplication : public QApplication
{
public:
    BenchApplication(int &argc, char **argv)
        : QApplication(argc, argv)
    {
    }
    StallProbe *probe = nullptr;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (probe && m_depth == 0)
            probe->woke();
        ++m_depth;
        struct Leave
        {
            int &depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        return QApplication::notify(receiver, event);
    }

private:
    int m_depth = 0;
};

} // namespace gamescan::bench

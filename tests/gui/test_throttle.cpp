// The throttle that paces what a scan run shows: a request runs the action soon, never
// inside the call, and a burst of requests runs it once per interval.
#include "app/Throttle.h"

#include <QElapsedTimer>
#include <QList>
#include <QTest>

#include <gtest/gtest.h>

TEST(Throttle, ARequestRunsAtTheNextTurnAndABurstOncePerInterval)
{
    constexpr int kInterval = 200;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> runs;
    Throttle throttle(kInterval, [&] { runs << clock.elapsed(); });

    throttle.request();
    EXPECT_TRUE(runs.isEmpty()) << "ran inside the call";
    EXPECT_TRUE(throttle.isPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs.size() == 1; }, 10000));
    EXPECT_FALSE(throttle.isPending());

    // Requests right after a run wait out the interval, then run once together.
    for (int i = 0; i < 100; ++i)
        throttle.request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs.size() == 2; }, 10000));
    EXPECT_GE(runs[1] - runs[0], kInterval * 95 / 100 - 1); // a coarse timer may fire 5 % early
    QTest::qWait(kInterval + 50);
    EXPECT_EQ(runs.size(), 2);

    // After a quiet spell, a request runs again.
    throttle.request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs.size() == 3; }, 10000));
}

TEST(Throttle, FlushRunsAWaitingRequestNowAndCancelDropsIt)
{
    int runs = 0;
    Throttle throttle(60000, [&] { ++runs; });
    throttle.flush();
    EXPECT_EQ(runs, 0) << "nothing was requested";

    throttle.request();
    throttle.flush();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(throttle.isPending());
    // The interval now runs from the flush: the next request waits, until it is dropped.
    throttle.request();
    QTest::qWait(50);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(throttle.isPending());
    throttle.cancel();
    EXPECT_FALSE(throttle.isPending());
    throttle.flush();
    EXPECT_EQ(runs, 1);
}

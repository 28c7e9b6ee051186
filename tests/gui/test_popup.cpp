#include "notify/pwc_dialog.h"

#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Long enough that the steps of a test fit well inside one interval on a busy
// machine, short enough to keep the test quick.
constexpr int kInterval = 1500;

bool waitFor(const std::function<bool()> &condition, int ms = 5000)
{
    return QTest::qWaitFor(condition, ms);
}

void clickText(TForm2 &form, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(form.Label1, button, {}, QPoint(form.Label1->width() / 2, form.Label1->height() / 2));
}

} // namespace

TEST(Popup, CreatedHiddenWithTimerOffAndPlacedFromVirtualScreenHeight)
{
    TForm2 form;
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 10000);
    EXPECT_FALSE(form.Timer1->isSingleShot());

    const int height = QGuiApplication::primaryScreen()->virtualGeometry().height();
    EXPECT_EQ(form.pos(), QPoint(20, height - 140));
    form.showNewServerPopup();
    EXPECT_EQ(form.pos(), QPoint(20, height - 140));

    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
}

TEST(Popup, GreenTextFitsInTheFontActuallyUsed)
{
    TForm2 form;
    const QString text = form.Label1->text();
    EXPECT_EQ(text, QStringLiteral("A new Server is online!"));
    EXPECT_EQ(form.Label1->font().pixelSize(), 40);
    EXPECT_EQ(form.Label1->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::black));

    // Tahoma is usually missing here: the substitute is wider, and must still fit.
    const QFontMetrics fm(form.Label1->font());
    EXPECT_GE(form.width(), fm.horizontalAdvance(text))
        << QFontInfo(form.Label1->font()).family().toStdString();
    EXPECT_GE(form.height(), fm.height());
    EXPECT_TRUE(form.rect().contains(form.Label1->geometry()));

    // Clipped letters would reach the right or the bottom edge.
    const QRect letters = form.mask().boundingRect();
    EXPECT_LT(letters.right(), form.width() - 1);
    EXPECT_LT(letters.bottom(), form.height() - 1);
}

TEST(Popup, OnlyTheLettersBelongToTheWindow)
{
    TForm2 form;
    const QRegion mask = form.mask();
    ASSERT_FALSE(mask.isEmpty());

    const QFontMetrics fm(form.Label1->font());
    const QString text = form.Label1->text();
    const int midCap = fm.ascent() - fm.capHeight() / 2;
    // The blank between "A" and "new", and the corner above the point of the "A".
    const int blank = fm.horizontalAdvance(QStringLiteral("A")) + fm.horizontalAdvance(QLatin1Char(' ')) / 2;
    EXPECT_FALSE(mask.contains(QPoint(blank, midCap)));
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(form.width() - 1, form.height() - 1)));
    // The stem of the "!".
    const int bang = fm.horizontalAdvance(text.chopped(1)) + fm.horizontalAdvance(QLatin1Char('!')) / 2;
    EXPECT_TRUE(mask.contains(QPoint(bang, midCap)));
    // Far less than the whole window: the letters only.
    qint64 area = 0;
    for (const QRect &r : mask)
        area += qint64(r.width()) * r.height();
    EXPECT_LT(area, qint64(form.width()) * form.height() / 2);
}

TEST(Popup, AlertShowsAndTheTickHides)
{
    TForm2 form;
    form.setTimerInterval(kInterval);

    QElapsedTimer clock;
    clock.start();
    form.showNewServerPopup();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Timer1->isActive());

    ASSERT_TRUE(waitFor([&] { return !form.isVisible(); }));
    EXPECT_GE(clock.elapsed(), kInterval - 50);
    EXPECT_FALSE(form.Timer1->isActive());

    // From the off state the next alert starts a full interval again.
    form.showNewServerPopup();
    EXPECT_TRUE(form.isVisible());
    EXPECT_GT(form.Timer1->remainingTime(), kInterval - 200);
}

TEST(Popup, AlertWhileShownDoesNotRestartTheInterval)
{
    TForm2 form;
    form.setTimerInterval(kInterval);
    QElapsedTimer clock;
    clock.start();
    form.showNewServerPopup();
    QTest::qWait(500);
    const qint64 secondAlertAt = clock.elapsed();
    form.showNewServerPopup();
    EXPECT_TRUE(form.isVisible());
    EXPECT_LE(form.Timer1->remainingTime(), kInterval - 400);

    ASSERT_TRUE(waitFor([&] { return !form.isVisible(); }));
    // Before a full interval after the second alert, however late a busy machine runs timers.
    EXPECT_LT(clock.elapsed(), secondAlertAt + kInterval);
}

TEST(Popup, ClickHidesAndTheTimerRunsOn)
{
    TForm2 form;
    form.setTimerInterval(kInterval);
    form.showNewServerPopup();

    clickText(form, Qt::RightButton);
    EXPECT_TRUE(form.isVisible());

    QTest::qWait(200);
    clickText(form);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_LE(form.Timer1->remainingTime(), kInterval - 150);

    // Its tick only switches it off; the next alert then gets a full interval.
    ASSERT_TRUE(waitFor([&] { return !form.Timer1->isActive(); }));
    EXPECT_FALSE(form.isVisible());
    form.showNewServerPopup();
    EXPECT_TRUE(form.isVisible());
    EXPECT_GT(form.Timer1->remainingTime(), kInterval - 200);
}

TEST(Popup, AlertSoonAfterAClickShowsOnlyForTheRestOfTheFirstInterval)
{
    TForm2 form;
    form.setTimerInterval(kInterval);
    QElapsedTimer clock;
    clock.start();
    form.showNewServerPopup();
    QTest::qWait(300);
    clickText(form);
    ASSERT_FALSE(form.isVisible());
    QTest::qWait(300);

    const qint64 secondAlertAt = clock.elapsed();
    form.showNewServerPopup();
    EXPECT_TRUE(form.isVisible());
    EXPECT_LE(form.Timer1->remainingTime(), kInterval - 500);
    ASSERT_TRUE(waitFor([&] { return !form.isVisible(); }));
    // Hidden at the end of the first interval, not a full interval after the second alert.
    EXPECT_GE(clock.elapsed(), kInterval - 50);
    EXPECT_LT(clock.elapsed(), secondAlertAt + kInterval);
    EXPECT_FALSE(form.Timer1->isActive());
}

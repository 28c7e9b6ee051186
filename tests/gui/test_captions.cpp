// Every caption of the main window shows whole in the font the window ends up with,
// judged from what the controls paint. Run twice by CTest: with the machine's fonts, and
// with only those of fonts-dejavu-core in sight (dejavu-core-only.sh), where the
// condensed face the window prefers is missing and the regular one is too wide.
#include "support/MainWindowFixture.h"
#include "support/SystemSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>

#include <gtest/gtest.h>

using gamescan::test::MainWindowFixture;

namespace {

QImage render(QWidget *control, int width)
{
    const QSize designed = control->size();
    control->resize(width, designed.height());
    QImage image = control->grab().toImage();
    control->resize(designed);
    return image;
}

// The columns [first, last] in which anything but the row's own background is painted,
// between the rows top and bottom and the columns left and right; first > last when none.
std::pair<int, int> inkColumns(const QImage &image, int top, int bottom, int left, int right)
{
    int first = right + 1;
    int last = left - 1;
    for (int y = top; y <= bottom; ++y) {
        const QRgb background = image.pixel(left, y);
        for (int x = left; x <= right; ++x) {
            if (image.pixel(x, y) != background) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

QString describe(const QWidget *control, const QString &text)
{
    const QFontInfo font(control->font());
    return QStringLiteral("%1 \"%2\" in %3 %4px, %5 px wide")
        .arg(control->objectName(), text, font.family())
        .arg(font.pixelSize())
        .arg(control->width());
}

// A check box paints its caption left-aligned after the indicator: painted 100 pixels
// wider, a caption that fits leaves the added columns blank.
void expectCheckBoxCaptionWhole(QCheckBox *box)
{
    const int width = box->width();
    const QImage wide = render(box, width + 100);
    const auto [first, last] = inkColumns(wide, 0, wide.height() - 1, width, wide.width() - 1);
    EXPECT_GT(first, last) << describe(box, box->text()).toStdString() << ": runs to column " << last;
}

// A push button centres its caption inside its frame: painted 200 pixels wider, the
// caption's ink must be no wider than the room inside the frame of its own size.
void expectButtonCaptionWhole(QPushButton *button)
{
    const int width = button->width();
    const QImage wide = render(button, width + 200);
    const int frame = 3; // Fusion's frame and its shade
    const auto [first, last] =
        inkColumns(wide, frame, wide.height() - 1 - frame, frame, wide.width() - 1 - frame);
    ASSERT_LE(first, last) << describe(button, button->text()).toStdString() << ": nothing painted";
    EXPECT_LE(last - first + 1, width - 2 * frame) << describe(button, button->text()).toStdString()
                                                   << ": the caption is " << last - first + 1 << " px wide";
}

void expectCaptionWhole(QAbstractButton *control)
{
    if (auto *box = qobject_cast<QCheckBox *>(control))
        expectCheckBoxCaptionWhole(box);
    else if (auto *button = qobject_cast<QPushButton *>(control))
        expectButtonCaptionWhole(button);
    else
        ADD_FAILURE() << "no check for " << control->metaObject()->className();
}

// Runs with only fonts-dejavu-core in sight (dejavu-core-only.sh).
bool onlyDejaVuCore()
{
    return qgetenv("GAMESCAN_FONTS") == "dejavu-core";
}

// What a control looked like each time it painted itself: its caption and its own style
// sheet, which is where a smaller font is set.
class PaintedCaptions : public QObject
{
public:
    explicit PaintedCaptions(QAbstractButton *control)
        : m_control(control)
    {
        control->installEventFilter(this);
    }
    QList<std::pair<QString, QString>> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_control && event->type() == QEvent::Paint)
            painted.append({m_control->text(), m_control->styleSheet()});
        return false;
    }

private:
    QAbstractButton *m_control;
};

TEST(Captions, EveryButtonAndCheckBoxShowsItsCaptionWhole)
{
    MainWindowFixture fixture;
    TForm1 &form = fixture.form();
    form.ensurePolished();
    for (const char *name : {"Button1", "Button2", "Button3", "Button4", "Button5", "Button6", "CheckBox1",
                             "CheckBox2", "CheckBox3", "CheckBox4"}) {
        auto *control = form.findChild<QAbstractButton *>(QLatin1String(name));
        ASSERT_NE(control, nullptr) << name;
        expectCaptionWhole(control);
    }
}

TEST(Captions, ScanForGamesShowsEachCaptionOfARunWhole)
{
    MainWindowFixture::Setup setup;
    setup.savedHosts = QByteArray("127.0.0.1\r\n\r\n127.0.0.1\r\n");
    MainWindowFixture fixture(setup);
    TForm1 &form = fixture.form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, gamescan::test::kWindowShownMs));
    PaintedCaptions captions(form.Button5);
    ASSERT_TRUE(fixture.scan());
    // The caption at rest is painted from the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !captions.painted.isEmpty() &&
               captions.painted.last().first == QLatin1String(TForm1::kScanCaption);
    }));
    // Painting them again below is not watched.
    form.Button5->removeEventFilter(&captions);
    const QList<std::pair<QString, QString>> painted = captions.painted;

    QStringList seen;
    for (const auto &[text, styleSheet] : painted) {
        if (!seen.isEmpty() && seen.last() == text)
            continue;
        seen << text;
        // Painted again as it was then.
        form.Button5->setText(text);
        form.Button5->setStyleSheet(styleSheet);
        expectCaptionWhole(form.Button5);
    }
    EXPECT_EQ(seen, QStringList(
                        {QLatin1String(TForm1::kEmptyDataCaption), QLatin1String(TForm1::kDuplicatesCaption),
                         QLatin1String(TForm1::kScanningCaption), QLatin1String(TForm1::kScanCaption)}));
}

TEST(Captions, GroupBoxTitlesFitTheirBoxes)
{
    MainWindowFixture fixture;
    for (QGroupBox *box : fixture.form().findChildren<QGroupBox *>()) {
        box->ensurePolished();
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label =
            box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        const int textWidth = box->fontMetrics().horizontalAdvance(box->title());
        EXPECT_GE(label.width(), textWidth) << describe(box, box->title()).toStdString();
        EXPECT_LE(label.right(), box->width() - 1) << describe(box, box->title()).toStdString();
    }
}

TEST(Captions, WithoutTheCondensedFaceTheRegularOneIsMadeToFit)
{
    if (!onlyDejaVuCore())
        GTEST_SKIP() << "runs with only fonts-dejavu-core in sight (captions_dejavu_core)";
    // The private font configuration holds: the condensed face is out of sight.
    const QStringList families = QFontDatabase::families();
    ASSERT_TRUE(families.contains(QStringLiteral("DejaVu Sans")))
        << families.join(QLatin1String(", ")).toStdString();
    ASSERT_FALSE(families.contains(QStringLiteral("DejaVu Sans Condensed")));

    MainWindowFixture fixture;
    TForm1 &form = fixture.form();
    EXPECT_EQ(QFontInfo(form.CheckBox3->font()).family(), QStringLiteral("DejaVu Sans"));
    // "Start with windows" needs 125 pixels of its 121 in the regular face at 11 pixels.
    EXPECT_LT(QFontInfo(form.CheckBox3->font()).pixelSize(), 11);
    // Captions that fit keep the window's size.
    EXPECT_EQ(QFontInfo(form.Button6->font()).pixelSize(), 11);
}

} // namespace

#include "app/CaptionFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace gamescan {

bool captionFits(const QAbstractButton *control, const QString &text)
{
    QStyleOptionButton option;
    option.initFrom(control);
    option.text = text;
    const QFontMetrics metrics(control->font());
    const int textWidth = metrics.size(Qt::TextShowMnemonic, text).width();
    const QStyle *style = control->style();
    if (qobject_cast<const QCheckBox *>(control)) {
        // What the check box asks for: indicator, spacing, caption; no minimum width.
        const QSize needed = style->sizeFromContents(QStyle::CT_CheckBox, &option,
                                                     QSize(textWidth, metrics.height()), control);
        return needed.width() <= control->width();
    }
    // A push button's style asks for a minimum width on top of what its caption needs, so
    // the caption is measured against the room inside the frame, less the style's margin.
    const QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &option, control);
    return textWidth + style->pixelMetric(QStyle::PM_ButtonMargin, &option, control) <= contents.width();
}

bool setFittingCaption(QAbstractButton *control, const QString &text)
{
    control->setText(text);
    // A style sheet of the control's own outweighs the window's, which sets the fonts:
    // without one, and polished, the control has the window's font.
    if (!control->styleSheet().isEmpty())
        control->setStyleSheet(QString());
    control->ensurePolished();
    if (captionFits(control, text))
        return true;
    const QFontInfo font(control->font());
    for (int pixels = font.pixelSize() - 1; pixels >= kSmallestCaptionPixels; --pixels) {
        control->setStyleSheet(
            QStringLiteral("font-family: \"%1\"; font-size: %2px;").arg(font.family()).arg(pixels));
        if (captionFits(control, text))
            return true;
    }
    return false;
}

} // namespace gamescan

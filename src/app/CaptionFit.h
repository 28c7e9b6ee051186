#pragma once

#include <QString>

class QAbstractButton;

namespace gamescan {

// The window's controls keep the fixed sizes they were designed with for Tahoma, which
// few systems outside Windows have; in the face that stands in, a caption may be wider
// than its control and would be cut off.

// Whether text shows whole in control (a push button or a check box) in the control's
// font as it is now, style sheets included.
bool captionFits(const QAbstractButton *control, const QString &text);

// Sets control's caption: in the window's font where it shows whole in it, otherwise in
// the largest smaller pixel size of the same face, down to kSmallestCaptionPixels, in
// which it does. Returns whether it fits.
bool setFittingCaption(QAbstractButton *control, const QString &text);

inline constexpr int kSmallestCaptionPixels = 7;

} // namespace gamescan

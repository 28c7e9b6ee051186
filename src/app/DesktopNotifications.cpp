/*
 * Turns plain text into a notification body that a markup-reading service shows as written.
 */
#include "app/DesktopNotifications.h"

namespace gamescan {

QString escapedNotificationBody(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // For example "a<b & c" becomes "a&lt;b &amp; c"; every other character is copied
        // unchanged.
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace gamescan

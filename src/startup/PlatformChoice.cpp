/*
 * Chooses the Qt platform plugin before the application starts: "xcb" only in a Wayland session
 * with DISPLAY set and no platform chosen by the user, otherwise empty so that Qt decides.
 */
#include "startup/PlatformChoice.h"

namespace gamescan {

namespace {

// Qt reads "-platform NAME" and "--platform NAME" anywhere on the command line.
bool platformArgument(const QStringList &arguments)
{
    // The last argument is never checked, so a trailing "-platform" with no name after it counts
    // as no choice.
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == QLatin1String("-platform") || a == QLatin1String("--platform"))
            return true;
    }
    return false;
}

} // namespace

QByteArray preferredQtPlatform(const QProcessEnvironment &environment, const QStringList &arguments)
{
    auto set = [&environment](const char *name) { return !environment.value(QLatin1String(name)).isEmpty(); };
    // A platform the user chose, by environment or argument, always stands.
    if (set("QT_QPA_PLATFORM") || platformArgument(arguments))
        return {};
    const bool wayland = set("WAYLAND_DISPLAY") ||
                         environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    // Wayland without DISPLAY has no XWayland to fall back on.
    if (wayland && set("DISPLAY"))
        return QByteArrayLiteral("xcb");
    return {};
}

} // namespace gamescan

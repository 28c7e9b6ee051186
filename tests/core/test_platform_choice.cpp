// The platform gamescan asks Qt for in Wayland sessions.
#include "startup/PlatformChoice.h"

#include <gtest/gtest.h>

using namespace gamescan;

TEST(PlatformChoice, XcbThroughXWaylandOnlyWhenTheUserChoseNothing)
{
    struct Case
    {
        QStringList environment; // NAME=VALUE
        QStringList arguments;   // after the program's path
        const char *expected;
    };
    const Case cases[] = {
        // X11 sessions and no session at all: Qt's choice.
        {{"DISPLAY=:0"}, {}, ""},
        {{"DISPLAY=:0", "XDG_SESSION_TYPE=x11"}, {}, ""},
        {{}, {}, ""},
        // Wayland with XWayland.
        {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}, {}, "xcb"},
        {{"XDG_SESSION_TYPE=wayland", "DISPLAY=:1"}, {"hide"}, "xcb"},
        {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM="}, {}, "xcb"},
        // Wayland without XWayland: nothing else to run on.
        {{"WAYLAND_DISPLAY=wayland-0"}, {}, ""},
        {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY="}, {}, ""},
        // The user's own choice stands.
        {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM=wayland"}, {}, ""},
        {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}, {"-platform", "wayland"}, ""},
        {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}, {"hide", "--platform", "wayland"}, ""},
        // A -platform with no name after it is no choice (Qt ignores it too).
        {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}, {"-platform"}, "xcb"},
        {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}, {"-platformtheme", "gtk3"}, "xcb"},
    };
    for (const Case &c : cases) {
        QProcessEnvironment env(QProcessEnvironment::InheritFromParent);
        env.clear();
        for (const QString &pair : c.environment)
            env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        EXPECT_EQ(preferredQtPlatform(env, c.arguments), QByteArray(c.expected))
            << c.environment.join(' ').toStdString() << " | " << c.arguments.join(' ').toStdString();
    }
}

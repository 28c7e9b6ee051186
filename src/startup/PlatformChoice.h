#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

namespace gamescan {

// The Qt platform plugin gamescan asks for before the application object exists, or
// empty to leave the choice to Qt.
//
// In a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland) with XWayland
// at hand (DISPLAY set), and when the user chose no platform (no QT_QPA_PLATFORM, no
// -platform argument), this is "xcb": as a Wayland client the popup could neither sit at
// the lower left of the screen nor stay above a full-screen game, as Wayland leaves both
// to the compositor. Without DISPLAY, Qt's own choice stands and the compositor places
// the popup; its mask still lets clicks through.
//
// arguments: the command line as the process got it, after the program's path.
QByteArray preferredQtPlatform(const QProcessEnvironment &environment, const QStringList &arguments);

} // namespace gamescan

#pragma once

#include <QString>

namespace gamescan {

// The folders whose place differs between platforms (PlatformFolders_unix.cpp,
// PlatformFolders_win.cpp).

// Where the one-instance lock and socket live: private to the user.
QString instanceFolder();

// The name of the local socket the instance of a folder listens on (base names the folder):
// a socket file in the runtime folder on Linux, none without one; on Windows a named pipe,
// whose names are the system's own and need no folder, so every start finds it whatever
// its environment.
QString instanceServerName(const QString &runtimeFolder, const QString &base);

// Where an installed copy keeps its alert clip: the user's cache folder on Linux, the
// user's local application data folder on Windows.
QString userClipFolder();

// Whether programFolder belongs to an installation, which the program must not add files
// to: one this user cannot write to; on Linux also <prefix>/bin beside the installation's
// data folder <prefix>/share/gamescan, which root may write to; on Windows also one that
// its uninstaller owns.
bool isInstalledProgramFolder(const QString &programFolder);

// The folder that holds the clip the installation of programFolder brings as a data file
// (<prefix>/share/gamescan on Linux), or empty where there is no such clip: nothing then
// needs writing. Windows installs none.
QString installedClipFolder(const QString &programFolder);

} // namespace gamescan

/*
 * Collects what a start needs before the application object exists: the user's arguments straight
 * from argv, the help text, whether the window shows, and the folder that holds the alert clip.
 * soundFolder asks the platform folder functions whether the program folder is an installation,
 * and then where an installed clip lies.
 */
#include "startup/StartUp.h"

#include "startup/PlatformFolders.h"

#include <QDir>
#include <QFileInfo>

namespace gamescan {

QStringList rawArguments(int argc, const char *const *argv)
{
    QStringList arguments;
    // Starts at 1 so the program's own path is left out; each argument is decoded with the
    // locale's 8-bit encoding.
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

const char *helpText()
{
    return R"(Usage: gamescan [hide]
       gamescan --help | --version

Plasko Server Checker: lists the servers of the game Plasko Wingclash that
answer from its list of hosts, and tells when a new one comes online.

Options:
  hide               as the first argument: start in the notification area, the
                     window hidden (minimised where there is no notification
                     area). Any other first argument shows the window.
  -h, --help         print this help and exit.
  --version          print the program's name and version and exit.

Files:
  pscsettings.ini    the settings, in section [settings]: autocheck,
                     autoupdate, autostart, playsound and playeralert (1 or 0),
                     and webserver (host or host:port, never written).
  savedips.ini       the host list, one host per line.
  Both live in the working folder gamescan was started in and are saved when it
  ends (Exit, the end of the session, SIGTERM, SIGHUP or SIGINT).
  pwc.mp3            the alert clip, written beside the program when missing
                     there; an installed copy plays the one in
                     PREFIX/share/gamescan, or keeps it in ~/.cache/gamescan.

One instance per folder:
  gamescan runs once per working folder, as both its files live there. A
  second start in the same folder hands its first argument over to the running
  gamescan, which shows its window unless that argument is hide, and ends with
  status 0.
)";
}

bool showsMainForm(const QStringList &arguments)
{
    QString first = arguments.value(0);
    // Strips one pair of surrounding quotes, e.g. "\"hide\"" (6 characters) becomes mid(1, 4) =
    // "hide". The size check keeps a lone quote character, which both starts and ends with a
    // quote, from being cut.
    if (first.size() >= 2 && first.startsWith(QLatin1Char('"')) && first.endsWith(QLatin1Char('"')))
        first = first.mid(1, first.size() - 2);
    // With no arguments value(0) gives an empty string, so the window shows; only an exact "hide"
    // after stripping hides it.
    return first != QLatin1String("hide");
}

QString soundFolder(const QString &programFolder, const QString &cacheFolder)
{
    // A folder the user may write to that is not an installation keeps the clip beside the
    // program.
    if (!isInstalledProgramFolder(programFolder))
        return programFolder;
    // An installed clip is played where it is; nothing is written then.
    if (const QString installed = installedClipFolder(programFolder); !installed.isEmpty())
        return installed;
    // A failure shows when the clip is written there, with the system's reason.
    QDir().mkpath(cacheFolder);
    // Returned even when mkpath fails.
    return cacheFolder;
}

} // namespace gamescan

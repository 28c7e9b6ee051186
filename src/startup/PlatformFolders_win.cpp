#include "startup/PlatformFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace gamescan {

QString instanceFolder()
{
    // Qt's runtime location on Windows is the home folder, where the lock would be seen.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return folder;
}

QString instanceServerName(const QString &, const QString &base)
{
    return base;
}

QString userClipFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

bool isInstalledProgramFolder(const QString &programFolder)
{
    if (!QFileInfo(programFolder).isDir())
        return true;
    // A per-user installation is writable: its uninstaller beside the program marks it,
    // and a file added there would be left behind by the uninstall.
    if (QFileInfo(QDir(programFolder).filePath(QStringLiteral("Uninstall.exe"))).isFile())
        return true;
    // The read-only attribute that QFileInfo::isWritable() looks at means nothing for a
    // folder: only a file made there tells.
    QTemporaryFile probe(QDir(programFolder).filePath(QStringLiteral("gamescan-XXXXXX.tmp")));
    return !probe.open();
}

QString installedClipFolder(const QString &)
{
    // The installer brings no clip: an installed copy writes it into userClipFolder().
    return QString();
}

} // namespace gamescan

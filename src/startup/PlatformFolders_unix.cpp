#include "startup/PlatformFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace gamescan {

QString instanceFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString instanceServerName(const QString &runtimeFolder, const QString &base)
{
    if (runtimeFolder.isEmpty())
        return QString();
    return QDir(runtimeFolder).filePath(base + QStringLiteral(".socket"));
}

QString userClipFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

namespace {

// Where an installation (cmake --install, the .deb) puts its data files: <prefix>/share/gamescan
// beside <prefix>/bin.
QString dataFolder(const QString &programFolder)
{
    const QDir program(programFolder);
    if (program.dirName() != QLatin1String("bin"))
        return QString();
    return QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../share/gamescan")));
}

} // namespace

bool isInstalledProgramFolder(const QString &programFolder)
{
    // isWritable() asks the system for this user (access()), so a read-only mount or a
    // folder owned by root counts as not writable, as it is.
    const QFileInfo program(programFolder);
    if (!program.isDir() || !program.isWritable())
        return true;
    // /usr/bin is writable for root; the data folder beside it says whose it is.
    const QString data = dataFolder(programFolder);
    return !data.isEmpty() && QFileInfo(data).isDir();
}

QString installedClipFolder(const QString &programFolder)
{
    const QString data = dataFolder(programFolder);
    if (data.isEmpty() || !QFileInfo(QDir(data).filePath(QStringLiteral("pwc.mp3"))).isFile())
        return QString();
    return data;
}

} // namespace gamescan

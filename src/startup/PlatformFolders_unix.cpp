#include "startup/PlatformFolders.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace gamescan {

QString instanceFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString userClipFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

bool isInstalledProgramFolder(const QString &programFolder)
{
    // isWritable() asks the system for this user (access()), so a read-only mount or a
    // folder owned by root counts as not writable, as it is.
    const QFileInfo program(programFolder);
    return !program.isDir() || !program.isWritable();
}

} // namespace gamescan

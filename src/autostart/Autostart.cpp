#include "autostart/Autostart.h"

#include "common/Error.h"

#include <QDir>
#include <QFile>

namespace gamescan {

QString autostartCommand(const QString &executablePath)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(executablePath) + QLatin1String("\" hide");
}

bool usablePath(const QString &path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) && !path.contains(QChar::ReplacementCharacter) &&
           QFile::decodeName(QFile::encodeName(path)) == path;
}

void checkProgramPath(const QString &executablePath)
{
    // A folder name that is not valid in the file system's encoding leaves the program
    // without a usable path (empty, or with stand-in characters): an entry made from it
    // would start nothing.
    if (!usablePath(executablePath))
        throw Error(QStringLiteral("Failed to set data for '%1': the program's own path \"%2\" cannot be "
                                   "used to start it")
                        .arg(QLatin1String(kApplicationTitle), executablePath));
}

AutostartStore::~AutostartStore() = default;

} // namespace gamescan

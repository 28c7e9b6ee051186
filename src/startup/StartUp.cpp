#include "startup/StartUp.h"

#include "startup/PlatformFolders.h"

#include <QDir>
#include <QFileInfo>

namespace gamescan {

QStringList rawArguments(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

bool showsMainForm(const QStringList &arguments)
{
    QString first = arguments.value(0);
    if (first.size() >= 2 && first.startsWith(QLatin1Char('"')) && first.endsWith(QLatin1Char('"')))
        first = first.mid(1, first.size() - 2);
    return first != QLatin1String("hide");
}

QString soundFolder(const QString &programFolder, const QString &cacheFolder)
{
    if (!isInstalledProgramFolder(programFolder))
        return programFolder;
    // An installed clip is played where it is; nothing is written then.
    if (const QString installed = installedClipFolder(programFolder); !installed.isEmpty())
        return installed;
    // A failure shows when the clip is written there, with the system's reason.
    QDir().mkpath(cacheFolder);
    return cacheFolder;
}

} // namespace gamescan

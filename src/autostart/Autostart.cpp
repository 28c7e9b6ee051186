#include "autostart/Autostart.h"

#include <QDir>

namespace gamescan {

QString autostartCommand(const QString &executablePath)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(executablePath) + QLatin1String("\" hide");
}

AutostartStore::~AutostartStore() = default;

} // namespace gamescan

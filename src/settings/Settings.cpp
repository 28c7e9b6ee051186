#include "settings/Settings.h"

#include "common/IntegerText.h"

#include <QDir>

namespace gamescan {

namespace {
constexpr char kSection[] = "settings";
}

QString settingsPath()
{
    // A working directory that was removed has no path: the bare name then fails to write
    // there, instead of landing in the root folder.
    const QString cwd = QDir::currentPath();
    return cwd.isEmpty() ? QStringLiteral("pscsettings.ini") : cwd + QLatin1String("/pscsettings.ini");
}

QString webServer(const ProfileFile &ini)
{
    if (const std::optional<QByteArray> value = ini.readValue(kSection, "webserver"))
        return QString::fromLatin1(*value);
    return QStringLiteral(GAMESCAN_DEFAULT_WEBSERVER);
}

bool readSettingBool(const ProfileFile &ini, const QByteArray &key, bool def)
{
    QByteArray text = ini.readString(kSection, key, QByteArray());
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, "$");
    if (const std::optional<qint32> number = parseInteger(text))
        return *number != 0;
    return def;
}

void writeSetting(ProfileFile &ini, const QByteArray &key, bool value)
{
    ini.writeString(kSection, key, value ? QByteArray("1") : QByteArray("0"));
}

} // namespace gamescan

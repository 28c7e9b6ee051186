#include "settings/Settings.h"

#include "common/IntegerText.h"

#include "common/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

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

bool isHostAndPort(const QString &text)
{
    // A name or dotted address, or an IPv6 address in brackets, then an optional port:
    // a path, query, fragment or user part would change the request.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(?:[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(?::([0-9]{1,5}))?$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const QString port = match.captured(1);
    return port.isEmpty() || (port.toInt() >= 1 && port.toInt() <= 65535);
}

QString webServer(const ProfileFile &ini)
{
    const std::optional<QByteArray> value = ini.readValue(kSection, "webserver");
    if (!value)
        return QStringLiteral(GAMESCAN_DEFAULT_WEBSERVER);
    const QString server = QString::fromLatin1(*value);
    if (server.isEmpty() || isHostAndPort(server))
        return server;
    const QString shown = server.size() > 60 ? server.left(60) + QStringLiteral("...") : server;
    throw Error(
        QStringLiteral("The key \"webserver\" in section \"settings\" of %1 must be host or host:port, "
                       "not '%2'")
            .arg(QDir::toNativeSeparators(QFileInfo(ini.path()).absoluteFilePath()), shown));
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

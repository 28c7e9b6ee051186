#pragma once

#include "settings/ProfileFile.h"

#include <QByteArray>
#include <QString>

namespace gamescan {

// "pscsettings.ini" in the working directory as it is at the moment of the call.
QString settingsPath();

// The project's web server ("host" or "host:port") from the key "webserver": the
// build's default when the key is absent; an empty value means there is none.
// Anything else (a path, a query, a fragment, a user, a bad port) throws an Error
// naming the key and the file. The program never writes this key.
QString webServer(const ProfileFile &ini);

// A setting of the section "settings": true when the value is an integer other
// than 0, def when it is no integer (an empty or missing value included).
bool readSettingBool(const ProfileFile &ini, const QByteArray &key, bool def);
// "host" or "host:port" with a port of 1 to 65535; the host a name, a dotted
// address or an IPv6 address in brackets.
bool isHostAndPort(const QString &text);

// Writes "1" or "0" under the section "settings".
void writeSetting(ProfileFile &ini, const QByteArray &key, bool value);

} // namespace gamescan

#pragma once

#include "app/ProfileFile.h"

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

// "host" or "host:port" with a port of 1 to 65535; the host a name, a dotted
// address or an IPv6 address in brackets.
bool isHostAndPort(const QString &text);

// Writes "1" or "0" under the section "settings".
void writeSetting(ProfileFile &ini, const QByteArray &key, bool value);

} // namespace gamescan

#pragma once

#include "common/Error.h"

#include <QString>

// The process's use of the system's socket layer: started before any window
// exists, cleaned up after the last one is gone.
namespace UdpSockUtil {

// The failure of startWinsock or stopWinsock; it carries only its message.
class EUSUError : public gamescan::Error
{
public:
    using gamescan::Error::Error;
};

// Only the first startWinsock and the matching last stopWinsock act. On Windows
// they run WSAStartup (version 1.1) and WSACleanup; elsewhere there is nothing to do.
// Both throw EUSUError on failure.
void startWinsock();
void stopWinsock();

// "Windows socket error: <text> (<code>), on API '<api>'", with the system's text
// stripped of its trailing blanks, line breaks and full stops.
QString winsockErrorMessage(const QString &systemText, int code, const char *api);

} // namespace UdpSockUtil

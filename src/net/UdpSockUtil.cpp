/*
 * Counts nested use of the socket layer in useCount. The first startWinsock starts the platform
 * layer, and the matching last stopWinsock cleans it up. Off Windows both platform calls are
 * empty. winsockErrorMessage formats failures.
 */
#include "net/UdpSockUtil.h"

namespace UdpSockUtil {

namespace platform {
#ifdef Q_OS_WIN
// UdpSockUtil_win.cpp
void startup();
void cleanup();
#else
void startup() {}
void cleanup() {}
#endif
} // namespace platform

namespace {
int useCount = 0;
}

void startWinsock()
{
    if (useCount == 0)
        platform::startup();
    // This runs only after startup returns; if startup throws, the count stays 0 and the next call
    // tries again.
    ++useCount;
}

void stopWinsock()
{
    // An unmatched stop is ignored, so the count never goes below zero.
    if (useCount == 0)
        return;
    if (--useCount == 0)
        platform::cleanup();
}

QString winsockErrorMessage(const QString &systemText, int code, const char *api)
{
    qsizetype length = systemText.size();
    // Trims trailing bytes at or below space and full stops: "Failed.\r\n" becomes "Failed".
    while (length > 0 &&
           (systemText.at(length - 1).unicode() <= ' ' || systemText.at(length - 1) == QLatin1Char('.')))
        --length;
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(systemText.left(length), QString::number(code), QString::fromLatin1(api));
}

} // namespace UdpSockUtil

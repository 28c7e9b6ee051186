#include "update/UpdateCheck.h"

#include "common/IntegerText.h"
#include "update/HttpClient.h"

namespace gamescan {

bool isNewerVersion(const QByteArray &body)
{
    return StrToInt(body) > kOwnVersion;
}

bool isUpdateAvailable(HttpClient &http, const QString &server)
{
    return isNewerVersion(http.getBlocking(server, QString::fromLatin1(kUpdatePath)));
}

} // namespace gamescan

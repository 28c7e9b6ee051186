#include "update/UpdateCheck.h"

#include "common/Error.h"
#include "common/IntegerText.h"
#include "update/HttpClient.h"

namespace gamescan {

bool isNewerVersion(const QByteArray &body)
{
    // A static file on most web servers ends with a line break.
    QByteArray text = body;
    while (text.endsWith('\r') || text.endsWith('\n'))
        text.chop(1);
    if (const std::optional<qint32> version = parseInteger(text))
        return *version > kOwnVersion;
    // A whole page quoted in the error box would hold the window for as long as it takes
    // to lay it out.
    if (text.size() > kQuotedBodyLength)
        throw Error(QStringLiteral("'%1...' (%2 bytes) is not a valid integer value")
                        .arg(QString::fromLatin1(text.left(kQuotedBodyLength)))
                        .arg(text.size()));
    throw Error(QStringLiteral("'%1' is not a valid integer value").arg(QString::fromLatin1(text)));
}

void checkForUpdate(HttpClient &http, const QString &server, std::function<void(bool newer)> onResult,
                    std::function<void(const QString &error)> onFailure)
{
    http.get(
        server, QString::fromLatin1(kUpdatePath),
        [onResult, onFailure](const QByteArray &body) {
            bool newer = false;
            try {
                newer = isNewerVersion(body);
            } catch (const Error &e) {
                onFailure(e.message());
                return;
            }
            onResult(newer);
        },
        onFailure);
}

} // namespace gamescan

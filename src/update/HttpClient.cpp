/*
 * Sends one plain GET per call through a shared network manager with no proxy and no credentials.
 * Each request's timer, readyRead handler and finished handler share one Transfer. A handler that
 * ends the transfer itself records its reason there before aborting, so finished reports that
 * reason rather than the abort. finished then checks, in order, the client's own failure, the HTTP
 * status and Location header, the network error, and the body size.
 */
#include "update/HttpClient.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace gamescan {

namespace {

// Shared through a shared_ptr by the lambdas of one request, which outlive get().
struct Transfer
{
    QByteArray body;
    QString failure; // set when the client itself ended the transfer
    bool requestSent = false;
};

// E.g. code 404 with reason "Not Found" gives "HTTP/1.1 404 Not Found"; without a reason phrase it
// gives "HTTP/1.1 404".
QString statusLine(QNetworkReply *reply)
{
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    QString line = QStringLiteral("HTTP/1.1 %1").arg(code);
    if (!reason.isEmpty())
        line += QLatin1Char(' ') + QString::fromLatin1(reason);
    return line;
}

} // namespace

HttpClient::HttpClient(QNetworkAccessManager *nam, QObject *parent)
    : QObject(parent)
    , m_nam(nam)
{
    // Always a direct connection: a proxy from the environment must not apply.
    m_nam->setProxy(QNetworkProxy::NoProxy);
    // No credentials are ever offered; leaving the authenticator empty makes the
    // request end with the server's 401 status.
    connect(m_nam, &QNetworkAccessManager::authenticationRequired, this,
            [](QNetworkReply *, QAuthenticator *) {});
}

void HttpClient::setTimeout(int ms)
{
    m_timeoutMs = ms;
}

void HttpClient::setMaxBodySize(qint64 bytes)
{
    m_maxBodySize = bytes;
}

void HttpClient::get(const QString &server, const QString &path,
                     std::function<void(const QByteArray &)> onSuccess,
                     std::function<void(const QString &)> onFailure)
{
    // Queued, so even a failure found before any request is made reaches the caller later from the
    // event loop and never from inside get().
    const auto failLater = [this, onFailure](const QString &message) {
        QMetaObject::invokeMethod(
            this, [onFailure, message] { onFailure(message); }, Qt::QueuedConnection);
    };
    if (server.trimmed().isEmpty()) {
        failLater(tr("No web server is set"));
        return;
    }
    const QUrl url(QStringLiteral("http://") + server + path, QUrl::StrictMode);
    // Rejects a server text carrying "user@" and one that leaves no host.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        failLater(tr("'%1' is not a valid web server address").arg(server));
        return;
    }

    QNetworkRequest request(url);
    // With manual redirects a 3xx reply reaches finished and is reported as its status line.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Host comes first from the network layer, Cookie after these from the jar.
    request.setRawHeader("Accept", "text/html, */*");
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");

    QNetworkReply *reply = m_nam->get(request);
    auto transfer = std::make_shared<Transfer>();

    // Parented to the reply, so it is deleted with it; it runs once over the whole request.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    connect(deadline, &QTimer::timeout, reply, [reply, transfer] {
        // requestSent tells whether the time ran out while connecting or while waiting for the
        // reply.
        transfer->failure = transfer->requestSent ? tr("Read timed out") : tr("Connect timed out");
        reply->abort();
    });
    deadline->start(m_timeoutMs);

    connect(reply, &QNetworkReply::requestSent, reply, [transfer] { transfer->requestSent = true; });

    const qint64 maxBody = m_maxBodySize;
    // Adding the body as it arrives lets the size bound abort early. After a recorded failure,
    // later data is ignored.
    connect(reply, &QIODevice::readyRead, reply, [reply, transfer, maxBody] {
        if (!transfer->failure.isEmpty())
            return;
        transfer->body += reply->readAll();
        if (transfer->body.size() > maxBody) {
            transfer->failure = tr("The reply is larger than %1 bytes").arg(maxBody);
            transfer->body.clear();
            reply->abort();
        }
    });

    // Tied to this client, so no callback runs once the client is destroyed.
    connect(reply, &QNetworkReply::finished, this, [reply, transfer, maxBody, onSuccess, onFailure] {
        // Deferred because the reply's attributes and data are still read below.
        reply->deleteLater();
        if (!transfer->failure.isEmpty()) {
            onFailure(transfer->failure);
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status at all (e.g. a refused connection) falls through to the network error.
        if (status.isValid()) {
            const int code = status.toInt();
            // Redirects are never followed; a Location header marks one whatever the code.
            if (code < 200 || code > 299 || reply->hasRawHeader("Location")) {
                onFailure(statusLine(reply));
                return;
            }
        }
        if (reply->error() != QNetworkReply::NoError) {
            onFailure(reply->errorString());
            return;
        }
        // Takes the bytes that readyRead did not already collect.
        transfer->body += reply->readAll();
        if (transfer->body.size() > maxBody) {
            onFailure(tr("The reply is larger than %1 bytes").arg(maxBody));
            return;
        }
        onSuccess(transfer->body);
    });
}

} // namespace gamescan

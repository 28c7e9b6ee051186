#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace gamescan {

// The program's one HTTP client (the main window's IdHTTP1): plain GET requests
// to the project's web server, with the request form and failure rules that the
// update check and the online host list rely on.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultTimeoutMs = 15000;
    static constexpr qint64 kDefaultMaxBodySize = 16 * 1024 * 1024;

    // The manager is shared by all requests so that cookies persist between them.
    explicit HttpClient(QNetworkAccessManager *nam, QObject *parent = nullptr);

    // Bound on a whole request, from connecting to the last byte of the body.
    void setTimeout(int ms);
    int timeout() const { return m_timeoutMs; }
    void setMaxBodySize(qint64 bytes);
    qint64 maxBodySize() const { return m_maxBodySize; }

    // GET http://<server><path>; server is "host" or "host:port". Exactly one
    // callback runs, always later from the event loop.
    void get(const QString &server, const QString &path,
             std::function<void(const QByteArray &body)> onSuccess,
             std::function<void(const QString &error)> onFailure);

private:
    QNetworkAccessManager *m_nam;
    int m_timeoutMs = kDefaultTimeoutMs;
    qint64 m_maxBodySize = kDefaultMaxBodySize;
};

} // namespace gamescan

#include "query/MetricsServer.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace gamescan {

namespace {

const QByteArray kContentType = "text/plain; version=0.0.4; charset=utf-8";

} // namespace

// The bounds of one connection: a deadline for the request in progress, or for the
// silence after an answer, and the bytes of the request so far.
class ConnectionGuard : public QObject
{
public:
    ConnectionGuard(QTcpSocket *socket, const MetricsServer::Limits &limits)
        : QObject(socket)
        , m_limits(limits)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, socket, &QAbstractSocket::abort);
        m_timer.start(m_limits.requestDeadlineMs);
    }

    // False when the request has reached its bound.
    bool received(qint64 bytes)
    {
        if (m_requestBytes == 0)
            m_timer.start(m_limits.requestDeadlineMs);
        m_requestBytes += bytes;
        return m_requestBytes < m_limits.maxRequestBytes;
    }

    void answered()
    {
        m_requestBytes = 0;
        m_timer.start(m_limits.idleMs);
    }

private:
    const MetricsServer::Limits m_limits;
    QTimer m_timer;
    qint64 m_requestBytes = 0;
};

// Qt's HTTP server (6.4) buffers a request without bound and keeps a connection open as
// long as the peer likes; this listener puts the bounds in front of it. Each socket is
// set up here before the HTTP server takes it, so its guard runs before the server reads.
class GuardedTcpServer : public QTcpServer
{
public:
    GuardedTcpServer(QObject *httpServer, const MetricsServer::Limits &limits)
        : QTcpServer(httpServer)
        , m_httpServer(httpServer)
        , m_limits(limits)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (m_open >= m_limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        // Qt's HTTP server keeps an unfinished request in the socket's buffer, and a full
        // buffer stops reading: a request that reaches the bound fills it, and the guard
        // sees it arrive, whether or not the server consumed the bytes before.
        socket->setReadBufferSize(m_limits.maxRequestBytes);
        auto *guard = new ConnectionGuard(socket, m_limits);
        connect(socket, &QTcpSocket::readyRead, guard, [this, socket, guard] {
            if (!guard->received(socket->bytesAvailable())) {
                // The HTTP server's own slot comes next: keep it from reading what is buffered.
                disconnect(socket, &QTcpSocket::readyRead, m_httpServer, nullptr);
                socket->abort();
            }
        });
        connect(socket, &QTcpSocket::bytesWritten, guard, [socket, guard] {
            if (socket->bytesToWrite() == 0)
                guard->answered();
        });
        addPendingConnection(socket);
    }

private:
    QObject *m_httpServer;
    const MetricsServer::Limits m_limits;
    int m_open = 0;
};

MetricsServer::MetricsServer(QObject *parent)
    : MetricsServer(Limits(), parent)
{
}

MetricsServer::MetricsServer(const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_http(new QHttpServer(this))
    , m_body(renderMetrics(ScanSnapshot()))
{
    m_http->route(QStringLiteral("/metrics"), [this](const QHttpServerRequest &request,
                                                     QHttpServerResponder &&responder) {
        const QHttpServerResponder::HeaderList headers{{"Content-Type", kContentType},
                                                       {"Content-Length", QByteArray::number(m_body.size())}};
        if (request.method() == QHttpServerRequest::Method::Get) {
            responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
            responder.writeHeaders(headers);
            responder.writeBody(m_body);
        } else if (request.method() == QHttpServerRequest::Method::Head) {
            responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
            responder.writeHeaders(headers);
            responder.writeBody(QByteArray());
        } else {
            responder.write({{"Allow", "GET, HEAD"}}, QHttpServerResponder::StatusCode::MethodNotAllowed);
        }
    });
    m_http->setMissingHandler([](const QHttpServerRequest &, QHttpServerResponder &&responder) {
        responder.write(QHttpServerResponder::StatusCode::NotFound);
    });
}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    auto *tcp = new GuardedTcpServer(m_http, m_limits);
    if (!tcp->listen(address, port)) {
        if (error)
            *error = tcp->errorString();
        delete tcp;
        return false;
    }
    m_http->bind(tcp);
    m_tcp = tcp;
    return true;
}

quint16 MetricsServer::port() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

void MetricsServer::publish(const ScanSnapshot &snapshot)
{
    m_body = renderMetrics(snapshot);
}

} // namespace gamescan

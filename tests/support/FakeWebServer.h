#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace gamescan::test {

// A small HTTP/1.1 server on 127.0.0.1 (free port) for tests. It lives on the
// caller's thread and works from the event loop, so the client under test must
// not block that thread in anything but an event loop.
class FakeWebServer : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        Normal,           // status line, headers, body (Content-Length added when absent)
        NeverAnswer,      // read the request, say nothing, keep the connection open
        EndlessBody,      // status line and headers, then body bytes until the client leaves
        Drip,             // the whole normal answer, one byte every dripIntervalMs
        CloseImmediately, // close the connection as soon as the request has arrived
    };

    struct Response
    {
        QByteArray statusLine = "HTTP/1.1 200 OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        Mode mode = Mode::Normal;
        int dripIntervalMs = 10;

        static Response ok(const QByteArray &body);
        static Response status(const QByteArray &statusLine, const QByteArray &body = {});
        // Builders: Response::ok("x").header("A", "b").withMode(Mode::Drip).
        Response &header(const QByteArray &name, const QByteArray &value);
        Response &withMode(Mode newMode);
    };

    explicit FakeWebServer(QObject *parent = nullptr);
    ~FakeWebServer() override;

    // "127.0.0.1:<port>"
    QString serverAddress() const;
    quint16 port() const;

    // Paths without a route get "HTTP/1.1 404 Not Found".
    void setRoute(const QByteArray &path, const Response &response);

    // Each request's head as received: request line and header lines up to and
    // including the blank line.
    QList<QByteArray> requests() const { return m_requests; }
    // Header names of one recorded request, in the order sent.
    static QList<QByteArray> headerNames(const QByteArray &request);
    // The value of the first header of that name (case-insensitive), or a null array.
    static QByteArray headerValue(const QByteArray &request, const QByteArray &name);

    // Body bytes written in EndlessBody mode, and the bound at which the server
    // gives up by itself (default 256 MiB) if the client never leaves.
    qint64 endlessBytesSent() const { return m_endlessBytesSent; }
    void setEndlessLimit(qint64 bytes) { m_endlessLimit = bytes; }
    int openConnections() const { return m_connections.size(); }

Q_SIGNALS:
    void requestReceived(const QByteArray &head);
    void connectionClosed();

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &path);
    void feedEndless(QTcpSocket *socket);
    static QByteArray render(const Response &response);

    QTcpServer *m_server;
    QHash<QByteArray, Response> m_routes;
    QList<QByteArray> m_requests;
    QHash<QTcpSocket *, QByteArray> m_connections; // socket -> unparsed input
    qint64 m_endlessBytesSent = 0;
    qint64 m_endlessLimit = 256 * 1024 * 1024;
};

} // namespace gamescan::test

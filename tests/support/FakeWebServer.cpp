/*
 * Serves canned HTTP answers from the event loop of the thread that made it. Each new connection
 * gets an input buffer in m_connections. onReadyRead appends incoming bytes, cuts out each
 * complete request head, records it and hands its path to answer. answer looks up the route and
 * writes the rendered reply at once, one byte per timer tick, or as an endless stream topped up on
 * bytesWritten. A closed connection is dropped from the map and deleted later.
 */
#include "support/FakeWebServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace gamescan::test {

namespace {
// Size of each EndlessBody write, and the queue level below which feedEndless tops up again (64
// KiB).
constexpr qint64 kEndlessChunk = 64 * 1024;
}

FakeWebServer::Response FakeWebServer::Response::ok(const QByteArray &body)
{
    Response r;
    r.body = body;
    return r;
}

FakeWebServer::Response FakeWebServer::Response::status(const QByteArray &statusLine, const QByteArray &body)
{
    Response r;
    r.statusLine = statusLine;
    r.body = body;
    return r;
}

FakeWebServer::Response &FakeWebServer::Response::header(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

FakeWebServer::Response &FakeWebServer::Response::withMode(Mode newMode)
{
    mode = newMode;
    return *this;
}

FakeWebServer::FakeWebServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Port 0 lets the system choose. A failure aborts the test process.
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), 0))
        qFatal("FakeWebServer: cannot listen: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, &FakeWebServer::onNewConnection);
}

FakeWebServer::~FakeWebServer()
{
    for (QTcpSocket *socket : m_connections.keys()) {
        // The socket is detached first, so abort cannot run the disconnected handler, which edits
        // m_connections and emits connectionClosed, while the server is being destroyed.
        socket->disconnect(this);
        socket->abort();
    }
}

QString FakeWebServer::serverAddress() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

quint16 FakeWebServer::port() const
{
    return m_server->serverPort();
}

void FakeWebServer::setRoute(const QByteArray &path, const Response &response)
{
    m_routes.insert(path, response);
}

QList<QByteArray> FakeWebServer::headerNames(const QByteArray &request)
{
    QList<QByteArray> names;
    const QList<QByteArray> lines = request.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            names.append(lines[i].left(colon));
    }
    return names;
}

QByteArray FakeWebServer::headerValue(const QByteArray &request, const QByteArray &name)
{
    const QList<QByteArray> lines = request.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // trimmed drops both the space after the colon and the trailing '\r'.
        if (colon > 0 && lines[i].left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return lines[i].mid(colon + 1).trimmed();
    }
    return {};
}

void FakeWebServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_connections.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
            Q_EMIT connectionClosed();
        });
    }
}

void FakeWebServer::onReadyRead(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it.value() += socket->readAll();
    // GET requests carry no body, so each head is a whole request; a kept-alive
    // connection may bring several.
    for (;;) {
        // The entry is looked up anew on each pass because answer may have closed the socket. The
        // check at the loop's end returns before operator[] could recreate a removed entry.
        QByteArray &input = m_connections[socket];
        const qsizetype end = input.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = input.left(end + 4);
        input.remove(0, end + 4);
        m_requests.append(head);
        Q_EMIT requestReceived(head);
        // For "GET /a HTTP/1.1" the second word, "/a", is the path. A request line without a space
        // gives an empty path.
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        answer(socket, requestLine.value(1));
        if (!m_connections.contains(socket) || socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

QByteArray FakeWebServer::render(const Response &response)
{
    QByteArray out = response.statusLine + "\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            hasLength = true;
    }
    // A body of "abc" gets "Content-Length: 3". A header the caller set already suppresses this
    // line.
    if (!hasLength && response.mode != Mode::EndlessBody)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "\r\n";
    if (response.mode != Mode::EndlessBody)
        out += response.body;
    return out;
}

void FakeWebServer::answer(QTcpSocket *socket, const QByteArray &path)
{
    // An unrouted path gets a 404 with an empty body in Normal mode.
    const Response response = m_routes.value(path, Response::status("HTTP/1.1 404 Not Found"));
    switch (response.mode) {
    case Mode::NeverAnswer:
        return;
    case Mode::CloseImmediately:
        socket->disconnectFromHost();
        return;
    case Mode::Normal:
        socket->write(render(response));
        return;
    case Mode::Drip: {
        // The timer is a child of the socket, so it goes when the socket is deleted. The shared
        // buffer holding the bytes still to send lives as long as the lambda.
        auto *timer = new QTimer(socket);
        auto rest = std::make_shared<QByteArray>(render(response));
        connect(timer, &QTimer::timeout, socket, [socket, timer, rest] {
            if (rest->isEmpty() || socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            socket->write(rest->left(1));
            rest->remove(0, 1);
        });
        timer->start(response.dripIntervalMs);
        return;
    }
    case Mode::EndlessBody:
        // No length: the body runs until one side closes the connection.
        socket->write(render(response));
        // Each bytesWritten from this socket refills its queue, so the stream keeps pace with how
        // fast the client drains it.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feedEndless(socket); });
        feedEndless(socket);
        return;
    }
}

void FakeWebServer::feedEndless(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // The count is shared by all connections of this server and grows a whole chunk at a time, so
    // it can end up to one chunk past the limit.
    if (m_endlessBytesSent >= m_endlessLimit) {
        socket->disconnectFromHost();
        return;
    }
    // Keep a little queued so the server never holds much more than the client took.
    while (socket->bytesToWrite() < kEndlessChunk && m_endlessBytesSent < m_endlessLimit) {
        socket->write(QByteArray(kEndlessChunk, 'x'));
        m_endlessBytesSent += kEndlessChunk;
    }
}

} // namespace gamescan::test

#include "query/MetricsServer.h"

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace gamescan {

namespace {

const QByteArray kContentType = "text/plain; version=0.0.4; charset=utf-8";
// Bytes of an answer handed to the socket at a time: a large scrape to a slow reader is
// never copied whole into the socket's buffer, once per connection.
constexpr qint64 kChunk = 64 * 1024;

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// What a request asks for, as far as this server cares.
struct Request
{
    int status = 200; // 400 or 505 for a request that cannot be served, else decided later
    QByteArray method;
    QByteArray path;
    bool close = false;   // the connection ends after the answer
    qint64 bodyBytes = 0; // Content-Length
};

// The head of the request at the start of bytes: its length up to and with the empty line
// that ends it, or nullopt while that line has not arrived. Lines end with CR LF or LF.
std::optional<qsizetype> headLength(const QByteArray &bytes, QList<QByteArrayView> *lines)
{
    lines->clear();
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            return std::nullopt;
        QByteArrayView line(bytes.constData() + at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        at = end + 1;
        if (line.isEmpty())
            return at;
        lines->append(line);
    }
}

Request parseHead(const QList<QByteArrayView> &lines)
{
    Request request;
    const auto bad = [&request](int status) {
        request.status = status;
        request.close = true;
        return request;
    };
    const QList<QByteArray> parts = lines.value(0).toByteArray().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return bad(400);
    request.method = parts[0];
    const QByteArray &version = parts[2];
    if (version.size() != 8 || !version.startsWith("HTTP/") || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return bad(400);
    if (version[5] != '1')
        return bad(505);
    // HTTP/1.0 closes after each answer; the persistent connections of 1.0 are not offered.
    request.close = version[7] == '0';

    // The path of an origin-form or absolute-form target; the query is no part of it.
    QByteArray target = parts[1];
    const QByteArray lower = target.toLower();
    if (lower.startsWith("http://") || lower.startsWith("https://")) {
        const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    } else if (!target.startsWith('/') && target != "*") {
        return bad(400);
    }
    const qsizetype query = target.indexOf('?');
    request.path = query < 0 ? target : target.left(query);

    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // No folded lines, and no blank between a name and its colon (RFC 9112).
        if (colon <= 0 || !isToken(line.first(colon)))
            return bad(400);
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        if (name == "content-length") {
            bool ok = value.size() <= 15;
            for (const char c : value)
                ok = ok && c >= '0' && c <= '9';
            const qint64 n = ok && !value.isEmpty() ? value.toLongLong() : -1;
            if (n < 0 || (length && *length != n))
                return bad(400);
            length = n;
        } else if (name == "transfer-encoding" || name == "upgrade") {
            // A body whose end cannot be told, or a switch of protocol that is not made:
            // this request is answered, and nothing after it is read as HTTP.
            request.close = true;
        } else if (name == "connection") {
            for (const QByteArray &option : value.split(',')) {
                if (option.trimmed().toLower() == "close")
                    request.close = true;
            }
        }
    }
    request.bodyBytes = length.value_or(0);
    return request;
}

QByteArray statusLine(int status)
{
    switch (status) {
    case 200:
        return "HTTP/1.1 200 OK\r\n";
    case 404:
        return "HTTP/1.1 404 Not Found\r\n";
    case 405:
        return "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\n";
    case 505:
        return "HTTP/1.1 505 HTTP Version Not Supported\r\n";
    default:
        return "HTTP/1.1 400 Bad Request\r\n";
    }
}

} // namespace

// One connection: reads one request at a time, answers it, and reads the next only once the
// answer has been sent, so that pipelined requests are answered in order and a peer that
// does not read holds no more than one answer.
class MetricsConnection : public QObject
{
public:
    MetricsConnection(QTcpSocket *socket, const MetricsServer::Limits &limits, const QByteArray *body,
                      QObject *parent)
        : QObject(parent)
        , m_socket(socket)
        , m_limits(limits)
        , m_body(body)
    {
        socket->setParent(this);
        // Unread bytes wait in the system's buffers once this one is full: a peer cannot
        // make this process hold more than a request's bound.
        socket->setReadBufferSize(m_limits.maxRequestBytes);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, socket, &QAbstractSocket::abort);
        connect(socket, &QTcpSocket::readyRead, this, &MetricsConnection::readRequest);
        connect(socket, &QTcpSocket::bytesWritten, this, &MetricsConnection::sendMore);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // A connection that never asks is bounded as a request that never ends.
        m_timer.start(m_limits.requestDeadlineMs);
    }

private:
    enum class State
    {
        Reading,
        Sending,
        Closing
    };

    void readRequest()
    {
        if (m_state != State::Reading)
            return;
        if (m_in.size() < m_limits.maxRequestBytes)
            m_in += m_socket->read(m_limits.maxRequestBytes - m_in.size());
        // Empty lines before a request line are ignored (RFC 9112 2.2).
        qsizetype skip = 0;
        while (skip < m_in.size() && (m_in[skip] == '\r' || m_in[skip] == '\n'))
            ++skip;
        m_in.remove(0, skip);
        if (m_in.isEmpty())
            return;
        if (!m_requestStarted) {
            m_requestStarted = true;
            m_timer.start(m_limits.requestDeadlineMs);
        }
        QList<QByteArrayView> lines;
        const std::optional<qsizetype> head = headLength(m_in, &lines);
        if (!head) {
            if (m_in.size() >= m_limits.maxRequestBytes)
                m_socket->abort();
            return;
        }
        Request request = parseHead(lines);
        const qint64 length = *head + (request.status == 200 ? request.bodyBytes : 0);
        if (length >= m_limits.maxRequestBytes) {
            m_socket->abort();
            return;
        }
        if (m_in.size() < length)
            return; // the rest of its body is still to come
        m_in.remove(0, length);
        m_requestStarted = false;
        answer(request);
    }

    void answer(const Request &request)
    {
        int status = request.status;
        if (status == 200 && request.path != "/metrics")
            status = 404;
        else if (status == 200 && request.method != "GET" && request.method != "HEAD")
            status = 405;
        m_closeAfter = request.close;

        QByteArray head = statusLine(status);
        if (status == 200) {
            head += "Content-Type: " + kContentType + "\r\n";
            head += "Content-Length: " + QByteArray::number(m_body->size()) + "\r\n";
            // The text of this moment, whatever is published while it is sent.
            if (request.method == "GET")
                m_out = *m_body;
        } else {
            head += "Content-Length: 0\r\n";
        }
        if (m_closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";
        m_state = State::Sending;
        m_sent = 0;
        m_timer.start(m_limits.sendStallMs);
        m_socket->write(head);
        sendMore(0);
    }

    // Each byte the system accepts is progress: the stall bound starts again.
    void sendMore(qint64 written)
    {
        if (m_state != State::Sending)
            return;
        if (written > 0)
            m_timer.start(m_limits.sendStallMs);
        while (m_sent < m_out.size() && m_socket->bytesToWrite() < kChunk) {
            const qint64 n = qMin(kChunk, m_out.size() - m_sent);
            m_socket->write(m_out.constData() + m_sent, n);
            m_sent += n;
        }
        if (m_sent < m_out.size() || m_socket->bytesToWrite() > 0)
            return;
        m_out.clear();
        if (m_closeAfter) {
            m_state = State::Closing;
            m_timer.stop();
            m_socket->disconnectFromHost();
            return;
        }
        m_state = State::Reading;
        m_timer.start(m_limits.idleMs);
        // A request that came while this answer was sent is read now.
        readRequest();
    }

    QTcpSocket *m_socket;
    const MetricsServer::Limits m_limits;
    const QByteArray *m_body;
    QTimer m_timer; // the request's deadline, the idle time, or the send's stall bound
    State m_state = State::Reading;
    QByteArray m_in; // the request being read, and any pipelined after it
    bool m_requestStarted = false;
    bool m_closeAfter = false;
    QByteArray m_out; // the body being sent
    qint64 m_sent = 0;
};

MetricsServer::MetricsServer(QObject *parent)
    : MetricsServer(Limits(), parent)
{
}

MetricsServer::MetricsServer(const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_body(renderMetrics(ScanSnapshot()))
{
}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    auto *tcp = new QTcpServer(this);
    if (!tcp->listen(address, port)) {
        if (error)
            *error = tcp->errorString();
        delete tcp;
        return false;
    }
    connect(tcp, &QTcpServer::newConnection, this, &MetricsServer::acceptPending);
    m_tcp = tcp;
    return true;
}

void MetricsServer::acceptPending()
{
    while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
        if (m_open >= m_limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        auto *connection = new MetricsConnection(socket, m_limits, &m_body, this);
        connect(connection, &QObject::destroyed, this, [this] { --m_open; });
    }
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

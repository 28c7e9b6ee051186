#pragma once

#include "query/Metrics.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpServer;

namespace gamescan {

// Serves the latest published scan at /metrics over HTTP/1.1. The text is rendered once per
// scan, when it is published, so a request only copies bytes and never holds up a scan.
// Only GET and HEAD of /metrics are answered (other methods 405, other paths 404), one
// response per request and in the order of the requests, and connections are bounded by
// Limits; a connection past a bound is closed without an answer.
class MetricsServer : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int maxConnections = 16;       // more are closed as they come
        qint64 maxRequestBytes = 8192; // a request this long is refused; /metrics needs no body
        int requestDeadlineMs = 10000; // from a request's first byte (or the connection) to its end
        int idleMs = 30000;            // from an answer to the next request
        // While an answer is sent: the longest time the peer may accept no byte of it. A slow
        // reader of a large scrape is served however long it takes, a stalled one is not.
        int sendStallMs = 60000;
    };

    explicit MetricsServer(QObject *parent = nullptr);
    explicit MetricsServer(const Limits &limits, QObject *parent = nullptr);
    ~MetricsServer() override;

    // Listens on address and port (0: a free port); on failure false and the system's
    // reason in *error.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const;
    // Connections open now.
    int connectionCount() const { return m_open; }

    void publish(const ScanSnapshot &snapshot);
    const QByteArray &body() const { return m_body; }

private:
    void acceptPending();

    Limits m_limits;
    QTcpServer *m_tcp = nullptr;
    QByteArray m_body;
    int m_open = 0;
};

} // namespace gamescan

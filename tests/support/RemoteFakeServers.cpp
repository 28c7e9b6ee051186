/*
 * Drives fake game servers that run in a separate host program, over a line-based TCP connection.
 * start launches the host detached, learns its port from a file and connects. request writes one
 * command and blocks until an answer line arrives. Lines starting "datagram " or "flooded " are
 * queued as events and passed by id to the attached FakeGameServer in dispatchDatagrams. No event
 * is dispatched while a request is waiting, nor inside another dispatch.
 */
#include "support/RemoteFakeServers.h"

#include "support/FakeGameServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>

#include <cstdio>

namespace gamescan::test {

bool RemoteFakeServers::wanted()
{
    return !qEnvironmentVariableIsEmpty("GAMESCAN_FAKESERVER_HOST");
}

RemoteFakeServers *RemoteFakeServers::instance()
{
    // Made once; gone with the application, and with it the connection, which ends the host.
    static QPointer<RemoteFakeServers> servers;
    // made allows a single attempt, so after a failed start every call returns null. servers also
    // turns null once the application deletes the object.
    static bool made = false;
    if (!made) {
        made = true;
        auto *s = new RemoteFakeServers;
        QString error;
        if (s->start(&error)) {
            s->setParent(QCoreApplication::instance());
            servers = s;
        } else {
            std::fprintf(stderr, "fake game servers: %s\n", qPrintable(error));
            delete s;
        }
    }
    return servers.data();
}

bool RemoteFakeServers::start(QString *error)
{
    // The port file name carries the pid and a random number, so concurrent test runs do not share
    // it.
    const QString program = qEnvironmentVariable("GAMESCAN_FAKESERVER_HOST");
    // The host is a Linux program: it is given a Linux path, which Wine shows this
    // program on its drive Z:.
    const QString portFile = QStringLiteral("/tmp/gamescan-fakeservers-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::global()->generate());
    const QString seenHere = QStringLiteral("Z:") + portFile;
    // Wine starts a Linux program without a Windows process handle to wait on, so it is
    // started detached; it ends when its connection closes.
    if (!QProcess::startDetached(program, {QStringLiteral("--control"), portFile})) {
        *error = QStringLiteral("cannot start %1").arg(program);
        return false;
    }
    QByteArray port;
    if (!QTest::qWaitFor(
            [&] {
                QFile file(seenHere);
                port = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                // Only content ending in a newline counts, so a file read while half written is
                // simply tried again.
                return port.endsWith('\n');
            },
            30000)) {
        *error = QStringLiteral("%1 did not say its port in %2").arg(program, portFile);
        return false;
    }
    QFile::remove(seenHere);
    m_socket = new QTcpSocket(this);
    m_socket->connectToHost(QHostAddress::LocalHost, quint16(port.trimmed().toUInt()));
    if (!QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, 30000)) {
        *error = QStringLiteral("cannot connect to %1: %2").arg(program, m_socket->errorString());
        return false;
    }
    connect(m_socket, &QTcpSocket::readyRead, this, &RemoteFakeServers::readLines);
    return true;
}

void RemoteFakeServers::readLines()
{
    while (m_socket->canReadLine()) {
        const QByteArray line = m_socket->readLine().trimmed();
        // Any other line is taken as an answer, matched to waiting requests in order.
        const bool event = line.startsWith("datagram ") || line.startsWith("flooded ");
        (event ? m_datagrams : m_answers).push_back(line);
    }
    if (!m_waiting)
        dispatchDatagrams();
}

void RemoteFakeServers::sync()
{
    // A receiver of a datagram that asks has the datagram it was told of.
    if (m_dispatching)
        return;
    request("sync");
    dispatchDatagrams();
}

void RemoteFakeServers::dispatchDatagrams()
{
    if (m_dispatching)
        return;
    m_dispatching = true;
    const auto done = qScopeGuard([this] { m_dispatching = false; });
    while (!m_datagrams.empty() && !m_waiting) {
        const QList<QByteArray> words = m_datagrams.front().split(' ');
        m_datagrams.pop_front();
        FakeGameServer *server = m_servers.value(words.value(1));
        // A three-word flooded line is reported here, then fails the five-word check below and is
        // skipped.
        if (server && words.size() == 3 && words[0] == "flooded")
            server->remoteFlooded(words[2].toInt());
        if (!server || words.size() != 5)
            continue;
        const QByteArray bytes = words[2] == "-" ? QByteArray() : QByteArray::fromHex(words[2]);
        server->remoteDatagram(bytes, QHostAddress(QString::fromLatin1(words[3])),
                               quint16(words[4].toUInt()));
    }
}

QByteArray RemoteFakeServers::request(const QByteArray &command)
{
    // While m_waiting is above zero, readLines only queues events, so no datagram handler runs in
    // the middle of this call.
    ++m_waiting;
    m_socket->write(command + '\n');
    QElapsedTimer clock;
    clock.start();
    while (m_answers.empty() && m_socket->state() == QAbstractSocket::ConnectedState &&
           clock.elapsed() < 30000) {
        m_socket->waitForReadyRead(100);
        readLines();
    }
    --m_waiting;
    // Queued, so held events are delivered from the event loop after the caller has its answer,
    // not inside the call.
    if (!m_datagrams.empty())
        QMetaObject::invokeMethod(this, &RemoteFakeServers::dispatchDatagrams, Qt::QueuedConnection);
    // Reached when the connection dropped or 30 s passed without an answer.
    if (m_answers.empty())
        return "error the fake server host is gone";
    const QByteArray answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

QByteArray RemoteFakeServers::newId()
{
    return QByteArray::number(++m_nextId);
}

void RemoteFakeServers::attach(const QByteArray &id, FakeGameServer *server)
{
    m_servers.insert(id, server);
}

void RemoteFakeServers::detach(const QByteArray &id)
{
    m_servers.remove(id);
}

} // namespace gamescan::test

/*
 * Serves the fake-server control protocol over one TCP connection to the test program. listen
 * opens a loopback port and writes it into a file; accept takes the first connection and stops
 * listening; readCommands splits each line into words for run, which answers in order and keeps
 * the servers by ID. report wires each server's received datagrams to reaction sends and to
 * datagram lines on the socket, and flood spreads a burst of sends over turns of the event loop.
 */
#include "FakeServerControl.h"

#include "FakeStatusServer.h"
#include "common/Error.h"
#include "common/WholeFile.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace gamescan {

namespace {

// A line must end within this many bytes: a datagram of 64 KiB in hex, and its words.
constexpr qint64 kMaxLine = 140 * 1024;

} // namespace

FakeServerControl::FakeServerControl(QObject *parent)
    : QObject(parent)
{
}

FakeServerControl::~FakeServerControl()
{
    qDeleteAll(m_servers);
}

bool FakeServerControl::listen(const QString &portFile, QString *error)
{
    m_listener = new QTcpServer(this);
    // Port 0 lets the system choose; the port file is how the test program learns which one it
    // got.
    if (!m_listener->listen(QHostAddress::LocalHost, 0)) {
        *error = QStringLiteral("cannot listen on 127.0.0.1: %1").arg(m_listener->errorString());
        return false;
    }
    connect(m_listener, &QTcpServer::newConnection, this, &FakeServerControl::accept);
    // A program that never comes leaves no server behind.
    QTimer::singleShot(60000, this, [this] {
        if (!m_socket)
            Q_EMIT finished();
    });
    try {
        // Written only after listening succeeded, so the file never holds a port nobody listens
        // on; a write error comes back as text.
        writeWholeFile(portFile, QByteArray::number(m_listener->serverPort()) + '\n');
    } catch (const Error &e) {
        *error = e.message();
        return false;
    }
    return true;
}

void FakeServerControl::accept()
{
    // One connection, for the life of the process.
    m_socket = m_listener->nextPendingConnection();
    // Closing the listener refuses any second connection.
    m_listener->close();
    connect(m_socket, &QTcpSocket::readyRead, this, &FakeServerControl::readCommands);
    connect(m_socket, &QTcpSocket::disconnected, this, &FakeServerControl::finished);
    // Reads lines that arrived before readyRead was connected.
    readCommands();
}

void FakeServerControl::readCommands()
{
    while (m_socket->canReadLine()) {
        // Each line gets exactly one answer line, so answers match commands by their order;
        // trimmed drops the line break.
        const QByteArray line = m_socket->readLine(kMaxLine).trimmed();
        m_socket->write(run(line.split(' ')) + '\n');
    }
    // Buffered bytes past kMaxLine with no line end can never become a command; disconnecting then
    // ends the process through finished.
    if (m_socket->bytesAvailable() > kMaxLine) {
        m_socket->write("error line too long\n");
        m_socket->disconnectFromHost();
    }
}

QByteArray FakeServerControl::run(const QList<QByteArray> &words)
{
    // value() gives an empty word where the line is short, so a missing verb or ID falls through
    // to an error answer.
    const QByteArray verb = words.value(0);
    const QByteArray id = words.value(1);
    if (verb == "listen" && (words.size() == 3 || words.size() == 4)) {
        // A listen or crowd with an ID already in use replaces that server.
        delete m_servers.take(id);
        const auto wanted = UdpClient::literalAddress(words[2]);
        if (!wanted)
            return "error not an address: " + words[2];
        const bool random = *wanted == QHostAddress(QHostAddress::AnyIPv4);
        FakeStatusServer::Config config;
        if (words.size() == 4)
            config.port = quint16(words[3].toUInt());
        QString error;
        FakeStatusServer *server =
            FakeStatusServer::startOn(config, random ? QHostAddress() : *wanted, this, &error);
        if (!server)
            return random ? "error no free loopback address" : "error " + error.toUtf8();
        report(id, server);
        m_servers.insert(id, server);
        return "ok " + server->config().firstAddress.toString().toLatin1() + ' ' +
               QByteArray::number(server->boundPort());
    }
    if (verb == "crowd" && words.size() == 5) {
        delete m_servers.take(id);
        const auto first = UdpClient::literalAddress(words[2]);
        if (!first)
            return "error not an address: " + words[2];
        auto *server = new FakeStatusServer(
            FakeStatusServer::crowd(*first, words[3].toInt(), QByteArray::fromHex(words[4])), this);
        QString error;
        if (!server->start(&error)) {
            delete server;
            return "error " + error.toUtf8();
        }
        report(id, server);
        m_servers.insert(id, server);
        return "ok";
    }
    // Answered after every datagram report written before it.
    if (verb == "sync" && words.size() == 1)
        return "ok";
    // Every command below needs a server already made under its ID.
    FakeStatusServer *server = m_servers.value(id);
    if (!server)
        return "error no server " + id;
    if (verb == "set" && words.size() == 4) {
        const QByteArray &what = words[2];
        const QByteArray &value = words[3];
        if (what == "reply")
            server->setReply(value == "-" ? QByteArray() : QByteArray::fromHex(value));
        else if (what == "anything")
            server->setAnswerAnything(value.toInt() != 0);
        else if (what == "silent")
            server->setSilent(value.toInt() != 0);
        else if (what == "dropfirst")
            server->setDropFirst(value.toInt());
        else
            return "error no setting " + what;
        return "ok";
    }
    if (verb == "send" && words.size() == 5) {
        const auto to = UdpClient::literalAddress(words[3]);
        if (!to)
            return "error not an address: " + words[3];
        const QByteArray bytes = words[2] == "-" ? QByteArray() : QByteArray::fromHex(words[2]);
        // "ok 0" when the datagram did not leave whole, or when the server cannot send at all (see
        // FakeStatusServer::sendDatagram).
        return server->sendDatagram(bytes, *to, quint16(words[4].toUInt())) ? "ok 1" : "ok 0";
    }
    if (verb == "flood" && words.size() == 6) {
        const auto to = UdpClient::literalAddress(words[3]);
        if (!to)
            return "error not an address: " + words[3];
        // Answered at once; the flooded line follows when the sends are done.
        flood(id, server, QByteArray::fromHex(words[2]), *to, quint16(words[4].toUInt()), words[5].toInt());
        return "ok";
    }
    if (verb == "onreceive" && words.size() == 5) {
        // Several reactions may wait on one ID; N counts from 1, and OTHER is looked up only when
        // the datagram arrives.
        m_reactions[id].append(
            {words[2].toInt(), words[3], words[4] == "-" ? QByteArray() : QByteArray::fromHex(words[4])});
        return "ok";
    }
    if (verb == "close" && words.size() == 2) {
        // Dropping the count and the reactions lets a reused ID start again from its first
        // datagram.
        m_reactions.remove(id);
        m_receivedCount.remove(id);
        delete m_servers.take(id);
        return "ok";
    }
    return "error unknown command " + verb;
}

void FakeServerControl::report(const QByteArray &id, FakeStatusServer *server)
{
    server->setReportDatagrams(true);
    connect(server, &FakeStatusServer::datagramReceived, this,
            [this, id](const QByteArray &bytes, const QHostAddress &sender, quint16 senderPort) {
                // The reactions first: they are to come as soon as a server in this process would
                // have sent them.
                const int count = ++m_receivedCount[id];
                for (const Reaction &reaction : m_reactions.value(id)) {
                    if (reaction.count == count) {
                        if (FakeStatusServer *other = m_servers.value(reaction.other))
                            other->sendDatagram(reaction.bytes, sender, senderPort);
                    }
                }
                // An empty datagram is written as -, so that the line keeps its five words.
                m_socket->write("datagram " + id + ' ' + (bytes.isEmpty() ? "-" : bytes.toHex()) + ' ' +
                                sender.toString().toLatin1() + ' ' + QByteArray::number(senderPort) + '\n');
            });
}

void FakeServerControl::flood(const QByteArray &id, FakeStatusServer *server, const QByteArray &bytes,
                              const QHostAddress &to, quint16 port, int count)
{
    // In small parts, one per turn of the event loop: the commands that come meanwhile are
    // served, and the floods of several servers arrive interleaved, as from several hosts.
    auto sent = std::make_shared<int>(0);
    // The counters live in shared_ptrs because the lambda is copied into the connection and must
    // change them across timeouts.
    auto left = std::make_shared<int>(count);
    // The timer is a child of the server, so closing the server stops the flood and no flooded
    // line is written.
    auto *timer = new QTimer(server);
    connect(timer, &QTimer::timeout, this, [=] {
        // At most 16 sends per turn: a COUNT of 40 goes out as 16, 16 and 8 over three turns, and
        // a COUNT of 0 reports "flooded ID 0" on the first turn.
        for (int i = 0; i < 16 && *left > 0; ++i, --*left) {
            if (server->sendDatagram(bytes, to, port))
                ++*sent;
        }
        if (*left == 0) {
            timer->deleteLater();
            m_socket->write("flooded " + id + ' ' + QByteArray::number(*sent) + '\n');
        }
    });
    timer->start(0);
}

} // namespace gamescan

#include "startup/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

namespace gamescan {

namespace {

constexpr int kSilentPeerMs = 5000; // a start that connects and sends nothing is dropped

// Each argument percent-encoded and followed by a blank; the line ends the message.
QByteArray encodeArguments(const QStringList &arguments)
{
    QByteArray line;
    for (const QString &argument : arguments)
        line += argument.toUtf8().toPercentEncoding() + ' ';
    return line + '\n';
}

QStringList decodeArguments(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    QStringList arguments;
    const QList<QByteArray> parts = line.split(' ');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        arguments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(parts[i])));
    return arguments;
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(1, deadline.remainingTime()));
}

bool handOver(const QString &serverName, const QStringList &arguments, const QDeadlineTimer &deadline)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(remainingMs(deadline)))
        return false;
    socket.write(encodeArguments(arguments));
    if (!socket.waitForBytesWritten(remainingMs(deadline)))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(remainingMs(deadline)))
            return false;
    }
    return socket.readLine(16).trimmed() == "ok";
}

} // namespace

SingleInstance::SingleInstance(const QString &folder, const QString &runtimeFolder, QObject *parent)
    : QObject(parent)
{
    QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QFileInfo(folder).absoluteFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    const QString base = QStringLiteral("gamescan-%1").arg(QString::fromLatin1(hash));
    if (!runtimeFolder.isEmpty()) {
        const QDir runtime(runtimeFolder);
        m_lockPath = runtime.filePath(base + QStringLiteral(".lock"));
        m_serverName = runtime.filePath(base + QStringLiteral(".socket"));
    }
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(const QStringList &arguments, int timeoutMs)
{
    if (m_lockPath.isEmpty()) {
        qWarning("gamescan: no runtime folder; other starts in this folder are not detected");
        return Claim::First;
    }
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Held for as long as the instance runs: only a dead holder makes it stale, never its age.
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // An instance that answers is alive whatever its lock looks like; only then is the
        // lock asked, which takes over a lock whose holder is gone.
        if (handOver(m_serverName, arguments, deadline))
            return Claim::HandedOver;
        if (m_lock->tryLock(0)) {
            listen();
            return Claim::First;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            // Guarding against a second writer is no reason to refuse the start.
            qWarning(
                "gamescan: cannot create the lock file \"%s\"; other starts in this folder are not detected",
                qPrintable(QDir::toNativeSeparators(m_lockPath)));
            return Claim::First;
        }
        if (deadline.hasExpired())
            break;
        // The holder has not begun to listen yet, or has just ended: try both again.
        QThread::msleep(50);
    }
    qint64 pid = 0;
    QString host;
    QString app;
    m_lock->getLockInfo(&pid, &host, &app);
    m_error =
        QStringLiteral("Another gamescan (process %1) runs in this folder and does not answer").arg(pid);
    return Claim::Unanswered;
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock means no live instance listens there: what is left is a dead one's.
    QLocalServer::removeServer(m_serverName);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(m_serverName))
        qWarning("gamescan: cannot listen on \"%s\": %s; other starts in this folder will wait and fail",
                 qPrintable(QDir::toNativeSeparators(m_serverName)), qPrintable(m_server->errorString()));
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        QTimer::singleShot(kSilentPeerMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void SingleInstance::onReadyRead(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessageBytes)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxMessageBytes + 1);
    if (!line.endsWith('\n')) {
        socket->abort();
        return;
    }
    socket->write("ok\n");
    socket->disconnectFromServer();
    Q_EMIT startedAgain(decodeArguments(line));
}

} // namespace gamescan

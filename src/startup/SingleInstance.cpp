#include "startup/SingleInstance.h"

#include "startup/PlatformFolders.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

namespace gamescan {

namespace {

constexpr int kSilentPeerMs = 5000; // a start that connects and sends nothing is dropped
constexpr int kUnwrittenLockMs = 5000;
constexpr qint64 kMaxLockBytes = 64 * 1024;
// The line of the lock file that names the holder's socket.
constexpr char kServerRecord[] = "gamescan-socket ";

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
    m_lockPath = QDir(canonical).filePath(QLatin1String(kLockFileName));
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    const QString base = QStringLiteral("gamescan-%1").arg(QString::fromLatin1(hash));
    if (!runtimeFolder.isEmpty())
        m_runtimeLockPath = QDir(runtimeFolder).filePath(base + QStringLiteral(".lock"));
    m_serverName = instanceServerName(runtimeFolder, base);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(const QStringList &arguments, int timeoutMs)
{
    const auto makeLock = [this](const QString &path) {
        m_lock = std::make_unique<QLockFile>(path);
        // Held for as long as the instance runs: only a dead holder makes it stale, never its age.
        m_lock->setStaleLockTime(0);
    };
    // The lock in the folder, which every start there sees; beside the socket where the
    // folder takes none.
    bool inFolder = true;
    makeLock(m_lockPath);
    int unmade = 0; // lock files that nobody held and that could not be made, in a row
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // An instance that answers is alive whatever its lock looks like; only then is the
        // lock asked, which takes over a lock whose holder is gone. The holder's socket is
        // the one it recorded, wherever its runtime folder is, or else this start's own.
        const QString recorded = inFolder ? recordedServer() : QString();
        const QString server = recorded.isEmpty() ? m_serverName : recorded;
        if (!server.isEmpty() && handOver(server, arguments, deadline))
            return Claim::HandedOver;
        if (m_lock->tryLock(0)) {
            listen();
            if (inFolder)
                recordServer();
            return Claim::First;
        }
        const bool failed = m_lock->error() == QLockFile::LockFailedError;
        const bool held = failed && QFileInfo::exists(m_lock->fileName());
        // A lock file that nobody holds and that cannot be made (QLockFile reports a full
        // disk so) is no holder; one whose holder just ended is, once more, made at once.
        if (failed && !held && ++unmade < kLockCreateAttempts)
            continue;
        if (!held) {
            if (inFolder && !m_runtimeLockPath.isEmpty()) {
                // The folder cannot be written: the lock goes beside the socket.
                inFolder = false;
                unmade = 0;
                makeLock(m_runtimeLockPath);
                continue;
            }
            // Guarding against a second writer is no reason to refuse the start.
            qWarning(
                "gamescan: cannot create the lock file \"%s\"; other starts in this folder are not detected",
                qPrintable(QDir::toNativeSeparators(m_lock->fileName())));
            return Claim::First;
        }
        unmade = 0;
        // A lock file without a holder on record (a start killed as it made it) is stale once
        // it has had time to be written; a live holder keeps it from being removed.
        qint64 pid = 0;
        if (!m_lock->getLockInfo(&pid, nullptr, nullptr) &&
            QFileInfo(m_lock->fileName()).lastModified().msecsTo(QDateTime::currentDateTime()) >
                kUnwrittenLockMs &&
            m_lock->removeStaleLockFile())
            continue;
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

QString SingleInstance::recordedServer() const
{
    QFile lock(m_lockPath);
    if (!lock.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = lock.read(kMaxLockBytes).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(kServerRecord))
            return QString::fromUtf8(
                QByteArray::fromPercentEncoding(line.mid(qsizetype(sizeof kServerRecord) - 1)));
    }
    return {};
}

void SingleInstance::recordServer()
{
    // After the lines QLockFile writes and reads. Where the lock file is held open for
    // nobody else to write (Windows), nothing is recorded and a later start tries the
    // socket named in its own runtime folder.
    if (!m_server || !m_server->isListening())
        return;
    QFile lock(m_lockPath);
    if (lock.open(QIODevice::Append))
        lock.write(kServerRecord + m_serverName.toUtf8().toPercentEncoding() + '\n');
}

void SingleInstance::listen()
{
    if (m_serverName.isEmpty()) {
        qWarning("gamescan: no runtime folder; a later start in this folder cannot hand over and ends");
        return;
    }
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

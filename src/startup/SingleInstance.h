#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace gamescan {

// One gamescan per working folder, since both write the same two files there. The first
// start in a folder holds a lock file in that folder, which every start there sees
// whatever its environment, and listens on a local socket in the user's runtime folder,
// named after a hash of the folder's canonical path and recorded in the lock file; a later
// start in the same folder hands its arguments over through that socket and ends. A lock
// left by a killed instance is stale and taken over. Where no lock file can be made in the
// folder (it cannot be written), the lock lives beside the socket instead.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim
    {
        First,      // this process runs the folder (also when no lock can be made at all)
        HandedOver, // the instance that runs the folder took the arguments: end, status 0
        Unanswered, // an instance holds the folder but took nothing; see errorString()
    };

    // folder: the working folder; runtimeFolder: where the socket lives, and the lock where
    // the folder takes none (the user's runtime folder, private to the user).
    SingleInstance(const QString &folder, const QString &runtimeFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder, or hands arguments to the instance that holds it, waiting at most
    // timeoutMs for that instance to take them. It answers from its event loop, which
    // nothing holds for long: the bound leaves room for a machine that is busy.
    Claim claim(const QStringList &arguments, int timeoutMs = 10000);

    QString errorString() const { return m_error; }
    // The lock in the working folder, and the one beside the socket where the folder
    // takes none.
    QString lockPath() const { return m_lockPath; }
    QString runtimeLockPath() const { return m_runtimeLockPath; }
    QString serverName() const { return m_serverName; }
    static constexpr char kLockFileName[] = ".gamescan.lock";
    // How many times in a row a lock file that nobody holds may fail to be made in the
    // folder (a full disk) before the lock moves beside the socket.
    static constexpr int kLockCreateAttempts = 3;

    // Bounds what one start may send.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

Q_SIGNALS:
    // A later start in the same folder, with its arguments (its own path left out).
    void startedAgain(const QStringList &arguments);

private:
    void listen();
    // The socket that the holder of the folder's lock recorded in it, if any.
    QString recordedServer() const;
    void recordServer();
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QString m_lockPath;
    QString m_runtimeLockPath;
    QString m_serverName;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace gamescan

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
// start in a folder holds a lock file and listens on a local socket, both named after a
// hash of the folder's canonical path; a later start in the same folder hands its
// arguments over through the socket and ends. A lock left by a killed instance is stale
// and taken over.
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

    // folder: the working folder; runtimeFolder: where the lock and the socket live
    // (the user's runtime folder, private to the user).
    SingleInstance(const QString &folder, const QString &runtimeFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder, or hands arguments to the instance that holds it, waiting at most
    // timeoutMs for that instance to take them. It answers from its event loop, which
    // nothing holds for long: the bound leaves room for a machine that is busy.
    Claim claim(const QStringList &arguments, int timeoutMs = 10000);

    QString errorString() const { return m_error; }
    QString lockPath() const { return m_lockPath; }
    QString serverName() const { return m_serverName; }

    // Bounds what one start may send.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

Q_SIGNALS:
    // A later start in the same folder, with its arguments (its own path left out).
    void startedAgain(const QStringList &arguments);

private:
    void listen();
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QString m_lockPath;
    QString m_serverName;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace gamescan

#include "notify/AlertSound.h"

#include "common/Error.h"
#include "common/WholeFile.h"
#include "notify/AlertPlayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

namespace gamescan {

namespace {

QString nativeAbsolute(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString soundFilePath(const QString &executableDir)
{
    return QDir(executableDir).filePath(QStringLiteral("pwc.mp3"));
}

void provideSoundFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile())
        return;
    // A link whose target is missing is not the place for a clip: writing through it
    // would put the file wherever the link points.
    if (info.isSymLink() && !info.exists())
        throw Error(
            QStringLiteral("Cannot create file \"%1\". It is a symbolic link to \"%2\", which does not exist")
                .arg(nativeAbsolute(path), QDir::toNativeSeparators(info.symLinkTarget())));

    QFile clip(QStringLiteral(":/NEWSERVER"));
    if (!clip.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open resource \"NEWSERVER\". %1").arg(clip.errorString()));
    // Written whole or not at all: a cut clip would be kept at every later start.
    writeWholeFile(path, clip.readAll());
}

AlertSound::AlertSound(QObject *parent)
    : QObject(parent)
    , m_player(new AlertPlayer(this))
{
    connect(m_player, &AlertPlayer::failed, this, &AlertSound::onPlayerFailed);
}

void AlertSound::setFileName(const QString &path)
{
    if (path != m_fileName)
        m_openedPath.clear();
    m_fileName = path;
}

QString AlertSound::fileName() const
{
    return m_fileName;
}

void AlertSound::play()
{
    ++m_alert;
    // A clip restarted moments ago is still at its beginning: restarting it, or even
    // looking at its file, for each of the thousand alerts of a first scan would only hold
    // this thread.
    if (!m_openedPath.isEmpty() && m_started.isValid() && m_started.elapsed() < kRestartHoldOffMs)
        return;
    if (m_fileName.isEmpty()) {
        close();
        reportOnce(QStringLiteral("No sound file is set"));
        return;
    }
    // Checked here because the backend's reports for a missing file are vague and
    // sometimes come twice.
    const QFileInfo info(m_fileName);
    if (info.isDir()) {
        close();
        reportOnce(QStringLiteral("Cannot open file \"%1\". It is a folder").arg(nativeAbsolute(m_fileName)));
        return;
    }
    QFile probe(m_fileName);
    if (!probe.open(QIODevice::ReadOnly)) {
        close();
        reportOnce(QStringLiteral("Cannot open file \"%1\". %2")
                       .arg(nativeAbsolute(m_fileName), probe.errorString()));
        return;
    }
    probe.close();

    const QString path = info.absoluteFilePath();
    if (path == m_openedPath) {
        // The clip that is open starts again from its beginning.
        m_player->restart();
        m_started.start();
        return;
    }
    m_openedPath = path;
    m_player->open(path);
    m_started.start();
}

void AlertSound::close()
{
    m_openedPath.clear();
    m_player->close();
}

bool AlertSound::isPlaying() const
{
    return m_player->isPlaying();
}

qint64 AlertSound::position() const
{
    return m_player->position();
}

void AlertSound::reportOnce(const QString &message)
{
    if (m_reportedAlert == m_alert)
        return;
    m_reportedAlert = m_alert;
    // Queued: the alert that called play() is not re-entered by the error box.
    QMetaObject::invokeMethod(
        this, [this, message] { Q_EMIT openFailed(message); }, Qt::QueuedConnection);
}

void AlertSound::onPlayerFailed(const QString &message)
{
    // Opened anew at the next alert, which may find a mended file.
    m_openedPath.clear();
    reportOnce(message);
}

} // namespace gamescan

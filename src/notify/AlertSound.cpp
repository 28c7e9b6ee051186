#include "notify/AlertSound.h"

#include "common/Error.h"
#include "common/WholeFile.h"

#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QUrl>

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
{
    // The ffmpeg backend of Qt 6.4 crashes on MP3 files. The one place the backend is
    // chosen: the choice only counts before the first media object exists, which this
    // is in the program and in the tests.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::errorOccurred, this, &AlertSound::onPlayerError);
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
        // The clip that is open starts again from its beginning. Building the media
        // pipeline anew for every alert blocks this thread for milliseconds each, and
        // new sources in quick succession can deadlock the GStreamer backend.
        m_player->stop();
        m_player->play();
        m_started.start();
        return;
    }
    close();
    m_openedPath = path;
    m_player->setSource(QUrl::fromLocalFile(path));
    m_player->play();
    m_started.start();
}

void AlertSound::close()
{
    m_openedPath.clear();
    m_player->stop();
    // Clearing the source makes the player really reopen a file of the same name.
    m_player->setSource(QUrl());
}

QMediaPlayer::PlaybackState AlertSound::playbackState() const
{
    return m_player->playbackState();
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

void AlertSound::onPlayerError(QMediaPlayer::Error error, const QString &errorString)
{
    if (error == QMediaPlayer::NoError)
        return;
    // Opened anew at the next alert, which may find a mended file.
    m_openedPath.clear();
    reportOnce(errorString.isEmpty() ? QStringLiteral("Unknown error code") : errorString);
}

} // namespace gamescan

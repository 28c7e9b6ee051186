#include "notify/AlertPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace gamescan {

struct AlertPlayer::Backend
{
    QMediaPlayer *player = nullptr;
    QAudioOutput *output = nullptr;
};

AlertPlayer::AlertPlayer(QObject *parent)
    : QObject(parent)
    , m_backend(std::make_unique<Backend>())
{
    // The ffmpeg backend of Qt 6.4 crashes on MP3 files. The one place the backend is
    // chosen: the choice only counts before the first media object exists, which this
    // is in the program and in the tests.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    m_backend->player = new QMediaPlayer(this);
    m_backend->output = new QAudioOutput(this);
    m_backend->player->setAudioOutput(m_backend->output);
    connect(m_backend->player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString &errorString) {
                if (error != QMediaPlayer::NoError)
                    Q_EMIT failed(errorString.isEmpty() ? QStringLiteral("Unknown error code") : errorString);
            });
}

AlertPlayer::~AlertPlayer() = default;

void AlertPlayer::open(const QString &path)
{
    close();
    m_backend->player->setSource(QUrl::fromLocalFile(path));
    m_backend->player->play();
}

void AlertPlayer::restart()
{
    // Building the media pipeline anew for every alert blocks this thread for
    // milliseconds each, and new sources in quick succession can deadlock the GStreamer
    // backend: the open clip is rewound instead.
    m_backend->player->stop();
    m_backend->player->play();
}

void AlertPlayer::close()
{
    m_backend->player->stop();
    // Clearing the source makes the player really reopen a file of the same name.
    m_backend->player->setSource(QUrl());
}

bool AlertPlayer::isPlaying() const
{
    return m_backend->player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 AlertPlayer::position() const
{
    return m_backend->player->position();
}

} // namespace gamescan

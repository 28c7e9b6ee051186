#include "notify/AlertPlayer.h"

#include <QAudioOutput>
#include <QDeadlineTimer>
#include <QMediaPlayer>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace gamescan {

namespace {

// How long the program's end waits for the player's thread to tear the pipeline down.
constexpr int kShutdownMs = 3000;

} // namespace

// The media player lives in a thread of its own. GStreamer's state changes block the
// thread that asks for them, and now and then one never returns: that may cost the alert
// sound, never the window.
struct AlertPlayer::Backend
{
    QThread *thread = new QThread;
    QObject *worker = new QObject;  // lives in thread, with the player
    QMediaPlayer *player = nullptr; // made, used and deleted in thread only
    std::atomic<bool> playing{false};
    std::atomic<qint64> position{0};

    template <typename F> void post(F &&work)
    {
        QMetaObject::invokeMethod(worker, std::forward<F>(work), Qt::QueuedConnection);
    }

    // Runs in thread.
    void createPlayer()
    {
        player = new QMediaPlayer(worker);
        auto *output = new QAudioOutput(worker);
        player->setAudioOutput(output);
        QObject::connect(
            player, &QMediaPlayer::playbackStateChanged, worker,
            [this](QMediaPlayer::PlaybackState state) { playing = state == QMediaPlayer::PlayingState; });
        QObject::connect(player, &QMediaPlayer::positionChanged, worker,
                         [this](qint64 ms) { position = ms; });
    }

    // Runs in thread.
    void close()
    {
        player->stop();
        // Clearing the source makes the player really reopen a file of the same name.
        player->setSource(QUrl());
    }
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

    Backend *b = m_backend.get();
    b->worker->moveToThread(b->thread);
    // The player and its output are the worker's children: deleted with it, in its thread.
    connect(b->thread, &QThread::finished, b->worker, &QObject::deleteLater);
    b->thread->setObjectName(QStringLiteral("alert sound"));
    b->thread->start();
    // Made before this returns, as a player in this thread would be: the multimedia
    // layer's start-up and its first reports come at the program's start, not later.
    QMetaObject::invokeMethod(
        b->worker, [b] { b->createPlayer(); }, Qt::BlockingQueuedConnection);
    // Reported in this object's thread, never after it is gone.
    connect(b->player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString &errorString) {
                if (error != QMediaPlayer::NoError)
                    Q_EMIT failed(errorString.isEmpty() ? QStringLiteral("Unknown error code") : errorString);
            });
}

AlertPlayer::~AlertPlayer()
{
    Backend *b = m_backend.get();
    b->thread->quit();
    if (!b->thread->wait(QDeadlineTimer(kShutdownMs))) {
        // The backend hangs in a call that never returns. Its thread (and what it uses)
        // is left to the end of the process rather than holding up the program's own end.
        (void)m_backend.release();
        return;
    }
    delete b->thread;
}

void AlertPlayer::open(const QString &path)
{
    Backend *b = m_backend.get();
    const QUrl url = QUrl::fromLocalFile(path);
    b->post([b, url] {
        b->close();
        b->player->setSource(url);
        b->player->play();
    });
}

void AlertPlayer::restart()
{
    // Building the media pipeline anew for every alert takes milliseconds each, and new
    // sources in quick succession can deadlock the GStreamer backend: the open clip is
    // rewound instead.
    Backend *b = m_backend.get();
    b->post([b] {
        b->player->stop();
        b->player->play();
    });
}

void AlertPlayer::close()
{
    Backend *b = m_backend.get();
    b->post([b] { b->close(); });
}

bool AlertPlayer::isPlaying() const
{
    return m_backend->playing;
}

qint64 AlertPlayer::position() const
{
    return m_backend->position;
}

} // namespace gamescan

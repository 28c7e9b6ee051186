#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

namespace gamescan {

class AlertPlayer;

// The sound file beside the executable: <executableDir>/pwc.mp3.
QString soundFilePath(const QString &executableDir);

// Writes the clip from the resource ":/NEWSERVER" to path when no file (a folder does
// not count) of that name exists; an existing file is kept whatever it holds. The clip
// is written whole or not at all, and never through a symbolic link whose target is
// missing. Throws Error("Cannot create file \"<full path>\". <reason>") when the file
// cannot be created or written.
void provideSoundFile(const QString &path);

// The alert sound player. Each play() checks that the file can still be opened (it may
// have been replaced or deleted meanwhile) and plays the clip from its start without
// waiting: the file already open restarts, another one is opened anew. A play() within
// moments of the clip's start leaves it playing on. A failure to open the file is
// reported once per alert, through openFailed, and always after play() has returned.
class AlertSound : public QObject
{
    Q_OBJECT
public:
    explicit AlertSound(QObject *parent = nullptr);

    void setFileName(const QString &path);
    QString fileName() const;

    void play();

    bool isPlaying() const;
    // Milliseconds into the clip.
    qint64 position() const;

Q_SIGNALS:
    void openFailed(const QString &message);

private:
    // Alerts this soon after the clip started leave it playing on.
    static constexpr int kRestartHoldOffMs = 200;

    void close();
    void reportOnce(const QString &message);
    void onPlayerFailed(const QString &message);

    AlertPlayer *m_player;
    QString m_fileName;
    // The file the player holds open and that played without error, if any.
    QString m_openedPath;
    QElapsedTimer m_started; // when the clip last started from its beginning
    // Counts the alerts; a failure is reported only for the current alert, once.
    quint64 m_alert = 0;
    quint64 m_reportedAlert = 0;
};

} // namespace gamescan

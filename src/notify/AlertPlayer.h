#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace gamescan {

// The multimedia layer behind AlertSound: opens one clip file and plays it from its start
// without waiting. One file per platform, chosen in CMake: AlertPlayer_qt.cpp (Qt
// Multimedia) and AlertPlayer_mci.cpp (Windows' media control interface, which the game's
// players have on every Windows).
class AlertPlayer : public QObject
{
    Q_OBJECT
public:
    explicit AlertPlayer(QObject *parent = nullptr);
    ~AlertPlayer() override;

    // Closes what is open, opens path and plays it from its start.
    void open(const QString &path);
    // The clip that is open, again from its start.
    void restart();
    void close();

    bool isPlaying() const;
    // Milliseconds into the clip.
    qint64 position() const;

Q_SIGNALS:
    // Opening or playing failed, with the multimedia layer's words; may come after the
    // call that caused it has returned, and on some layers more than once.
    void failed(const QString &message);

private:
    struct Backend;
    std::unique_ptr<Backend> m_backend;
};

} // namespace gamescan

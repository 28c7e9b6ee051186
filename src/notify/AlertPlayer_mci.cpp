#include "notify/AlertPlayer.h"

#include <QDir>
#include <QMetaObject>
#include <QThread>

#include <windows.h>

#include <mmsystem.h>

namespace gamescan {

namespace {

// The one device the program opens, by its alias.
constexpr wchar_t kAlias[] = L"gamescan_alert";

// Sends command; returns empty on success, else the system's text for the failure.
QString mciCommand(const QString &command, QString *reply = nullptr)
{
    wchar_t answer[128] = {};
    const MCIERROR error =
        mciSendStringW(reinterpret_cast<const wchar_t *>(command.utf16()), answer, 128, nullptr);
    if (reply)
        *reply = QString::fromWCharArray(answer);
    if (error == 0)
        return QString();
    wchar_t text[256] = {};
    if (!mciGetErrorStringW(error, text, 256))
        return QStringLiteral("Media control error %1").arg(error);
    return QString::fromWCharArray(text);
}

QString aliased(const char *verb, const char *rest = "")
{
    return QStringLiteral("%1 %2 %3")
        .arg(QLatin1String(verb), QString::fromWCharArray(kAlias), QLatin1String(rest))
        .trimmed();
}

} // namespace

// The commands go to a thread of their own: opening a clip the system cannot decode took
// seconds, which the window's thread must not wait for.
struct AlertPlayer::Backend
{
    QThread thread;
    QObject *worker = nullptr; // lives in thread: what is posted to it runs there

    template <typename F> void post(F &&work)
    {
        QMetaObject::invokeMethod(worker, std::forward<F>(work), Qt::QueuedConnection);
    }
    template <typename F> void wait(F &&work) const
    {
        QMetaObject::invokeMethod(worker, std::forward<F>(work), Qt::BlockingQueuedConnection);
    }
};

AlertPlayer::AlertPlayer(QObject *parent)
    : QObject(parent)
    , m_backend(std::make_unique<Backend>())
{
    m_backend->worker = new QObject;
    m_backend->worker->moveToThread(&m_backend->thread);
    connect(&m_backend->thread, &QThread::finished, m_backend->worker, &QObject::deleteLater);
    m_backend->thread.setObjectName(QStringLiteral("alert sound"));
    m_backend->thread.start();
}

AlertPlayer::~AlertPlayer()
{
    // Closed before the thread ends: its event loop leaves what is still posted to it, and a
    // device left playing outlives the program's own end.
    m_backend->wait([] { mciCommand(aliased("close")); });
    m_backend->thread.quit();
    m_backend->thread.wait();
}

void AlertPlayer::open(const QString &path)
{
    const QString command = QStringLiteral("open \"%1\" type mpegvideo alias %2")
                                .arg(QDir::toNativeSeparators(path), QString::fromWCharArray(kAlias));
    m_backend->post([this, command] {
        mciCommand(aliased("close"));
        QString failure = mciCommand(command);
        if (failure.isEmpty()) {
            mciCommand(aliased("set", "time format milliseconds"));
            failure = mciCommand(aliased("play", "from 0"));
        }
        if (!failure.isEmpty())
            QMetaObject::invokeMethod(
                this, [this, failure] { Q_EMIT failed(failure); }, Qt::QueuedConnection);
    });
}

void AlertPlayer::restart()
{
    m_backend->post([] { mciCommand(aliased("play", "from 0")); });
}

void AlertPlayer::close()
{
    m_backend->post([] { mciCommand(aliased("close")); });
}

bool AlertPlayer::isPlaying() const
{
    QString mode;
    m_backend->wait([&mode] { mciCommand(aliased("status", "mode"), &mode); });
    return mode == QLatin1String("playing");
}

qint64 AlertPlayer::position() const
{
    QString position;
    m_backend->wait([&position] { mciCommand(aliased("status", "position"), &position); });
    return position.toLongLong();
}

} // namespace gamescan

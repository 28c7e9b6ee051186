/*
 * Answers the tray's two questions over the session bus. It asks synchronously whether a
 * StatusNotifierWatcher reports a registered host. It asks asynchronously whether the notification
 * service lists "body-markup" among its capabilities, and delivers that answer from the event
 * loop. Both calls share one timeout.
 */
#include "app/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

namespace gamescan {

namespace {

// A session bus that does not answer this soon does not hold the window any longer.
constexpr int kBusTimeoutMs = 2000;

} // namespace

bool trayMessagesGoToNotificationService()
{
    // The question Qt asks, as Qt asks it: the watcher's property, read through
    // introspection.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no watcher, so messages stay balloons.
    if (!bus.isConnected())
        return false;
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                           QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
    watcher.setTimeout(kBusTimeoutMs);
    // A missing watcher leaves the interface invalid; a property that cannot be read gives an
    // invalid QVariant, which reads as false.
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

void askWhetherNotificationBodiesAreMarkup(QObject *context, std::function<void(bool markup)> answer)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    auto *pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask, kBusTimeoutMs), context);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, context,
                     [pending, answer = std::move(answer)] {
                         const QDBusPendingReply<QStringList> reply = *pending;
                         pending->deleteLater();
                         // An error reply, a timeout included, counts as markup, so the text gets
                         // escaped.
                         answer(reply.isError() || reply.value().contains(QStringLiteral("body-markup")));
                     });
}

} // namespace gamescan

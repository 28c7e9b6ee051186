#pragma once

#include <QString>

#include <functional>

class QObject;

// How the desktop shows the text of the tray icon's notifications: one file per platform,
// DesktopNotifications_dbus.cpp where Qt may hand them to a notification service over
// D-Bus, DesktopNotifications_none.cpp where it never does.
namespace gamescan {

// Whether the notifications of a tray icon go to the desktop's notification service rather
// than to a balloon of plain text beside the icon. Qt exports the icon as a
// StatusNotifierItem, whose notifications go to that service, when a StatusNotifierWatcher
// with a registered host is on the session bus as the process's first icon is made: asked
// right after that, this gives the same answer.
bool trayMessagesGoToNotificationService();

// Asks the notification service, without waiting, whether it reads markup in a
// notification's body, and calls answer with the answer from the event loop, unless
// context is gone by then. A service that cannot be asked counts as one that reads it.
void askWhetherNotificationBodiesAreMarkup(QObject *context, std::function<void(bool markup)> answer);

// text as the body of a notification that is read as markup: "&", "<" and ">" escaped, so
// that the service shows what the text says.
QString escapedNotificationBody(const QString &text);

} // namespace gamescan

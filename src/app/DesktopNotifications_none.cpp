#include "app/DesktopNotifications.h"

#include <QObject>
#include <QTimer>

namespace gamescan {

// The tray's balloons here show plain text.

bool trayMessagesGoToNotificationService()
{
    return false;
}

void askWhetherNotificationBodiesAreMarkup(QObject *context, std::function<void(bool markup)> answer)
{
    QTimer::singleShot(0, context, [answer = std::move(answer)] { answer(false); });
}

} // namespace gamescan

#include "app/TrayIcon.h"

#include "app/DesktopNotifications.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(const QIcon &icon, QObject *parent, std::optional<bool> available)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(new QSystemTrayIcon(icon, this))
    , m_available(available)
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    auto add = [this](const char *text, const char *name) {
        QAction *action = m_menu->addAction(QString::fromLatin1(text));
        action->setObjectName(QLatin1String(name));
        return action;
    };
    connect(add("Restore", "trayRestore"), &QAction::triggered, this, &TrayIcon::restoreRequested);
    connect(add("Scan for Games", "trayScan"), &QAction::triggered, this, &TrayIcon::scanRequested);
    // An import, as the window's buttons are; its layout has no room for a fifth button.
    m_findServers = add("Find servers on this network", "trayFindServers");
    connect(m_findServers, &QAction::triggered, this, &TrayIcon::findServersRequested);
    m_playerAlert = add("Alert when players join", "trayPlayerAlert");
    m_playerAlert->setCheckable(true);
    connect(m_playerAlert, &QAction::triggered, this, &TrayIcon::playerAlertToggled);
    m_menu->addSeparator();
    connect(add("Exit", "trayExit"), &QAction::triggered, this, &TrayIcon::exitRequested);
    m_icon->setContextMenu(m_menu.get());
    // Asked right after the icon is made, as Qt asks when it makes its first one.
    m_notificationService = gamescan::trayMessagesGoToNotificationService();

    // Right clicks open the menu; middle clicks and mouse movement mean nothing here.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT restoreRequested();
    });
}

TrayIcon::~TrayIcon()
{
    // The platform icon lets go of the menu before the menu goes.
    delete m_icon;
}

bool TrayIcon::isAvailable() const
{
    return m_available.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayIcon::show()
{
    // Shown even without a tray host: the icon docks when one appears.
    m_icon->show();
}

bool TrayIcon::isVisible() const
{
    return m_icon->isVisible();
}

void TrayIcon::setToolTip(const QString &text)
{
    m_icon->setToolTip(text);
}

QString TrayIcon::toolTip() const
{
    return m_icon->toolTip();
}

void TrayIcon::setPlayerAlertChecked(bool on)
{
    m_playerAlert->setChecked(on);
}

void TrayIcon::setFindServersEnabled(bool on)
{
    m_findServers->setEnabled(on);
}

bool TrayIcon::isPlayerAlertChecked() const
{
    return m_playerAlert->isChecked();
}

void TrayIcon::showMessage(const QString &title, const QString &text)
{
    const auto show = [this, title](const QString &body) {
        m_icon->showMessage(title, body, m_icon->icon());
        Q_EMIT messageShown(title, body);
    };
    if (!m_notificationService) {
        show(text); // a balloon shows plain text
        return;
    }
    // Qt hands the text to the notification service as it is; a service that reads markup
    // in a body would take a server named "<b>x</b>" for bold text, or fetch an image it
    // names. The title is the program's own text.
    gamescan::askWhetherNotificationBodiesAreMarkup(
        this, [show, text](bool markup) { show(markup ? gamescan::escapedNotificationBody(text) : text); });
}

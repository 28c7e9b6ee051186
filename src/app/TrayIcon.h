#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The notification-area icon, its menu and its notifications. The main window only
// sees its signals and a few setters, never the platform icon itself.
//
// Qt 6.4 exports the icon as a StatusNotifierItem when a StatusNotifierWatcher that reports
// a registered host is on the session bus as the first icon is made, and as an XEmbed icon
// otherwise. Its generic, GNOME, GTK 3 and KDE platform themes all decide so, whichever
// QT_QPA_PLATFORMTHEME picks; the answer is kept for the life of the process. A click on a StatusNotifierItem
// is reported as Trigger, never as DoubleClick; on XEmbed a left press is a Trigger and a double-click a
// Trigger and then a DoubleClick. Both restore the window, so on either kind of tray one
// click is enough and a double-click still works.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // available: forces the answer of isAvailable() (tests); the platform decides when empty.
    explicit TrayIcon(const QIcon &icon, QObject *parent = nullptr, std::optional<bool> available = {});
    ~TrayIcon() override;

    // Whether there is a notification area to live in.
    bool isAvailable() const;
    void show();
    bool isVisible() const;

    void setToolTip(const QString &text);
    QString toolTip() const;

    // The menu's check item "Alert when players join"; setting it emits nothing.
    void setPlayerAlertChecked(bool on);
    bool isPlayerAlertChecked() const;
    QAction *playerAlertItem() const { return m_playerAlert; }
    // The menu's "Find servers on this network", off while a search runs.
    void setFindServersEnabled(bool on);

    // A desktop notification (the desktop's notification service where there is one, a
    // balloon beside the icon otherwise) of plain text: what the text says is shown, also
    // where the service reads markup. Neither takes the keyboard focus. The service is
    // asked first whether it reads markup: the notification goes out from the event loop.
    void showMessage(const QString &title, const QString &text);

    // The context menu, for tests that drive it as a user would.
    QMenu *contextMenu() const { return m_menu.get(); }

Q_SIGNALS:
    // A click or double-click on the icon, or "Restore" in its menu.
    void restoreRequested();
    void scanRequested();
    // "Find servers on this network".
    void findServersRequested();
    void exitRequested();
    // The user ticked or unticked "Alert when players join".
    void playerAlertToggled(bool on);
    // Every notification handed to the desktop, its body as it was handed over (tests, logs).
    void messageShown(const QString &title, const QString &text);

private:
    std::unique_ptr<QMenu> m_menu; // a widget: no QObject parent, owned here
    QSystemTrayIcon *m_icon;
    QAction *m_playerAlert;
    QAction *m_findServers;
    std::optional<bool> m_available;
    bool m_notificationService = false; // notifications go to a service, not a balloon
};

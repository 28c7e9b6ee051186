#pragma once

#include <QIcon>
#include <QObject>

#include <optional>

class QSystemTrayIcon;

// The notification-area icon. The main window only sees its signals, never the
// platform icon itself.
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

Q_SIGNALS:
    void doubleClicked();

private:
    QSystemTrayIcon *m_icon;
    std::optional<bool> m_available;
};

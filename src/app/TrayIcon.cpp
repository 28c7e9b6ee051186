#include "app/TrayIcon.h"

#include <QSystemTrayIcon>

TrayIcon::TrayIcon(const QIcon &icon, QObject *parent, std::optional<bool> available)
    : QObject(parent)
    , m_icon(new QSystemTrayIcon(icon, this))
    , m_available(available)
{
    // A single click, a right click and mouse movement mean nothing here.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT doubleClicked();
    });
}

TrayIcon::~TrayIcon() = default;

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

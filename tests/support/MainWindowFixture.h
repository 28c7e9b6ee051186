#pragma once

#include "app/TrayIcon.h"
#include "app/pwc_p.h"
#include "autostart/Autostart.h"
#include "notify/pwc_dialog.h"
#include "support/TestText.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace gamescan::test {

// A real main window in a temporary working directory of its own, with short timer
// intervals, its autostart entry in a temporary config folder and no dialogs.
class MainWindowFixture
{
public:
    // A client that closes soon after a run, the rescan of the program and a short update
    // check. The reply window leaves room for a machine whose every CPU is busy, or a
    // sanitizer build: a reply that comes after it is lost to the test.
    static TForm1::Intervals shortIntervals()
    {
        TForm1::Intervals intervals;
        intervals.replyWindowMs = 2000;
        intervals.clientCloseMs = 1500;
        intervals.rescanMs = 60000;
        intervals.httpTimeoutMs = 3000;
        return intervals;
    }

    struct Setup
    {
        QStringList arguments;
        TForm1::Intervals intervals = shortIntervals();
        std::optional<bool> trayAvailable = true;
        QByteArray settings;                  // pscsettings.ini written before the start when not empty
        std::optional<QByteArray> savedHosts; // savedips.ini written before the start
        std::function<QString(const QString &)> chooseImportFile = [](const QString &) { return QString(); };
        // start() returns once the update check has answered (its box, if any, stays open).
        bool waitForUpdateCheck = true;
    };

    MainWindowFixture()
        : MainWindowFixture(Setup{})
    {
    }
    explicit MainWindowFixture(Setup setup, bool start = true);
    ~MainWindowFixture();

    // Builds the window and runs its start-up; returns whether it is to be shown.
    bool start();
    // Closes and builds a new window in the same folder.
    bool restart();

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QByteArray readFile(const QString &name) const;
    void writeFile(const QString &name, const QByteArray &bytes) const;
    QString configHome() const { return m_dir.filePath(QStringLiteral("config")); }
    QString executablePath() const { return m_dir.filePath(QStringLiteral("bin dir/gamescan")); }

    TForm1 &form() { return *m_form; }
    TForm2 &popup() { return *m_popup; }
    QSignalSpy &errors() { return *m_errors; }
    QSignalSpy &alerts() { return *m_alerts; }
    QSignalSpy &messages() { return *m_messages; }
    Setup &setup() { return m_setup; }

    // Presses "Scan for Games" and waits for the run to end.
    bool scan(int timeoutMs = 10000);

private:
    Setup m_setup;
    QTemporaryDir m_dir;
    QString m_oldCwd;
    QNetworkAccessManager m_network;
    std::unique_ptr<TForm2> m_popup;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<QSignalSpy> m_errors;
    std::unique_ptr<QSignalSpy> m_alerts;
    std::unique_ptr<QSignalSpy> m_messages;
};

} // namespace gamescan::test

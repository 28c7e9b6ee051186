/*
 * Builds the application's main window against files in a private temporary directory. The
 * constructor makes that directory the working directory and writes any preset settings and saved
 * hosts into it. start then builds the popup and the window, wiring in the fixture's network
 * manager, sound folder and signal spies. restart tears the window down and builds a new one over
 * the same files.
 */
#include "support/MainWindowFixture.h"

#include <QDir>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace gamescan::test {

MainWindowFixture::MainWindowFixture(Setup setup, bool startNow)
    : m_setup(std::move(setup))
    , m_oldCwd(QDir::currentPath())
{
    QDir().mkpath(m_dir.filePath(QStringLiteral("bin dir")));
    // The window is built with the temporary directory as its working directory. The destructor
    // restores the previous one last.
    QDir::setCurrent(m_dir.path());
    if (!m_setup.settings.isEmpty())
        writeFile(QStringLiteral("pscsettings.ini"), m_setup.settings);
    if (m_setup.savedHosts)
        writeFile(QStringLiteral("savedips.ini"), *m_setup.savedHosts);
    if (startNow)
        start();
}

MainWindowFixture::~MainWindowFixture()
{
    // Spies go before the window they watch, and the window goes before the popup it was given a
    // pointer to.
    m_errors.reset();
    m_alerts.reset();
    m_messages.reset();
    m_form.reset();
    m_popup.reset();
    QDir::setCurrent(m_oldCwd);
}

bool MainWindowFixture::start()
{
    m_popup = std::make_unique<TForm2>();
    TForm1::Options options;
    options.arguments = m_setup.arguments;
    options.executablePath = executablePath();
    options.soundFolder = m_dir.filePath(QStringLiteral("bin dir"));
    options.network = &m_network;
    options.popup = m_popup.get();
    options.autostart = std::make_unique<XdgAutostart>(configHome());
    options.tray =
        new TrayIcon(QIcon(QStringLiteral(":/icons/gamescan-16.png")), nullptr, m_setup.trayAvailable);
    options.intervals = m_setup.intervals;
    options.chooseImportFile = m_setup.chooseImportFile;
    m_form = std::make_unique<TForm1>(std::move(options));
    m_errors = std::make_unique<QSignalSpy>(m_form.get(), &TForm1::errorShown);
    m_alerts = std::make_unique<QSignalSpy>(m_form.get(), &TForm1::newServerAlerted);
    m_messages = std::make_unique<QSignalSpy>(m_form.get(), &TForm1::messageShown);
    // The spies exist before startUp, so the signals it emits are counted.
    const bool shown = m_form->startUp();
    if (m_setup.waitForUpdateCheck &&
        !QTest::qWaitFor([this] { return !m_form->isCheckingForUpdate(); }, 60000))
        ADD_FAILURE() << "the update check never answered";
    return shown;
}

bool MainWindowFixture::restart()
{
    if (m_form)
        m_form->close();
    m_errors.reset();
    m_alerts.reset();
    m_messages.reset();
    m_form.reset();
    m_popup.reset();
    return start();
}

QByteArray MainWindowFixture::readFile(const QString &name) const
{
    QFile file(m_dir.filePath(name));
    // A marker instead of empty bytes lets a test tell a missing file from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

void MainWindowFixture::writeFile(const QString &name, const QByteArray &bytes) const
{
    QFile file(m_dir.filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

bool MainWindowFixture::scan(int timeoutMs)
{
    QSignalSpy finished(m_form.get(), &TForm1::scanFinished);
    m_form->Button5->click();
    // The spy is made before the click, so a run that finishes inside click is caught by count
    // without waiting.
    return finished.count() > 0 || finished.wait(timeoutMs);
}

} // namespace gamescan::test

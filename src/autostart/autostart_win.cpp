/*
 * Keeps the session-start entry on Windows as a string value named kApplicationTitle under the
 * current user's Run key. The value holds the quoted executable path followed by "hide", and
 * makeAutostartStore hands out this store.
 */
#include "autostart/Autostart.h"

#include "common/Error.h"

#include <QSettings>

namespace gamescan {

namespace {

// The string value of the per-user Run key.
class RunKeyAutostart : public AutostartStore
{
public:
    void write(const QString &executablePath) override
    {
        checkProgramPath(executablePath);
        m_key.setValue(QLatin1String(kApplicationTitle), autostartCommand(executablePath));
        m_key.sync();
        // sync() writes the value to the registry, so status() reports a failed write here and not
        // later.
        if (m_key.status() != QSettings::NoError)
            throw Error(QStringLiteral("Failed to set data for '%1'").arg(QLatin1String(kApplicationTitle)));
    }
    void remove() override
    {
        m_key.remove(QLatin1String(kApplicationTitle));
        m_key.sync();
    }
    bool exists() const override { return m_key.contains(QLatin1String(kApplicationTitle)); }

private:
    QSettings m_key{QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
                    QSettings::NativeFormat};
};

} // namespace

std::unique_ptr<AutostartStore> makeAutostartStore()
{
    return std::make_unique<RunKeyAutostart>();
}

} // namespace gamescan

#pragma once

#include "common/ApplicationTitle.h"

#include <QString>

#include <memory>

namespace gamescan {

// The entry that starts the program with the user's session is named kApplicationTitle.

// The command that starts the program hidden: the executable's path in double
// quotes, a blank and "hide".
QString autostartCommand(const QString &executablePath);

// Whether a path names a file for certain: absolute, and the same once it is the file
// system's bytes (a name that is not valid in its encoding comes with stand-in characters).
bool usablePath(const QString &path);
// Throws Error("Failed to set data for 'Plasko Server Checker': ...") for a program path
// that is not usable.
void checkProgramPath(const QString &executablePath);

// Where the "start with the session" entry lives on this platform.
class AutostartStore
{
public:
    virtual ~AutostartStore();

    // Creates or replaces the entry so that it runs executablePath hidden.
    // Throws Error("Failed to set data for 'Plasko Server Checker'"), with the reason
    // appended when executablePath is empty or cannot be used to start the program.
    virtual void write(const QString &executablePath) = 0;
    // Deletes the entry; a missing entry or a failure is not reported.
    virtual void remove() = 0;
    virtual bool exists() const = 0;
};

// The store of the platform the program runs on.
std::unique_ptr<AutostartStore> makeAutostartStore();

// A desktop entry in the XDG autostart folder.
class XdgAutostart : public AutostartStore
{
public:
    // An empty configHome means $XDG_CONFIG_HOME, or ~/.config when that is unset.
    explicit XdgAutostart(QString configHome = {});

    QString entryPath() const;

    void write(const QString &executablePath) override;
    void remove() override;
    bool exists() const override;

private:
    QString m_configHome;
};

// The value of the entry's Exec key: the path quoted by the desktop entry rules.
QString desktopExecValue(const QString &executablePath);

} // namespace gamescan

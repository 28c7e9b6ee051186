#include "autostart/Autostart.h"

#include "common/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace gamescan {

namespace {

// A string value of a desktop entry: backslash, line feed, tab and carriage return take
// their escapes, and so does a blank at either end, which a reader would trim.
QString desktopStringValue(const QString &text)
{
    QString value;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '\\':
            value += QLatin1String("\\\\");
            break;
        case '\n':
            value += QLatin1String("\\n");
            break;
        case '\r':
            value += QLatin1String("\\r");
            break;
        case '\t':
            value += QLatin1String("\\t");
            break;
        case ' ':
            value += i == 0 || i == text.size() - 1 ? QLatin1String("\\s") : QLatin1String(" ");
            break;
        default:
            value += c;
        }
    }
    return value;
}

} // namespace

QString desktopExecValue(const QString &executablePath)
{
    // Inside a quoted Exec argument these four take a backslash; "%" is doubled
    // so that it is not read as a field code.
    QString quoted;
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    const QString exec = QLatin1Char('"') + quoted + QLatin1String("\" hide");

    // The key's value is a string, whose own escapes apply on top of the quoting
    // (no blank at either end: the value starts with a quote and ends in "hide").
    return desktopStringValue(exec);
}

XdgAutostart::XdgAutostart(QString configHome)
    : m_configHome(std::move(configHome))
{
    if (m_configHome.isEmpty()) {
        const QString fromEnvironment = qEnvironmentVariable("XDG_CONFIG_HOME");
        // Relative values are invalid by the base directory rules and are ignored.
        m_configHome = !fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment)
                           ? fromEnvironment
                           : QDir::homePath() + QLatin1String("/.config");
    }
}

QString XdgAutostart::entryPath() const
{
    return m_configHome + QLatin1String("/autostart/") + QLatin1String(kApplicationTitle) +
           QLatin1String(".desktop");
}

void XdgAutostart::write(const QString &executablePath)
{
    checkProgramPath(executablePath);
    // The program keeps its files in the folder it runs in: the session starts it in this
    // one, not in whatever folder the session has, which would show another host list.
    const QString folder = QDir::currentPath();
    if (!usablePath(folder))
        throw Error(QStringLiteral("Failed to set data for '%1': the working folder \"%2\" cannot be "
                                   "written into the entry")
                        .arg(QLatin1String(kApplicationTitle), folder));
    const QString path = entryPath();
    const QByteArray text = "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=" +
                            QByteArray(kApplicationTitle) +
                            "\n"
                            "Exec=" +
                            desktopExecValue(executablePath).toUtf8() +
                            "\n"
                            "Path=" +
                            desktopStringValue(folder).toUtf8() +
                            "\n"
                            "X-GNOME-Autostart-enabled=true\n";

    QSaveFile file(path);
    const bool written = QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
                         file.write(text) == text.size() && file.commit();
    if (!written)
        throw Error(QStringLiteral("Failed to set data for '%1'").arg(QLatin1String(kApplicationTitle)));
}

void XdgAutostart::remove()
{
    QFile::remove(entryPath());
}

bool XdgAutostart::exists() const
{
    return QFileInfo(entryPath()).isFile();
}

} // namespace gamescan

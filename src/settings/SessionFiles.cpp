#include "settings/SessionFiles.h"

#include "common/Error.h"
#include "hostlist/HostListFile.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"

#include <QFileInfo>
#include <QStringList>

namespace gamescan {

bool SessionFiles::loadHostList(HostList &list)
{
    try {
        return gamescan::loadHostList(list, QLatin1String(kHostListFile));
    } catch (const Error &e) {
        m_keepHostListFile = true;
        throw Error(e.message() +
                    QStringLiteral(". The file is kept as it is: the list shown here is not saved over it"));
    }
}

bool SessionFiles::keepsHostListFile() const
{
    // Once the user has moved the file away, the list may take its place.
    return m_keepHostListFile && QFileInfo::exists(QLatin1String(kHostListFile));
}

void SessionFiles::save(const QList<SettingValue> &settings, const HostList &list)
{
    // Both files are tried: a settings file that cannot be written loses no host list.
    QStringList failures;
    try {
        ProfileFile ini(settingsPath());
        for (const SettingValue &setting : settings)
            writeSetting(ini, setting.key, setting.value);
    } catch (const Error &e) {
        failures << e.message();
    }
    if (!keepsHostListFile()) {
        try {
            saveHostList(list, QLatin1String(kHostListFile));
            m_keepHostListFile = false;
        } catch (const Error &e) {
            failures << e.message();
        }
    }
    if (!failures.isEmpty())
        throw Error(failures.join(QLatin1Char('\n')));
}

} // namespace gamescan

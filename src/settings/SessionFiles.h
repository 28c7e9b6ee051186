#pragma once

#include "hostlist/HostList.h"

#include <QByteArray>
#include <QList>

namespace gamescan {

// A setting of section "settings" with the value a save writes for it.
struct SettingValue
{
    QByteArray key;
    bool value = false;
};

// The two files a gamescan keeps in its working folder, each found there as the folder
// is at the moment of use: the settings (pscsettings.ini) and the host list
// (savedips.ini). A host list file that was there but could not be loaded is never saved
// over, since the list the program holds then is not the user's.
class SessionFiles
{
public:
    static constexpr char kHostListFile[] = "savedips.ini";

    // Replaces list with the host list file's when there is one; returns whether there
    // was. A file that exists but cannot be loaded throws Error, which says that it is
    // kept; save() then leaves it alone for as long as it is there.
    bool loadHostList(HostList &list);
    // Writes the settings, in the order given, and the host list, each even when the
    // other fails; throws Error with every failure, a line each.
    void save(const QList<SettingValue> &settings, const HostList &list);
    // Whether save() leaves the host list file alone.
    bool keepsHostListFile() const;

private:
    bool m_keepHostListFile = false;
};

} // namespace gamescan

/*
 * Picks the XDG desktop-entry store as this platform's session-start store.
 */
#include "autostart/Autostart.h"

namespace gamescan {

std::unique_ptr<AutostartStore> makeAutostartStore()
{
    return std::make_unique<XdgAutostart>();
}

} // namespace gamescan

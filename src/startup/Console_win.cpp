#include "startup/Console.h"

#include <windows.h>

#include <cstdio>

namespace gamescan {

void useStartersConsole()
{
    // Output sent to a file or a pipe stays where it is.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
}

} // namespace gamescan

#include "startup/Console.h"

namespace gamescan {

void useStartersConsole() {}

} // namespace gamescan

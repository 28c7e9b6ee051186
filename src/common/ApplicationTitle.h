#pragma once

namespace gamescan {

// The application's title: the caption of every message box and the name under which
// the program starts with the user's session.
inline constexpr char kApplicationTitle[] = "Plasko Server Checker";

} // namespace gamescan

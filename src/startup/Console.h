#pragma once

namespace gamescan {

// A windowed program on Windows has no console of its own: what it prints for --help or
// --version would be lost when it is started from one. This attaches it to the console of
// the program that started it, where there is one and its output goes nowhere else
// (Console_win.cpp); elsewhere there is nothing to do (Console_none.cpp).
void useStartersConsole();

} // namespace gamescan

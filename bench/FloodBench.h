#pragma once

#include "BenchSupport.h"

namespace gamescan::bench {

// gamescan-query against N fake servers while stray datagrams flood it: the replies of the
// servers' own addresses and port (and some from another port), before and after each
// server's query. Every server that answered must be listed once, with its own reply, and
// the count of --stats must equal the lines printed.
void runFloodSection(const Settings &settings);

} // namespace gamescan::bench

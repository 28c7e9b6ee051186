#pragma once

#include "BenchSupport.h"

namespace gamescan::bench {

// gamescan-query as a process against N fake servers: lines timed as they arrive.
void runQuerySection(const Settings &settings);
// gamescan-query and QStat (quakestat) in alternating rounds against the same servers, where
// quakestat is installed: the ratio of their whole-process times.
void runQStatSection(const Settings &settings);
// Child: answers QStat's q3s query on port 27960 of count addresses; runs until stopped.
int runQ3ServerChild(const Settings &settings, int count);

} // namespace gamescan::bench

#pragma once

#include "BenchSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace gamescan::bench {

class BenchApplication;

// pscsettings.ini for a measurement: no update check, no minute rescan.
QByteArray benchSettingsFile(bool sound);

// Child: one window scan against count fake servers; prints one "result" line.
int runWindowChild(BenchApplication &app, const Settings &settings, int count, int rcvbuf);
// Child: start-up and the actions on a host list of count entries; one "result" line.
int runHostListChild(BenchApplication &app, const Settings &settings, int count);

// One child process and what it reported.
struct Run
{
    int rcvbuf;
    int count;
    QByteArray load; // the machine's load average as the run began
    std::optional<Result> result;
    QByteArray details; // the child's stall lines and any complaint
};
Run runChildProcess(const Settings &settings, const char *kind, int rcvbuf, int count);

// Parent: runs the children of each section and prints its table.
void runWindowSection(const Settings &settings);
void runHostListSection(const Settings &settings);

} // namespace gamescan::bench

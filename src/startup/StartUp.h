#pragma once

#include <QString>
#include <QStringList>

namespace gamescan {

// The arguments after the program's own path, as the process got them. QApplication
// later takes its own options (-style, -platform, ...) out of argv, so the user's first
// argument is read from here, before it exists.
QStringList rawArguments(int argc, const char *const *argv);

// What "gamescan --help" prints: the usage, the files gamescan keeps and where, and the
// rule of one instance per folder. Its sections are also those of the manual page
// (packaging/help-to-man.cmake), so it keeps that layout: "Heading:" lines, items
// "  NAME" with their text from column 22, paragraphs indented by two.
const char *helpText();

// Whether a start with these arguments (its own path left out) shows the window: all but
// a first argument of exactly "hide", in double quotes or not.
bool showsMainForm(const QStringList &arguments);

// The folder of pwc.mp3: the program's folder for a copy of its own (one the user may
// write to, not installed); for an installed copy the folder of the clip its installation
// brings, or where it brings none, cacheFolder (created when missing). An installed copy
// thus never writes under its installation's prefix.
QString soundFolder(const QString &programFolder, const QString &cacheFolder);

} // namespace gamescan

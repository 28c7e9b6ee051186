#pragma once

#include "hostlist/HostList.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace gamescan {

// The whole file, byte for byte. Throws Error("Cannot open file "<full path>". <reason>")
// when it cannot be opened or read, and for anything but a regular file of at most
// kMaxInputSize bytes (a folder, a pipe, a device).
QByteArray readWholeFile(const QString &path);

// Creates the file or replaces it whole with bytes (written beside it, then renamed over
// it: a failure leaves the old file as it was). Throws
// Error("Cannot create file "<full path>". <reason>") when that fails.
void writeWholeFile(const QString &path, const QByteArray &bytes);

// Host list file reading: everything from the first NUL on is dropped, and CR LF,
// a lone CR and a lone LF each become CR LF.
QByteArray normaliseLineBreaks(QByteArray raw);

// Lines of an imported text file: the text ends at the first NUL; CR LF, CR and LF
// each end a line; a break at the very end adds no empty line.
QList<QByteArray> splitLines(const QByteArray &raw);

// Replaces the list's text with the file's when path names a file; returns false,
// leaving the list alone, when there is no such file (missing, or a directory).
bool LoadHostList(HostList &list, const QString &path = QStringLiteral("savedips.ini"));

// Writes the list's text byte for byte.
void SaveHostList(const HostList &list, const QString &path = QStringLiteral("savedips.ini"));

} // namespace gamescan

#pragma once

#include "hostlist/HostList.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace gamescan {

// Host list file reading: everything from the first NUL on is dropped, and CR LF,
// a lone CR and a lone LF each become CR LF.
QByteArray normaliseLineBreaks(QByteArray raw);

// Lines of an imported text file: the text ends at the first NUL; CR LF, CR and LF
// each end a line; a break at the very end adds no empty line.
QList<QByteArray> splitLines(const QByteArray &raw);

// Replaces the list's text with the file's when path names a file; returns false,
// leaving the list alone, when there is no such file (missing, or a directory).
bool loadHostList(HostList &list, const QString &path = QStringLiteral("savedips.ini"));

// Writes the list's text byte for byte.
void saveHostList(const HostList &list, const QString &path = QStringLiteral("savedips.ini"));

} // namespace gamescan

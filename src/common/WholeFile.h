#pragma once

#include <QByteArray>
#include <QString>

namespace gamescan {

// The whole file, byte for byte. Throws Error("Cannot open file "<full path>". <reason>")
// when it cannot be opened or read; a directory cannot be opened as a file.
QByteArray readWholeFile(const QString &path);

// Creates the file or replaces its whole content with bytes. Throws
// Error("Cannot create file "<full path>". <reason>") when that fails.
void writeWholeFile(const QString &path, const QByteArray &bytes);

} // namespace gamescan

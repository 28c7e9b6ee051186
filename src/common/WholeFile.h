#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

namespace gamescan {

// Far above any real host list or settings file: an input larger than this is refused
// rather than read into memory.
inline constexpr qint64 kMaxInputSize = 256 * 1024 * 1024;

// The whole content of a regular file of at most maxSize bytes. A folder, a pipe, a
// device, a larger file or a failure gives nullopt and the reason in *reason, the
// system's own text where it has one. Never waits for a writer.
std::optional<QByteArray> readRegularFile(const QString &path, QString *reason,
                                          qint64 maxSize = kMaxInputSize);

// What is left to read of an open device (standard input), or nullopt when it holds
// more than maxSize bytes.
std::optional<QByteArray> readBounded(QIODevice &device, qint64 maxSize = kMaxInputSize);

// Replaces the file's whole content: the bytes are written to a new file beside it,
// which is then renamed over it, so that a failure, a full disk or a kill leaves the
// old file whole. The file keeps its permissions; a symbolic link is written through
// to its target. Only regular files are replaced. false, with the system's reason in
// *reason, on failure.
bool replaceFile(const QString &path, const QByteArray &bytes, QString *reason);

// readRegularFile, throwing Error("Cannot open file "<full path>". <reason>") on failure.
QByteArray readWholeFile(const QString &path);

// replaceFile, throwing Error("Cannot create file "<full path>". <reason>") on failure.
void writeWholeFile(const QString &path, const QByteArray &bytes);

} // namespace gamescan

#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>

// A property that must hold for every input. A violation prints what was expected and
// stops the run the way a crash does, so libFuzzer saves the input.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #condition);          \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (false)

namespace fuzzsupport {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A folder for the process's scratch files, made once and removed at exit. In memory
// where the system has a tmpfs: a disk file system flushes a file rewritten in place
// on every close, which would slow the run a hundredfold.
inline QString scratchPath(const QString &fileName)
{
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/gamescan-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/gamescan-fuzz-XXXXXX"));
    FUZZ_CHECK(dir.isValid());
    return dir.filePath(fileName);
}

} // namespace fuzzsupport

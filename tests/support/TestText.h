#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <cstddef>
#include <ostream>

// Readable byte and text values in test failures: line breaks and NULs spelled out.
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"';
    for (char c : bytes) {
        if (c == '\r')
            *os << "\\r";
        else if (c == '\n')
            *os << "\\n";
        else if (c == '\0')
            *os << "\\0";
        else
            *os << c;
    }
    *os << '"';
}

inline void PrintTo(const QString &text, std::ostream *os)
{
    PrintTo(text.toUtf8(), os);
}

namespace gamescan::test {

// A byte literal that keeps embedded NULs.
template <std::size_t N> QByteArray B(const char (&s)[N])
{
    return QByteArray(s, qsizetype(N - 1));
}

// The whole file, or a marker that no real content equals.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// How a test opens a program's input and output: as text, whose lines end in LF as read
// (Windows console programs end them with CR LF).
inline constexpr QIODevice::OpenMode kProgramText = QIODevice::ReadWrite | QIODevice::Text;

// A program of this build: the build folder comes from CTest, or lies two folders above
// the tests (tests/core, tests/gui).
inline QString builtProgram(const char *name)
{
    const QString dir = qEnvironmentVariableIsEmpty("GAMESCAN_BUILD_DIR")
                            ? QCoreApplication::applicationDirPath() + QStringLiteral("/../..")
                            : qEnvironmentVariable("GAMESCAN_BUILD_DIR");
#ifdef Q_OS_WIN
    return dir + QLatin1Char('/') + QLatin1String(name) + QLatin1String(".exe");
#else
    return dir + QLatin1Char('/') + QLatin1String(name);
#endif
}

} // namespace gamescan::test

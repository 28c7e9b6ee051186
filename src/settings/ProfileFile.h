#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace gamescan {

// A profile (ini) file read and written one key at a time, as the Windows profile
// functions do: every call goes to the disk, a write changes only the one key's
// line and leaves every other byte of the file as it was.
class ProfileFile
{
public:
    // Touches no disk.
    explicit ProfileFile(QString path);

    QString path() const;

    // The key's value: blanks around it trimmed, one pair of matching surrounding
    // quotes removed, at most 2047 characters. Section and key names match without
    // regard to case. nullopt when the file, the section or the key is missing, or
    // the key's line has no "=".
    std::optional<QByteArray> readValue(const QByteArray &section, const QByteArray &key) const;

    // readValue, or def when it has no value.
    QByteArray readString(const QByteArray &section, const QByteArray &key,
                          const QByteArray &def) const;

    // Sets the key: replaces its value in place, or appends the key to the end of
    // its section, or appends the section to the end of the file (creating it).
    // Throws Error("Unable to write to <absolute path>") on failure.
    void writeString(const QByteArray &section, const QByteArray &key, const QByteArray &value);

private:
    QString m_path;
};

} // namespace gamescan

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
    // the key's line has no "=", or the file cannot be read (no regular file, too large).
    std::optional<QByteArray> readValue(const QByteArray &section, const QByteArray &key) const;

    // readValue, or def when it has no value.
    QByteArray readString(const QByteArray &section, const QByteArray &key, const QByteArray &def) const;

    // Sets the key: replaces its value in place, or appends the key to the end of
    // its section, or appends the section to the end of the file (creating it). The
    // file is replaced whole, so a failure leaves it as it was. Throws
    // Error("Unable to write to <absolute path>. <reason>") on failure, a file that
    // exists but cannot be read included.
    void writeString(const QByteArray &section, const QByteArray &key, const QByteArray &value);

private:
    QString m_path;
};

} // namespace gamescan

#include "settings/ProfileFile.h"

#include "common/Error.h"
#include "common/WholeFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace gamescan {

namespace {

// The profile functions hand back at most this many characters of a value.
constexpr qsizetype kMaxValueLength = 2047;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

QByteArray trimmed(const char *begin, const char *end)
{
    while (begin != end && isBlank(*begin))
        ++begin;
    while (end != begin && isBlank(end[-1]))
        --end;
    return QByteArray(begin, end - begin);
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// One line of the file as byte offsets, so that a write can splice the file
// without disturbing any line it does not own.
struct Line
{
    enum Kind
    {
        Other,
        Section,
        Key
    };

    Kind kind = Other;
    qsizetype begin = 0;       // first byte of the line
    qsizetype contentEnd = 0;  // first byte of its line break
    qsizetype end = 0;         // first byte after its line break
    QByteArray name;           // section or key name, trimmed
    qsizetype valueBegin = -1; // first byte after "=", for keys that have one
};

std::vector<Line> splitLines(const QByteArray &data)
{
    std::vector<Line> lines;
    const char *const base = data.constData();
    const qsizetype size = data.size();
    qsizetype pos = 0;
    while (pos < size) {
        Line line;
        line.begin = pos;
        qsizetype stop = pos;
        while (stop < size && base[stop] != '\n' && base[stop] != '\r')
            ++stop;
        line.contentEnd = stop;
        if (stop < size && base[stop] == '\r')
            ++stop;
        if (stop < size && base[stop] == '\n' && (stop == line.contentEnd || base[stop - 1] == '\r'))
            ++stop;
        line.end = stop;

        const char *first = base + line.begin;
        const char *last = base + line.contentEnd;
        while (first != last && isBlank(*first))
            ++first;
        if (first == last || *first == ';') {
            line.kind = Line::Other;
        } else if (*first == '[' && std::find(first + 1, last, ']') != last) {
            const char *close = last;
            while (close[-1] != ']')
                --close;
            line.kind = Line::Section;
            line.name = trimmed(first + 1, close - 1);
        } else {
            const char *equals = std::find(first, last, '=');
            line.kind = Line::Key;
            line.name = trimmed(first, equals);
            if (equals != last)
                line.valueBegin = equals + 1 - base;
        }
        lines.push_back(line);
        pos = stop;
    }
    return lines;
}

// The index of the first key named key in the first section named section, or of
// the section's header when key is not there; -1 when there is no such section.
struct Place
{
    qsizetype section = -1;
    qsizetype key = -1;
    qsizetype lastKey = -1; // last key line of the section
};

Place locate(const std::vector<Line> &lines, const QByteArray &section, const QByteArray &key)
{
    Place place;
    const qsizetype count = qsizetype(lines.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (lines[i].kind == Line::Section && sameName(lines[i].name, section)) {
            place.section = i;
            break;
        }
    }
    if (place.section < 0)
        return place;
    for (qsizetype i = place.section + 1; i < count && lines[i].kind != Line::Section; ++i) {
        if (lines[i].kind != Line::Key)
            continue;
        place.lastKey = i;
        if (place.key < 0 && sameName(lines[i].name, key))
            place.key = i;
    }
    return place;
}

} // namespace

ProfileFile::ProfileFile(QString path)
    : m_path(std::move(path))
{
}

QString ProfileFile::path() const
{
    return m_path;
}

std::optional<QByteArray> ProfileFile::readValue(const QByteArray &section, const QByteArray &key) const
{
    QString reason;
    const std::optional<QByteArray> content = readRegularFile(m_path, &reason);
    if (!content)
        return std::nullopt;
    const QByteArray &data = *content;
    const std::vector<Line> lines = splitLines(data);
    const Place place = locate(lines, section, key);
    if (place.key < 0 || lines[place.key].valueBegin < 0)
        return std::nullopt;

    const Line &line = lines[place.key];
    QByteArray value = trimmed(data.constData() + line.valueBegin, data.constData() + line.contentEnd);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    value.truncate(kMaxValueLength);
    return value;
}

QByteArray ProfileFile::readString(const QByteArray &section, const QByteArray &key,
                                   const QByteArray &def) const
{
    return readValue(section, key).value_or(def);
}

void ProfileFile::writeString(const QByteArray &section, const QByteArray &key, const QByteArray &value)
{
    const auto fail = [this](const QString &reason) {
        throw Error(QStringLiteral("Unable to write to %1. %2")
                        .arg(QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath()), reason));
    };

    QByteArray data;
    if (QFileInfo::exists(m_path)) {
        // A file that exists but cannot be read must not be replaced by one key.
        QString reason;
        std::optional<QByteArray> content = readRegularFile(m_path, &reason);
        if (!content)
            fail(reason);
        data = *std::move(content);
    }

    const std::vector<Line> lines = splitLines(data);
    const Place place = locate(lines, section, key);
    const QByteArray entry = key + '=' + value;

    if (place.key >= 0) {
        const Line &line = lines[place.key];
        // Keep the key as it is spelled in the file; only the value changes.
        const qsizetype from = line.valueBegin >= 0 ? line.valueBegin : line.contentEnd;
        const QByteArray replacement = line.valueBegin >= 0 ? value : '=' + value;
        data.replace(from, line.contentEnd - from, replacement);
    } else if (place.section >= 0) {
        const Line &after = lines[place.lastKey >= 0 ? place.lastKey : place.section];
        const QByteArray lineBreak = after.end == after.contentEnd ? QByteArray("\r\n") : QByteArray();
        data.insert(after.end, lineBreak + entry + "\r\n");
    } else {
        if (!data.isEmpty() && !data.endsWith('\n') && !data.endsWith('\r'))
            data += "\r\n";
        data += '[' + section + "]\r\n" + entry + "\r\n";
    }

    QString reason;
    if (!replaceFile(m_path, data, &reason))
        fail(reason);
}

} // namespace gamescan

// pscsettings.ini as any editor may have left it: reading keys, and writing one key
// without disturbing any other line.
#include "FuzzCheck.h"

#include "common/WholeFile.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"

#include <vector>

using namespace gamescan;

namespace {

struct Line
{
    QByteArray content;
    QByteArray lineBreak; // CR LF, CR, LF, or nothing at the file's end

    bool operator==(const Line &other) const
    {
        return content == other.content && lineBreak == other.lineBreak;
    }
};

std::vector<Line> linesOf(const QByteArray &data)
{
    std::vector<Line> lines;
    qsizetype pos = 0;
    while (pos < data.size()) {
        qsizetype stop = pos;
        while (stop < data.size() && data[stop] != '\r' && data[stop] != '\n')
            ++stop;
        qsizetype next = stop;
        if (next < data.size() && data[next] == '\r')
            ++next;
        if (next < data.size() && data[next] == '\n' && (next == stop || data[next - 1] == '\r'))
            ++next;
        lines.push_back({data.mid(pos, stop - pos), data.mid(stop, next - stop)});
        pos = next;
    }
    return lines;
}

// The key line after the write: its spelling up to "=" kept, the value replaced.
QByteArray rewritten(const QByteArray &keyLine)
{
    const qsizetype equals = keyLine.indexOf('=');
    return equals < 0 ? keyLine + "=1" : keyLine.left(equals + 1) + "1";
}

// Every line of before is in after, unchanged and in order, except for the one line
// that held the key, or one added key line, or an added section with its key. The
// file's last line may gain the break that a line appended after it needs.
void checkOnlyTheKeyChanged(const QByteArray &before, const QByteArray &after)
{
    if (before == after)
        return;
    const std::vector<Line> o = linesOf(before);
    const std::vector<Line> n = linesOf(after);

    size_t p = 0;
    while (p < o.size() && p < n.size() &&
           (o[p] == n[p] || (p + 1 == o.size() && o[p].lineBreak.isEmpty() && n[p].content == o[p].content &&
                             n[p].lineBreak == "\r\n")))
        ++p;
    size_t s = 0;
    while (s < o.size() - p && s < n.size() - p && o[o.size() - 1 - s] == n[n.size() - 1 - s])
        ++s;
    const std::vector<Line> oldMiddle(o.begin() + qsizetype(p), o.end() - qsizetype(s));
    const std::vector<Line> newMiddle(n.begin() + qsizetype(p), n.end() - qsizetype(s));

    const Line keyLine{"autocheck=1", "\r\n"};
    const Line sectionLine{"[settings]", "\r\n"};
    if (oldMiddle.empty()) {
        const bool oneKey = newMiddle == std::vector<Line>{keyLine};
        const bool newSection = s == 0 && newMiddle == std::vector<Line>{sectionLine, keyLine};
        FUZZ_CHECK(oneKey || newSection);
    } else {
        FUZZ_CHECK(oldMiddle.size() == 1 && newMiddle.size() == 1);
        FUZZ_CHECK(newMiddle[0].content == rewritten(oldMiddle[0].content));
        FUZZ_CHECK(newMiddle[0].lineBreak == oldMiddle[0].lineBreak);
    }
}

// A name made of the input's bytes between two positions, for reading keys that
// may or may not be there.
QByteArray nameFrom(const QByteArray &data, qsizetype from, qsizetype length)
{
    return data.mid(from % (data.size() + 1), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = fuzzsupport::scratchPath(QStringLiteral("pscsettings.ini"));

    const QByteArray before = fuzzsupport::bytes(data, size);
    writeWholeFile(path, before);
    ProfileFile ini(path);

    // Reading any name is safe and gives at most 2047 characters.
    const QByteArray names[][2] = {
        {"settings", "autocheck"},
        {nameFrom(before, 1, 8), nameFrom(before, 9, 8)},
        {nameFrom(before, size / 3, 12), nameFrom(before, size / 2, 12)},
        {QByteArray(), QByteArray()},
    };
    for (const auto &name : names) {
        const std::optional<QByteArray> value = ini.readValue(name[0], name[1]);
        FUZZ_CHECK(!value || value->size() <= 2047);
        FUZZ_CHECK(ini.readString(name[0], name[1], "default") == value.value_or("default"));
    }

    ini.writeString("settings", "autocheck", "1");
    FUZZ_CHECK(ini.readString("settings", "autocheck", "none") == "1");
    FUZZ_CHECK(readSettingBool(ini, "autocheck", false));
    checkOnlyTheKeyChanged(before, readWholeFile(path));
    return 0;
}

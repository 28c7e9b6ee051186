// Files the user picks and savedips.ini: line-break normalisation, load and save, and
// the host list's entry operations and clean-up on what was loaded.
#include "FuzzCheck.h"

#include "common/WholeFile.h"
#include "hostlist/HostList.h"
#include "hostlist/HostListFile.h"

#include <set>
#include <vector>

using namespace gamescan;

namespace {

const QByteArray kBreak("\r\n");

// A list's entries as the index gives them, checked against its text: the entries
// joined with CR LF are the text, give or take one final break.
std::vector<QByteArray> checkedEntries(const HostList &list)
{
    std::vector<QByteArray> entries;
    QByteArray joined;
    for (int i = 0; i < list.count(); ++i) {
        const QByteArray entry = list.entry(i);
        FUZZ_CHECK(!entry.contains(kBreak));
        if (i > 0)
            joined += kBreak;
        joined += entry;
        entries.push_back(entry);
    }
    FUZZ_CHECK(list.entry(-1).isEmpty() && list.entry(list.count()).isEmpty());
    if (entries.empty())
        FUZZ_CHECK(list.text().isEmpty());
    else
        FUZZ_CHECK(list.text() == joined || list.text() == joined + kBreak);
    // An index kept up by the edits agrees with one built afresh.
    const HostList fresh(list.text());
    FUZZ_CHECK(fresh.count() == int(entries.size()));
    for (int i = 0; i < fresh.count(); ++i)
        FUZZ_CHECK(fresh.entry(i) == entries[size_t(i)]);
    return entries;
}

QByteArray folded(const QByteArray &entry)
{
    QByteArray out = entry;
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    }
    return out;
}

bool spacesOnly(const QByteArray &entry)
{
    for (char c : entry) {
        if (c != ' ')
            return false;
    }
    return true;
}

void checkCleanUp(const QByteArray &text)
{
    HostList list(text);
    const std::vector<QByteArray> before = checkedEntries(list);

    cleanUpHostList(list, CleanUpStage::EmptyData);
    std::vector<QByteArray> expected;
    for (const QByteArray &entry : before) {
        if (!spacesOnly(entry))
            expected.push_back(entry);
    }
    const std::vector<QByteArray> filled = checkedEntries(list);
    FUZZ_CHECK(filled == expected);
    for (const QByteArray &entry : filled)
        FUZZ_CHECK(!isBlank(entry));

    cleanUpHostList(list, CleanUpStage::Duplicates);
    expected.clear();
    std::set<QByteArray> seen;
    for (const QByteArray &entry : filled) {
        if (seen.insert(folded(entry)).second)
            expected.push_back(entry);
    }
    const std::vector<QByteArray> unique = checkedEntries(list);
    FUZZ_CHECK(unique == expected);
    for (const QByteArray &entry : unique)
        FUZZ_CHECK(!isBlank(entry));
}

// deleteEntry and appendHost, chosen by the input's bytes, against a plain model.
void checkEdits(const QByteArray &text, const uint8_t *ops, size_t opCount)
{
    HostList list(text);
    std::vector<QByteArray> model = checkedEntries(list);
    for (size_t k = 0; k + 1 < opCount; k += 2) {
        const bool hadBreak = list.text().endsWith(kBreak);
        const bool wasEmpty = list.text().isEmpty();
        if (ops[k] & 1) {
            const int i = int(ops[k + 1]) % (int(model.size()) + 2) - 1; // out of range too
            list.deleteEntry(i);
            if (i >= 0 && size_t(i) < model.size())
                model.erase(model.begin() + i);
        } else {
            // A host without CR LF: a piece of the text or an earlier entry.
            QByteArray host = model.empty() ? QByteArray(" ") : model[ops[k + 1] % model.size()];
            if (ops[k] & 2)
                host = host.left(ops[k + 1] % 4);
            list.appendHost(host);
            if (wasEmpty) {
                FUZZ_CHECK(list.text() == host + kBreak);
                model.push_back(host);
            } else if (host.isEmpty() && !hadBreak) {
                // Only the break: it ends the text and starts no entry.
                FUZZ_CHECK(list.text().endsWith(kBreak));
            } else {
                FUZZ_CHECK(list.text().endsWith(kBreak) == hadBreak);
                model.push_back(host);
            }
        }
        FUZZ_CHECK(checkedEntries(list) == model);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = fuzzsupport::scratchPath(QStringLiteral("savedips.ini"));

    const QByteArray raw = fuzzsupport::bytes(data, size);
    const QByteArray text = normaliseLineBreaks(raw);

    // Only CR LF pairs are left, and nothing from the first NUL on.
    FUZZ_CHECK(!text.contains('\0'));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
        if (text[i] == '\n')
            FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
    }
    FUZZ_CHECK(normaliseLineBreaks(text) == text);

    // The same lines as the import's reader sees, joined by CR LF.
    const QList<QByteArray> lines = splitLines(raw);
    const qsizetype nul = raw.indexOf('\0');
    const QByteArray cut = nul < 0 ? raw : raw.left(nul);
    QByteArray joined = lines.join(kBreak);
    if (cut.endsWith('\r') || cut.endsWith('\n'))
        joined += kBreak;
    FUZZ_CHECK(text == joined);

    // Load, save and load again through a real file: the text is a fixed point.
    writeWholeFile(path, raw);
    HostList loaded;
    FUZZ_CHECK(loadHostList(loaded, path));
    FUZZ_CHECK(loaded.text() == text);
    saveHostList(loaded, path);
    FUZZ_CHECK(readWholeFile(path) == text);
    HostList reloaded;
    FUZZ_CHECK(loadHostList(reloaded, path));
    FUZZ_CHECK(reloaded.text() == text);

    // The memo shows and gives back the same text, lone CRs, LFs and NULs included.
    FUZZ_CHECK(memoTextToHostList(hostListToMemoText(text)) == text);
    FUZZ_CHECK(memoTextToHostList(hostListToMemoText(raw)) == raw);

    checkCleanUp(text);
    checkCleanUp(raw); // a text set directly may hold lone CRs, LFs and NULs
    checkEdits(text, data, size < 16 ? size : 16);
    checkEdits(raw, data + size / 2, size - size / 2 < 16 ? size - size / 2 : 16);
    return 0;
}

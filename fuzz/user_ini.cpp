// The game's User.ini, picked by the user: its lines and the server addresses in them.
#include "FuzzCheck.h"

#include "hostlist/HostList.h"
#include "hostlist/HostListFile.h"
#include "hostlist/HostListImport.h"

#include <string>
#include <vector>

using namespace gamescan;

namespace {

// Lines by a second reading of the rules: text ends at NUL; CR LF, CR or LF ends a
// line; nothing after the last break makes no line.
std::vector<std::string> referenceLines(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines;
    std::string current;
    bool open = false;
    for (size_t i = 0; i < size && data[i] != 0; ++i) {
        const char c = char(data[i]);
        if (c == '\n' && i > 0 && data[i - 1] == '\r')
            continue; // second half of CR LF
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            open = false;
        } else {
            current += c;
            open = true;
        }
    }
    if (open)
        lines.push_back(current);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content = fuzzsupport::bytes(data, size);

    const QList<QByteArray> lines = splitLines(content);
    const std::vector<std::string> reference = referenceLines(data, size);
    FUZZ_CHECK(size_t(lines.size()) == reference.size());
    qsizetype keyLines = 0;
    std::vector<QByteArray> expected;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        FUZZ_CHECK(line.toStdString() == reference[size_t(i)]);
        FUZZ_CHECK(!line.contains('\r') && !line.contains('\n') && !line.contains('\0'));
        if (!line.startsWith("sets address"))
            continue;
        ++keyLines;
        const std::string s = line.toStdString();
        const size_t open = s.find('"', 13);
        const size_t close = open == std::string::npos ? open : s.find('"', open + 1);
        if (close != std::string::npos)
            expected.push_back(QByteArray::fromStdString(s.substr(open + 1, close - open - 1)));
    }

    const QList<QByteArray> addresses = userIniAddresses(content);
    FUZZ_CHECK(addresses.size() <= keyLines);
    FUZZ_CHECK(size_t(addresses.size()) == expected.size());
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QByteArray &address = addresses[i];
        FUZZ_CHECK(address == expected[size_t(i)]);
        FUZZ_CHECK(!address.contains('"'));
        FUZZ_CHECK(!address.contains('\r') && !address.contains('\n') && !address.contains('\0'));
    }

    // Each address becomes one new entry of the list, in order.
    HostList list;
    const int before = list.count();
    appendLines(list, addresses);
    FUZZ_CHECK(list.count() == before + int(addresses.size()));
    for (qsizetype i = 0; i < addresses.size(); ++i)
        FUZZ_CHECK(list.entry(before + int(i)) == addresses[i]);
    return 0;
}

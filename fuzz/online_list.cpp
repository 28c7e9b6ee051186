// The online list's HTTP body, appended to the host list's text.
#include "FuzzCheck.h"

#include "hostlist/HostListImport.h"

using namespace gamescan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says where the list's text ends and the body begins.
    const size_t split = 1 + size_t(data[0]) * (size - 1) / 255;
    const QByteArray text = fuzzsupport::bytes(data + 1, split - 1);
    const QByteArray body = fuzzsupport::bytes(data + split, size - split);
    const QByteArray both = text + body;

    const QByteArray result = appendOnlineList(text, body);
    FUZZ_CHECK(both.startsWith(result));
    FUZZ_CHECK(!result.contains('\0'));
    if (!text.contains('\0'))
        FUZZ_CHECK(result.startsWith(text));
    // Nothing is dropped before the first NUL.
    const qsizetype nul = both.indexOf('\0');
    FUZZ_CHECK(result.size() == (nul < 0 ? both.size() : nul));
    return 0;
}

#include "scan/ServerText.h"

namespace gamescan {

namespace {

// Windows-1252 from 0x80 to 0x9F, the code page of the game's players. The five bytes it
// leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their Latin-1 meaning, as Windows
// itself decodes them; every other byte is the Latin-1 character of its value.
constexpr char16_t kWindows1252[32] = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

} // namespace

QString decodeServerText(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes) {
        const auto b = uchar(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kWindows1252[b - 0x80] : char16_t(b));
    }
    return text;
}

} // namespace gamescan

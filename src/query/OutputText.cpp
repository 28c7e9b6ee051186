/*
 * Converts Latin-1 bytes and server text into UTF-8 fields for tab-separated text lines and into
 * JSON strings, and writes a server's endpoint in both forms. Each put function writes into a
 * buffer that its append function first grows to the worst case, then truncates to the end pointer
 * the put function returns. Server text goes through forEachServerChar, which decodes it and hands
 * each code point to a writer. In text fields a control becomes '?' and quotes pass as they are;
 * JSON escapes quotes, backslashes and every control instead.
 */
#include "query/OutputText.h"

#include "scan/StatusProtocol.h"

#include <algorithm>

namespace gamescan {

// True for 0x00..0x1F and 0x7F..0x9F, so 0x85 counts as a control while 0xA0 (no-break space) does
// not.
bool isControlByte(uchar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Each Latin-1 byte becomes at most two bytes: one for printable ASCII or '?', two for 0xA0..0xFF.
// Twice the input size is therefore enough, and the truncate drops the unused part.
void appendTextField(QByteArray &out, const QByteArray &latin1)
{
    const qsizetype at = out.size();
    out.resize(at + 2 * latin1.size());
    char *const end = putTextField(out.data() + at, latin1.constData(), latin1.size());
    out.truncate(end - out.constData());
}

// Copies a pending run only when it reaches a byte that must change, so text made only of
// printable ASCII costs a single copy at the end.
char *putTextField(char *out, const char *latin1, qsizetype size)
{
    // Runs of printable ASCII, the usual text, go in whole.
    const char *run = latin1;
    const char *const end = run + size;
    for (const char *p = run; p != end; ++p) {
        const auto c = uchar(*p);
        if (c >= 0x20 && c < 0x7f)
            continue;
        out = std::copy(run, p, out);
        // The new run starts after the byte being replaced, so that byte is never copied raw.
        run = p + 1;
        // Controls become '?'. Any other byte here is 0xA0..0xFF and becomes two UTF-8 bytes: 0xE9
        // gives 0xC3 0xA9.
        if (isControlByte(c)) {
            *out++ = '?';
        } else {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
        }
    }
    // Copies the tail after the last replaced byte, or the whole input when nothing was replaced.
    return std::copy(run, end, out);
}

void appendJsonString(QByteArray &out, const QByteArray &latin1)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : latin1) {
        const auto c = uchar(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (isControlByte(c)) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else if (c < 0x80) {
            out += ch;
        } else {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        }
    }
    out += '"';
}

// The number of bytes follows from the range of c. For example, 0x20AC is below 0x10000, so it
// takes three bytes: E2 82 AC.
char *putUtf8(char *out, char32_t c)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xc0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out++ = char(0xe0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    } else {
        *out++ = char(0xf0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3f));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    }
    return out;
}

void appendServerText(QByteArray &out, QByteArrayView text)
{
    const qsizetype at = out.size();
    // kServerTextRoom is three bytes per input byte, the worst case given in putServerText.
    out.resize(at + kServerTextRoom * text.size());
    char *const end = putServerText(out.data() + at, text);
    out.truncate(end - out.constData());
}

char *putServerText(char *out, QByteArrayView text)
{
    // Printable ASCII, the usual name, is the same in every code page: it goes in whole.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    // With every byte printable ASCII, the decoded characters match the bytes, so the bytes are
    // copied without decoding.
    if (ascii)
        return std::copy(text.begin(), text.end(), out);
    // No character takes more than three bytes of UTF-8 per byte it was read from (a single
    // byte gives one of the BMP, a sequence of two to four at most one character).
    forEachServerChar(text, [&out](char32_t c) {
        if (isControlChar(c))
            *out++ = '?';
        else
            out = putUtf8(out, c);
    });
    return out;
}

// Uses the same escapes as appendJsonString, but applied to the decoded code points.
void appendJsonServerText(QByteArray &out, QByteArrayView text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    forEachServerChar(text, [&out](char32_t c) {
        switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
        }
        if (isControlChar(c)) {
            // isControlChar only holds up to 0x9F, so c >> 4 is at most 9 and both digits come
            // from the table.
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
            return;
        }
        // Four bytes are enough, since putUtf8 writes at most four.
        char utf8[4];
        out.append(utf8, putUtf8(utf8, c) - utf8);
    });
    out += '"';
}

// The address is written as Latin-1, and ":PORT" is added only for a port other than kStatusPort.
void appendEndpoint(QByteArray &out, const QString &address, quint16 port)
{
    out += address.toLatin1();
    if (port != kStatusPort) {
        out += ':';
        out += QByteArray::number(port);
    }
}

// Writes members only, with no braces and no trailing comma, so the caller places them inside its
// object.
void appendJsonEndpoint(QByteArray &out, const QString &address, quint16 port)
{
    out += "\"address\":";
    appendJsonString(out, address.toLatin1());
    if (port != kStatusPort) {
        out += ",\"port\":";
        out += QByteArray::number(port);
    }
}

} // namespace gamescan

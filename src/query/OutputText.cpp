#include "query/OutputText.h"

#include "scan/StatusProtocol.h"

#include <algorithm>

namespace gamescan {

bool isControlByte(uchar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

void appendTextField(QByteArray &out, const QByteArray &latin1)
{
    const qsizetype at = out.size();
    out.resize(at + 2 * latin1.size());
    char *const end = putTextField(out.data() + at, latin1.constData(), latin1.size());
    out.truncate(end - out.constData());
}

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
        run = p + 1;
        if (isControlByte(c)) {
            *out++ = '?';
        } else {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
        }
    }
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

void appendEndpoint(QByteArray &out, const QString &address, quint16 port)
{
    out += address.toLatin1();
    if (port != kStatusPort) {
        out += ':';
        out += QByteArray::number(port);
    }
}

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

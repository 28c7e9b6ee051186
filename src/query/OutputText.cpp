#include "query/OutputText.h"

namespace gamescan {

bool isControlByte(uchar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

void appendTextField(QByteArray &out, const QByteArray &latin1)
{
    for (const char ch : latin1) {
        const auto c = uchar(ch);
        if (isControlByte(c))
            out += '?';
        else if (c < 0x80)
            out += ch;
        else {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        }
    }
}

void appendJsonString(QByteArray &out, const QByteArray &latin1)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : latin1) {
        const auto c = uchar(ch);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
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

} // namespace gamescan

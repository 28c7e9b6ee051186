#include "common/IntegerText.h"

#include "common/Error.h"

#include <QString>

namespace gamescan {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<qint32> parseInteger(const QByteArray &text)
{
    const char *p = text.constData();
    const char *const end = p + text.size();

    // Only spaces: a tab or a line break before the number makes it invalid.
    while (p != end && *p == ' ')
        ++p;

    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }

    bool hex = false;
    if (p != end && (*p == '$' || *p == 'x' || *p == 'X')) {
        hex = true;
        ++p;
    } else if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
    }

    if (p == end)
        return std::nullopt;

    // The magnitude is kept in 64 bits so that overflow is a plain comparison.
    quint64 value = 0;
    if (hex) {
        for (; p != end; ++p) {
            const int digit = hexDigit(*p);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + quint64(digit);
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        // Hexadecimal fills the 32 bits as they stand and the sign then wraps.
        quint32 bits = quint32(value);
        if (negative)
            bits = 0u - bits;
        return qint32(bits);
    }

    for (; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        value = value * 10 + quint64(*p - '0');
        if (value > 0x80000000u)
            return std::nullopt;
    }
    if (negative)
        return qint32(-qint64(value));
    if (value > 0x7FFFFFFFu)
        return std::nullopt;
    return qint32(value);
}

qint32 StrToInt(const QByteArray &text)
{
    if (const std::optional<qint32> value = parseInteger(text))
        return *value;
    throw Error(QStringLiteral("'%1' is not a valid integer value").arg(QString::fromLatin1(text)));
}

} // namespace gamescan

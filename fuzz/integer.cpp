// Integer text from the settings file and the update check.
#include "FuzzCheck.h"

#include "common/Error.h"
#include "common/IntegerText.h"

#include <QString>

#include <string>

using namespace gamescan;

namespace {

// A second reading of the rules, digit strings compared by length instead of by
// accumulating: leading spaces, a sign, "$", "x", "X", "0x" or "0X" for hexadecimal,
// then digits to the end. Decimal fits a signed 32-bit integer; hexadecimal fills
// 32 bits, and a sign then negates them with wrap-around.
std::optional<qint32> referenceParse(const std::string &text)
{
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';

    std::string rest = text.substr(i);
    bool hex = false;
    for (const char *prefix : {"$", "x", "X", "0x", "0X"}) {
        const std::string p(prefix);
        if (rest.compare(0, p.size(), p) == 0) {
            hex = true;
            rest = rest.substr(p.size());
            break;
        }
    }
    const char *digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (rest.empty() || rest.find_first_not_of(digits) != std::string::npos)
        return std::nullopt;

    const size_t significant = rest.find_first_not_of('0');
    const std::string trimmed = significant == std::string::npos ? "0" : rest.substr(significant);
    if (trimmed.size() > (hex ? 8u : 10u))
        return std::nullopt;
    const unsigned long long magnitude = std::stoull(trimmed, nullptr, hex ? 16 : 10);
    if (hex) {
        const quint32 bits = quint32(magnitude);
        return qint32(negative ? quint32(0) - bits : bits);
    }
    if (magnitude > (negative ? 2147483648ull : 2147483647ull))
        return std::nullopt;
    return qint32(negative ? -(long long)magnitude : (long long)magnitude);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = fuzzsupport::bytes(data, size);
    const std::optional<qint32> value = parseInteger(text);
    FUZZ_CHECK(value == referenceParse(text.toStdString()));

    bool threw = false;
    try {
        FUZZ_CHECK(StrToInt(text) == value.value_or(0));
    } catch (const Error &e) {
        threw = true;
        FUZZ_CHECK(e.message() ==
                   QStringLiteral("'%1' is not a valid integer value").arg(QString::fromLatin1(text)));
    }
    FUZZ_CHECK(threw == !value.has_value());

    // A number that parses prints back to a text that parses to the same number.
    if (value)
        FUZZ_CHECK(parseInteger(QByteArray::number(*value)) == value);
    return 0;
}

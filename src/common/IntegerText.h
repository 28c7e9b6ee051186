#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace gamescan {

// The program's one conversion of text to an integer, with the classic runtime's
// rules: optional leading spaces, an optional sign, then decimal digits or a
// hexadecimal number introduced by "$", "x", "X", "0x" or "0X", and nothing after.
// Decimal must fit a signed 32-bit integer; hexadecimal may use all 32 bits, so
// $FFFFFFFF is -1.
std::optional<qint32> parseInteger(const QByteArray &text);

// parseInteger, throwing Error("'<text>' is not a valid integer value") on failure.
qint32 StrToInt(const QByteArray &text);

} // namespace gamescan

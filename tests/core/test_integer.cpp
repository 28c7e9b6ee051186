/*
 * Checks the integer parser against a table of accepted and rejected texts, and checks that the
 * throwing wrapper StrToInt raises an error with an exact message. parseInteger gives a qint32 or
 * nothing. It accepts leading spaces, one sign, and decimal digits or a hex prefix ($, x, X, 0x,
 * 0X). Hex values of up to 32 bits wrap into negatives, as the $80000000 and $FFFFFFFF rows show.
 * Trailing or inner characters, tabs, doubled signs and decimal overflow give nothing.
 */
#include "common/Error.h"
#include "common/IntegerText.h"

#include <gtest/gtest.h>

#include <optional>

using gamescan::parseInteger;
using gamescan::StrToInt;

TEST(ParseInteger, Table)
{
    struct Case
    {
        QByteArray text;
        std::optional<qint32> value;
    };
    // -2147483647 - 1 is written this way because 2147483648 does not fit an int, so the literal
    // -2147483648 would negate a value of a wider type.
    const Case cases[] = {
        {"0", 0},
        {"104", 104},
        {"  104", 104},
        {"+7", 7},
        {"-1", -1},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$68", 104},
        {"x68", 104},
        {"X68", 104},
        {"0x68", 104},
        {"0X68", 104},
        {"$ff", 255},
        {"-$10", -16},
        {" +0x10", 16},
        {"$7FFFFFFF", 2147483647},
        {"$80000000", -2147483647 - 1},
        {"$FFFFFFFF", -1},
        {"$000000010", 16},
        {"$100000000", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"x", std::nullopt},
        {"104\n", std::nullopt},
        {"104\r\n", std::nullopt},
        {"1 ", std::nullopt},
        {"\t1", std::nullopt},
        {"- 1", std::nullopt},
        {"--1", std::nullopt},
        {"$-1", std::nullopt},
        {"1e3", std::nullopt},
        {"12a", std::nullopt},
        {"$fg", std::nullopt},
        {"true", std::nullopt},
        {QByteArray("1\0", 2), std::nullopt},
    };
    // The text is printed between quotes, so leading and trailing spaces show in a failure.
    for (const Case &c : cases)
        EXPECT_EQ(parseInteger(c.text), c.value) << '"' << c.text.toStdString() << '"';
}

TEST(StrToInt, ReturnsTheValueOrThrowsWithTheTextQuoted)
{
    // $68 is hex 0x68, which is 104.
    EXPECT_EQ(StrToInt("$68"), 104);

    struct Case
    {
        QByteArray text;
        QString message;
    };
    const Case cases[] = {
        {"", QStringLiteral("'' is not a valid integer value")},
        {"104\n", QStringLiteral("'104\n' is not a valid integer value")},
        {"version \xE9", QStringLiteral("'version \u00E9' is not a valid integer value")},
    };
    for (const Case &c : cases) {
        try {
            // The return value is dropped; if the call returns at all, ADD_FAILURE marks the case
            // as failed.
            StrToInt(c.text);
            ADD_FAILURE() << "no exception for " << c.text.toStdString();
        } catch (const gamescan::Error &e) {
            // The message quotes the text as given, with the byte 0xE9 shown as U+00E9.
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

/*
 * Checks that errorBoxText adds a full stop only when the message's last character sorts after
 * '.': a letter, a digit or '/' gets one, while a trailing space, '-', an existing '.' or an empty
 * message is returned unchanged.
 */
#include "common/Error.h"

#include <gtest/gtest.h>

using gamescan::errorBoxText;

TEST(ErrorBox, FullStopOnlyAfterCharactersThatSortAfterDot)
{
    struct Case
    {
        const char *message;
        const char *shown;
    };
    const Case cases[] = {
        {"Unable to write to /x/pscsettings.ini", "Unable to write to /x/pscsettings.ini."},
        {"ends with digit 7", "ends with digit 7."},
        {"already a sentence.", "already a sentence."},
        {"ends with a blank ", "ends with a blank "},
        {"ends with a dash -", "ends with a dash -"},
        {"ends with a slash /", "ends with a slash /."},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(errorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

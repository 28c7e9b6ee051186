/*
 * Tests importing hosts from other sources into a HostList. splitLines breaks raw bytes at CR LF,
 * a lone CR or a lone LF and stops at a NUL. userIniAddresses takes one quoted address from each
 * "sets address" line, and appendLines adds lines as entries. appendOnlineList joins a body to the
 * list's text as raw bytes, and appendNewHosts adds only hosts the list does not already hold.
 * Letter case aside, duplicates that get in this way are left for the clean-up stages.
 */
#include "common/Error.h"
#include "common/WholeFile.h"
#include "hostlist/HostList.h"
#include "hostlist/HostListFile.h"
#include "hostlist/HostListImport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/SystemSupport.h"

#include <ostream>

#include "support/TestText.h"

using namespace gamescan;
using namespace gamescan::test;

namespace {

} // namespace

TEST(SplitLines, AnyBreakEndsALineAndNulEndsTheText)
{
    struct Case
    {
        QByteArray raw;
        QList<QByteArray> lines;
    };
    // CR LF is one break, but an LF followed by a CR is two, so "a\n\r" gives "a" and an empty
    // line. A final break adds no empty line.
    const Case cases[] = {
        {B(""), {}},
        {B("h1\r\n\r\nh2\r\n"), {"h1", "", "h2"}},
        {B("h1\n\nh2\n"), {"h1", "", "h2"}},
        {B("h1\r\rh2\r"), {"h1", "", "h2"}},
        {B("h1\r\n\nh2"), {"h1", "", "h2"}}, // no final break: last line kept
        {B("a\n\r"), {"a", ""}},             // LF then a lone CR: two breaks
        {B("\r\n"), {""}},
        {B("\r\n\r\n"), {"", ""}},
        {B("a\r\nb\0c\r\nd"), {"a", "b"}},
        {B("a\r\0\nb"), {"a"}},
        {B("\0a"), {}},
        {B(" \t \r\n\xFF\xE9"), {" \t ", "\xFF\xE9"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(splitLines(c.raw), c.lines) << testing::PrintToString(c.raw);
}

TEST(UserIni, TakesTheFirstQuotedTextOfEverySetsAddressLine)
{
    struct Case
    {
        QByteArray line;
        QList<QByteArray> addresses;
    };
    // A line must start with the exact 12 bytes "sets address". The 13th byte is skipped whatever
    // it is, and from the 14th on, the first two double quotes enclose the address. For example,
    // in "sets address\"\"h.example\"" the skipped quote is followed by "\"h.example\"", which
    // gives h.example.
    const Case cases[] = {
        {B("sets address \"192.168.0.5\""), {"192.168.0.5"}},
        {B("sets address=\"192.168.0.5\""), {"192.168.0.5"}}, // 13th character not looked at
        {B("Sets address \"192.168.0.5\""), {}},              // case counts
        {B(" sets address \"192.168.0.5\""), {}},             // must start the line
        {B("sets address \"\""), {""}},                       // empty address still appended
        {B("sets address \"a.example\" \"b.example\""), {"a.example"}},
        {B("sets address  = x \"h.example\" trailing"), {"h.example"}},
        {B("sets address\"\"h.example\""), {"h.example"}}, // a quote as 13th char doesn't open
        {B("sets address\"\"\""), {""}},
        {B("sets address\"\""), {}},
        {B("sets address\"x\"h.example\""), {"h.example"}},
        {B("sets addressXhost\"h \"more"), {"h "}},
        {B("sets address \"unclosed"), {}}, // fewer than two quotes: nothing
        {B("sets address \"\xE9t\xE9\""), {"\xE9t\xE9"}},
        {B("sets address"), {}},  // 12 characters
        {B("sets address "), {}}, // 13 characters
        {B("sets address\""), {}},
        {B("sets addres"), {}},
        {B(""), {}},
        {B("[Engine]"), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(userIniAddresses(c.line), c.addresses) << testing::PrintToString(c.line);
}

TEST(UserIni, ReadsEveryMatchingLineInFileOrder)
{
    const QByteArray file = B("[Servers]\r\n"
                              "sets address \"a.example\"\r\n"
                              "\r\n"
                              "short\n"
                              "sets address \"b.example\"\r"
                              "sets address \"a.example\"\r\n"
                              "name=x\r\n"
                              "sets address \"c.example\"\0"
                              "sets address \"after-nul.example\"\r\n");
    // Lines split at CR LF, LF or a lone CR, repeats stay in file order, and nothing after the NUL
    // is read.
    EXPECT_EQ(userIniAddresses(file),
              (QList<QByteArray>{"a.example", "b.example", "a.example", "c.example"}));
    EXPECT_TRUE(userIniAddresses(B("[Engine]\r\nx=1\r\n")).isEmpty());
}

TEST(Import, AppendsEveryLineUnchanged)
{
    HostList list(B("old\r\n"));
    // Every line becomes an entry unchanged, empty lines included, each added as appendHost would
    // add it.
    appendLines(list, splitLines(B("h1\r\n\r\nh2\r\n")));
    EXPECT_EQ(list.text(), B("old\r\nh1\r\n\r\nh2\r\n"));
    EXPECT_EQ(list.count(), 4);

    // LF-only and CR-only files give the same entries.
    for (const QByteArray &raw : {B("h1\n\nh2\n"), B("h1\r\rh2\r"), B("h1\r\n\r\nh2")}) {
        HostList other(B("old\r\n"));
        appendLines(other, splitLines(raw));
        EXPECT_EQ(other.text(), list.text()) << testing::PrintToString(raw);
    }

    // A repeated entry goes in again; the clean-up later removes the later copy.
    HostList repeated(B("Old\r\n"));
    appendLines(repeated, {"x", "old", " "});
    EXPECT_EQ(repeated.text(), B("Old\r\nx\r\nold\r\n \r\n"));
    // Stage 1 removes the blank " ", and stage 2 then removes "old" as a repeat of "Old".
    cleanUpHostList(repeated, CleanUpStage::EmptyData);
    cleanUpHostList(repeated, CleanUpStage::Duplicates);
    EXPECT_EQ(repeated.text(), B("Old\r\nx\r\n"));

    // The list's last entry without a break keeps its own line.
    HostList open(B("a"));
    appendLines(open, {"b", "c"});
    // An open last entry gets its break before the first new line, and the text again ends without
    // one.
    EXPECT_EQ(open.text(), B("a\r\nb\r\nc"));
}

TEST(Import, FileIsReadWholeFromDisk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("User.ini"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[x]\nsets address \"10.0.0.1\"\nsets address \"10.0.0.2\"");
    }
    // B("") gives an empty list, not the defaults, so only the imported addresses appear.
    HostList list(B(""));
    appendLines(list, userIniAddresses(readWholeFile(file)));
    EXPECT_EQ(list.text(), B("10.0.0.1\r\n10.0.0.2\r\n"));

    const QString missing = dir.filePath(QStringLiteral("nope.txt"));
    try {
        // readWholeFile throws before appendLines runs, so the list is left as it was.
        appendLines(list, splitLines(readWholeFile(missing)));
        FAIL() << "no error for a missing file";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot open file \"%1\". %2")
                                   .arg(QDir::toNativeSeparators(QFileInfo(missing).absoluteFilePath()),
                                        gamescan::test::systemReason(gamescan::test::Failure::NotFound)));
    }
    EXPECT_EQ(list.text(), B("10.0.0.1\r\n10.0.0.2\r\n"));
}

TEST(OnlineList, BodyFollowsTheTextDirectly)
{
    struct Case
    {
        QByteArray text;
        QByteArray body;
        QByteArray result;
        int count;
    };
    // The body is appended to the text as raw bytes up to its first NUL: no break is inserted and
    // nothing is converted. So "a\r\nb" plus "c\r\nd" joins b and c into one entry, giving 3
    // entries.
    const Case cases[] = {
        {B("a\r\n"), B("x\r\ny\r\nz\r\n"), B("a\r\nx\r\ny\r\nz\r\n"), 4},
        {B("a\r\nb"), B("c\r\nd"), B("a\r\nbc\r\nd"), 3}, // first line joins the last entry
        {B("a\r\n"), B(""), B("a\r\n"), 1},
        {B(""), B("x\r\n"), B("x\r\n"), 1},
        {B("a\r\n"), B("x\ny\r"), B("a\r\nx\ny\r"), 2},      // nothing converted
        {B("a\r\n"), B("x\r\n\0y\r\n"), B("a\r\nx\r\n"), 2}, // NUL ends the text
        {B("a\r\n"), B("\0x"), B("a\r\n"), 1},
    };
    for (const Case &c : cases) {
        HostList list(c.text);
        list.setText(appendOnlineList(list.text(), c.body));
        EXPECT_EQ(list.text(), c.result) << testing::PrintToString(c.body);
        EXPECT_EQ(list.count(), c.count) << testing::PrintToString(c.body);
    }
}

TEST(AppendNewHosts, AppendsOnlyWhatTheListDoesNotHoldLetterCaseIgnored)
{
    struct Case
    {
        QByteArray before;
        QList<QByteArray> hosts;
        QByteArray after;
        int added;
    };
    // Each host is compared, with A to Z folded, against the list's entries and against the hosts
    // already added in this call. Empty hosts are skipped, and the return value counts the hosts
    // actually added.
    const Case cases[] = {
        {B(""), {"10.0.0.1", "10.0.0.2"}, B("10.0.0.1\r\n10.0.0.2\r\n"), 2},
        {B("10.0.0.1\r\n"), {"10.0.0.1", "10.0.0.2"}, B("10.0.0.1\r\n10.0.0.2\r\n"), 1},
        {B("a.example\r\n10.0.0.2\r\n"), {"10.0.0.2"}, B("a.example\r\n10.0.0.2\r\n"), 0},
        // ASCII letters fold as the clean-up folds them; other bytes and blanks count.
        {B("Srv.Example\r\n"),
         {"srv.example", "SRV.EXAMPLE", "srv.example "},
         B("Srv.Example\r\nsrv.example \r\n"),
         1},
        {B("\xC9t\xE9.example\r\n"),
         {"\xE9t\xE9.example"},
         B("\xC9t\xE9.example\r\n\xE9t\xE9.example\r\n"),
         1},
        // Repeated among the new ones, and empty: once, and never.
        {B("x\r\n"), {"10.0.0.3", "", "10.0.0.3"}, B("x\r\n10.0.0.3\r\n"), 1},
        // A list without a final line break keeps none, as every import leaves it.
        {B("x\r\n\r\ny"), {"10.0.0.4", "10.0.0.5"}, B("x\r\n\r\ny\r\n10.0.0.4\r\n10.0.0.5"), 2},
        {B("x\r\n"), {}, B("x\r\n"), 0},
    };
    for (const Case &c : cases) {
        HostList list(c.before);
        EXPECT_EQ(appendNewHosts(list, c.hosts), c.added) << testing::PrintToString(c.before);
        EXPECT_EQ(list.text(), c.after) << testing::PrintToString(c.before);
    }
}

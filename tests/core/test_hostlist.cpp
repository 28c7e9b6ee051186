/*
 * Tests the HostList text model, its two clean-up stages, its conversion to and from memo text,
 * and loading and saving the list file. HostList keeps the raw bytes, with entries separated by CR
 * LF, plus a cached line index. Many tests call count() before editing so that the index's update
 * is what gets checked, and expectConsistent then compares it with a list parsed afresh. The file
 * tests share a fixture that owns a temporary directory and restores the current directory
 * afterwards. They compare each thrown Error's message with the exact expected text, built from
 * the absolute native path and the system's reason.
 */
#include "common/Error.h"
#include "common/WholeFile.h"
#include "hostlist/HostList.h"
#include "hostlist/HostListFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <vector>

#include "support/SystemSupport.h"
#include "support/TestText.h"

using namespace gamescan;
using namespace gamescan::test;

namespace {

// Reads every entry through entry(i) for i from 0 to count()-1, so the comparison goes through the
// cached index rather than through entries().
QList<QByteArray> entries(const HostList &list)
{
    QList<QByteArray> out;
    for (int i = 0; i < list.count(); ++i)
        out.append(list.entry(i));
    return out;
}

// The list's cached index must agree with a list built afresh from the same text.
void expectConsistent(const HostList &list)
{
    // A list built from the same bytes indexes them from scratch; if an edit left the cached index
    // stale, the counts or the entries differ here.
    const HostList fresh(list.text());
    EXPECT_EQ(list.count(), fresh.count());
    EXPECT_EQ(entries(list), entries(fresh));
}

} // namespace

TEST(HostList, EntriesAreCrLfSeparatedLines)
{
    struct Case
    {
        QByteArray text;
        QList<QByteArray> entries;
    };
    // A CR LF at the very end closes the last entry without opening an empty one. So "a\r\nb\r\n"
    // has two entries, while "a\r\n\r\n" has "a" and one empty entry.
    const Case cases[] = {
        {B(""), {}},
        {B("a"), {"a"}},
        {B("a\r\nb"), {"a", "b"}},
        {B("a\r\nb\r\n"), {"a", "b"}},
        {B("a\r\n\r\n"), {"a", ""}},
        {B("\r\n"), {""}},
        {B("\r\n\r\n\r\n"), {"", "", ""}},
        {B("a\nb\rc"), {"a\nb\rc"}}, // only CR LF separates
        {B("a\r\r\nb\n\r\n"), {"a\r", "b\n"}},
        {B("x\0y\r\nz"), {B("x\0y"), "z"}}, // bytes are kept, NUL included
    };
    for (const Case &c : cases) {
        HostList list(c.text);
        EXPECT_EQ(list.count(), c.entries.size()) << testing::PrintToString(c.text);
        EXPECT_EQ(entries(list), c.entries) << testing::PrintToString(c.text);
        // Parsing never rewrites the bytes: text() gives back exactly what was passed in.
        EXPECT_EQ(list.text(), c.text);
    }
    HostList list(B("a\r\nb"));
    // An index below 0 or at or past count() yields an empty QByteArray instead of failing. That
    // value cannot be told apart from a real empty entry.
    EXPECT_EQ(list.entry(-1), QByteArray());
    EXPECT_EQ(list.entry(2), QByteArray());
}

TEST(HostList, StartsWithFifteenExampleHostsEachEndingInCrLf)
{
    // A default-constructed list holds initialText().
    const HostList list;
    EXPECT_EQ(list.text(), HostList::initialText());
    ASSERT_EQ(list.count(), 15);
    EXPECT_TRUE(list.text().endsWith("\r\n"));
    // Fifteen CR LF pairs for fifteen entries means each default host ends with its own break, the
    // last one included.
    EXPECT_EQ(list.text().count("\r\n"), 15);
    // Every default host is non-blank and ends in ".example", so stage 1 finds nothing in the
    // defaults to remove.
    for (const QByteArray &host : entries(list)) {
        EXPECT_TRUE(host.endsWith(".example")) << host.constData();
        EXPECT_FALSE(isBlank(host));
    }
    // No clean-up stage may shrink the defaults.
    HostList cleaned;
    // Both stages leaving the text unchanged also shows the defaults hold no duplicates once
    // letter case is ignored.
    cleanUpHostList(cleaned, CleanUpStage::EmptyData);
    cleanUpHostList(cleaned, CleanUpStage::Duplicates);
    EXPECT_EQ(cleaned.text(), HostList::initialText());
}

TEST(HostList, DeleteEntryTakesItsOwnLineBreakOnly)
{
    struct Case
    {
        QByteArray text;
        int index;
        QByteArray after;
    };
    // deleteEntry removes the entry together with the CR LF that follows it. A last entry with no
    // break after it goes alone, so "a\r\nb\r\nc" minus index 2 keeps the break after "b". An
    // index out of range, or any index on an empty list, changes nothing.
    const Case cases[] = {
        {B("a\r\nb\r\nc\r\n"), 0, B("b\r\nc\r\n")},
        {B("a\r\nb\r\nc\r\n"), 1, B("a\r\nc\r\n")},
        {B("a\r\nb\r\nc\r\n"), 2, B("a\r\nb\r\n")},
        {B("a\r\nb\r\nc"), 2, B("a\r\nb\r\n")}, // last without break: the break before stays
        {B("a\r\nb"), 0, B("b")},
        {B("a"), 0, B("")},
        {B("a\r\n"), 0, B("")},
        {B("a\r\n\r\n"), 1, B("a\r\n")},
        {B("\r\n\r\n"), 0, B("\r\n")},
        {B("a\r\nb"), 5, B("a\r\nb")}, // out of range: nothing
        {B(""), 0, B("")},
    };
    for (const Case &c : cases) {
        HostList list(c.text);
        list.count(); // build the index first so that its update is what gets tested
        list.deleteEntry(c.index);
        EXPECT_EQ(list.text(), c.after) << testing::PrintToString(c.text) << " delete " << c.index;
        // After each deletion the updated cached index must match a fresh parse of the new text.
        expectConsistent(list);
    }
}

TEST(HostList, AppendHostKeepsWhetherTheTextEndsWithABreak)
{
    struct Case
    {
        QByteArray text;
        QByteArray host;
        QByteArray after;
        int countAfter;
    };
    // When the text is empty or ends in CR LF, the host and a CR LF are added after it. Otherwise
    // a CR LF and then the host are added, so a text without a final break still has none. Host
    // bytes are never trimmed: " x " goes in as it is.
    const Case cases[] = {
        {B(""), B("x"), B("x\r\n"), 1},   {B("a\r\n"), B("x"), B("a\r\nx\r\n"), 2},
        {B("a"), B("x"), B("a\r\nx"), 2}, {B("a\r\n"), B(""), B("a\r\n\r\n"), 2}, // an empty entry is added
        {B("a"), B(""), B("a\r\n"), 1}, // only a break: the count stays
        {B(""), B(""), B("\r\n"), 1},     {B("a\r\n"), B(" x "), B("a\r\n x \r\n"), 2},
    };
    for (const Case &c : cases) {
        HostList list(c.text);
        // Builds the index before appending, as in the delete test, so that appendHost has to
        // update it.
        list.count();
        list.appendHost(c.host);
        EXPECT_EQ(list.text(), c.after) << testing::PrintToString(c.text);
        // "a" plus an empty host gives "a\r\n": the added break only closes "a", and a trailing
        // break adds no entry, so the count stays at 1.
        EXPECT_EQ(list.count(), c.countAfter);
        expectConsistent(list);
    }
}

// Appends and deletes keep the line index in step with the text whatever the mix.
TEST(HostList, IndexFollowsAnyMixOfAppendAndDelete)
{
    // These hosts put empty, blank and lone-CR or lone-LF entries next to the CR LF breaks. There
    // a boundary kept in the wrong place would show up as a wrong entry.
    const QByteArray hosts[] = {B(""), B(" "), B("h"), B("h\r"), B("\nh")};
    // The fixed seed makes every run go through the same 300 sequences of edits.
    QRandomGenerator rng(7);
    for (int round = 0; round < 300; ++round) {
        // Odd rounds start without a final break and even rounds with one, so both paths of
        // appendHost are exercised.
        HostList list(round % 2 ? B("a\r\nb") : B("a\r\nb\r\n"));
        for (int step = 0; step < 12; ++step) {
            // About one step in three deletes a random existing entry. The count() > 0 check keeps
            // the bound passed to bounded() above zero.
            if (rng.bounded(3) == 0 && list.count() > 0)
                list.deleteEntry(int(rng.bounded(list.count())));
            else
                list.appendHost(hosts[rng.bounded(int(std::size(hosts)))]);
            // Checking after every step, with ASSERT ending the test at once, points to the first
            // edit that put the index out of step.
            const HostList fresh(list.text());
            ASSERT_EQ(list.count(), fresh.count()) << testing::PrintToString(list.text());
            ASSERT_EQ(entries(list), entries(fresh)) << testing::PrintToString(list.text());
        }
    }
}

TEST(HostList, AddingTheSameHostTwiceLeavesOneAfterCleanUp)
{
    HostList list;
    list.appendHost("127.0.0.1");
    list.appendHost("127.0.0.1");
    // 15 defaults plus two appended copies make 17 entries, with the copies at indices 15 and 16.
    ASSERT_EQ(list.count(), 17);
    EXPECT_EQ(list.entry(15), "127.0.0.1");
    EXPECT_EQ(list.entry(16), "127.0.0.1");
    cleanUpHostList(list, CleanUpStage::EmptyData);
    cleanUpHostList(list, CleanUpStage::Duplicates);
    // Only the first copy survives the clean-up, still followed by its own CR LF.
    EXPECT_EQ(list.text(), HostList::initialText() + "127.0.0.1\r\n");
}

TEST(HostList, SetTextConvertsNothing)
{
    HostList list;
    // setText stores the bytes as given: the lone LF and CR split nothing, so "a\nb\rc" is a
    // single entry.
    list.setText(B("a\nb\rc\r\n"));
    EXPECT_EQ(list.text(), B("a\nb\rc\r\n"));
    EXPECT_EQ(list.count(), 1);
    list.setText(QByteArray());
    EXPECT_EQ(list.count(), 0);
}

TEST(HostList, IsBlankMeansSpacesOnly)
{
    struct Case
    {
        QByteArray text;
        bool blank;
    };
    // Only the space byte counts as blank, and an empty entry is blank too. A tab, a NUL or the
    // byte 0xA0 makes an entry non-blank.
    const Case cases[] = {
        {B(""), true},     {B(" "), true},   {B("   "), true},   {B("x"), false},  {B("x  "), false},
        {B("  x"), false}, {B("\t"), false}, {B(" \t "), false}, {B("\0"), false}, {B("\xA0"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isBlank(c.text), c.blank) << testing::PrintToString(c.text);
}

TEST(CleanUpHostList, StageOneRemovesBlankEntries)
{
    struct Case
    {
        QByteArray text;
        QByteArray after;
    };
    // Stage 1 removes every entry for which isBlank holds and keeps tab-only entries. A blank last
    // entry that has no break goes without the break before it, matching deleteEntry.
    const Case cases[] = {
        {B("a\r\n\r\n\r\nb\r\n"), B("a\r\nb\r\n")},
        {B("   \r\nx\r\nx  \r\n\t\r\ny\r\n"), B("x\r\nx  \r\n\t\r\ny\r\n")},
        {B(" \r\n  \r\n   \r\n"), B("")}, // each entry after a removed one is tested too
        {B("a\r\n  "), B("a\r\n")},       // a blank last entry without break goes alone
        {B("  \r\nb"), B("b")},
        {B("\r\n"), B("")},
        {B(""), B("")},
        {B("a\r\nA\r\na"), B("a\r\nA\r\na")}, // duplicates are stage 2's business
    };
    for (const Case &c : cases) {
        HostList list(c.text);
        cleanUpHostList(list, CleanUpStage::EmptyData);
        EXPECT_EQ(list.text(), c.after) << testing::PrintToString(c.text);
        expectConsistent(list);
    }
}

TEST(CleanUpHostList, StageTwoKeepsTheFirstOfEqualEntries)
{
    struct Case
    {
        QByteArray text;
        QByteArray after;
    };
    // Stage 2 compares entries with only A to Z folded to lower case and keeps the first spelling
    // seen. The characters just outside the letter ranges and bytes above 0x7F stay distinct.
    // Empty entries also count as equal to each other.
    const Case cases[] = {
        {B("ServerA\r\nservera\r\nSERVERA\r\n"), B("ServerA\r\n")},
        {B("h\r\nh\r\nh\r\nh\r\nh\r\n"), B("h\r\n")},
        {B("b\r\na\r\nB\r\nc\r\nA\r\n"), B("b\r\na\r\nc\r\n")},
        {B("a\r\na \r\n"), B("a\r\na \r\n")},           // no trimming
        {B("\xC4\r\n\xE4\r\n"), B("\xC4\r\n\xE4\r\n")}, // only A to Z fold
        {B("@\r\n`\r\n[\r\n{\r\n"), B("@\r\n`\r\n[\r\n{\r\n")},
        {B("a\r\nb\r\nA"), B("a\r\nb\r\n")}, // duplicate last entry without break
        {B("a\r\nA\r\nb"), B("a\r\nb")},
        {B("\r\n\r\n"), B("\r\n")}, // stage 2 alone keeps one empty entry
        {B(""), B("")},
    };
    for (const Case &c : cases) {
        HostList list(c.text);
        cleanUpHostList(list, CleanUpStage::Duplicates);
        EXPECT_EQ(list.text(), c.after) << testing::PrintToString(c.text);
        expectConsistent(list);
    }
}

TEST(CleanUpHostList, ForScanRunsBothStagesInOrderAndGivesTheEntries)
{
    HostList list(B("b\r\n  \r\na\r\nB\r\n\r\nc"));
    QList<CleanUpStage> stages;
    QList<QByteArray> textBefore;
    // The hook gets each stage just before that stage runs. The test records the stage and the
    // text at that moment.
    cleanUpForScan(list, [&](CleanUpStage stage) {
        stages.append(stage);
        textBefore.append(list.text());
    });
    const QList<QByteArray> entries = list.entries();
    EXPECT_EQ(stages, (QList<CleanUpStage>{CleanUpStage::EmptyData, CleanUpStage::Duplicates}));
    // Each hook runs before its own stage: the blanks are gone only at the second.
    EXPECT_EQ(textBefore, (QList<QByteArray>{B("b\r\n  \r\na\r\nB\r\n\r\nc"), B("b\r\na\r\nB\r\nc")}));
    // "c", the last entry with no break, is kept in place and still has no break after it in the
    // text.
    EXPECT_EQ(entries, (QList<QByteArray>{"b", "a", "c"}));
    EXPECT_EQ(list.text(), B("b\r\na\r\nc"));

    HostList blanks(B("  \r\n\r\n"));
    // The hook can be left out. With only blank entries, nothing remains after the scan's
    // clean-up.
    cleanUpForScan(blanks);
    EXPECT_TRUE(blanks.entries().isEmpty());
}

// The one-pass clean-up must leave exactly what walking the list with deleteEntry
// leaves, line breaks included, on arbitrary texts.
TEST(CleanUpHostList, MatchesAWalkWithDeleteEntry)
{
    // This is the reference result: it goes entry by entry with deleteEntry. After a deletion i
    // stays put, because the next entry has moved into slot i, and count() is read again on every
    // pass.
    auto walk = [](HostList &list, bool (*remove)(const QByteArray &, QList<QByteArray> &)) {
        QList<QByteArray> seen;
        for (int i = 0; i < list.count();) {
            if (remove(list.entry(i), seen))
                list.deleteEntry(i);
            else
                ++i;
        }
    };
    auto blank = [](const QByteArray &e, QList<QByteArray> &) { return isBlank(e); };
    // Folds A to Z by adding 32, so 'A' (65) becomes 'a' (97). seen holds the folded keys of the
    // entries kept so far, in order.
    auto duplicate = [](const QByteArray &e, QList<QByteArray> &seen) {
        QByteArray key = e;
        for (char &c : key)
            if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
        if (seen.contains(key))
            return true;
        seen.append(key);
        return false;
    };

    // Letters of both cases, a space, CR, LF and a tab give random texts with blanks, case-only
    // duplicates, lone CR or LF bytes and real CR LF pairs.
    const char pieces[] = {'a', 'A', 'b', ' ', '\r', '\n', '\t'};
    QRandomGenerator rng(20240601);
    for (int round = 0; round < 2000; ++round) {
        QByteArray text;
        // Lengths run from 0 to 11, so the empty text is one of the inputs.
        const int length = int(rng.bounded(12));
        for (int k = 0; k < length; ++k)
            text.append(pieces[rng.bounded(int(sizeof pieces))]);

        for (int stage = 0; stage < 2; ++stage) {
            HostList fast(text);
            HostList slow(text);
            cleanUpHostList(fast, stage == 0 ? CleanUpStage::EmptyData : CleanUpStage::Duplicates);
            // The unary plus turns both captureless lambdas into plain function pointers, so the
            // two arms of the conditional have the same type.
            walk(slow, stage == 0 ? +blank : +duplicate);
            // Both texts must match byte for byte, so every CR LF must be kept or dropped the same
            // way in both.
            ASSERT_EQ(fast.text(), slow.text())
                << "stage " << stage + 1 << " on " << testing::PrintToString(text);
        }
    }
}

TEST(HostListMemo, ShowsEntriesAsLinesAndMapsBytesToLatin1)
{
    // Each CR LF becomes "\n", and each other byte becomes the Latin-1 character of the same code,
    // so 0xE9 shows as U+00E9.
    EXPECT_EQ(hostListToMemoText(B("a\r\nb\r\n\xE9")), QStringLiteral("a\nb\n\u00E9"));
    EXPECT_EQ(hostListToMemoText(B("")), QString());
    // On the way back, any character above U+00FF becomes '?'. U+20AC and the single code point
    // U+1F600 give one '?' each.
    EXPECT_EQ(memoTextToHostList(QStringLiteral("a\nb\n\u00E9\u20AC\U0001F600")), B("a\r\nb\r\n\xE9??"));
    // A lone "\n" in the memo becomes a CR LF, that is, one empty entry.
    EXPECT_EQ(memoTextToHostList(QStringLiteral("\n")), B("\r\n"));

    // Only CR LF breaks a line: a lone CR or LF stays in its entry as a symbol of its own.
    struct Case
    {
        QByteArray text;
        QString memo;
    };
    // A lone CR or LF byte is shown as U+240D or U+240A and turned back into that single byte. So
    // "\r\r\n\n" shows a symbol, a line break and a symbol.
    const Case cases[] = {
        {B("base\r\nl1\nl2\rl3\r\n"), QString::fromUtf8("base\nl1\u240Al2\u240Dl3\n")},
        {B("\n\r"), QString::fromUtf8("\u240A\u240D")},
        {B("\r\r\n\n"), QString::fromUtf8("\u240D\n\u240A")},
        {B("a\r"), QString::fromUtf8("a\u240D")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hostListToMemoText(c.text), c.memo);
        EXPECT_EQ(memoTextToHostList(c.memo), c.text);
    }

    // Every byte comes back unchanged, CR LF as CR LF and a lone CR or LF as itself.
    QByteArray all;
    // All 256 byte values include NUL and a lone LF and CR, which are not next to each other. No
    // byte maps to U+240A or U+240D, so the symbols cannot be confused with real characters.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QByteArray text = all + "\r\n" + all + "\r\n";
    EXPECT_EQ(memoTextToHostList(hostListToMemoText(text)), text);
}

// Some tests change the current directory. SetUp saves it and TearDown restores it, so later tests
// resolve relative names as before. The QTemporaryDir removes its directory when the fixture is
// destroyed.
class HostListFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedCwd = QDir::currentPath();
    }
    void TearDown() override { QDir::setCurrent(savedCwd); }

    QString path(const QString &name) const { return dir.filePath(name); }
    void writeRaw(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray readRaw(const QString &name) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(name);
        return f.readAll();
    }
    // The exact message of a file error, with the full path.
    static QString message(const char *what, const QString &file, const QString &reason)
    {
        // Builds text such as 'Cannot create file "<absolute native path>". <reason>'. A relative
        // name is resolved against the current directory when this is called.
        return QStringLiteral("%1 \"%2\". %3")
            .arg(QLatin1String(what), QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()), reason);
    }
    // Returns the message of an Error thrown by f. Exceptions of other types pass through. "<no
    // error>" makes a call that threw nothing show up as a mismatch in the failure output.
    template <typename F> static QString errorOf(F f)
    {
        try {
            f();
        } catch (const Error &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    QTemporaryDir dir;
    QString savedCwd;
};

TEST_F(HostListFileTest, LoadNormalisesLineBreaksAndStopsAtNul)
{
    struct Case
    {
        QByteArray file;
        QByteArray text;
    };
    // Loading turns each lone LF and each lone CR into CR LF, keeps existing CR LF pairs, and
    // drops everything from the first NUL on. For example, "a\n\rb\r\r\nc" has four breaks, and in
    // "a\r\0\nb" only the CR before the NUL becomes a break.
    const Case cases[] = {
        {B("a\r\nb\r\n"), B("a\r\nb\r\n")},
        {B("a\nb\n"), B("a\r\nb\r\n")},
        {B("a\rb\r"), B("a\r\nb\r\n")},
        {B("a\r\nb"), B("a\r\nb")}, // last entry without break stays so
        {B("a\n\rb\r\r\nc"), B("a\r\n\r\nb\r\n\r\nc")},
        {B("a\r\nb\0c\r\nd"), B("a\r\nb")},
        {B("a\r\0\nb"), B("a\r\n")},
        {B("\0a\r\n"), B("")},
        {B(""), B("")}, // an empty file is an empty list
        {B("x \t\xFF\x80\r\n"), B("x \t\xFF\x80\r\n")},
    };
    for (const Case &c : cases) {
        writeRaw(QStringLiteral("savedips.ini"), c.file);
        HostList list;
        // true means a file was read, even one that turns out to be empty.
        ASSERT_TRUE(loadHostList(list, path(QStringLiteral("savedips.ini"))));
        EXPECT_EQ(list.text(), c.text) << testing::PrintToString(c.file);
        // Loading gives the same bytes as normaliseLineBreaks on the file content.
        EXPECT_EQ(normaliseLineBreaks(c.file), c.text);
    }
}

TEST_F(HostListFileTest, MissingFileOrDirectoryKeepsTheInitialEntries)
{
    HostList list;
    list.appendHost("mine");
    const QByteArray before = list.text();
    // A missing path and a directory both make loadHostList return false without throwing. The
    // list keeps what it had, the appended host included.
    EXPECT_FALSE(loadHostList(list, path(QStringLiteral("savedips.ini"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("savedips.ini")));
    EXPECT_FALSE(loadHostList(list, path(QStringLiteral("savedips.ini"))));
    EXPECT_EQ(list.text(), before);
}

TEST_F(HostListFileTest, SaveWritesTheTextByteForByte)
{
    const QString file = path(QStringLiteral("savedips.ini"));

    // Saving writes text() unchanged and replaces the whole earlier content. An empty list gives a
    // 0-byte file, which loads back as 0 entries.
    saveHostList(HostList(), file);
    EXPECT_EQ(readRaw(QStringLiteral("savedips.ini")), HostList::initialText());

    // A shorter text replaces the whole content.
    saveHostList(HostList(B("x")), file);
    EXPECT_EQ(readRaw(QStringLiteral("savedips.ini")), B("x"));

    saveHostList(HostList(B("")), file);
    EXPECT_EQ(QFileInfo(file).size(), 0);
    HostList empty;
    ASSERT_TRUE(loadHostList(empty, file));
    EXPECT_EQ(empty.count(), 0);

    // Bytes that are not text survive as they are.
    const QByteArray odd = B("\xFF\xFE\r\na\rb\r\n");
    saveHostList(HostList(odd), file);
    EXPECT_EQ(readRaw(QStringLiteral("savedips.ini")), odd);
}

TEST_F(HostListFileTest, RoundTripsThroughLoadAppendAndSave)
{
    const QString file = path(QStringLiteral("savedips.ini"));

    // LF-only file: written back with CR LF.
    writeRaw(QStringLiteral("savedips.ini"), B("h1\nh2\n"));
    HostList lf;
    ASSERT_TRUE(loadHostList(lf, file));
    saveHostList(lf, file);
    // Loading normalises the breaks and saving writes them as they are, so an LF-only file comes
    // back with CR LF.
    EXPECT_EQ(readRaw(QStringLiteral("savedips.ini")), B("h1\r\nh2\r\n"));

    // No final break: adding an entry keeps it that way in the file.
    writeRaw(QStringLiteral("savedips.ini"), B("h1\r\nh2"));
    HostList open;
    ASSERT_TRUE(loadHostList(open, file));
    EXPECT_EQ(open.entry(1), "h2");
    open.appendHost("127.0.0.1");
    saveHostList(open, file);
    // The added host follows appendHost's rule, so the file again ends without a break.
    EXPECT_EQ(readRaw(QStringLiteral("savedips.ini")), B("h1\r\nh2\r\n127.0.0.1"));
}

TEST_F(HostListFileTest, DefaultFileNameIsRelativeToTheCurrentDirectory)
{
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    HostList list;
    // The overloads without a path use "savedips.ini" in the current directory at call time.
    EXPECT_FALSE(loadHostList(list));
    list.appendHost("here");
    saveHostList(list);
    EXPECT_EQ(readRaw(QStringLiteral("savedips.ini")), HostList::initialText() + "here\r\n");

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("other")));
    ASSERT_TRUE(QDir::setCurrent(path(QStringLiteral("other"))));
    HostList elsewhere;
    EXPECT_FALSE(loadHostList(elsewhere));
    // In another directory nothing is found, and the new list keeps its defaults.
    EXPECT_EQ(elsewhere.text(), HostList::initialText());
}

TEST_F(HostListFileTest, FailedSaveNamesTheFullPathAndTheSystemReason)
{
    // A directory in the file's place.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("savedips.ini")));
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // A directory where the file should be gives a "Cannot create file" error with the absolute
    // path, even though the name was relative.
    EXPECT_EQ(errorOf([] { saveHostList(HostList()); }),
              message("Cannot create file", path(QStringLiteral("savedips.ini")),
                      systemReason(Failure::IsAFolder)));

    // A regular file in the folder's place (permission bits do not stop root).
    writeRaw(QStringLiteral("plain"), "x");
    const QString underFile = path(QStringLiteral("plain/savedips.ini"));
    // A regular file used as a folder in the path is reported with the NotAFolder reason.
    EXPECT_EQ(errorOf([&] { saveHostList(HostList(), underFile); }),
              message("Cannot create file", underFile, systemReason(Failure::NotAFolder)));

    // A device is never replaced: renaming a file over it would remove it. (A full disk
    // is made for real in test_faults.)
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        // writeWholeFile refuses to write to a path that is not a regular file, and it says so in
        // its own words rather than with a system reason.
        EXPECT_EQ(errorOf([] { writeWholeFile(QStringLiteral("/dev/full"), "data"); }),
                  message("Cannot create file", QStringLiteral("/dev/full"), "It is not a regular file"));
        // /dev/full is still there afterwards as a non-regular file, so nothing was put in its
        // place.
        EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/full")).isFile());
    }
}

TEST_F(HostListFileTest, FailedReadNamesTheFullPathAndLeavesTheList)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // readWholeFile reports a directory and a missing file with the absolute path of the relative
    // name.
    EXPECT_EQ(errorOf([] { readWholeFile(QStringLiteral("folder")); }),
              message("Cannot open file", path(QStringLiteral("folder")), systemReason(Failure::IsAFolder)));
    EXPECT_EQ(
        errorOf([] { readWholeFile(QStringLiteral("missing.txt")); }),
        message("Cannot open file", path(QStringLiteral("missing.txt")), systemReason(Failure::NotFound)));

    // A file that exists but cannot be read.
    if (QFileInfo::exists(QStringLiteral("/proc/self/mem"))) {
        HostList list;
        // Unlike a missing file, which makes it return false, a file that exists but fails to open
        // makes loadHostList throw, and the list keeps its defaults.
        EXPECT_EQ(errorOf([&] { loadHostList(list, QStringLiteral("/proc/self/mem")); }),
                  message("Cannot open file", QStringLiteral("/proc/self/mem"), "Input/output error"));
        EXPECT_EQ(list.text(), HostList::initialText());
    }
}

TEST_F(HostListFileTest, UnreadableFileIsAnOpenError)
{
    SKIP_ON_WINDOWS("no read permission bit: a file held open by another program is its case");
    if (runsAsRoot())
        GTEST_SKIP() << "permission bits do not stop root";
    writeRaw(QStringLiteral("savedips.ini"), "h\r\n");
    const QString file = path(QStringLiteral("savedips.ini"));
    // Leaves only the owner's write bit, so opening for reading fails with "Permission denied".
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::WriteOwner));
    HostList list;
    EXPECT_EQ(errorOf([&] { loadHostList(list, file); }),
              message("Cannot open file", file, "Permission denied"));
    EXPECT_EQ(list.text(), HostList::initialText());
}

TEST_F(HostListFileTest, OnlyRegularFilesOfBoundedSizeAreRead)
{
    // Each of these once hung the start-up (a pipe without a writer) or read until memory
    // ran out (/dev/zero); now each is refused at once with the path and the reason.
    {
        QFile big(path(QStringLiteral("big")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // The size check refuses this file before anything is read from it.
        ASSERT_TRUE(big.resize(kMaxInputSize + 1)); // sparse: nothing is written
    }
    struct Case
    {
        QString file;
        const char *reason;
    };
    std::vector<Case> cases = {
        {path(QStringLiteral("big")), "File too large (more than 268435456 bytes)"},
    };
    // Pipes and devices in the file system, where the system has them.
    if (makeNamedPipe(path(QStringLiteral("fifo"))).isEmpty()) {
        // /dev/zero, reached through a link, is still reported as a device, so the type check
        // follows links.
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("zero"))));
        cases.push_back({path(QStringLiteral("fifo")), "It is a pipe, not a regular file"});
        cases.push_back({path(QStringLiteral("zero")), "It is a device, not a regular file"});
        cases.push_back({QStringLiteral("/dev/null"), "It is a device, not a regular file"});
    }
    for (const Case &c : cases) {
        // readWholeFile and loadHostList give the same message, and the list keeps its defaults.
        EXPECT_EQ(errorOf([&] { readWholeFile(c.file); }), message("Cannot open file", c.file, c.reason));
        HostList list;
        EXPECT_EQ(errorOf([&] { loadHostList(list, c.file); }),
                  message("Cannot open file", c.file, c.reason));
        EXPECT_EQ(list.text(), HostList::initialText());
    }

    // Exactly at the limit is still read; /proc files that say 0 bytes are read whole.
    writeRaw(QStringLiteral("small"), "a\r\nb\r\n");
    QString reason;
    // The limit is inclusive: a 6-byte file is read with a limit of 6. With a limit of 5 it gives
    // nullopt and puts the limit into the reason.
    EXPECT_EQ(readRegularFile(path(QStringLiteral("small")), &reason, 6), QByteArray("a\r\nb\r\n"));
    EXPECT_EQ(readRegularFile(path(QStringLiteral("small")), &reason, 5), std::nullopt);
    EXPECT_EQ(reason, QStringLiteral("File too large (more than 5 bytes)"));
    if (QFileInfo::exists(QStringLiteral("/proc/self/status"))) {
        // /proc/self/status reports its size as 0 yet is read whole, so the reported size is not
        // used as the amount to read.
        EXPECT_TRUE(readWholeFile(QStringLiteral("/proc/self/status")).contains("Pid:"));
    }
}

TEST_F(HostListFileTest, SaveReplacesTheFileWholeKeepingItsModeAndLinks)
{
    const QString file = path(QStringLiteral("savedips.ini"));
    writeRaw(QStringLiteral("savedips.ini"), "old\r\n");
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(file, mode));
    const quint64 before = fileIdentity(file);
    ASSERT_NE(before, 0u);
    saveHostList(HostList(B("new\r\n")), file);
    EXPECT_EQ(readRaw(QStringLiteral("savedips.ini")), B("new\r\n"));
    if (!kWindows) { // the owner, group and others bits are POSIX's
        // 0x7077 keeps Qt's Owner, Group and Other permission flags and drops the User flags,
        // which describe the current user.
        EXPECT_EQ(QFile::permissions(file) & 0x7077, mode);
    }
    // A new file took the old one's place: nothing was ever cut in place.
    EXPECT_NE(fileIdentity(file), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 1);

    // Through a link to its target, which stays a link; a dangling link creates its target.
    // (Windows' shortcuts, which Qt makes for links there, are files of their own.)
    if (kWindows)
        return;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    writeRaw(QStringLiteral("real/list.ini"), "old\r\n");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("real/list.ini")), path(QStringLiteral("linked.ini"))));
    // Saving through a link replaces the link's target, and the link itself stays a link.
    saveHostList(HostList(B("via link\r\n")), path(QStringLiteral("linked.ini")));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("linked.ini"))).isSymLink());
    EXPECT_EQ(readRaw(QStringLiteral("real/list.ini")), B("via link\r\n"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("real/new.ini")), path(QStringLiteral("dangling.ini"))));
    // Saving through a link whose target does not exist creates that target.
    saveHostList(HostList(B("made\r\n")), path(QStringLiteral("dangling.ini")));
    EXPECT_EQ(readRaw(QStringLiteral("real/new.ini")), B("made\r\n"));

    // Nothing is left beside the files.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 3);
    EXPECT_EQ(QDir(path(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

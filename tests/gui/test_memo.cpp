// The host list memo on its own: a large list goes in by parts, the memo is read-only
// until it holds all of it, and what it shows reads back byte for byte.
#include "app/HostListMemo.h"

#include "support/TestText.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace gamescan;

namespace {

// Entries of every kind a list holds: names, Latin-1, no-break spaces, blanks, duplicates.
QByteArray largeList(int entries)
{
    QByteArray text;
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray kinds[] = {"host" + n + ".example", "caf\xe9-" + n, "nb\xa0sp " + n, "  ",
                                    "10.0." + QByteArray::number(i % 256) + ".1"};
        text += kinds[i % 5] + "\r\n";
    }
    return text + "last-without-break";
}

QByteArray shown(const HostListMemo &memo)
{
    return memoTextToHostList(memo.document()->toRawText().replace(QChar::ParagraphSeparator, '\n'));
}

bool filled(const HostListMemo &memo)
{
    return QTest::qWaitFor([&] { return !memo.isReadOnly(); }, 30000);
}

} // namespace

TEST(HostListMemoWidget, ALargeListGoesInByPartsAndReadsBackWhole)
{
    HostListMemo memo;
    const QByteArray text = largeList(60000);
    memo.setHostList(HostList(text));
    EXPECT_TRUE(memo.isReadOnly()) << "the whole list went in at once";
    EXPECT_LT(memo.blockCount(), 60001);
    // Every action sees the whole list, whatever the memo holds yet.
    EXPECT_EQ(memo.hostList().text(), text);

    ASSERT_TRUE(filled(memo));
    EXPECT_EQ(memo.blockCount(), 60001);
    EXPECT_EQ(shown(memo), text);
    EXPECT_EQ(memo.hostList().text(), text);
    // What the program put in cannot be undone by the user.
    EXPECT_FALSE(memo.document()->isUndoAvailable());
}

TEST(HostListMemoWidget, AnAdditionJoinsTheEndAndANewListReplacesTheOld)
{
    HostListMemo memo;
    const QByteArray text = largeList(60000);
    memo.setHostList(HostList(text));
    ASSERT_TRUE(memo.isReadOnly());
    // Added while the fill runs: it joins the end, after the rest of the list.
    HostList more = memo.hostList();
    more.appendHost("added.example");
    memo.setHostList(more);
    EXPECT_EQ(memo.hostList().text(), text + "\r\nadded.example");
    ASSERT_TRUE(filled(memo));
    EXPECT_EQ(shown(memo), text + "\r\nadded.example");

    // A list that does not begin with the one shown takes its place, fill and all.
    memo.setHostList(HostList(text));
    memo.setHostList(HostList("other\r\n"));
    EXPECT_FALSE(memo.isReadOnly());
    EXPECT_EQ(shown(memo), "other\r\n");
    QTest::qWait(50);
    EXPECT_EQ(shown(memo), "other\r\n");
}

// A user's edit after a programmatic fill is what the list holds. A lone CR or LF is part
// of its entry: the memo shows it on the entry's line, and it reads back as it went in.
TEST(HostListMemoWidget, EditsAndLoneBreaksReadBackFromTheMemo)
{
    HostListMemo memo;
    memo.setHostList(HostList("a\rb\nc\r\n"));
    EXPECT_EQ(memo.hostList().text(), "a\rb\nc\r\n");
    EXPECT_EQ(memo.blockCount(), 2);
    EXPECT_EQ(memo.document()->firstBlock().text(), QString::fromUtf8("a\u240Db\u240Ac"));
    HostList list = memo.hostList();
    list.appendHost("d");
    memo.setHostList(list);
    QTextCursor cursor(memo.document());
    cursor.insertText("x");
    EXPECT_EQ(memo.hostList().text(), "xa\rb\nc\r\nd\r\n");
    EXPECT_EQ(memo.hostList().count(), 2);
}

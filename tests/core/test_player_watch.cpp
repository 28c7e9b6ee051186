// PlayerWatch: which servers count as joined from one run to the next, and the text of
// their notification.
#include "scan/PlayerWatch.h"

#include <gtest/gtest.h>

using namespace gamescan;

namespace {

StatusReply reply(const char *address, quint8 players, const QByteArray &name = "S")
{
    StatusReply r;
    r.peerAddress = QString::fromLatin1(address);
    r.serverName = name;
    r.level = "L";
    r.players = players;
    r.maxPlayers = 16;
    return r;
}

QStringList addresses(const QList<PlayerJoin> &joins)
{
    QStringList list;
    for (const PlayerJoin &j : joins)
        list << j.address;
    return list;
}

} // namespace

TEST(PlayerWatch, JoinsAreEmptyInThePreviousRunAndNotNow)
{
    PlayerWatch watch;
    watch.beginRun();
    watch.reply(reply("10.0.0.1", 0));     // will join
    watch.reply(reply("10.0.0.2", 2));     // had players already
    watch.reply(reply("10.0.0.3", 0));     // stays empty
    watch.reply(reply("10.0.0.4", 0));     // goes silent
    EXPECT_TRUE(watch.endRun().isEmpty()); // nothing to compare with in the first run
    EXPECT_EQ(watch.lastRunAnswers(), 4);

    watch.beginRun();
    watch.reply(reply("10.0.0.5", 3)); // new: no previous run to have been empty in
    watch.reply(reply("10.0.0.1", 1));
    watch.reply(reply("10.0.0.1", 0)); // a second reply in a run counts for nothing
    watch.reply(reply("10.0.0.2", 5));
    watch.reply(reply("10.0.0.3", 0));
    EXPECT_EQ(addresses(watch.endRun()), QStringList({"10.0.0.1"}));
    EXPECT_EQ(watch.lastRunAnswers(), 4);

    // 10.0.0.4 was empty two runs ago but did not answer the last run.
    watch.beginRun();
    watch.reply(reply("10.0.0.4", 2));
    watch.reply(reply("10.0.0.3", 7));
    watch.reply(reply("10.0.0.1", 4)); // had players in the last run
    EXPECT_EQ(addresses(watch.endRun()), QStringList({"10.0.0.3"}));

    // An empty run forgets everything.
    watch.beginRun();
    EXPECT_TRUE(watch.endRun().isEmpty());
    watch.beginRun();
    watch.reply(reply("10.0.0.3", 7));
    EXPECT_TRUE(watch.endRun().isEmpty());
}

TEST(PlayerWatch, ALateReplyIsTheBaselineOfTheNextRunOnly)
{
    PlayerWatch watch;
    watch.beginRun();
    watch.reply(reply("10.0.0.1", 0));
    watch.endRun();
    watch.reply(reply("10.0.0.2", 0)); // after the run ended: counts for that run
    watch.reply(reply("10.0.0.1", 9)); // that run had its answer already
    watch.beginRun();
    watch.reply(reply("10.0.0.1", 1));
    watch.reply(reply("10.0.0.2", 1));
    EXPECT_EQ(addresses(watch.endRun()), QStringList({"10.0.0.1", "10.0.0.2"}));
    EXPECT_TRUE(watch.endRun().isEmpty()); // ended once only
}

TEST(PlayerAlertText, NamesTheFirstFewAndCountsTheRest)
{
    auto join = [](const QByteArray &name, quint8 players) {
        return PlayerJoin{"10.0.0.1", name, "Frozen Fjord", players, 16};
    };
    EXPECT_EQ(playerAlertText({}).text, QString());

    const PlayerAlertText one = playerAlertText({join("Red Barons", 3)});
    EXPECT_EQ(one.title, "Players joined a server");
    EXPECT_EQ(one.text, "Red Barons: 3/16 on Frozen Fjord");

    // Four fit in full: a count line would take the place of the fourth name.
    const PlayerAlertText four = playerAlertText({join("A", 1), join("B", 2), join("C", 3), join("D", 4)});
    EXPECT_EQ(four.title, "Players joined 4 servers");
    EXPECT_EQ(four.text.split('\n').size(), 4);
    EXPECT_EQ(four.text.split('\n').last(), "D: 4/16 on Frozen Fjord");

    QList<PlayerJoin> many;
    for (int i = 0; i < 12; ++i)
        many << join("S" + QByteArray::number(i), quint8(i + 1));
    const QStringList lines = playerAlertText(many).text.split('\n');
    EXPECT_EQ(lines, QStringList({"S0: 1/16 on Frozen Fjord", "S1: 2/16 on Frozen Fjord",
                                  "S2: 3/16 on Frozen Fjord", "and 9 more servers"}));

    // Names are Latin-1 bytes from the network and may hold what looks like a pattern.
    const PlayerAlertText odd = playerAlertText({join("%2 \xC4s", 255)});
    EXPECT_EQ(odd.text, QString::fromUtf8("%2 \xC3\x84s: 255/16 on Frozen Fjord"));
}

TEST(PlayerWatch, AServersAnswerTakesThePlaceOfADatagramFromItsAddressBeforeIt)
{
    struct Case
    {
        const char *what;
        quint8 stray;    // players in a datagram that answers no query, before the answer
        quint8 answered; // players in the server's answer
        bool joined;
    };
    const Case cases[] = {
        {"a stray with players hides no empty answer", 5, 0, false},
        {"an empty stray hides no join", 0, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PlayerWatch watch;
        watch.beginRun();
        watch.reply(reply("10.0.0.1", 0));
        watch.endRun();
        watch.beginRun();
        watch.reply(reply("10.0.0.1", c.stray, "Stray"), false);
        watch.reply(reply("10.0.0.1", c.answered, "Real"), true);
        watch.reply(reply("10.0.0.1", 9), true); // a repeat counts for nothing
        const QList<PlayerJoin> joins = watch.endRun();
        ASSERT_EQ(joins.size(), c.joined ? 1 : 0);
        if (c.joined) {
            EXPECT_EQ(joins.at(0).name, "Real");
            EXPECT_EQ(joins.at(0).players, c.answered);
        }
        EXPECT_EQ(watch.lastRunAnswers(), 1);
    }
}

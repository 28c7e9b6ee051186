// The model behind "Active Games": a node per server with its three lines.
#include "app/ServerTreeModel.h"

#include <QAbstractItemModelTester>
#include <QHostAddress>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace gamescan;

namespace {

// Builds a reply from the given address, raw text bytes and counts; any other fields keep their
// defaults.
StatusReply reply(const QString &address, const QByteArray &name, const QByteArray &mode,
                  const QByteArray &level, quint8 players, quint8 maxPlayers)
{
    StatusReply r;
    r.peerAddress = address;
    r.serverName = name;
    r.gameMode = mode;
    r.level = level;
    r.players = players;
    r.maxPlayers = maxPlayers;
    return r;
}

// Returns the node's own text followed by its children's, in row order.
QStringList lines(const QAbstractItemModel &model, int row)
{
    const QModelIndex node = model.index(row, 0);
    QStringList out{node.data().toString()};
    for (int i = 0; i < model.rowCount(node); ++i)
        out << model.index(i, 0, node).data().toString();
    return out;
}

} // namespace

TEST(ServerTreeModel, EachServerIsANodeWithItsThreeLinesAndTheModelStaysConsistent)
{
    ServerTreeModel model;
    // Fatal mode aborts the test at the first inconsistency the tester finds in the model's
    // answers or signals.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    model.appendReplies({reply("127.0.0.1", "Plasko's Arena", "Capture the Flag", "Warehouse", 5, 16),
                         reply("127.0.0.2", "", "", "", 0, 0)});
    // Bytes above 0x7F are expected back as the same Latin-1 code points, and 255 players show as
    // 255/255.
    model.appendReplies({reply("127.0.0.3", "caf\xe9 \xa0nbsp", "m", "l", 255, 255)});
    model.appendReplies({});
    EXPECT_EQ(inserted.count(), 2); // one insertion per batch, none for an empty one
    ASSERT_EQ(model.serverCount(), 3);
    ASSERT_EQ(model.rowCount(), 3);

    EXPECT_EQ(lines(model, 0), QStringList({"127.0.0.1: Plasko's Arena", "Gamemode: Capture the Flag",
                                            "Level: Warehouse", "Players: 5/16"}));
    EXPECT_EQ(lines(model, 1), QStringList({"127.0.0.2: ", "Gamemode: ", "Level: ", "Players: 0/0"}));
    EXPECT_EQ(lines(model, 2), QStringList({QString::fromLatin1("127.0.0.3: caf\xe9 \xa0nbsp"), "Gamemode: m",
                                            "Level: l", "Players: 255/255"}));
    // Row 1 under server 2 is its Gamemode line; it must point back to its server and have no
    // children.
    const QModelIndex child = model.index(1, 0, model.index(2, 0));
    EXPECT_EQ(model.parent(child), model.index(2, 0));
    EXPECT_EQ(model.rowCount(child), 0);
    // Each node has three lines, so row 3 under it is invalid, and the model has one column only.
    EXPECT_FALSE(model.index(3, 0, model.index(0, 0)).isValid());
    EXPECT_FALSE(model.index(0, 1).isValid());

    // After clear, new replies start again at row 0.
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    model.appendReplies({reply("127.0.0.9", "again", "m", "l", 1, 2)});
    EXPECT_EQ(lines(model, 0).constFirst(), "127.0.0.9: again");
}

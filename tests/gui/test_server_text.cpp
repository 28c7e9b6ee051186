// What the window shows of a server's texts: read in the players' code page, and shown as
// text wherever it goes, never as markup.
#include "app/ServerTreeModel.h"
#include "app/TrayIcon.h"
#include "scan/StatusProtocol.h"
#include "support/FakeGameServer.h"
#include "support/MainWindowFixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace gamescan;
using gamescan::test::FakeGameServer;
using gamescan::test::MainWindowFixture;

namespace {

// A server's node and its three lines, as the tree shows them.
QStringList nodeLines(const QTreeView *tree, int row = 0)
{
    const QAbstractItemModel *model = tree->model();
    const QModelIndex node = model->index(row, 0);
    QStringList lines{node.data().toString()};
    for (int i = 0; i < model->rowCount(node); ++i)
        lines << model->index(i, 0, node).data().toString();
    return lines;
}

MainWindowFixture::Setup withHost(const FakeGameServer &server, const QByteArray &settings = {})
{
    MainWindowFixture::Setup setup;
    setup.savedHosts = server.host() + "\r\n";
    setup.settings = settings;
    return setup;
}

} // namespace

TEST(ServerTextInTheWindow, TheTreeAndTheNotificationReadThePlayersCodePage)
{
    FakeGameServer server;
    ASSERT_TRUE(server.listen());
    const QByteArray name = "\x80uro \x93Wings\x94\x99";
    const QByteArray level = "Fj\xf6rd \x96 \x81";
    server.setReply(encodeStatusReply(name, "Dogfight \x85", level, 0, 16));
    MainWindowFixture w(withHost(server, "[settings]\r\nplayeralert=1\r\nplaysound=0\r\n"));
    TForm1 &f = w.form();
    QSignalSpy notes(f.CoolTrayIcon1, &TrayIcon::messageShown);
    ASSERT_TRUE(w.scan());
    const QString address = server.address().toString();
    EXPECT_EQ(nodeLines(f.TreeView1),
              QStringList({address + QString::fromUtf8(": \u20ACuro \u201CWings\u201D\u2122"),
                           QString::fromUtf8("Gamemode: Dogfight \u2026"),
                           QString::fromUtf8("Level: Fj\u00F6rd \u2013 \u0081"), "Players: 0/16"}));

    server.setReply(encodeStatusReply(name, "Dogfight", level, 3, 16));
    ASSERT_TRUE(w.scan());
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes.at(0).at(1).toString(),
              QString::fromUtf8("\u20ACuro \u201CWings\u201D\u2122: 3/16 on Fj\u00F6rd \u2013 \u0081"));
}

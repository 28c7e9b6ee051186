// The tray icon's menu, tooltip and player alerts, driven through the real main window
// against fake game servers on loopback.
#include "scan/StatusProtocol.h"
#include "support/FakeGameServer.h"
#include "support/MainWindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

using namespace gamescan;
using gamescan::test::FakeGameServer;
using gamescan::test::MainWindowFixture;

namespace {

struct Server
{
    QByteArray name;
    QByteArray level;
};

// Fake game servers whose player counts a test sets between runs.
struct Servers
{
    std::vector<std::unique_ptr<FakeGameServer>> list;
    QList<Server> names;

    Servers(std::initializer_list<Server> servers)
        : names(servers)
    {
        for (int i = 0; i < int(servers.size()); ++i) {
            auto server = std::make_unique<FakeGameServer>();
            if (!server->listen())
                ADD_FAILURE() << "cannot bind a fake game server";
            list.push_back(std::move(server));
            setPlayers(i, 0);
        }
    }
    void setPlayers(int i, quint8 players)
    {
        list.at(i)->setReply(encodeStatusReply(names.at(i).name, "Dogfight", names.at(i).level, players, 16));
    }
    MainWindowFixture::Setup setup(const QByteArray &settings = {}) const
    {
        MainWindowFixture::Setup s;
        QByteArray text;
        for (const auto &server : list)
            text += server->host() + "\r\n";
        s.savedHosts = text;
        s.settings = settings;
        return s;
    }
};

QAction *menuItem(TForm1 &f, const QString &text)
{
    for (QAction *a : f.CoolTrayIcon1->contextMenu()->actions())
        if (a->text() == text)
            return a;
    ADD_FAILURE() << "no tray menu item " << text.toStdString();
    return nullptr;
}

QStringList menuTexts(TForm1 &f)
{
    QStringList texts;
    for (const QAction *a : f.CoolTrayIcon1->contextMenu()->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

} // namespace

// A StatusNotifierItem reports a click as Trigger only; an XEmbed icon reports a
// double-click as Trigger and then DoubleClick. Either restores; nothing else does.
TEST(TrayIcon, ClicksOfEitherKindOfTrayRestore)
{
    struct Case
    {
        QList<QSystemTrayIcon::ActivationReason> reasons;
        int restores;
    };
    const Case cases[] = {
        {{QSystemTrayIcon::Trigger}, 1}, {{QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}, 2},
        {{QSystemTrayIcon::Context}, 0}, {{QSystemTrayIcon::MiddleClick}, 0},
        {{QSystemTrayIcon::Unknown}, 0},
    };
    for (const Case &c : cases) {
        TrayIcon tray(QIcon(QStringLiteral(":/icons/gamescan-16.png")), nullptr, true);
        auto *icon = tray.findChild<QSystemTrayIcon *>();
        ASSERT_NE(icon, nullptr);
        QSignalSpy restores(&tray, &TrayIcon::restoreRequested);
        for (QSystemTrayIcon::ActivationReason reason : c.reasons)
            Q_EMIT icon->activated(reason);
        EXPECT_EQ(restores.count(), c.restores) << int(c.reasons.first());
    }
}

TEST(TrayMenu, RestoreScanAndExitTakeTheWindowsOwnPaths)
{
    Servers servers{{"Red Barons", "Frozen Fjord"}};
    MainWindowFixture::Setup setup = servers.setup();
    setup.arguments = {"hide"};
    MainWindowFixture w(setup, false);
    EXPECT_FALSE(w.start());
    TForm1 &f = w.form();
    EXPECT_EQ(menuTexts(f), QStringList({"Restore", "Scan for Games", "Find servers on this network",
                                         "Alert when players join", "-", "Exit"}));
    EXPECT_TRUE(menuItem(f, "Alert when players join")->isCheckable());

    QSignalSpy finished(&f, &TForm1::scanFinished);
    menuItem(f, "Scan for Games")->trigger();
    EXPECT_TRUE(f.isScanRunning());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(w.alerts().count(), 1);
    EXPECT_FALSE(f.isVisible()); // a scan from the tray leaves the window where it is

    menuItem(f, "Restore")->trigger();
    EXPECT_TRUE(f.isVisible());
    f.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY_WITH_TIMEOUT(!f.isVisible(), 2000);

    // Exit from the tray while the window is hidden closes through FormClose and saves.
    QSignalSpy closed(&f, &TForm1::closed);
    menuItem(f, "Alert when players join")->trigger();
    menuItem(f, "Exit")->trigger();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(w.readFile("pscsettings.ini"),
              "[settings]\r\nautocheck=1\r\nautoupdate=1\r\nautostart=0\r\nplaysound=1\r\nplayeralert=1\r\n");
    EXPECT_EQ(w.readFile("savedips.ini"), servers.list.at(0)->host() + "\r\n");
    EXPECT_EQ(w.errors().count(), 0);
}

TEST(TrayMenu, ExitThatCannotSaveKeepsTheProgramRunning)
{
    MainWindowFixture w;
    TForm1 &f = w.form();
    QDir().mkpath(w.path("pscsettings.ini/x")); // a folder where the file belongs
    QSignalSpy closed(&f, &TForm1::closed);
    menuItem(f, "Exit")->trigger();
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(w.errors().count(), 1);
    EXPECT_NE(f.knownServers(), nullptr);
}

TEST(TrayToolTip, NamesTheApplicationAndTheLastScansResult)
{
    Servers servers{{"A", "L"}, {"B", "L"}, {"C", "L"}};
    MainWindowFixture w(servers.setup());
    TForm1 &f = w.form();
    EXPECT_EQ(f.CoolTrayIcon1->toolTip(), "Plasko Server Checker");
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(f.CoolTrayIcon1->toolTip(), "Plasko Server Checker: 3 servers online");

    servers.list.at(0)->setSilent(true);
    servers.list.at(1)->setSilent(true);
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(f.CoolTrayIcon1->toolTip(), "Plasko Server Checker: 1 server online");
    servers.list.at(2)->setSilent(true);
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(f.CoolTrayIcon1->toolTip(), "Plasko Server Checker: no servers online");
}

TEST(PlayerAlert, ReadFromTheSettingsAndOffByDefault)
{
    {
        MainWindowFixture w;
        EXPECT_FALSE(w.form().CoolTrayIcon1->isPlayerAlertChecked());
    }
    MainWindowFixture::Setup setup;
    setup.settings = "[settings]\r\nplayeralert=1\r\n";
    MainWindowFixture w(setup);
    EXPECT_TRUE(w.form().CoolTrayIcon1->isPlayerAlertChecked());
    w.form().CoolTrayIcon1->setPlayerAlertChecked(false);
    ASSERT_TRUE(w.form().close());
    EXPECT_TRUE(w.readFile("pscsettings.ini").startsWith("[settings]\r\nplayeralert=0\r\n"));
}

// Six servers empty in the first run; five have players in the second: one
// notification names three and counts the other two, with the chime (here a broken clip,
// whose failure shows that it was played). A third run with the same counts is quiet.
TEST(PlayerAlert, ABurstOfJoinsMakesOneNotificationWithTheChime)
{
    Servers servers{{"Red Barons", "Frozen Fjord"},     {"Night Owls", "Desert Storm"},
                    {"Still Empty", "Tower"},           {"Alpha", "Canyon Run"},
                    {"Wingclash EU", "Island Hopping"}, {"Night Owls 2", "Tower"}};
    MainWindowFixture w(servers.setup("[settings]\r\nplayeralert=1\r\nplaysound=1\r\n"));
    TForm1 &f = w.form();
    w.writeFile(QStringLiteral("bin dir/pwc.mp3"), QByteArray(4096, 'x'));
    QSignalSpy notes(f.CoolTrayIcon1, &TrayIcon::messageShown);
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(w.alerts().count(), 6);
    QTRY_COMPARE_WITH_TIMEOUT(w.errors().count(), 1, 5000); // the new servers' chime
    EXPECT_EQ(notes.count(), 0);

    // Run order is list order; the notification names servers in reply order.
    servers.setPlayers(0, 3);
    servers.setPlayers(1, 1);
    servers.setPlayers(3, 16);
    servers.setPlayers(4, 255);
    servers.setPlayers(5, 8);
    w.popup().hide();
    ASSERT_TRUE(w.scan());
    ASSERT_EQ(notes.count(), 1);
    const QString title = notes.at(0).at(0).toString();
    const QStringList lines = notes.at(0).at(1).toString().split('\n');
    EXPECT_EQ(title, "Players joined 5 servers");
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.last(), "and 2 more servers");
    const QStringList all{"Red Barons: 3/16 on Frozen Fjord", "Night Owls: 1/16 on Desert Storm",
                          "Alpha: 16/16 on Canyon Run", "Wingclash EU: 255/16 on Island Hopping",
                          "Night Owls 2: 8/16 on Tower"};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(all.contains(lines.at(i))) << lines.at(i).toStdString();
    EXPECT_EQ(w.alerts().count(), 6);                       // no new-server alert for a known server
    EXPECT_FALSE(w.popup().isVisible());                    // and no popup for a join
    QTRY_COMPARE_WITH_TIMEOUT(w.errors().count(), 2, 5000); // the chime of the notification

    ASSERT_TRUE(w.scan());
    EXPECT_EQ(notes.count(), 1);
}

TEST(PlayerAlert, OffOrSoundOffChangesWhatItShould)
{
    Servers servers{{"Red Barons", "Frozen Fjord"}};
    MainWindowFixture w(servers.setup("[settings]\r\nplaysound=0\r\n"));
    TForm1 &f = w.form();
    QSignalSpy notes(f.CoolTrayIcon1, &TrayIcon::messageShown);
    ASSERT_TRUE(w.scan());
    servers.setPlayers(0, 2);
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(notes.count(), 0); // off: nothing

    servers.setPlayers(0, 0);
    ASSERT_TRUE(w.scan());
    f.CoolTrayIcon1->setPlayerAlertChecked(true);
    servers.setPlayers(0, 2);
    w.writeFile(QStringLiteral("bin dir/pwc.mp3"), QByteArray(4096, 'x'));
    ASSERT_TRUE(w.scan());
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(), "Players joined a server");
    EXPECT_EQ(notes.at(0).at(1).toString(), "Red Barons: 2/16 on Frozen Fjord");
    QTest::qWait(300);
    EXPECT_EQ(w.errors().count(), 0); // "Play sound" unticked: the clip is never opened
}

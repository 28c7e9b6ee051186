// The tray's "Find servers on this network": the real window on Qt's offscreen platform, in
// the client's namespace of tests/support/lan-net (run with --crowd 1500), against fake game
// servers bound to the wildcard address in the servers' namespaces.
#include "scan/ScanEngine.h"
#include "support/FakeServerProcess.h"
#include "support/MainWindowFixture.h"

#include "app/ServerTreeModel.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace gamescan;
using gamescan::test::FakeServerProcess;
using gamescan::test::MainWindowFixture;

namespace {

const char kItem[] = "Find servers on this network";

// The namespaces of lan-net, by name; empty outside it.
QByteArray namespacePid(const char *name)
{
    return qgetenv((QByteArray("LAN_NET_PID_") + name).constData());
}

#define REQUIRE_LAN_NET()                                                                                    \
    if (namespacePid("s1").isEmpty())                                                                        \
        GTEST_SKIP() << "not in the private network of tests/support/lan-net, which runs this test";

// Fake servers on the wildcard address, each in a namespace of lan-net, gone with the object.
struct Servers
{
    std::vector<std::unique_ptr<FakeServerProcess>> list;

    void start(const char *ns, const QStringList &arguments)
    {
        auto server = std::make_unique<FakeServerProcess>();
        const QStringList nsenter{QStringLiteral("-t"), QString::fromLatin1(namespacePid(ns)),
                                  QStringLiteral("-n"), FakeServerProcess::defaultProgram(),
                                  QStringLiteral("--wildcard")};
        if (!server->start(nsenter + arguments, QStringLiteral("nsenter")))
            ADD_FAILURE() << "no fake server in " << ns << ": "
                          << server->process.readAllStandardError().constData();
        list.push_back(std::move(server));
    }
    void stop() { list.clear(); }
};

QAction *menuItem(TForm1 &f, const char *text)
{
    for (QAction *a : f.CoolTrayIcon1->contextMenu()->actions())
        if (a->text() == QLatin1String(text))
            return a;
    ADD_FAILURE() << "no tray menu item " << text;
    return nullptr;
}

// UDP sockets open in this namespace, which holds this test alone: the servers and the
// hosts outside live in namespaces of their own.
int openUdpSockets()
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    return int(table.readAll().count('\n')) - 1;
}

// Standard error of this process, captured to a file while it lives.
class StandardError
{
public:
    StandardError()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StandardError() { restore(); }
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

struct Search
{
    QString title;
    QString text;
    int added = -1;
};

// Picks the menu item as a user does, and waits for the search to end.
Search findServers(MainWindowFixture &w)
{
    TForm1 &f = w.form();
    QSignalSpy found(&f, &TForm1::serversOnNetworkFound);
    QSignalSpy shown(f.CoolTrayIcon1, &TrayIcon::messageShown);
    QAction *item = menuItem(f, kItem);
    item->trigger();
    EXPECT_FALSE(item->isEnabled()); // one round per request
    item->trigger();
    Search search;
    if (!found.wait(30000)) {
        ADD_FAILURE() << "the search never ended";
        return search;
    }
    EXPECT_TRUE(item->isEnabled());
    EXPECT_TRUE(found.count() == 1 && (shown.count() == 1 || shown.wait(10000)));
    search.added = found.at(0).at(0).toInt();
    if (shown.count() == 1) {
        search.title = shown.at(0).at(0).toString();
        search.text = shown.at(0).at(1).toString();
    }
    return search;
}

QList<QByteArray> sorted(QList<QByteArray> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

MainWindowFixture::Setup setup(const QByteArray &savedHosts)
{
    MainWindowFixture::Setup s;
    s.settings = "[settings]\r\nautocheck=0\r\nautoupdate=0\r\nplaysound=0\r\n";
    s.savedHosts = savedHosts;
    return s;
}

} // namespace

TEST(LanWindow, AddsTheNewServersOnlyAndTheSavedFileShowsThemAfterExit)
{
    REQUIRE_LAN_NET();
    Servers servers;
    servers.start("s1", {QStringLiteral("--name"), QStringLiteral("Alpha Wing")});
    servers.start("s2", {QStringLiteral("--name"), QStringLiteral("Bravo Wing")});
    servers.start("s3", {QStringLiteral("--name"), QStringLiteral("Charlie Wing")});
    // Neither behind the router nor answering from outside the networks searched counts.
    servers.start("far", {QStringLiteral("--name"), QStringLiteral("Far Away")});
    servers.start("stray", {QStringLiteral("--address"), QStringLiteral("10.99.0.50")});

    const QByteArray before = "lan.example\r\n10.77.0.12\r\n";
    MainWindowFixture w(setup(before));
    TForm1 &f = w.form();
    // Nothing is open, so nothing can go out, before the user asks.
    EXPECT_EQ(openUdpSockets(), 0);

    StandardError err;
    const Search search = findServers(w);
    const QByteArray said = err.text();
    EXPECT_EQ(search.added, 2);
    EXPECT_EQ(search.title, kItem);
    EXPECT_EQ(search.text, "2 new servers found on this network");
    const QByteArray after = f.hostList().text();
    ASSERT_TRUE(after.startsWith(before)) << after.constData();
    EXPECT_EQ(sorted(after.mid(before.size()).split('\n')),
              QList<QByteArray>({"", "10.77.0.11\r", "10.77.0.13\r"}));
    // An interface left out is a line on standard error, never a box.
    EXPECT_TRUE(
        said.contains("gamescan: interface lan2 has no broadcast address for 10.66.0.1/32; skipped\n"))
        << said.constData();
    EXPECT_EQ(w.errors().count(), 0);
    EXPECT_EQ(openUdpSockets(), 0); // closed again

    // The next scan queries them, and the saved list holds them.
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(f.servers()->rowCount(), 3);
    f.Button6->click();
    EXPECT_EQ(w.readFile(QStringLiteral("savedips.ini")), after);
}

TEST(LanWindow, NoServerOrNoNewOneLeavesTheListAndTheFileByteForByte)
{
    REQUIRE_LAN_NET();
    // Blank entries, letter case and no final line break: all of it stays as it is.
    const QByteArray before = "B.Example\r\n\r\n   \r\n10.77.0.11\r\n10.77.0.12";
    MainWindowFixture w(setup(before));
    TForm1 &f = w.form();

    Search search = findServers(w);
    EXPECT_EQ(search.added, 0);
    EXPECT_EQ(search.text, "No server found on this network");
    EXPECT_EQ(f.hostList().text(), before);
    EXPECT_EQ(f.Memo1->toPlainText(), QString::fromLatin1("B.Example\n\n   \n10.77.0.11\n10.77.0.12"));

    Servers servers;
    servers.start("s1", {});
    servers.start("s2", {});
    search = findServers(w);
    EXPECT_EQ(search.added, 0);
    EXPECT_EQ(search.text, "No new server found on this network");
    EXPECT_EQ(f.hostList().text(), before);

    f.Button6->click();
    EXPECT_EQ(w.readFile(QStringLiteral("savedips.ini")), before);
    EXPECT_EQ(w.errors().count(), 0);
}

TEST(LanWindow, ACrowdAddsAtMostAThousandLinesAndSaysSo)
{
    REQUIRE_LAN_NET();
    Servers servers;
    servers.start("crowd",
                  {QStringLiteral("--vary"), QStringLiteral("--address"), QStringLiteral("10.77.100.1"),
                   QStringLiteral("--count"), QStringLiteral("1500")});
    MainWindowFixture w(setup("lan.example\r\n"));
    TForm1 &f = w.form();
    const Search search = findServers(w);
    EXPECT_EQ(search.added, ScanEngine::kMaxLocalServers);
    EXPECT_EQ(search.text,
              "1000 servers found on this network; more than 1000 answered, and the rest were left out");
    QList<QByteArray> added = f.hostList().entries().mid(1);
    EXPECT_EQ(added.size(), 1000);
    added.removeIf([](const QByteArray &host) { return !host.startsWith("10.77."); });
    std::sort(added.begin(), added.end());
    EXPECT_EQ(std::unique(added.begin(), added.end()), added.end());
    EXPECT_EQ(added.size(), 1000);
}

// What assistive tools get of the result tree: its rows read through Qt's accessible
// interfaces of the real widgets, as the accessibility bridge reads them for a screen reader.
#include "app/AccessibleCells.h"
#include "app/ServerTreeModel.h"
#include "scan/StatusProtocol.h"
#include "support/FakeGameServer.h"
#include "support/MainWindowFixture.h"
#include "support/SystemSupport.h"

#include <QAccessible>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace gamescan;
using gamescan::test::FakeGameServer;
using gamescan::test::MainWindowFixture;

namespace {

struct Reading
{
    QList<QAccessible::Id> ids;
    QStringList names;
};

QAccessibleTableInterface *tableOf(QTreeView *view)
{
    QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(view);
    return tree ? tree->tableInterface() : nullptr;
}

// Every row's cell, as a screen reader walks the rows; waits for the view's layout to
// show rows rows first.
Reading readRows(QTreeView *view, int rows)
{
    Reading reading;
    QAccessibleTableInterface *table = tableOf(view);
    if (!table || !QTest::qWaitFor([&] { return table->rowCount() == rows; }, 10000)) {
        ADD_FAILURE() << "the tree never showed " << rows << " rows to assistive tools";
        return reading;
    }
    for (int row = 0; row < rows; ++row) {
        QAccessibleInterface *cell = table->cellAt(row, 0);
        if (!cell) {
            ADD_FAILURE() << "no cell for row " << row;
            continue;
        }
        reading.ids << QAccessible::uniqueId(cell);
        reading.names << cell->text(QAccessible::Name);
    }
    return reading;
}

int alive(const QList<QAccessible::Id> &ids)
{
    return int(std::count_if(ids.begin(), ids.end(), [](QAccessible::Id id) {
        return QAccessible::accessibleInterface(id) != nullptr;
    }));
}

// A Qt that keeps one interface per cell frees them itself on a reset, but tells its item
// views about resets only while a bridge is active, which the offscreen platform never is.
bool qtKeepsItsCells(QTreeView *view)
{
    QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(view);
    return tree->child(0) == tree->child(0);
}

StatusReply reply(const QString &address, const QByteArray &name)
{
    StatusReply r;
    r.peerAddress = address;
    r.serverName = name;
    return r;
}

} // namespace

TEST(Accessibility, AViewsCellsAreFreedWithoutTouchingAnotherViewsOrTheWidgets)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *replaced = new QTreeView;
    auto *other = new QTreeView;
    auto *button = new QPushButton(QStringLiteral("Scan for Games"));
    layout->addWidget(replaced);
    layout->addWidget(other);
    layout->addWidget(button);
    ServerTreeModel replacedServers;
    ServerTreeModel otherServers;
    replaced->setModel(&replacedServers);
    other->setModel(&otherServers);
    replacedServers.appendReplies({reply("127.0.0.1", "a"), reply("127.0.0.2", "b")});
    otherServers.appendReplies({reply("127.0.0.3", "c")});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, gamescan::test::kWindowShownMs));
    if (qtKeepsItsCells(replaced))
        GTEST_SKIP() << "this Qt keeps one interface per cell of a tree";

    AccessibleCells cells(replaced);
    const Reading first = readRows(replaced, 2);
    const Reading again = readRows(replaced, 2); // every reading makes new ones
    const Reading untouched = readRows(other, 1);
    EXPECT_EQ(first.names, QStringList({"127.0.0.1: a", "127.0.0.2: b"}));
    QAccessibleInterface *buttonInterface = QAccessible::queryAccessibleInterface(button);
    QAccessibleInterface *treeInterface = QAccessible::queryAccessibleInterface(replaced);
    const QAccessible::Id buttonId = QAccessible::uniqueId(buttonInterface);
    const QAccessible::Id treeId = QAccessible::uniqueId(treeInterface);

    replacedServers.clear();
    replacedServers.appendReplies({reply("127.0.0.4", "d")});
    EXPECT_GE(cells.releaseStale(), 4);
    EXPECT_EQ(alive(first.ids), 0);
    EXPECT_EQ(alive(again.ids), 0);
    EXPECT_EQ(alive(untouched.ids), 1);
    EXPECT_EQ(QAccessible::accessibleInterface(buttonId), buttonInterface);
    EXPECT_EQ(QAccessible::accessibleInterface(treeId), treeInterface);

    // The new rows read as any, and the next release frees their cells in turn.
    const Reading next = readRows(replaced, 1);
    EXPECT_EQ(next.names, QStringList({"127.0.0.4: d"}));
    EXPECT_EQ(alive(next.ids), 1);
    EXPECT_GE(cells.releaseStale(), 1);
    EXPECT_EQ(alive(next.ids), 0);
    EXPECT_EQ(alive(untouched.ids), 1);
}

TEST(Accessibility, TheTreeCellsAScreenReaderReadInARunGoWhenTheNextRunReplacesTheRows)
{
    std::vector<std::unique_ptr<FakeGameServer>> servers;
    QByteArray hosts;
    QStringList expected;
    for (int i = 0; i < 3; ++i) {
        auto server = std::make_unique<FakeGameServer>();
        ASSERT_TRUE(server->listen());
        server->setReply(encodeStatusReply("Server " + QByteArray::number(i), "Dogfight", "Canyon", 1, 16));
        hosts += server->host() + "\r\n";
        expected << server->address().toString() + QStringLiteral(": Server ") + QString::number(i);
        servers.push_back(std::move(server));
    }
    expected.sort();
    MainWindowFixture::Setup setup;
    setup.savedHosts = hosts;
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, gamescan::test::kWindowShownMs));

    ASSERT_TRUE(w.scan());
    Reading first = readRows(f.TreeView1, 3);
    const Reading again = readRows(f.TreeView1, 3);
    first.names.sort();
    EXPECT_EQ(first.names, expected);
    // Until the rows go, the reader's cells answer.
    EXPECT_EQ(alive(first.ids), 3);
    const bool qtKeepsCells = qtKeepsItsCells(f.TreeView1);

    ASSERT_TRUE(w.scan());
    if (!qtKeepsCells) {
        EXPECT_EQ(alive(first.ids), 0);
        EXPECT_EQ(alive(again.ids), 0);
    }
    // The same rows again, one node per address.
    Reading second = readRows(f.TreeView1, 3);
    second.names.sort();
    EXPECT_EQ(second.names, expected);
    EXPECT_EQ(alive(second.ids), 3);
}

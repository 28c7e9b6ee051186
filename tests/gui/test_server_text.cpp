// What the window shows of a server's texts: read in the players' code page, and shown as
// text wherever it goes, never as markup.
#include "app/DesktopNotifications.h"
#include "app/ServerTreeModel.h"
#include "app/TrayIcon.h"
#include "scan/StatusProtocol.h"
#include "support/FakeGameServer.h"
#include "support/MainWindowFixture.h"
#include "support/SystemSupport.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace gamescan;
using gamescan::test::FakeGameServer;
using gamescan::test::MainWindowFixture;

namespace {

// A server's node and its three lines, as the tree shows them.
QStringList nodeLines(const QTreeView *tree, int row = 0)
{
    // Reads the top-level node at the given row in column 0, then each of its children in order.
    // Deeper levels are never read, and a node without children gives a one-element list.
    const QAbstractItemModel *model = tree->model();
    const QModelIndex node = model->index(row, 0);
    QStringList lines{node.data().toString()};
    for (int i = 0; i < model->rowCount(node); ++i)
        lines << model->index(i, 0, node).data().toString();
    return lines;
}

// The saved host list holds only this server's host, ended by CRLF. The settings text goes to the
// fixture unchanged, so the default empty settings leave that field empty.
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
    // The expected strings fix how each high byte must read: 0x80 as U+20AC and 0x93/0x94 as curly
    // quotes, while 0x81 stays U+0081. Both the tree and the notification must use that same code
    // page.
    const QByteArray name = "\x80uro \x93Wings\x94\x99";
    const QByteArray level = "Fj\xf6rd \x96 \x81";
    server.setReply(encodeStatusReply(name, "Dogfight \x85", level, 0, 16));
    MainWindowFixture w(withHost(server, "[settings]\r\nplayeralert=1\r\nplaysound=0\r\n"));
    TForm1 &f = w.form();
    // The spy starts before the first scan, so it sees that a server with 0 players raises no
    // notification and that the rise to 3 raises exactly one.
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
    // Argument 1 of messageShown is the body, built from the name, players/max and level. The game
    // mode is not part of it.
    EXPECT_EQ(notes.at(0).at(1).toString(),
              QString::fromUtf8("\u20ACuro \u201CWings\u201D\u2122: 3/16 on Fj\u00F6rd \u2013 \u0081"));
}

TEST(ServerTextInTheWindow, MarkupInAServersTextsIsShownAsItIsWrittenNeverRendered)
{
    FakeGameServer server;
    ASSERT_TRUE(server.listen());
    const QByteArray name = "<b>x</b> & <a href=h>y</a>";
    const QByteArray level = "<img src='file:///etc/x'>";
    server.setReply(encodeStatusReply(name, "<i>m</i>", level, 0, 16));
    MainWindowFixture w(withHost(server, "[settings]\r\nplayeralert=1\r\nplaysound=0\r\n"));
    TForm1 &f = w.form();
    // The window is shown and exposed before scanning so that the visual rects and tooltip events
    // below act on a real window.
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, gamescan::test::kWindowShownMs));
    QSignalSpy notes(f.CoolTrayIcon1, &TrayIcon::messageShown);
    ASSERT_TRUE(w.scan());
    const QString address = server.address().toString();
    EXPECT_EQ(nodeLines(f.TreeView1),
              QStringList({address + ": <b>x</b> & <a href=h>y</a>", "Gamemode: <i>m</i>",
                           "Level: <img src='file:///etc/x'>", "Players: 0/16"}));

    // A tooltip on the node, were there one, must not be read as markup.
    f.TreeView1->expandAll();
    const QAbstractItemModel *model = f.TreeView1->model();
    // The server node and its third child, the Level line, are the two that carry server text.
    for (const QModelIndex &index : {model->index(0, 0), model->index(2, 0, model->index(0, 0))}) {
        const QPoint at = f.TreeView1->visualRect(index).center();
        QHelpEvent help(QEvent::ToolTip, at, f.TreeView1->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(f.TreeView1->viewport(), &help);
        // With no tooltip showing, the tip is empty and passes, so the check fails only if markup
        // reaches a visible tooltip.
        const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
        EXPECT_FALSE(Qt::mightBeRichText(tip)) << tip.toStdString();
    }

    // The status label shows a host as it is written, and so do the boxes.
    EXPECT_EQ(f.Label1->textFormat(), Qt::PlainText);
    f.Button3->click(); // no web server set: an error box
    bool plainBoxes = false;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // Each visible message box is closed. plainBoxes keeps the format of the last one and
        // stays false if no box appeared.
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            plainBoxes = box->textFormat() == Qt::PlainText;
            box->close();
        }
    }
    EXPECT_TRUE(plainBoxes);

    // Without a notification service the notification is a balloon of plain text: it gets
    // the texts as they are.
    server.setReply(encodeStatusReply(name, "<i>m</i>", level, 2, 16));
    ASSERT_TRUE(w.scan());
    // The notification may arrive after scan returns, so the test waits up to five seconds unless
    // it is already counted. The earlier scan with 0 players raised none.
    ASSERT_TRUE(notes.count() == 1 || notes.wait(5000));
    EXPECT_EQ(notes.at(0).at(1).toString(), "<b>x</b> & <a href=h>y</a>: 2/16 on <img src='file:///etc/x'>");
}

TEST(ServerTextInTheWindow, ANotificationReadAsMarkupHasItsMarkupCharactersEscaped)
{
    struct Case
    {
        QString text;
        QString body;
    };
    // An existing entity is escaped again so it shows literally, quotes and newlines pass
    // unchanged, and an empty text stays empty.
    const Case cases[] = {
        {"Red Barons: 3/16 on Frozen Fjord", "Red Barons: 3/16 on Frozen Fjord"},
        {"<b>x</b>: 1/2 on <img src='file:///etc/x'>",
         "&lt;b&gt;x&lt;/b&gt;: 1/2 on &lt;img src='file:///etc/x'&gt;"},
        {"Fish & Chips &amp; \"more\"", "Fish &amp; Chips &amp;amp; \"more\""},
        {"two\nlines", "two\nlines"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(escapedNotificationBody(c.text), c.body) << c.text.toStdString();
}

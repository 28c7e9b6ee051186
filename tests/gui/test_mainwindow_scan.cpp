// The main window's scan, driven through the real window against real fake game servers.
#include "notify/AlertSound.h"
#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"
#include "support/FakeGameServer.h"
#include "support/MainWindowFixture.h"
#include "support/SystemSupport.h"
#include "update/HttpClient.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace gamescan;
using gamescan::test::FakeGameServer;
using gamescan::test::MainWindowFixture;

namespace {

// Collects the first-column text of every top-level row and sorts it, so tests can compare node
// lists regardless of the order in which replies arrived.
QStringList topLevelTexts(const QTreeView *tree)
{
    QStringList texts;
    for (int i = 0; i < tree->model()->rowCount(); ++i)
        texts << tree->model()->index(i, 0).data().toString();
    texts.sort();
    return texts;
}

// Joins the hosts into the saved-host text, ending every entry with CRLF including the last, so
// {"a","b"} becomes "a\r\nb\r\n"; an empty list gives an empty text.
QByteArray hostFile(const QList<QByteArray> &hosts)
{
    QByteArray text;
    for (const QByteArray &h : hosts)
        text += h + "\r\n";
    return text;
}

// Owns a set of listening fake servers, each with a distinct status reply, that stay alive for the
// test's scope.
struct Servers
{
    std::vector<std::unique_ptr<FakeGameServer>> list;

    explicit Servers(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto server = std::make_unique<FakeGameServer>();
            // ADD_FAILURE is non-fatal, so a server that fails to bind is still kept and the
            // remaining ones are set up.
            if (!server->listen())
                ADD_FAILURE() << "cannot bind a fake game server";
            // Server i answers with name "Server i", level "Canyon i" and i of 16 players; the
            // tests read i back from the end of a node's text to check its child lines.
            server->setReply(encodeStatusReply("Server " + QByteArray::number(i), "Dogfight",
                                               "Canyon " + QByteArray::number(i), quint8(i), 16));
            list.push_back(std::move(server));
        }
    }
    QList<QByteArray> hosts() const
    {
        QList<QByteArray> h;
        for (const auto &s : list)
            h << s->host();
        return h;
    }
};

// Builds a fixture setup whose only change from the default is the saved host list.
MainWindowFixture::Setup withHosts(const QList<QByteArray> &hosts)
{
    MainWindowFixture::Setup setup;
    setup.savedHosts = hostFile(hosts);
    return setup;
}

} // namespace

TEST(MainWindow, LayoutMatchesTheDesign)
{
    MainWindowFixture w;
    TForm1 &f = w.form();
    EXPECT_EQ(f.windowTitle(), "Vove-Rezirez");
    EXPECT_EQ(f.size(), QSize(422, 408));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);

    struct Control
    {
        QWidget *widget;
        QRect geometry;
        QString text;
    };
    // Geometries are relative to each widget's parent, so the tree and the memo are placed inside
    // their group boxes; an empty text means the widget has no caption to check.
    const Control controls[] = {
        {f.GroupBox1, {8, 8, 409, 129}, "Active Games"},
        {f.TreeView1, {8, 16, 393, 105}, {}},
        {f.GroupBox2, {8, 136, 409, 113}, "Saved DNS/IPs"},
        {f.Memo1, {8, 16, 185, 89}, {}},
        {f.Button1, {200, 80, 97, 25}, "Get stored IPs"},
        {f.Button2, {304, 80, 99, 25}, "Load IPs from File"},
        {f.Button3, {200, 48, 201, 25}, "Get IPs from Online-List"},
        {f.Edit1, {208, 16, 121, 21}, "127.0.0.1"},
        {f.Button4, {336, 16, 65, 21}, "Add to list"},
        {f.GroupBox3, {8, 256, 409, 81}, "Configuration"},
        {f.CheckBox1, {8, 16, 137, 17}, "Rescan every minute"},
        {f.CheckBox2, {8, 40, 185, 17}, "Check for updates after starting"},
        {f.CheckBox3, {200, 16, 121, 17}, "Start with windows"},
        {f.CheckBox4, {200, 40, 97, 17}, "Play sound"},
        {f.Button5, {16, 352, 97, 25}, "Scan for Games"},
        {f.Button6, {336, 352, 75, 25}, "Exit"},
        {f.ProgressBar1, {0, 391, 422, 17}, {}},
    };
    for (const Control &c : controls) {
        // The caption is streamed with a failure so that a mismatch names the control.
        EXPECT_EQ(c.widget->geometry(), c.geometry) << c.text.toStdString();
        if (auto *b = qobject_cast<QAbstractButton *>(c.widget)) {
            EXPECT_EQ(b->text(), c.text);
        }
        if (auto *g = qobject_cast<QGroupBox *>(c.widget)) {
            EXPECT_EQ(g->title(), c.text);
        }
        if (auto *e = qobject_cast<QLineEdit *>(c.widget)) {
            EXPECT_EQ(e->text(), c.text);
        }
        // A control without a caption must carry an accessible name instead, so that every control
        // here can be named by assistive tools.
        EXPECT_FALSE(c.widget->accessibleName().isEmpty() && c.text.isEmpty())
            << "no accessible name at " << c.geometry.x() << "," << c.geometry.y();
    }
    EXPECT_EQ(f.TreeView1->accessibleName(), "Active Games");
    EXPECT_EQ(f.Memo1->accessibleName(), "Saved DNS/IPs");
    // Checked, checked, unchecked, checked when there is no settings file.
    EXPECT_TRUE(f.CheckBox1->isChecked());
    EXPECT_TRUE(f.CheckBox2->isChecked());
    EXPECT_FALSE(f.CheckBox3->isChecked());
    EXPECT_TRUE(f.CheckBox4->isChecked());
    // With nothing saved, the memo holds the built-in list of 15 hosts.
    EXPECT_EQ(f.hostList().count(), 15);
    EXPECT_EQ(f.hostList().text(), HostList::initialText());
    // The rescan timer runs from the start with a one-minute period, while Timer1 stays idle until
    // a scan has run.
    EXPECT_EQ(f.Timer2->interval(), 60000);
    EXPECT_TRUE(f.Timer2->isActive());
    EXPECT_FALSE(f.Timer1->isActive());
    // Every caption fits its control in the font actually used.
    f.ensurePolished();
    for (QAbstractButton *b : f.findChildren<QAbstractButton *>()) {
        // Check boxes get 18 extra pixels for the indicator and other buttons 4 as a margin; text
        // plus allowance must not exceed the width.
        const int indicator = qobject_cast<QCheckBox *>(b) ? 18 : 4;
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + indicator, b->width())
            << b->text().toStdString() << " in " << b->font().family().toStdString();
    }
}

TEST(MainWindow, AddToListAppendsTheEditTextUnchanged)
{
    MainWindowFixture::Setup setup;
    setup.savedHosts = QByteArray("a\r\nb");
    MainWindowFixture w(setup);
    w.form().Button4->click();
    w.form().Button4->click();
    EXPECT_EQ(w.form().hostList().text(), "a\r\nb\r\n127.0.0.1\r\n127.0.0.1");
    // Text with non-space Latin-1 bytes at both ends must be appended byte for byte, without
    // trimming.
    w.form().Edit1->setText(QString::fromLatin1("\xA0nbsp\xA0"));
    w.form().Button4->click();
    EXPECT_TRUE(w.form().hostList().text().endsWith("\r\n\xA0nbsp\xA0"));
    w.form().setHostList(HostList("a\r\nb\r\n127.0.0.1\r\n127.0.0.1"));
    w.form().Edit1->setText(QString());
    w.form().Button4->click();
    // An empty edit text adds nothing, so the list stays at its four entries.
    EXPECT_EQ(w.form().hostList().count(), 4);
}

TEST(MainWindow, EveryControlIsFoundByItsKeptName)
{
    MainWindowFixture w;
    TForm1 &f = w.form();
    EXPECT_EQ(f.objectName(), "Form1");
    const std::pair<const char *, QObject *> controls[] = {
        {"GroupBox1", f.GroupBox1},
        {"TreeView1", f.TreeView1},
        {"GroupBox2", f.GroupBox2},
        {"Memo1", f.Memo1},
        {"Button1", f.Button1},
        {"Button2", f.Button2},
        {"Button3", f.Button3},
        {"Edit1", f.Edit1},
        {"Button4", f.Button4},
        {"GroupBox3", f.GroupBox3},
        {"CheckBox1", f.CheckBox1},
        {"CheckBox2", f.CheckBox2},
        {"CheckBox3", f.CheckBox3},
        {"Button5", f.Button5},
        {"Button6", f.Button6},
        {"OpenDialog1", f.OpenDialog1},
        {"ProgressBar1", f.ProgressBar1},
        {"Timer2", f.Timer2},
        {"CheckBox4", f.CheckBox4},
        {"MediaPlayer1", f.MediaPlayer1},
        {"IdHTTP1", f.IdHTTP1},
        {"CoolTrayIcon1", f.CoolTrayIcon1},
        {"Label1", f.Label1},
        {"IdUDPClient1", f.IdUDPClient1},
        {"Timer1", f.Timer1},
    };
    // Each control must be reachable by its object name, and the lookup must return the same
    // object the form exposes as a member.
    for (const auto &[name, control] : controls)
        EXPECT_EQ(f.findChild<QObject *>(QLatin1String(name)), control) << name;
}

TEST(MainWindowScan, ListsEveryServerThatAnswersAndAlertsOncePerAddress)
{
    // The list gets 12 entries: 8 answering servers, an unresolvable name at position 3, a silent
    // server at position 5, a blank entry and a duplicate of server 0.
    Servers servers(8);
    FakeGameServer silent;
    ASSERT_TRUE(silent.listen());
    silent.setSilent(true);
    QList<QByteArray> hosts = servers.hosts();
    hosts.insert(3, "no-such-host.invalid");
    hosts.insert(5, silent.host());
    hosts.append("   ");
    hosts.append(servers.list[0]->host()); // a duplicate goes in the clean-up
    MainWindowFixture w(withHosts(hosts));
    TForm1 &f = w.form();

    ASSERT_TRUE(w.scan());
    // Only the 8 answering servers produce nodes; the unresolvable name and the silent server add
    // none.
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 8);
    QStringList expected;
    for (int i = 0; i < 8; ++i)
        expected << servers.list[i]->address().toString() + ": Server " + QString::number(i);
    expected.sort();
    EXPECT_EQ(topLevelTexts(f.TreeView1), expected);
    // Each node and its three lines.
    const QAbstractItemModel *tree = f.TreeView1->model();
    for (int i = 0; i < tree->rowCount(); ++i) {
        const QModelIndex node = tree->index(i, 0);
        // The last word of the node text is the server's index i, given by the reply set up in
        // Servers.
        const int n = node.data().toString().section(QLatin1Char(' '), -1).toInt();
        ASSERT_EQ(tree->rowCount(node), 3);
        EXPECT_EQ(tree->index(0, 0, node).data().toString(), "Gamemode: Dogfight");
        EXPECT_EQ(tree->index(1, 0, node).data().toString(), QString("Level: Canyon %1").arg(n));
        EXPECT_EQ(tree->index(2, 0, node).data().toString(), QString("Players: %1/16").arg(n));
        // The child lines are leaves.
        EXPECT_EQ(tree->rowCount(tree->index(0, 0, node)), 0);
    }
    // Each new address gives exactly one alert, and nothing in this run reports an error.
    EXPECT_EQ(w.alerts().count(), 8);
    EXPECT_EQ(w.errors().count(), 0);
    EXPECT_TRUE(w.popup().isVisible());
    // Both the silent server and server 0 were queried once, so the duplicate entry was removed
    // before sending.
    EXPECT_EQ(silent.received().size(), 1);
    EXPECT_EQ(servers.list[0]->received().size(), 1);

    // The clean-up's result is what the user now sees, and the controls are back.
    EXPECT_EQ(f.hostList().count(), 10);
    EXPECT_EQ(f.Button5->text(), "Scan for Games");
    EXPECT_TRUE(f.Button5->isEnabled());
    EXPECT_TRUE(f.Memo1->isEnabled());
    EXPECT_EQ(f.ProgressBar1->value(), 0);
    EXPECT_EQ(f.ProgressBar1->maximum(), 10);
    EXPECT_TRUE(f.Label1->text().isEmpty());
    // Timer1 keeps running after the run ends, so the client stays open for late replies.
    EXPECT_TRUE(f.Timer1->isActive());

    // A second run lists them again, without alerts.
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 8);
    // The second run finds only addresses it already knows, so the alert count stays at 8 from the
    // first run.
    EXPECT_EQ(w.alerts().count(), 8);
    EXPECT_EQ(f.knownServers()->count(), 8);
}

TEST(MainWindowScan, DuringARunControlsAreLockedAndTicksStartNothing)
{
    Servers servers(2);
    MainWindowFixture w(withHosts(servers.hosts()));
    TForm1 &f = w.form();
    // The spy is created before the click so that a scanFinished signal emitted during the run is
    // counted.
    QSignalSpy finished(&f, &TForm1::scanFinished);
    f.Button5->click();
    EXPECT_TRUE(f.isScanRunning());
    EXPECT_FALSE(f.Button5->isEnabled());
    EXPECT_FALSE(f.Memo1->isEnabled());
    EXPECT_EQ(f.Button5->text(), "Scanning");
    // A rescan tick in the middle of a run does nothing.
    f.Timer2Timer();
    f.Button5Click();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.count(), 1);
    for (const auto &s : servers.list)
        EXPECT_EQ(s->received().size(), 1);
}

TEST(MainWindowScan, RescanTickRunsOnlyWhenTicked)
{
    Servers servers(1);
    MainWindowFixture w(withHosts(servers.hosts()));
    TForm1 &f = w.form();
    // With the rescan box unticked, a tick starts nothing; once it is ticked again, the same tick
    // starts a full run.
    f.CheckBox1->setChecked(false);
    f.Timer2Timer();
    EXPECT_FALSE(f.isScanRunning());
    f.CheckBox1->setChecked(true);
    QSignalSpy finished(&f, &TForm1::scanFinished);
    f.Timer2Timer();
    EXPECT_TRUE(f.isScanRunning());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 1);
}

TEST(MainWindowScan, LateRepliesAreListedUntilTimer1ClosesTheClient)
{
    FakeGameServer server;
    ASSERT_TRUE(server.listen());
    // The server receives the query but does not answer, so the run ends with an empty tree.
    server.setSilent(true);
    MainWindowFixture w(withHosts({server.host()}));
    TForm1 &f = w.form();
    ASSERT_TRUE(w.scan());
    ASSERT_EQ(server.received().size(), 1);
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 0);
    EXPECT_TRUE(f.IdUDPClient1->isActive());

    // A reply after the run but before the close is still listed.
    const FakeGameServer::Datagram query = server.received().constFirst();
    server.sendDatagram(encodeStatusReply("Late", "m", "l", 1, 2), query.sender, query.senderPort);
    QTRY_COMPARE_WITH_TIMEOUT(f.TreeView1->model()->rowCount(), 1, 1000);

    // Timer1 closes the client; a reply after that is lost.
    QTRY_VERIFY_WITH_TIMEOUT(!f.IdUDPClient1->isActive(), 3000);
    EXPECT_FALSE(f.Timer1->isActive());
    server.sendDatagram(encodeStatusReply("Lost", "m", "l", 1, 2), query.sender, query.senderPort);
    // Waiting gives a reply that was sent after the close time to arrive; the count must still be
    // 1.
    QTest::qWait(200);
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 1);

    // The next run opens a fresh socket and works.
    server.setSilent(false);
    // With replies enabled again, the run lists the server and leaves a new client open.
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 1);
    EXPECT_TRUE(f.IdUDPClient1->isActive());
}

TEST(MainWindowScan, OneNodePerSenderPerRun)
{
    FakeGameServer server;
    ASSERT_TRUE(server.listen());
    server.setReply(encodeStatusReply("Twice", "m", "l", 1, 2));
    // The same server under two texts that the clean-up keeps apart.
    MainWindowFixture w(withHosts({server.host(), server.host() + " "}));
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(w.form().TreeView1->model()->rowCount(), 1);
    EXPECT_EQ(w.alerts().count(), 1);
}

TEST(MainWindowScan, AServersAnswerAfterADatagramFromItsAddressTakesThatNode)
{
    FakeGameServer first;
    FakeGameServer late;
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(late.listen());
    first.setReply(encodeStatusReply("First", "m", "l", 1, 2));
    late.setReply(encodeStatusReply("Real Name", "Dogfight", "Canyon", 5, 16));
    MainWindowFixture::Setup setup = withHosts({first.host()});
    // A long close delay keeps the first run's socket, and with it the same local port, open for
    // the second run.
    setup.intervals.clientCloseMs = 600000; // the client stays open between the runs
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    ASSERT_TRUE(w.scan());
    const quint16 client = f.IdUDPClient1->localPort();
    ASSERT_NE(client, 0);

    // The next run also queries the late server, from whose address a datagram arrives
    // before its query: listed, and alerted, as any datagram is.
    f.setHostList(HostList(first.host() + "\r\n" + late.host() + "\r\n"));
    QSignalSpy finished(&f, &TForm1::scanFinished);
    f.Button5->click();
    // The stray is sent to the client's port right after the click, before the late server can be
    // queried, so it arrives first from that address.
    ASSERT_TRUE(
        late.sendDatagram(encodeStatusReply("Stray", "x", "y", 9, 9), QHostAddress::LocalHost, client));
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(late.received().size(), 1) << "the late server was not queried";

    // Its answer took the stray's node: one node per address, with the answer's lines.
    const QAbstractItemModel *tree = f.TreeView1->model();
    // Two nodes mean the answer replaced the stray's node instead of adding a third.
    ASSERT_EQ(tree->rowCount(), 2) << topLevelTexts(f.TreeView1).join(" | ").toStdString();
    QStringList expected{first.address().toString() + ": First", late.address().toString() + ": Real Name"};
    expected.sort();
    EXPECT_EQ(topLevelTexts(f.TreeView1), expected);
    // The stray came before the first server's answer: its node, now the answer's, is first.
    const QModelIndex node = tree->index(0, 0);
    ASSERT_EQ(node.data().toString(), late.address().toString() + ": Real Name");
    EXPECT_EQ(tree->index(0, 0, node).data().toString(), "Gamemode: Dogfight");
    EXPECT_EQ(tree->index(1, 0, node).data().toString(), "Level: Canyon");
    EXPECT_EQ(tree->index(2, 0, node).data().toString(), "Players: 5/16");
    // One alert for the new address, however its datagrams came.
    EXPECT_EQ(w.alerts().count(), 2);
    // The first argument of the second alert is the late server's address, so the stray and the
    // answer together raised one alert.
    EXPECT_EQ(w.alerts().at(1).at(0).toString(), late.address().toString());
}

TEST(MainWindowScan, ARunEndsOnceEveryHostAnsweredAndTheClientStaysOpenForLateReplies)
{
    Servers servers(3);
    // The first server also under a second text, which the clean-up keeps.
    QList<QByteArray> hosts = servers.hosts();
    // With the trailing space, the clean-up keeps 4 entries for 3 servers, so server 0 receives
    // two queries.
    hosts.append(servers.list[0]->host() + " ");
    MainWindowFixture::Setup setup = withHosts(hosts);
    // A reply window far beyond the scan's wait: only the answers can end the run.
    setup.intervals.replyWindowMs = 600000;
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 3);
    // The second query may still wait in the in-process server's socket.
    EXPECT_TRUE(servers.list[0]->waitForDatagrams(2));
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_TRUE(f.IdUDPClient1->isActive());
}

TEST(MainWindowScan, PlaySoundIsReadAtTheAlertAndABrokenSoundLeavesTheScanRunning)
{
    Servers servers(3);
    MainWindowFixture::Setup setup = withHosts(servers.hosts());
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    // A sound file that cannot be played: every alert with sound fails to open it.
    w.writeFile(QStringLiteral("bin dir/pwc.mp3"), QByteArray(4096, 'x'));
    f.CheckBox4->setChecked(true);
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 3);
    EXPECT_TRUE(f.Button5->isEnabled());
    EXPECT_EQ(f.Button5->text(), "Scan for Games");
    // The failure is reported asynchronously, so the test polls; it then waits again to confirm
    // that a run with three failing alerts still shows a single error box.
    QTRY_COMPARE_WITH_TIMEOUT(w.errors().count(), 1, 5000);
    QTest::qWait(300);
    EXPECT_EQ(w.errors().count(), 1); // one box for the run, not one per server
}

TEST(MainWindowScan, NoSoundWhenPlaySoundIsUnticked)
{
    Servers servers(1);
    MainWindowFixture w(withHosts(servers.hosts()));
    TForm1 &f = w.form();
    // With the sound file removed and sound unticked, no error can appear, which shows that the
    // file is never read when the box is off.
    QFile::remove(w.path(QStringLiteral("bin dir/pwc.mp3")));
    f.CheckBox4->setChecked(false);
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(w.alerts().count(), 1);
    EXPECT_TRUE(w.popup().isVisible());
    QTest::qWait(300);
    EXPECT_EQ(w.errors().count(), 0); // the missing file is never opened
}

TEST(MainWindowScan, EmptyHostListSendsNothingAndEnds)
{
    MainWindowFixture w(withHosts({}));
    TForm1 &f = w.form();
    ASSERT_TRUE(w.scan());
    // An idle, empty bar: a 0..0 range would be Qt's animated busy bar.
    EXPECT_LT(f.ProgressBar1->minimum(), f.ProgressBar1->maximum());
    EXPECT_EQ(f.ProgressBar1->value(), f.ProgressBar1->minimum());
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 0);
    EXPECT_EQ(f.Button5->text(), "Scan for Games");
}

// Records the caption of a button each time it is painted.
class CaptionRecorder : public QObject
{
public:
    explicit CaptionRecorder(QPushButton *button)
        : m_button(button)
    {
        button->installEventFilter(this);
    }
    QStringList painted;

protected:
    // Records a caption only when it differs from the last recorded one, so repeated paints of the
    // same caption appear once; the event is never consumed.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::Paint &&
            (painted.isEmpty() || painted.constLast() != m_button->text()))
            painted << m_button->text();
        return false;
    }

private:
    QPushButton *m_button;
};

TEST(MainWindowScan, EachCleanUpStageShowsItsCaptionWhileItRuns)
{
    // The empty entry, the duplicate and the blank entry give the clean-up's stages work to do.
    MainWindowFixture w(withHosts({"", "127.0.0.1", "127.0.0.1", "  "}));
    TForm1 &f = w.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, gamescan::test::kWindowShownMs));
    CaptionRecorder recorder(f.Button5);
    f.Button5->click(); // the stages run inside the click, before any event loop turn
    // The first two recorded captions must be the two clean-up stages in order, which shows that
    // the button is repainted during each stage even inside the click.
    EXPECT_EQ(recorder.painted.mid(0, 2), QStringList({"Removing empty Data", "Removing dublicates"}));
    QSignalSpy finished(&f, &TForm1::scanFinished);
    // The test waits for the run to end so that it does not outlive the fixture.
    ASSERT_TRUE(finished.wait(10000));
}

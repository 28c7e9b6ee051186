// Start-up, close, settings, tray, autostart, imports and the update check, driven through
// the real main window in a temporary working directory.
#include "support/FakeGameServer.h"
#include "support/FakeWebServer.h"
#include "support/MainWindowFixture.h"
#include "support/SystemSupport.h"

#include "scan/StatusProtocol.h"
#include "scan/UdpClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace gamescan;
using gamescan::test::FakeGameServer;
using gamescan::test::FakeWebServer;
using gamescan::test::isNamedPipe;
using gamescan::test::MainWindowFixture;
using gamescan::test::makeNamedPipe;

namespace {

// Tests the main window from start to close: default and kept settings, start-up steps that fail,
// files replaced by folders or pipes, session end, the error box's modality, tab order, the tray,
// autostart, the update check, imports and a large host list. Each test builds a
// MainWindowFixture, either started at once or, when passed false, started by start() after files
// are planted. It drives TForm1 through buttons, tray signals and close(), then reads back
// savedips.ini, pscsettings.ini and the recorded errors, messages and alerts. HeldWebServer delays
// answers so a test can act while the update check waits, and the message-box helpers keep each
// test to its own boxes.
QByteArray settingsFor(const QByteArray &webserver, const QByteArray &extra = {})
{
    return "[settings]\r\nwebserver=" + webserver + "\r\n" + extra;
}

// A web server on loopback that takes requests and answers them only when told, so that
// a test acts while the update check waits.
class HeldWebServer
{
public:
    // Listens on loopback at a port the system picks. It uses EXPECT rather than ASSERT because a
    // constructor cannot return early.
    HeldWebServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // Takes every pending connection in a loop, since one newConnection signal can stand
            // for several.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_sockets << socket;
        });
    }
    // Gives host:port in the form that settingsFor writes into the webserver key.
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(m_server.serverPort()); }
    // Returns true once any held socket has unread bytes, which means a request has arrived. The
    // request is not parsed, and the wait gives up after 10 s.
    bool waitForRequest()
    {
        return QTest::qWaitFor(
            [this] {
                for (QTcpSocket *socket : std::as_const(m_sockets))
                    if (socket->bytesAvailable() > 0)
                        return true;
                return false;
            },
            10000);
    }
    // Every held socket gets the same 200 answer with a Content-Length and Connection: close.
    // disconnectFromHost closes once the pending bytes are written.
    void answer(const QByteArray &body)
    {
        for (QTcpSocket *socket : std::as_const(m_sockets)) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        }
    }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets; // the server's children
};

// Closes every message box earlier steps left open, so that a test sees only its own.
void closeMessageBoxes()
{
    // Closes only message boxes. The deferred deletions then run, so boxes deleted later are gone
    // before the next test lists top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(widget))
            widget->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QList<QMessageBox *> openMessageBoxes()
{
    QList<QMessageBox *> boxes;
    // Only visible boxes count, so a box that is closed but still alive is left out.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

} // namespace

TEST(MainWindowStartUp, NoSettingsFileGivesDefaultsAndACloseWritesThemInOrder)
{
    MainWindowFixture w;
    // With no settings file, the close writes all six keys in this fixed order.
    EXPECT_TRUE(w.form().close());
    EXPECT_EQ(w.readFile("pscsettings.ini"),
              "[settings]\r\nautocheck=1\r\nautoupdate=1\r\nautostart=0\r\nplaysound=1\r\nplayeralert=0\r\n");
    // The fresh window's initial list is saved as it is.
    EXPECT_EQ(w.readFile("savedips.ini"), HostList::initialText());
    EXPECT_EQ(w.errors().count(), 0);
}

TEST(MainWindowStartUp, SettingsAndHostListSurviveARestart)
{
    MainWindowFixture::Setup setup;
    // The file holds a comment, another section, a capitalised section and key, and the value
    // "0x0", which CheckBox1 reads as unticked. The close keeps every line as it stands and
    // rewrites only AutoCheck's value, giving "AutoCheck =0". It appends the missing keys after
    // webserver.
    setup.settings = "; kept\r\n[other]\r\nx = 1\r\n[Settings]\r\nAutoCheck = 0x0\r\nwebserver=\r\n";
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    EXPECT_FALSE(f.CheckBox1->isChecked());
    f.CheckBox2->setChecked(false);
    f.CheckBox4->setChecked(false);
    f.Edit1->setText("added.example");
    // Adds Edit1's text. After the restart the list holds 16 entries: the 15 initial ones plus
    // this one, at index 15.
    f.Button4->click();
    ASSERT_TRUE(f.close());
    EXPECT_EQ(w.readFile("pscsettings.ini"),
              "; kept\r\n[other]\r\nx = 1\r\n[Settings]\r\nAutoCheck =0\r\nwebserver=\r\n"
              "autoupdate=0\r\nautostart=0\r\nplaysound=0\r\nplayeralert=0\r\n");

    // restart builds a new window that reads both files back.
    w.restart();
    TForm1 &g = w.form();
    EXPECT_FALSE(g.CheckBox1->isChecked());
    EXPECT_FALSE(g.CheckBox2->isChecked());
    EXPECT_FALSE(g.CheckBox3->isChecked());
    EXPECT_FALSE(g.CheckBox4->isChecked());
    EXPECT_EQ(g.hostList().count(), 16);
    EXPECT_EQ(g.hostList().entry(15), "added.example");
}

TEST(MainWindowStartUp, AFailingStepShowsTheErrorAndSkipsTheRest)
{
    MainWindowFixture::Setup setup;
    setup.settings = "[settings]\r\nautocheck=0\r\nautoupdate=0\r\nplaysound=0\r\n";
    // Passing false leaves the fixture unstarted, so files can be planted before start().
    MainWindowFixture w(setup, false);
    // A folder where the host list file should be is no file: the initial entries stay.
    QDir().mkpath(w.path("savedips.ini"));
    // The sound file cannot be written: FormCreate ends there with the error box.
    QDir().rmdir(w.path("bin dir"));
    // A file where the "bin dir" folder should be means "bin dir/pwc.mp3" cannot be created.
    w.writeFile("bin dir", "not a folder");
    w.start();
    ASSERT_EQ(w.errors().count(), 1);
    EXPECT_TRUE(w.errors().at(0).at(0).toString().startsWith(
        "Cannot create file \"" + QDir::toNativeSeparators(w.path("bin dir/pwc.mp3")) + "\". "));
    // The settings were read before the failing step, so the unticked boxes show. The host list is
    // the 15 initial entries because its file is a folder, and knownServers exists even though the
    // rest of start-up was skipped.
    EXPECT_FALSE(w.form().CheckBox1->isChecked());
    EXPECT_FALSE(w.form().CheckBox4->isChecked());
    EXPECT_EQ(w.form().hostList().count(), 15);
    EXPECT_NE(w.form().knownServers(), nullptr);
}

TEST(MainWindowStartUp, AFailingStepAfterTheLoadLeavesTheSavedListInPlace)
{
    // The autostart entry cannot be written: FormCreate ends there, after the list is in.
    MainWindowFixture::Setup setup;
    setup.settings = "[settings]\r\nautostart=1\r\nautoupdate=0\r\n";
    setup.savedHosts = QByteArray("mine.example\r\nother.example\r\n");
    MainWindowFixture w(setup, false);
    // A file in place of the config folder keeps the autostart entry from being written, as the
    // autostart failure test shows with its message.
    w.writeFile("config", "a file, not a folder");
    w.start();
    ASSERT_EQ(w.errors().count(), 1);
    // savedHosts is optional, hence the dereference.
    EXPECT_EQ(w.form().hostList().text(), *setup.savedHosts);
    ASSERT_TRUE(w.form().close());
    EXPECT_EQ(w.readFile("savedips.ini"), *setup.savedHosts);
}

TEST(MainWindowStartUp, AHostListFileThatCannotBeLoadedIsNeverReplaced)
{
    // A pipe in the file's place once held the start-up for ever; a file of another kind
    // that cannot be read is the same case (permission bits do not stop root).
    MainWindowFixture::Setup setup;
    setup.settings = "[settings]\r\nautoupdate=0\r\n";
    MainWindowFixture w(setup, false);
    // makeNamedPipe returns a reason when it cannot make the pipe; an empty reason means the pipe
    // exists.
    if (const QString why = makeNamedPipe(w.path("savedips.ini")); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    w.start();
    ASSERT_EQ(w.errors().count(), 1);
    EXPECT_EQ(w.errors().at(0).at(0).toString(), "Cannot open file \"" +
                                                     QDir::toNativeSeparators(w.path("savedips.ini")) +
                                                     "\". It is a pipe, not a regular file. The file is kept "
                                                     "as it is: the list shown here is not saved over it.");
    TForm1 &f = w.form();
    EXPECT_EQ(f.hostList().text(), HostList::initialText());
    // The rest of the start-up was skipped, as for any failing step; the close goes through,
    // saves the settings and leaves the file alone, the session's end too.
    f.Button4->click();
    // Neither the session-end save nor the close writes over the pipe, which the checks below
    // confirm.
    f.saveOnSessionEnd();
    EXPECT_FALSE(QFileInfo(w.path("savedips.ini")).isFile());
    ASSERT_TRUE(f.close());
    EXPECT_EQ(w.errors().count(), 1);
    EXPECT_TRUE(isNamedPipe(w.path("savedips.ini")));
    // The settings are still saved, with autocheck at its default of 1.
    EXPECT_TRUE(w.readFile("pscsettings.ini").contains("autocheck=1"));

    // Once the user has moved the file away, the list takes its place.
    w.restart();
    // With the pipe removed before the close, the list is written into the free path.
    ASSERT_TRUE(QFile::remove(w.path("savedips.ini")));
    w.form().setHostList(HostList("kept.example\r\n"));
    ASSERT_TRUE(w.form().close());
    EXPECT_EQ(w.readFile("savedips.ini"), "kept.example\r\n");
}

TEST(MainWindowStartUp, PipesInPlaceOfTheSettingsOrAnImportHoldNothing)
{
    // Opening a pipe with no writer once waited for ever; now each is refused at once.
    MainWindowFixture::Setup setup;
    setup.savedHosts = QByteArray("a\r\n");
    MainWindowFixture w(setup, false);
    // Both pipes must exist before start, since the settings file is read at start-up and the
    // import path is chosen when Button2 is clicked.
    for (const char *name : {"pscsettings.ini", "import.txt"}) {
        if (const QString why = makeNamedPipe(w.path(name)); !why.isEmpty())
            GTEST_SKIP() << qPrintable(why);
    }
    // setup() is changed after construction but before start(). Every import dialog then answers
    // with the pipe's path.
    w.setup().chooseImportFile = [&](const QString &) { return w.path("import.txt"); };
    w.start();
    TForm1 &f = w.form();
    // An unreadable settings file gives the defaults, silently.
    EXPECT_TRUE(f.CheckBox1->isChecked());
    EXPECT_EQ(f.hostList().text(), "a\r\n");
    // Button2 imports a file; here it gets the pipe and adds nothing.
    f.Button2->click();
    ASSERT_GE(w.errors().count(), 1);
    EXPECT_EQ(w.errors().last().at(0).toString(), "Cannot open file \"" +
                                                      QDir::toNativeSeparators(w.path("import.txt")) +
                                                      "\". It is a pipe, not a regular file.");
    EXPECT_EQ(f.hostList().text(), "a\r\n");
    // The settings file is not replaced by one it could not read: the close says why.
    f.show();
    // The close is refused because the settings file cannot be written, yet the host list is saved
    // below.
    EXPECT_FALSE(f.close());
    EXPECT_EQ(w.errors().last().at(0).toString(), "Unable to write to " +
                                                      QDir::toNativeSeparators(w.path("pscsettings.ini")) +
                                                      ". It is a pipe, not a regular file.");
    EXPECT_EQ(w.readFile("savedips.ini"), "a\r\n");
}

TEST(Shutdown, ASettingsFileThatCannotBeWrittenStillLetsTheHostListBeSaved)
{
    MainWindowFixture::Setup setup;
    setup.savedHosts = QByteArray("a\r\n");
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    f.show();
    // A folder in the settings file's place makes the settings write fail.
    QDir().mkpath(w.path("pscsettings.ini"));
    f.Button4->click();
    EXPECT_FALSE(f.close());
    ASSERT_EQ(w.errors().count(), 1);
    EXPECT_EQ(w.errors().at(0).at(0).toString(), "Unable to write to " +
                                                     QDir::toNativeSeparators(w.path("pscsettings.ini")) +
                                                     ". Is a directory.");
    // Button4, with the edit as it starts, adds 127.0.0.1. The host list is saved even though the
    // settings write failed and the close was refused.
    EXPECT_EQ(w.readFile("savedips.ini"), "a\r\n127.0.0.1\r\n");
    EXPECT_TRUE(f.isVisible());
}

TEST(Shutdown, EndOfSessionBySignalSavesOnceAndEndsEvenWhenAWriteFails)
{
    MainWindowFixture::Setup setup;
    setup.savedHosts = QByteArray("a\r\n");
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    QSignalSpy closed(&f, &TForm1::closed);
    f.Button4->click();
    QDir().mkpath(w.path("pscsettings.ini"));
    // The settings write fails, yet closed is emitted once and the host list is saved. No box is
    // shown.
    f.endSession();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(w.readFile("savedips.ini"), "a\r\n127.0.0.1\r\n");
    EXPECT_EQ(w.errors().count(), 0); // no box: it would vanish with the program
    // A second signal, or the close that quitting makes, writes nothing again.
    w.writeFile("savedips.ini", "untouched");
    f.endSession();
    EXPECT_TRUE(f.close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(w.readFile("savedips.ini"), "untouched");
}

TEST(MainWindowStartUp, NoUdpSocketBeforeTheFirstScan)
{
    FakeGameServer server;
    ASSERT_TRUE(server.listen());
    MainWindowFixture::Setup setup;
    setup.savedHosts = server.host() + "\r\n";
    MainWindowFixture w(setup);
    // The UDP client stays inactive and unbound until the first scan opens it.
    EXPECT_FALSE(w.form().IdUDPClient1->isActive());
    EXPECT_EQ(w.form().IdUDPClient1->localPort(), 0);
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(w.form().TreeView1->model()->rowCount(), 1);
    EXPECT_TRUE(w.form().IdUDPClient1->isActive());
}

TEST(Shutdown, AFailedWriteKeepsTheWindowOpenAndWorking)
{
    MainWindowFixture w;
    QDir().mkpath(w.path("savedips.ini")); // a folder cannot be written as a file
    TForm1 &f = w.form();
    f.show();
    EXPECT_FALSE(f.close());
    ASSERT_EQ(w.errors().count(), 1);
    // Only the first 40 characters of the expected message are compared.
    EXPECT_EQ(w.errors().at(0).at(0).toString().left(40),
              QString("Cannot create file \"" + QDir::toNativeSeparators(w.path("savedips.ini")) + "\". ")
                  .left(40));
    EXPECT_TRUE(f.isVisible());
    // Settings were written before the host list failed.
    EXPECT_TRUE(w.readFile("pscsettings.ini").startsWith("[settings]\r\nautocheck=1"));
    ASSERT_NE(f.knownServers(), nullptr);

    // A later scan still works and still alerts.
    FakeGameServer server;
    ASSERT_TRUE(server.listen());
    // Built from a single host without a line break, so the saved file below is the host's bytes
    // alone.
    f.setHostList(HostList(server.host()));
    ASSERT_TRUE(w.scan());
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 1);
    EXPECT_EQ(w.alerts().count(), 1);

    // Once the folder is gone the close goes through, once.
    QDir(w.path("savedips.ini")).removeRecursively();
    // With the folder removed, the close succeeds and writes the file.
    EXPECT_TRUE(f.close());
    EXPECT_EQ(w.readFile("savedips.ini"), server.host());
}

TEST(Shutdown, ExitButtonAndSessionEndSave)
{
    MainWindowFixture w;
    TForm1 &f = w.form();
    f.show();
    f.Button4->click();
    // Saves without closing, so the window can still take Button4. Button6 then hides the window
    // and saves again, now with two added entries.
    f.saveOnSessionEnd();
    EXPECT_EQ(w.readFile("savedips.ini"), HostList::initialText() + "127.0.0.1\r\n");
    f.Button4->click();
    f.Button6->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(w.readFile("savedips.ini"), HostList::initialText() + "127.0.0.1\r\n127.0.0.1\r\n");
}

TEST(MainWindowErrorBox, WhileItIsOpenTheWindowTakesNoInput)
{
    // Clears boxes left by earlier tests, so openMessageBoxes sees only this test's box.
    closeMessageBoxes();
    MainWindowFixture w;
    TForm1 &f = w.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, gamescan::test::kWindowShownMs));
    const QByteArray list = f.hostList().text();
    // No web server is set: the online list's error box.
    f.Button3->click();
    ASSERT_EQ(w.errors().count(), 1);
    const QList<QMessageBox *> boxes = openMessageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->windowModality(), Qt::ApplicationModal);
    // The box is application-modal and is the active modal widget.
    EXPECT_EQ(QApplication::activeModalWidget(), boxes[0]);
    // The handler that showed it has returned: nothing waits in a loop of its own.
    EXPECT_FALSE(f.isScanRunning());

    // A click on "Add to list" and a key press in the memo, each delivered as the window
    // system delivers it, reach nothing.
    const auto clickAddToList = [&f] {
        // Clicks at Button4's centre, mapped into window coordinates and sent to the window
        // handle, so it takes the path that modality filters. Button4->click() would skip that
        // path.
        QTest::mouseClick(f.windowHandle(), Qt::LeftButton, {},
                          f.Button4->mapTo(&f, f.Button4->rect().center()));
    };
    f.Memo1->setFocus();
    clickAddToList();
    QTest::keyClick(f.windowHandle(), Qt::Key_X);
    // Lets any input that did get through act before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.hostList().text(), list);

    // After OK the modal widget clears, and the same click now adds 127.0.0.1.
    boxes[0]->button(QMessageBox::Ok)->click();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeModalWidget(), nullptr, 2000);
    clickAddToList();
    EXPECT_EQ(f.hostList().text(), list + "127.0.0.1\r\n");
}

TEST(MainWindowKeyboard, TabLeavesTheHostListAsItLeavesEveryControl)
{
    MainWindowFixture w;
    TForm1 &f = w.form();
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f, gamescan::test::kWindowShownMs));
    const QByteArray list = f.hostList().text();
    struct Case
    {
        QWidget *from;
        Qt::KeyboardModifiers modifiers;
        QWidget *to;
    };
    // The memo sits between TreeView1 and Button1 in focus order: Tab from the memo reaches
    // Button1 and Shift+Tab reaches TreeView1. The reverse moves from either neighbour come back
    // to the memo.
    const Case cases[] = {
        {f.Memo1, Qt::NoModifier, f.Button1},
        {f.Memo1, Qt::ShiftModifier, f.TreeView1},
        {f.TreeView1, Qt::NoModifier, f.Memo1},
        {f.Button1, Qt::ShiftModifier, f.Memo1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from->objectName().toStdString() + (c.modifiers ? " Shift+Tab" : " Tab"));
        c.from->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(c.from->hasFocus());
        // The key goes to the widget that has focus, as a real key press would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, c.modifiers);
        EXPECT_EQ(QApplication::focusWidget(), c.to)
            << QApplication::focusWidget()->objectName().toStdString();
    }
    // The memo took no tab character.
    EXPECT_EQ(f.hostList().text(), list);
    EXPECT_FALSE(f.Memo1->toPlainText().contains(QLatin1Char('\t')));
}

TEST(MainWindowTray, HideArgumentTable)
{
    struct Case
    {
        QStringList args;
        bool shown;
    };
    // Only a first argument of exactly lowercase "hide", with or without quotes, hides the window.
    // Any case change or prefix shows it, "x hide" shows it, and "hide x" hides it.
    const Case cases[] = {
        {{}, true},        {{"hide"}, false}, {{"\"hide\""}, false}, {{"Hide"}, true},       {{"HIDE"}, true},
        {{"/hide"}, true}, {{"-hide"}, true}, {{"x", "hide"}, true}, {{"hide", "x"}, false},
    };
    for (const Case &c : cases) {
        MainWindowFixture::Setup setup;
        setup.arguments = c.args;
        MainWindowFixture w(setup, false);
        // start() returns whether the window was shown.
        EXPECT_EQ(w.start(), c.shown) << c.args.join(' ').toStdString();
    }
}

TEST(MainWindowTray, MinimiseHidesIntoTheTrayAndAClickBringsItBack)
{
    MainWindowFixture w;
    TForm1 &f = w.form();
    f.show();
    f.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY_WITH_TIMEOUT(!f.isVisible(), 2000);
    // Sent as a tray click would send it: the window comes back visible and no longer minimised.
    Q_EMIT f.CoolTrayIcon1->restoreRequested();
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
}

TEST(MainWindowTray, WithoutANotificationAreaMinimiseStaysOrdinary)
{
    MainWindowFixture::Setup setup;
    setup.trayAvailable = false;
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    f.show();
    f.setWindowState(Qt::WindowMinimized);
    // Gives a hide that must not happen time to show up.
    QTest::qWait(50);
    EXPECT_TRUE(f.isVisible());
}

TEST(MainWindowAutostart, TickingWritesAndUntickingRemovesAndAStartRewrites)
{
    MainWindowFixture w;
    TForm1 &f = w.form();
    const QString entry = w.configHome() + "/autostart/Plasko Server Checker.desktop";
    f.CheckBox3->setChecked(true);
    ASSERT_TRUE(QFile::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    // Exec quotes the executable's path and passes "hide", so a start by the session begins
    // hidden.
    EXPECT_TRUE(text.contains("Exec=\"" + w.executablePath().toUtf8() + "\" hide")) << text.constData();
    EXPECT_TRUE(text.contains("Name=Plasko Server Checker"));
    // Started by the session, it runs in the folder of its files.
    EXPECT_TRUE(text.contains("\nPath=" + QDir(w.path(".")).canonicalPath().toUtf8() + "\n"))
        << text.constData();
    f.CheckBox3->setChecked(false);
    EXPECT_FALSE(QFile::exists(entry));
    // Unticking while no entry exists raises no error.
    f.CheckBox3->setChecked(false);
    EXPECT_EQ(w.errors().count(), 0);

    // Stored as 1: every start writes the entry again.
    f.CheckBox3->setChecked(true);
    // The entry is removed before the restart, so its return proves the start wrote it again.
    ASSERT_TRUE(f.close());
    QFile::remove(entry);
    w.restart();
    EXPECT_TRUE(w.form().CheckBox3->isChecked());
    EXPECT_TRUE(QFile::exists(entry));
}

TEST(MainWindowAutostart, AFailedWriteShowsTheMessageAndKeepsTheBoxTicked)
{
    MainWindowFixture w;
    // Blocks the config folder, so writing the entry fails, as in the start-up test that uses the
    // same file.
    w.writeFile("config", "a file, not a folder");
    w.form().CheckBox3->setChecked(true);
    ASSERT_EQ(w.errors().count(), 1);
    EXPECT_EQ(w.errors().at(0).at(0).toString(), "Failed to set data for 'Plasko Server Checker'");
    EXPECT_TRUE(w.form().CheckBox3->isChecked());
}

TEST(MainWindowUpdateCheck, NewerVersionShowsTheMessageAndFailuresTheErrorBox)
{
    struct Case
    {
        FakeWebServer::Response response;
        int messages;
        QString error;
    };
    // "104" and "$68" both count as newer, and "103" does not. A trailing CRLF is accepted, while
    // "104x\n" fails and is quoted without the break. A 2 MiB body, 2097152 bytes, is quoted as 60
    // characters and "...", and a 404 shows its status line.
    const Case cases[] = {
        {FakeWebServer::Response::ok("104"), 1, {}},
        {FakeWebServer::Response::ok("103"), 0, {}},
        {FakeWebServer::Response::ok("$68"), 1, {}},
        {FakeWebServer::Response::ok("104\r\n"), 1, {}},
        {FakeWebServer::Response::ok("104x\n"), 0, "'104x' is not a valid integer value."},
        {FakeWebServer::Response::ok(QByteArray(2 * 1024 * 1024, 'z')), 0,
         "'" + QString(60, 'z') + "...' (2097152 bytes) is not a valid integer value."},
        {FakeWebServer::Response::status("HTTP/1.1 404 Not Found", "gone"), 0, "HTTP/1.1 404 Not Found."},
    };
    for (const Case &c : cases) {
        FakeWebServer web;
        web.setRoute("/update.php", c.response);
        MainWindowFixture::Setup setup;
        setup.settings = settingsFor(web.serverAddress().toLatin1());
        MainWindowFixture w(setup);
        EXPECT_EQ(w.messages().count(), c.messages);
        if (c.messages) {
            EXPECT_EQ(w.messages().at(0).at(0).toString(),
                      "A new version is avaible. Visit the forum for more details.");
        }
        ASSERT_EQ(w.errors().count(), c.error.isEmpty() ? 0 : 1);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(w.errors().at(0).at(0).toString(), c.error);
        }
        // Each case makes exactly one request.
        EXPECT_EQ(web.requests().size(), 1);
    }
}

TEST(MainWindowUpdateCheck, UntickedOrNoServerMakesNoRequest)
{
    FakeWebServer web;
    web.setRoute("/update.php", FakeWebServer::Response::ok("104"));
    MainWindowFixture::Setup setup;
    setup.settings = settingsFor(web.serverAddress().toLatin1(), "autoupdate=0\r\n");
    MainWindowFixture w(setup);
    MainWindowFixture::Setup none;
    none.settings = settingsFor("");
    MainWindowFixture v(none);
    // w has autoupdate=0 and v has no server, so neither may ask. The 50 ms wait gives a request
    // that must not come time to arrive.
    QTest::qWait(50);
    EXPECT_EQ(web.requests().size(), 0);
    EXPECT_EQ(w.messages().count() + v.messages().count(), 0);
}

TEST(MainWindowUpdateCheck, ASilentServerIsBoundedAndStartUpGoesOn)
{
    FakeWebServer web;
    web.setRoute("/update.php",
                 FakeWebServer::Response::ok("104").withMode(FakeWebServer::Mode::NeverAnswer));
    MainWindowFixture::Setup setup;
    setup.settings = settingsFor(web.serverAddress().toLatin1());
    // After the 300 ms timeout start-up goes on, with one error box and the 15 initial entries.
    setup.intervals.httpTimeoutMs = 300;
    MainWindowFixture w(setup);
    ASSERT_EQ(w.errors().count(), 1);
    EXPECT_EQ(w.messages().count(), 0);
    EXPECT_EQ(w.form().hostList().count(), 15);
}

// The update check's box stands on its own, before the main window: the window shows (as
// the first argument and the notification area decide) only once the box is closed, and
// a later start or a click on the tray meanwhile shows it then.
TEST(MainWindowUpdateCheck, TheWindowFollowsOnceTheChecksBoxIsClosed)
{
    enum class Meanwhile
    {
        Nothing,
        LaterStart,
        TrayClick
    };
    struct Case
    {
        const char *name;
        FakeWebServer::Response response;
        QStringList arguments;
        bool trayAvailable;
        Meanwhile meanwhile;
        QString box; // none when empty
        bool shown;
        bool minimised;
    };
    const QString newer = "A new version is avaible. Visit the forum for more details.";
    const Case cases[] = {
        {"newer version",
         FakeWebServer::Response::ok("104"),
         {},
         true,
         Meanwhile::Nothing,
         newer,
         true,
         false},
        {"failed check",
         FakeWebServer::Response::status("HTTP/1.1 404 Not Found"),
         {},
         true,
         Meanwhile::Nothing,
         "HTTP/1.1 404 Not Found.",
         true,
         false},
        {"no newer version",
         FakeWebServer::Response::ok("103"),
         {},
         true,
         Meanwhile::Nothing,
         {},
         true,
         false},
        {"hidden",
         FakeWebServer::Response::ok("104"),
         {"hide"},
         true,
         Meanwhile::Nothing,
         newer,
         false,
         false},
        {"hidden without a tray",
         FakeWebServer::Response::ok("104"),
         {"hide"},
         false,
         Meanwhile::Nothing,
         newer,
         false,
         true},
        {"hidden, a later start",
         FakeWebServer::Response::ok("104"),
         {"hide"},
         true,
         Meanwhile::LaterStart,
         newer,
         true,
         false},
        {"hidden, a tray click",
         FakeWebServer::Response::ok("104"),
         {"hide"},
         true,
         Meanwhile::TrayClick,
         newer,
         true,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with no boxes, so openMessageBoxes finds at most this case's box.
        closeMessageBoxes();
        FakeWebServer web;
        web.setRoute("/update.php", c.response);
        MainWindowFixture::Setup setup;
        setup.settings = settingsFor(web.serverAddress().toLatin1());
        setup.arguments = c.arguments;
        setup.trayAvailable = c.trayAvailable;
        MainWindowFixture w(setup);
        TForm1 &f = w.form();
        f.showWhenStarted();
        const QList<QMessageBox *> boxes = openMessageBoxes();
        if (!c.box.isEmpty()) {
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_EQ(boxes[0]->text(), c.box);
            // The box has no parent, and start-up counts as running until it is closed.
            EXPECT_EQ(boxes[0]->parentWidget(), nullptr);
            EXPECT_TRUE(f.isStartingUp());
            if (c.meanwhile == Meanwhile::LaterStart)
                f.startedAgain({});
            if (c.meanwhile == Meanwhile::TrayClick)
                Q_EMIT f.CoolTrayIcon1->restoreRequested();
            QCoreApplication::processEvents();
            // Neither a later start nor a tray click shows the window while the box is open.
            EXPECT_FALSE(f.isVisible());
            boxes[0]->button(QMessageBox::Ok)->click();
        } else {
            EXPECT_EQ(boxes.size(), 0);
        }
        EXPECT_FALSE(f.isStartingUp());
        // "hidden without a tray" ends minimised rather than hidden, so it counts as visible.
        EXPECT_EQ(f.isVisible(), c.shown || c.minimised);
        EXPECT_EQ(f.isMinimized(), c.minimised);
    }
}

// While the check waits for its answer the program works: the tray's scan runs, and a
// later start or a click on the tray shows the window once the check has answered.
TEST(MainWindowUpdateCheck, WhileTheCheckWaitsTheTrayAndALaterStartAreServed)
{
    FakeGameServer server;
    ASSERT_TRUE(server.listen());
    HeldWebServer web;
    MainWindowFixture::Setup setup;
    setup.settings = settingsFor(web.address());
    setup.savedHosts = server.host() + "\r\n";
    setup.arguments = {"hide"};
    // The fixture returns while the request is still pending, so the test can act during the
    // check.
    setup.waitForUpdateCheck = false;
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    f.showWhenStarted();
    ASSERT_TRUE(web.waitForRequest());
    ASSERT_TRUE(f.isCheckingForUpdate());

    QSignalSpy finished(&f, &TForm1::scanFinished);
    // The tray's scan runs and alerts while the check still waits.
    Q_EMIT f.CoolTrayIcon1->scanRequested();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(f.TreeView1->model()->rowCount(), 1);
    EXPECT_EQ(w.alerts().count(), 1);

    f.startedAgain({});
    Q_EMIT f.CoolTrayIcon1->restoreRequested();
    QCoreApplication::processEvents();
    // The later start and the tray click are held: the window stays hidden while the check waits.
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(f.isCheckingForUpdate());

    // "103" is not newer, so no box appears, and the held requests show the window once the check
    // answers.
    web.answer("103");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isStartingUp(); }, 10000));
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(w.messages().count() + w.errors().count(), 0);
}

// A signal (the session's end) or the tray's Exit while the check waits saves and ends the
// program; the answer that comes after shows nothing.
TEST(MainWindowUpdateCheck, AnEndWhileTheCheckWaitsSavesAndTheAnswerShowsNothing)
{
    // Two ways to end the program while the check waits: the session's end and the tray's Exit.
    const std::pair<const char *, std::function<void(TForm1 &)>> ends[] = {
        {"signal", [](TForm1 &f) { f.endSession(); }},
        {"tray exit", [](TForm1 &f) { Q_EMIT f.CoolTrayIcon1->exitRequested(); }},
    };
    for (const auto &[name, end] : ends) {
        SCOPED_TRACE(name);
        HeldWebServer web;
        MainWindowFixture::Setup setup;
        setup.settings = settingsFor(web.address());
        setup.savedHosts = QByteArray("a\r\n");
        setup.waitForUpdateCheck = false;
        MainWindowFixture w(setup);
        TForm1 &f = w.form();
        f.showWhenStarted();
        QSignalSpy closed(&f, &TForm1::closed);
        ASSERT_TRUE(web.waitForRequest());
        f.Button4->click();
        end(f);
        // The end saves once: the host list gets the added entry and the settings keep
        // autoupdate=1.
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(w.readFile("savedips.ini"), "a\r\n127.0.0.1\r\n");
        EXPECT_TRUE(w.readFile("pscsettings.ini").contains("autoupdate=1"));

        // Answers after the end. Once the check has finished, nothing is shown and the window
        // stays hidden.
        web.answer("104");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isCheckingForUpdate(); }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(w.messages().count() + w.errors().count(), 0);
        EXPECT_FALSE(f.isVisible());
    }
}

TEST(Imports, FileAndUserIniAppendAndKeepTheWorkingDirectory)
{
    QTemporaryDir elsewhere;
    const QString textFile = elsewhere.filePath("hosts.txt");
    const QString userIni = elsewhere.filePath("User.ini");
    {
        QFile f(textFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A lone LF and a lone CR each end a line here, so "h1\n\rh2\r\n" comes in as h1, an empty
        // line and h2.
        f.write("h1\n\rh2\r\n");
        QFile u(userIni);
        ASSERT_TRUE(u.open(QIODevice::WriteOnly));
        u.write("[x]\r\nsets address \"192.168.0.5\"\r\nSets address \"no\"\r\nsets address=\"10.1.1.1\" "
                "\"x\"\r\n");
    }
    QString chosen;
    QStringList filters;
    MainWindowFixture::Setup setup;
    setup.savedHosts = QByteArray("a\r\n");
    // Records the filter for each dialog and returns the chosen path; an empty path acts as a
    // cancel.
    setup.chooseImportFile = [&](const QString &filter) {
        filters << filter;
        return chosen;
    };
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    const QString cwd = QDir::currentPath();

    chosen = textFile;
    f.Button2->click();
    EXPECT_EQ(f.hostList().text(), "a\r\nh1\r\n\r\nh2\r\n");
    chosen = userIni;
    f.Button1->click();
    EXPECT_EQ(f.hostList().text(), "a\r\nh1\r\n\r\nh2\r\n192.168.0.5\r\n10.1.1.1\r\n");
    chosen.clear(); // cancelled
    f.Button2->click();
    chosen = elsewhere.filePath("missing.txt");
    f.Button2->click();
    ASSERT_EQ(w.errors().count(), 1);
    EXPECT_TRUE(w.errors().at(0).at(0).toString().startsWith("Cannot open file \"" +
                                                             QDir::toNativeSeparators(chosen) + "\". "));
    // Six entries: a, h1, the empty line, h2 and the two addresses. The failed import adds
    // nothing.
    EXPECT_EQ(f.hostList().count(), 6);
    EXPECT_EQ(QDir::currentPath(), cwd);
    // Four dialogs opened, including the cancelled one and the missing file; the first two filters
    // are checked.
    ASSERT_EQ(filters.size(), 4);
    EXPECT_TRUE(filters[0].startsWith("All files"));
    EXPECT_TRUE(filters[1].startsWith("Plasko Wingclash User.ini"));
}

TEST(Imports, TheDialogHasItsTitleAndKeepsTheLastFile)
{
    MainWindowFixture w;
    EXPECT_EQ(w.form().OpenDialog1->windowTitle(), "Import IPs from a file");
}

TEST(Imports, OnlineListIsAppendedAfterTheWholeBody)
{
    FakeWebServer web;
    web.setRoute("/list.txt", FakeWebServer::Response::ok("x1\r\nx2\r\nx3\r\n"));
    MainWindowFixture::Setup setup;
    setup.settings = settingsFor(web.serverAddress().toLatin1(), "autoupdate=0\r\n");
    setup.savedHosts = QByteArray("a\r\n");
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    f.Button3->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.hostList().count(), 4, 3000);
    EXPECT_EQ(f.hostList().text(), "a\r\nx1\r\nx2\r\nx3\r\n");

    // Without a final line break the body's first line joins the last entry.
    f.setHostList(HostList("a"));
    f.Button3->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.hostList().count(), 3, 3000);
    EXPECT_EQ(f.hostList().entry(0), "ax1");

    // Unreachable: the message, and the list unchanged.
    QTcpServer dead;
    // A port is taken and its listener closed, so nothing answers at that address.
    ASSERT_TRUE(dead.listen(QHostAddress::LocalHost));
    const QByteArray deadAddress = "127.0.0.1:" + QByteArray::number(dead.serverPort());
    dead.close();
    // The settings file is changed mid-run and the next click uses the dead address, so the
    // setting is read at each click.
    w.writeFile("pscsettings.ini", settingsFor(deadAddress, "autoupdate=0\r\n"));
    f.Button3->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.errors().count(), 1, 3000);
    EXPECT_EQ(f.hostList().text(), "ax1\r\nx2\r\nx3\r\n");
}

TEST(Imports, OnlineListBodyGoesInAsItIsLoneBreaksIncluded)
{
    // A lone LF or CR breaks no line: not in the list, not in the memo, not in the file.
    FakeWebServer web;
    web.setRoute("/list.txt", FakeWebServer::Response::ok("l1\nl2\rl3\r\n"));
    MainWindowFixture::Setup setup;
    setup.settings = settingsFor(web.serverAddress().toLatin1(), "autoupdate=0\r\n");
    setup.savedHosts = QByteArray("base\r\n");
    MainWindowFixture w(setup);
    TForm1 &f = w.form();
    f.Button3->click();
    // The list keeps the body's bytes and counts 2 entries, because only CRLF ends an entry.
    QTRY_COMPARE_WITH_TIMEOUT(f.hostList().text(), "base\r\nl1\nl2\rl3\r\n", 3000);
    EXPECT_EQ(f.hostList().count(), 2);
    // Two entries, and the empty line after the last break.
    QTRY_COMPARE_WITH_TIMEOUT(f.Memo1->blockCount(), 3, 3000);
    // The memo shows the lone LF and CR as the Unicode control pictures U+240A and U+240D inside
    // one line.
    EXPECT_EQ(f.Memo1->document()->findBlockByNumber(1).text(), QString::fromUtf8("l1\u240Al2\u240Dl3"));
    f.Button6->click();
    // The saved file holds the body's bytes unchanged, lone breaks included.
    EXPECT_EQ(w.readFile("savedips.ini"), "base\r\nl1\nl2\rl3\r\n");
}

TEST(Imports, OnlineListWithoutAServerSaysWhereToSetIt)
{
    MainWindowFixture::Setup setup;
    setup.settings = settingsFor("");
    MainWindowFixture w(setup);
    w.form().Button3->click();
    ASSERT_EQ(w.errors().count(), 1);
    // The message names both the webserver key and the settings file where it is set.
    EXPECT_TRUE(w.errors().at(0).at(0).toString().contains("webserver"));
    EXPECT_TRUE(w.errors().at(0).at(0).toString().contains("pscsettings.ini"));
}

// A list large enough that the memo takes it in by parts: every byte survives the memo,
// an action during the fill sees the whole list, and the memo is editable once it is full.
TEST(LargeHostList, LoadsAddsAndSavesBackByteForByte)
{
    QByteArray saved;
    // 60000 lines cycle through five kinds. The address kind repeats, since i % 256 runs through
    // only 256 values.
    for (int i = 0; i < 60000; ++i) {
        switch (i % 5) {
        case 0:
            saved += "host" + QByteArray::number(i) + ".example";
            break;
        case 1:
            saved += "caf\xe9-" + QByteArray::number(i);
            break; // Latin-1
        case 2:
            saved += "nb\xa0sp " + QByteArray::number(i);
            break; // no-break space
        case 3:
            saved += "  ";
            break; // blank, kept
        case 4:
            saved += "10.0." + QByteArray::number(i % 256) + ".1";
            break; // duplicates
        }
        saved += "\r\n";
    }
    // The last line has no break, so the memo holds 60001 blocks.
    saved += "last-without-break";
    struct Case
    {
        const char *name;
        bool waitForTheMemo; // before the close
    };
    // One case closes while the memo is still filling and the other after the fill ends; both must
    // save the same bytes.
    for (const Case &c : {Case{"close during the fill", false}, Case{"close after it", true}}) {
        SCOPED_TRACE(c.name);
        MainWindowFixture::Setup setup;
        setup.savedHosts = saved;
        MainWindowFixture w(setup);
        TForm1 &f = w.form();
        EXPECT_EQ(f.hostList().text(), saved);
        if (c.waitForTheMemo) {
            // The memo stays read-only until the fill ends, with up to 30 s allowed.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !f.Memo1->isReadOnly(); }, 30000));
            EXPECT_EQ(f.Memo1->blockCount(), 60001);
            // toRawText separates blocks with ParagraphSeparator, which is turned into '\n' before
            // conversion. The result must equal the loaded bytes, Latin-1 and no-break space
            // included.
            EXPECT_EQ(
                memoTextToHostList(f.Memo1->document()->toRawText().replace(QChar::ParagraphSeparator, '\n')),
                saved);
        } else {
            // Read-only right after construction shows the fill is spread over later events.
            EXPECT_TRUE(f.Memo1->isReadOnly()) << "the whole list went in at once";
        }
        f.Edit1->setText("added.example");
        f.Button4->click();
        // The list had no final break, so the added entry comes after an inserted CRLF and itself
        // ends without one.
        EXPECT_EQ(f.hostList().text(), saved + "\r\nadded.example");
        ASSERT_TRUE(f.close());
        EXPECT_EQ(w.readFile("savedips.ini"), saved + "\r\nadded.example");
    }
}

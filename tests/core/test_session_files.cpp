// The two files a run keeps in its working folder, saved together, without a window.
#include "common/Error.h"
#include "settings/SessionFiles.h"

#include "support/SystemSupport.h"
#include "support/TestText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace gamescan;
using namespace gamescan::test;

namespace {

// Saved in this order; kSettingsText is the expected file, with each true written as 1, each false
// as 0, and CRLF line ends.
const QList<SettingValue> kSettings = {
    {"autocheck", true}, {"autoupdate", false}, {"autostart", false},
    {"playsound", true}, {"playeralert", true},
};
const QByteArray kSettingsText = "[settings]\r\nautocheck=1\r\nautoupdate=0\r\nautostart=0\r\nplaysound=1\r\n"
                                 "playeralert=1\r\n";

// A working folder of its own for each test, as the program has one.
class SessionFilesTest : public ::testing::Test
{
protected:
    // The files are found through the current working folder, so each test moves it into its own
    // temporary folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir::setCurrent(dir.path());
    }
    // oldCwd was taken when the fixture was built, before SetUp changed the folder, so this puts
    // it back.
    void TearDown() override { QDir::setCurrent(oldCwd); }

    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    // Truncates any earlier content; a failed open ends only this helper, not the test.
    void write(const char *name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The message of the failure, or "<saved>".
    static QString saveError(SessionFiles &files, const HostList &list)
    {
        // Turns a thrown Error into its message, so each outcome can be compared as one string.
        try {
            files.save(kSettings, list);
        } catch (const Error &e) {
            return e.message();
        }
        return QStringLiteral("<saved>");
    }

    QString oldCwd = QDir::currentPath();
    QTemporaryDir dir;
};

} // namespace

TEST_F(SessionFilesTest, SaveWritesTheSettingsInOrderAndTheListByteForByte)
{
    SessionFiles files;
    HostList list(QByteArray("x\r\n"));
    // With no file, loading reports false and leaves the list's text as it was.
    EXPECT_FALSE(files.loadHostList(list)); // no file: the list stays as it is
    EXPECT_EQ(list.text(), "x\r\n");
    // A non-ASCII byte and no final line end, so any rewriting of the text would show.
    const HostList saved(QByteArray("a.example\r\n\xA0nbsp\r\nlast"));
    EXPECT_EQ(saveError(files, saved), "<saved>");
    EXPECT_EQ(readAll(path("pscsettings.ini")), kSettingsText);
    EXPECT_EQ(readAll(path("savedips.ini")), saved.text());

    // The next start loads what was saved; both files follow the working folder of the moment.
    HostList loaded;
    // A fresh SessionFiles stands for the next start: it reads back what the first one saved.
    EXPECT_TRUE(SessionFiles().loadHostList(loaded));
    EXPECT_EQ(loaded.text(), saved.text());
    QDir(dir.path()).mkdir(QStringLiteral("moved"));
    // The same object now saves into the new working folder, and the file in the old one stays as
    // it was.
    QDir::setCurrent(path("moved"));
    EXPECT_EQ(saveError(files, HostList("b\r\n")), "<saved>");
    EXPECT_EQ(readAll(path("moved/savedips.ini")), "b\r\n");
    EXPECT_EQ(readAll(path("moved/pscsettings.ini")), kSettingsText);
    EXPECT_EQ(readAll(path("savedips.ini")), saved.text());
}

TEST_F(SessionFilesTest, EachFileIsTriedWhenTheOtherFails)
{
    struct Case
    {
        // A folder made at this file's path makes its write fail while the other file can still be
        // written.
        const char *blocked; // a folder where this file belongs
        QByteArray settings;
        QByteArray hosts;
        QStringList failures;
    };
    // Messages are matched by prefix, since the system's wording follows them.
    const QString settingsFailure = "Unable to write to " +
                                    QDir::toNativeSeparators(path("pscsettings.ini")) + ". " +
                                    systemReason(Failure::IsAFolder);
    const QString hostsFailure =
        "Cannot create file \"" + QDir::toNativeSeparators(path("savedips.ini")) + "\". ";
    const Case cases[] = {
        {"pscsettings.ini", "<unreadable>", "h\r\n", {settingsFailure}},
        {"savedips.ini", kSettingsText, "<unreadable>", {hostsFailure}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocked);
        // Both files go before each case, so none is left over from the case before.
        QFile::remove(path("pscsettings.ini"));
        QFile::remove(path("savedips.ini"));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QLatin1String(c.blocked)));
        SessionFiles files;
        // Several failures come back as one message, a line each.
        const QStringList failures = saveError(files, HostList("h\r\n")).split('\n');
        ASSERT_EQ(failures.size(), c.failures.size()) << failures.join('|').toStdString();
        for (int i = 0; i < failures.size(); ++i)
            EXPECT_TRUE(failures[i].startsWith(c.failures[i])) << failures[i].toStdString();
        // The blocked file is the folder, which readAll gives as "<unreadable>"; the other file
        // holds what was saved.
        EXPECT_EQ(readAll(path("pscsettings.ini")), c.settings);
        EXPECT_EQ(readAll(path("savedips.ini")), c.hosts);
        // The folder goes, so the next case can block the other file.
        ASSERT_TRUE(QDir(path(c.blocked)).removeRecursively());
    }

    // Both fail: both reasons, a line each, settings first.
    QFile::remove(path("pscsettings.ini"));
    QFile::remove(path("savedips.ini"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("pscsettings.ini")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("savedips.ini")));
    SessionFiles files;
    // With both blocked, both lines come back, the settings first.
    const QStringList failures = saveError(files, HostList("h\r\n")).split('\n');
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures[0].startsWith(settingsFailure));
    EXPECT_TRUE(failures[1].startsWith(hostsFailure));
}

TEST_F(SessionFilesTest, AListThatFailedToLoadNeverReplacesItsFile)
{
    // A pipe cannot be loaded (and once held the start-up for ever).
    if (const QString why = makeNamedPipe(path("savedips.ini")); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    SessionFiles files;
    HostList list(HostList::initialText());
    // A pipe is not read: loading throws instead of waiting on it.
    try {
        files.loadHostList(list);
        ADD_FAILURE() << "a pipe was loaded";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), "Cannot open file \"" + path("savedips.ini") +
                                   "\". It is a pipe, not a regular file. The file is kept as it is: the "
                                   "list shown here is not saved over it");
    }
    EXPECT_EQ(list.text(), HostList::initialText());
    // After a failed load the file is marked to keep, so a save does not write the list over it.
    EXPECT_TRUE(files.keepsHostListFile());

    // Every save writes the settings and leaves the file alone, as long as it is there.
    for (int i = 0; i < 2; ++i) {
        // Twice, to show the mark holds from one save to the next and the settings are still
        // written each time.
        EXPECT_EQ(saveError(files, list), "<saved>");
        EXPECT_TRUE(isNamedPipe(path("savedips.ini")));
        EXPECT_EQ(readAll(path("pscsettings.ini")), kSettingsText);
    }

    // Once the user has moved it away, the list takes its place, and from then on as usual.
    ASSERT_TRUE(QFile::remove(path("savedips.ini")));
    // With the file gone, the mark no longer holds, so the next save writes the list.
    EXPECT_FALSE(files.keepsHostListFile());
    EXPECT_EQ(saveError(files, HostList("mine\r\n")), "<saved>");
    EXPECT_EQ(readAll(path("savedips.ini")), "mine\r\n");
    // A file written from outside after that is replaced as usual; the mark does not come back.
    write("savedips.ini", "theirs\r\n");
    EXPECT_EQ(saveError(files, HostList("mine again\r\n")), "<saved>");
    EXPECT_EQ(readAll(path("savedips.ini")), "mine again\r\n");
}

TEST_F(SessionFilesTest, AFolderInThePlaceOfTheListLoadsNothingAndIsNoReasonToKeepIt)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("savedips.ini")));
    SessionFiles files;
    HostList list(QByteArray("x\r\n"));
    EXPECT_FALSE(files.loadHostList(list));
    EXPECT_EQ(list.text(), "x\r\n");
    // A folder loads nothing and throws nothing, and does not set the mark.
    EXPECT_FALSE(files.keepsHostListFile());
}

TEST_F(SessionFilesTest, BothFilesKeepTheirModeAndOwnerExactly)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "POSIX file modes and owners: Windows has neither";
#else
    // QSaveFile alone adds the owner's write bit, which a read-only file saved by root
    // would keep. Without root, a read-only file is not saved over at all.
    const bool root = ::geteuid() == 0;
    struct Case
    {
        mode_t mode;
        bool saved;
    };
    // Each mode is set on both files before the save; 0444 and 0400 are saved only by root.
    const Case cases[] = {
        {0644, true}, {0600, true}, {0640, true}, {0664, true}, {0604, true}, {0444, root}, {0400, root},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::number(c.mode, 8).toStdString());
        write("pscsettings.ini", "[settings]\r\n");
        write("savedips.ini", "old\r\n");
        for (const char *name : {"pscsettings.ini", "savedips.ini"})
            ASSERT_EQ(::chmod(QFile::encodeName(path(name)).constData(), c.mode), 0);
        SessionFiles files;
        // Unless saved, the list file must still hold its old text.
        EXPECT_EQ(saveError(files, HostList("new\r\n")) == "<saved>", c.saved);
        EXPECT_EQ(readAll(path("savedips.ini")), c.saved ? "new\r\n" : "old\r\n");
        for (const char *name : {"pscsettings.ini", "savedips.ini"}) {
            struct stat info = {};
            ASSERT_EQ(::stat(QFile::encodeName(path(name)).constData(), &info), 0);
            // The mask compares all permission bits, special bits included, not only rwx.
            EXPECT_EQ(info.st_mode & 07777, c.mode) << name;
            EXPECT_EQ(info.st_uid, ::geteuid()) << name;
        }
        // Put write permission back so the next case's write() can open the files.
        for (const char *name : {"pscsettings.ini", "savedips.ini"})
            ::chmod(QFile::encodeName(path(name)).constData(), 0600);
    }

    // Root saving a user's files leaves them the user's.
    if (!root)
        GTEST_SKIP() << "only root can save another user's file";
    write("savedips.ini", "theirs\r\n");
    const QByteArray file = QFile::encodeName(path("savedips.ini"));
    // Hands the file to another user and group, 65534, and makes it read-only before root saves
    // over it.
    ASSERT_EQ(::chown(file.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.constData(), 0444), 0);
    SessionFiles files;
    EXPECT_EQ(saveError(files, HostList("new\r\n")), "<saved>");
    struct stat info = {};
    ASSERT_EQ(::stat(file.constData(), &info), 0);
    // Owner, group and mode all survive the save unchanged.
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
#endif
}

/*
 * Tests the settings layer: true/false keys read and written through a ProfileFile, its raw string
 * access, the settings path, the web server key, and the Windows socket error texts. Each
 * SettingsFile test works in its own temporary directory and writes the file's bytes directly with
 * writeAll before reading through a ProfileFile on that path. Several tests rewrite the file under
 * an existing ProfileFile and expect the new content, so reads must go to the file on each call.
 * Thrown Errors are turned into their messages by errorOf, so expected failures compare as
 * strings.
 */
#include "common/Error.h"
#include "net/UdpSockUtil.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/SystemSupport.h"
#include "support/TestText.h"

using namespace gamescan;
using namespace gamescan::test;

namespace {

// Replaces the whole file with data, truncating longer old content; a failed ASSERT here returns
// from this helper only, though gtest still marks the test failed.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// Runs action and returns the message of the Error it throws, or "<no error>" when it returns
// normally; exceptions of other types pass through to gtest.
QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Each test gets a fresh QTemporaryDir, which removes itself and every file in it when the fixture
// is destroyed; file() names a path inside it.
class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const char *name) const { return dir.filePath(QLatin1String(name)); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(SettingsFile, StoredTextsGiveCheckedUncheckedOrTheDefault)
{
    enum Expect
    {
        Unchecked,
        Checked,
        Default
    };
    struct Case
    {
        QByteArray stored;
        Expect expect;
    };
    // Stored values are read as 32-bit integers in decimal, 0x/0X hex or $ hex: zero unchecks,
    // anything else checks, and text that is no such integer gives the default, as "1.0" or
    // "2147483648", one past 2147483647.
    const Case cases[] =
        {
            {"0", Unchecked},     {"0x0", Unchecked}, {"$0", Unchecked},       {"-0", Unchecked},
            {"1", Checked},       {"2", Checked},     {"-1", Checked},         {"0x10", Checked},
            {"0X1f", Checked},    {"$10", Checked},   {" 1", Checked},         {"x1", Checked},
            {"\"0\"", Unchecked}, // the profile functions drop the quotes
            {"1   ", Checked},    // and the blanks around a value
            {"true", Default},    {"yes", Default},   {"", Default},           {"0x", Default},
            {"$", Default},       {"1.0", Default},   {"2147483648", Default}, {"1;on", Default},
        };
    const QString path = file("pscsettings.ini");
    // Built once while each pass rewrites the file, so every expectation also checks that the
    // value comes from the file's current content.
    const ProfileFile ini(path);
    for (const Case &c : cases) {
        writeAll(path, "[settings]\r\nautostart=" + c.stored + "\r\n");
        // Both defaults are tried so a Default case cannot pass by a stored value that happens to
        // equal one of them: "true" must give false with false and true with true.
        for (const bool def : {false, true}) {
            const bool expected = c.expect == Default ? def : c.expect == Checked;
            EXPECT_EQ(readSettingBool(ini, "autostart", def), expected)
                << "stored \"" << c.stored.toStdString() << "\", default " << def;
        }
    }
}

TEST_F(SettingsFile, MissingFileSectionOrKeyGivesTheDefaultAndCreatesNothing)
{
    const QString path = file("pscsettings.ini");
    const ProfileFile missing(path);
    EXPECT_TRUE(readSettingBool(missing, "autocheck", true));
    EXPECT_TRUE(readSettingBool(missing, "autoupdate", true));
    EXPECT_FALSE(readSettingBool(missing, "autostart", false));
    EXPECT_TRUE(readSettingBool(missing, "playsound", true));
    // Reading a missing file returns defaults without creating it.
    EXPECT_FALSE(QFileInfo::exists(path));

    writeAll(path, "[other]\r\nautostart=1\r\n[settings]\r\nautocheck=1\r\n");
    // A matching key under another section does not count, and [settings] without the key gives
    // the default.
    EXPECT_FALSE(readSettingBool(ProfileFile(path), "autostart", false));

    // A directory in the file's place is an unreadable file, not an error.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("dir.ini")));
    // The directory named dir.ini cannot be read as a file, so the default comes back and nothing
    // is thrown.
    EXPECT_TRUE(readSettingBool(ProfileFile(file("dir.ini")), "autocheck", true));
}

// Writing to a missing file creates it with a [settings] header, CRLF line ends and the keys in
// call order, true as "1" and false as "0".
TEST_F(SettingsFile, NewFileHoldsTheKeysInWriteOrder)
{
    ProfileFile ini(file("pscsettings.ini"));
    writeSetting(ini, "autocheck", true);
    writeSetting(ini, "autoupdate", true);
    writeSetting(ini, "autostart", false);
    writeSetting(ini, "playsound", true);
    EXPECT_EQ(readAll(ini.path()),
              QByteArray("[settings]\r\nautocheck=1\r\nautoupdate=1\r\nautostart=0\r\nplaysound=1\r\n"));

    // Writing the same keys again changes their values and nothing else.
    writeSetting(ini, "autocheck", false);
    // Rewritten keys keep their places; only their values change.
    writeSetting(ini, "playsound", false);
    EXPECT_EQ(readAll(ini.path()),
              QByteArray("[settings]\r\nautocheck=0\r\nautoupdate=1\r\nautostart=0\r\nplaysound=0\r\n"));
}

TEST_F(SettingsFile, WritesLeaveEveryOtherByteOfTheFile)
{
    // Mixed line ends, a blank line, odd case and blanks in names, a comment, a key line without
    // "=", a quoted value and a last line without a break.
    const QByteArray original = "; kept by hand\r\n"
                                "[Other]\n"
                                "autocheck=7\n"
                                "\n"
                                "[ SETTINGS ]\r\n"
                                "  AutoCheck = 0 \r\n"
                                "; comment inside\r\n"
                                "PlaySound\r\n"
                                "label = \"quoted value\" \r\n"
                                "\r\n"
                                "[tail]\r\n"
                                "x=1";
    const QString path = file("pscsettings.ini");
    writeAll(path, original);
    ProfileFile ini(path);

    // Section and key names match without regard to case, and the blanks inside "[ SETTINGS ]" are
    // ignored.
    EXPECT_EQ(ini.readString("settings", "AUTOCHECK", "d"), QByteArray("0"));
    EXPECT_EQ(ini.readString("Settings", "label", "d"), QByteArray("quoted value"));
    // A line without "=" is not a key to the reader, so the default comes back.
    EXPECT_EQ(ini.readString("settings", "playsound", "d"), QByteArray("d")); // no "="
    EXPECT_EQ(ini.readString("other", "autocheck", "d"), QByteArray("7"));
    EXPECT_EQ(ini.readString("tail", "x", "d"), QByteArray("1"));
    // A key of one section is never found under another.
    EXPECT_EQ(ini.readString("settings", "x", "d"), QByteArray("d"));
    EXPECT_EQ(ini.readString("nosuch", "x", "d"), QByteArray("d"));

    writeSetting(ini, "autocheck", true);  // in place, spelling of the key kept
    writeSetting(ini, "autostart", false); // appended after the section's last key
    writeSetting(ini, "playsound", true);  // a key line without "=" gets one
    ini.writeString("fresh", "k", "v");    // a new section after a last line without break

    QByteArray expected = original;
    // The key's own text and the blanks before "=" stay; the old value, its blanks and the line
    // end give way to "1" and CRLF.
    expected.replace("  AutoCheck = 0 \r\n", "  AutoCheck =1\r\n");
    expected.replace("PlaySound\r\n", "PlaySound=1\r\n");
    // The new key goes right after the section's last key line, ahead of the blank line before
    // [tail].
    expected.replace("\" \r\n\r\n[tail]", "\" \r\nautostart=0\r\n\r\n[tail]");
    // The file ended in "x=1" with no break, so a CRLF is added before the new section.
    expected += "\r\n[fresh]\r\nk=v\r\n";
    EXPECT_EQ(readAll(path), expected);

    // The values written above read back through the same object.
    EXPECT_TRUE(readSettingBool(ini, "autocheck", false));
    EXPECT_FALSE(readSettingBool(ini, "autostart", true));
    EXPECT_TRUE(readSettingBool(ini, "playsound", false));
    EXPECT_EQ(ini.readString("other", "autocheck", "d"), QByteArray("7"));
}

TEST_F(SettingsFile, KeyAppendedToASectionThatEndsTheFileWithoutLineBreak)
{
    const QString path = file("a.ini");
    writeAll(path, "[settings]\nautocheck=1");
    ProfileFile ini(path);
    writeSetting(ini, "autoupdate", false);
    // The existing "\n" stays as is; the writer only adds a CRLF after the unbroken last line
    // before the new key.
    EXPECT_EQ(readAll(path), QByteArray("[settings]\nautocheck=1\r\nautoupdate=0\r\n"));

    writeAll(path, "[Settings]");
    writeSetting(ini, "autoupdate", true);
    // A file holding only a header without a line break gets a CRLF after it and then the key.
    EXPECT_EQ(readAll(path), QByteArray("[Settings]\r\nautoupdate=1\r\n"));
}

TEST_F(SettingsFile, LongValuesAreCutAt2047Characters)
{
    const QString path = file("a.ini");
    writeAll(path, "[settings]\r\nwebserver=" + QByteArray(3000, 'h') + "\r\n");
    // 3000 stored characters read back as the first 2047.
    EXPECT_EQ(ProfileFile(path).readString("settings", "webserver", {}), QByteArray(2047, 'h'));
}

TEST_F(SettingsFile, WriteFailureNamesTheAbsolutePath)
{
    writeAll(file("plain"), "not a folder");
    // The parent of this path is a regular file, so it cannot be created.
    ProfileFile underFile(file("plain") + QLatin1String("/pscsettings.ini"));
    // The message is "Unable to write to ", the path with native separators, ". ", then the
    // system's reason.
    EXPECT_EQ(errorOf([&] { writeSetting(underFile, "autocheck", true); }),
              QLatin1String("Unable to write to ") +
                  QDir::toNativeSeparators(file("plain") + "/pscsettings.ini") + ". " +
                  systemReason(Failure::NotAFolder));

    // A directory now occupies the name, and the relative path below is resolved against the
    // working directory set next.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("pscsettings.ini")));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ProfileFile relative(QStringLiteral("pscsettings.ini"));
    const QString message = errorOf([&] { writeSetting(relative, "autocheck", true); });
    // The working directory is restored before any expectation, so the comparison cannot leave the
    // process inside the temporary directory.
    QDir::setCurrent(previous);
    EXPECT_EQ(message, QLatin1String("Unable to write to ") +
                           QDir::toNativeSeparators(file("pscsettings.ini")) + ". " +
                           systemReason(Failure::IsAFolder));
}

// settingsPath is worked out from the working directory on each call, not once.
TEST_F(SettingsFile, PathFollowsTheWorkingDirectoryAtTheMomentOfUse)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString first = settingsPath();
    ASSERT_TRUE(QDir::setCurrent(file("sub")));
    const QString second = settingsPath();
    QDir::setCurrent(previous);

    // canonicalPath resolves any symbolic links in the temporary path, so settingsPath must give
    // the resolved form.
    EXPECT_EQ(first, QDir(dir.path()).canonicalPath() + QLatin1String("/pscsettings.ini"));
    EXPECT_EQ(second, QDir(file("sub")).canonicalPath() + QLatin1String("/pscsettings.ini"));
}

TEST_F(SettingsFile, WebServerKeyOverridesTheBuildDefault)
{
    const QString path = file("pscsettings.ini");
    const ProfileFile ini(path);
    // With no file, the value comes from the GAMESCAN_DEFAULT_WEBSERVER build macro.
    EXPECT_EQ(webServer(ini), QStringLiteral(GAMESCAN_DEFAULT_WEBSERVER));

    writeAll(path, "[settings]\r\nwebserver= example.test:8080 \r\n");
    // Blanks around the stored value are dropped.
    EXPECT_EQ(webServer(ini), QStringLiteral("example.test:8080"));

    writeAll(path, "[settings]\r\nwebserver=\r\n");
    // A key present but empty gives an empty string, not the build default.
    EXPECT_EQ(webServer(ini), QString());
}

TEST_F(SettingsFile, WebServerIsOnlyHostOrHostAndPort)
{
    const QString path = file("pscsettings.ini");
    const ProfileFile ini(path);
    struct Case
    {
        QByteArray value;
        bool accepted;
    };
    // Accepted: a host name or address, optionally with a port from 1 to 65535, an IPv6 address in
    // brackets included; paths, queries, fragments, user parts, schemes, blanks, a leading "-",
    // empty, zero or too large ports and extra colons are refused.
    const Case cases[] = {
        {"example.test", true},    {"example.test:8080", true},
        {"127.0.0.1:1", true},     {"web-1.example", true},
        {"localhost:65535", true}, {"[::1]:8080", true},
        {"host:port/x?", false},   {"host#f", false},
        {"host/", false},          {"host:80/list.txt", false},
        {"host?x=1", false},       {"user@host", false},
        {"host:", false},          {"host:0", false},
        {"host:65536", false},     {"http://host", false},
        {"ho st", false},          {"-host", false},
        {"host:8080:1", false},    {"\"host\"x", false},
    };
    for (const Case &c : cases) {
        writeAll(path, "[settings]\r\nwebserver=" + c.value + "\r\n");
        // Only whether webServer throws matters here; its result is dropped.
        const QString error = errorOf([&] { webServer(ini); });
        if (c.accepted) {
            EXPECT_EQ(error, QStringLiteral("<no error>")) << c.value.constData();
        } else {
            // A refusal names key, section and native file path and quotes the value as stored.
            EXPECT_EQ(error,
                      QStringLiteral("The key \"webserver\" in section \"settings\" of %1 must be host or "
                                     "host:port, not '%2'")
                          .arg(QDir::toNativeSeparators(path), QString::fromLatin1(c.value)))
                << c.value.constData();
        }
    }
    // A long value is quoted in part.
    writeAll(path, "[settings]\r\nwebserver=h/" + QByteArray(500, 'x') + "\r\n");
    // The 502-character value "h/" plus 500 x is quoted as its first 60 characters, "h/" and 58 x,
    // followed by "...".
    EXPECT_TRUE(errorOf([&] { webServer(ini); }).endsWith("not 'h/" + QString(58, 'x') + "...'"));
}

TEST(UdpSockUtil, ErrorMessageTrimsTheSystemText)
{
    using UdpSockUtil::winsockErrorMessage;
    // Trailing blanks and the CRLF of the system text go, along with its final ".", before the
    // code and API name are added.
    EXPECT_EQ(
        winsockErrorMessage(QStringLiteral("An invalid argument was supplied.  \r\n"), 10022, "WSAStartup"),
        QStringLiteral(
            "Windows socket error: An invalid argument was supplied (10022), on API 'WSAStartup'"));
    // "%1" in the text stays literal, and the trailing "..\r\n." is stripped as a whole.
    EXPECT_EQ(winsockErrorMessage(QStringLiteral("Odd %1 text..\r\n."), 10093, "WSACleanup"),
              QStringLiteral("Windows socket error: Odd %1 text (10093), on API 'WSACleanup'"));
    // An empty text still gives the full frame, hence the two spaces before "(0)".
    EXPECT_EQ(winsockErrorMessage(QString(), 0, "WSAStartup"),
              QStringLiteral("Windows socket error:  (0), on API 'WSAStartup'"));

    // EUSUError is an Error, so its message also reads through the base class.
    const UdpSockUtil::EUSUError error(winsockErrorMessage(QStringLiteral("x"), 1, "WSAStartup"));
    const Error &base = error;
    EXPECT_EQ(base.message(), QStringLiteral("Windows socket error: x (1), on API 'WSAStartup'"));
}

TEST(UdpSockUtil, WindowsSocketsStartAndCleanUpAndSayTheSystemsReason)
{
    if (!kWindows)
        GTEST_SKIP() << "Windows Sockets are Windows' own; elsewhere both steps do nothing";
    EXPECT_NO_THROW(UdpSockUtil::startWinsock());
    EXPECT_NO_THROW(UdpSockUtil::stopWinsock());

    // A cleanup the system refuses, as at the end of a process whose start-up never ran.
    UdpSockUtil::startWinsock();
    // The helper's result, at least 1, is given back less one to restartSocketLayer at the end.
    const int started = cleanUpSocketLayerFully();
    ASSERT_GE(started, 1);
    try {
        UdpSockUtil::stopWinsock();
        ADD_FAILURE() << "no error from a refused cleanup";
    } catch (const UdpSockUtil::EUSUError &e) {
        const int notInitialised = 10093; // WSANOTINITIALISED
        // The expected text is built from the system's own wording for code 10093, so the test
        // holds for any system language.
        EXPECT_EQ(e.message(), UdpSockUtil::winsockErrorMessage(systemErrorText(notInitialised),
                                                                notInitialised, "WSACleanup"));
        EXPECT_FALSE(systemErrorText(notInitialised).isEmpty());
    }
    // Starts the socket layer again for the rest of the process, one fewer than the count, since
    // one start-up was the test's own from above.
    restartSocketLayer(started - 1);
}

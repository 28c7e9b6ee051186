#include "autostart/Autostart.h"
#include "common/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/TestText.h"

using namespace gamescan;
using namespace gamescan::test;

namespace {

QByteArray entryText(const QByteArray &exec)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Plasko Server Checker\n"
           "Exec=" +
           exec +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

} // namespace

TEST(Autostart, CommandQuotesThePathAndAddsHide)
{
    EXPECT_EQ(autostartCommand(QStringLiteral("/opt/Plasko Tools/gamescan")),
              QStringLiteral("\"/opt/Plasko Tools/gamescan\" hide"));
}

TEST(Autostart, XdgEntryIsWrittenRewrittenAndRemoved)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    XdgAutostart store(home.path()); // the autostart folder does not exist yet
    const QString entry = home.filePath(QStringLiteral("autostart/Plasko Server Checker.desktop"));
    EXPECT_EQ(store.entryPath(), entry);
    EXPECT_FALSE(store.exists());

    store.write(QStringLiteral("/usr/bin/gamescan"));
    EXPECT_TRUE(store.exists());
    EXPECT_EQ(readAll(entry), entryText("\"/usr/bin/gamescan\" hide"));

    // A start from a moved executable corrects the entry.
    store.write(QStringLiteral("/home/me/Plasko Tools/gamescan"));
    EXPECT_EQ(readAll(entry), entryText("\"/home/me/Plasko Tools/gamescan\" hide"));

    store.remove();
    EXPECT_FALSE(store.exists());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_NO_THROW(store.remove());
    EXPECT_FALSE(store.exists());
}

TEST(Autostart, ExecQuotesReservedCharacters)
{
    struct Case
    {
        QString path;
        QByteArray exec;
    };
    const Case cases[] = {
        {QStringLiteral("/a b/gamescan"), R"("/a b/gamescan" hide)"},
        // inside the quotes: \" \` \$ \\ ; then the string escape doubles every backslash
        {QStringLiteral("/x\"y/g"), R"("/x\\"y/g" hide)"},
        {QStringLiteral("/x`y/g"), R"("/x\\`y/g" hide)"},
        {QStringLiteral("/x$HOME/g"), R"("/x\\$HOME/g" hide)"},
        {QStringLiteral("/x\\y/g"), R"("/x\\\\y/g" hide)"},
        {QStringLiteral("/100%/g"), R"("/100%%/g" hide)"},
        {QStringLiteral("/tab\there/g"), R"("/tab\there/g" hide)"},
        {QStringLiteral("/\u00E9t\u00E9/g"), "\"/\xC3\xA9t\xC3\xA9/g\" hide"},
    };
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    XdgAutostart store(home.path());
    for (const Case &c : cases) {
        store.write(c.path);
        EXPECT_EQ(readAll(store.entryPath()), entryText(c.exec)) << c.path.toStdString();
    }
}

TEST(Autostart, XdgConfigHomeFromTheEnvironment)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString fromEnvironment = XdgAutostart().entryPath();
    qunsetenv("XDG_CONFIG_HOME");
    const QString fallback = XdgAutostart().entryPath();
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);

    EXPECT_EQ(fromEnvironment, home.path() + QStringLiteral("/autostart/Plasko Server Checker.desktop"));
    EXPECT_EQ(fallback,
              QDir::homePath() + QStringLiteral("/.config/autostart/Plasko Server Checker.desktop"));
}

TEST(Autostart, WriteFailureRaisesTheMessage)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The config folder is a regular file, so the autostart folder cannot be made.
    const QString blocked = home.filePath(QStringLiteral("config"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    XdgAutostart store(blocked);
    try {
        store.write(QStringLiteral("/usr/bin/gamescan"));
        ADD_FAILURE() << "no exception";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Failed to set data for 'Plasko Server Checker'"));
    }
    EXPECT_FALSE(store.exists());
    EXPECT_NO_THROW(store.remove());
}

TEST(Autostart, AnUnusableProgramPathIsAnErrorAndWritesNoEntry)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    XdgAutostart store(home.path());
    // An empty path is what the program gets when its folder's name is not valid UTF-8.
    const QString cases[] = {QString(), QStringLiteral("gamescan"),
                             QStringLiteral("/opt/caf\uFFFD/gamescan")};
    for (const QString &path : cases) {
        try {
            store.write(path);
            ADD_FAILURE() << "no exception for " << path.toStdString();
        } catch (const Error &e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("Failed to set data for 'Plasko Server Checker': the program's own "
                                     "path \"%1\" cannot be used to start it")
                          .arg(path));
        }
        EXPECT_FALSE(store.exists());
    }
}

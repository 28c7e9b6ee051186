#include "autostart/Autostart.h"
#include "common/Error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/SystemSupport.h"
#include "support/TestText.h"

using namespace gamescan;
using namespace gamescan::test;

namespace {

// The entry as it is written in the working folder of the moment, whose Path= value needs
// no escapes in the tests that use this.
QByteArray entryText(const QByteArray &exec)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Plasko Server Checker\n"
           "Exec=" +
           exec +
           "\n"
           "Path=" +
           QDir::currentPath().toUtf8() +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// Runs in a working folder of its own, as the program does.
class InFolder
{
public:
    InFolder() { QDir::setCurrent(m_dir.path()); }
    ~InFolder() { QDir::setCurrent(m_old); }
    QString path() const { return m_dir.path(); }

private:
    QString m_old = QDir::currentPath();
    QTemporaryDir m_dir;
};

} // namespace

TEST(Autostart, CommandQuotesThePathAndAddsHide)
{
    // The path as the system writes it: with backslashes on Windows.
    EXPECT_EQ(autostartCommand(QStringLiteral("/opt/Plasko Tools/gamescan")),
              "\"" + QDir::toNativeSeparators(QStringLiteral("/opt/Plasko Tools/gamescan")) + "\" hide");
}

namespace {

const QString kRunKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// The value as Windows' own reg tool reads it back; empty when there is none.
QByteArray runValue()
{
    QProcess reg;
    reg.start(QStringLiteral("reg"), {QStringLiteral("query"), kRunKey, QStringLiteral("/v"),
                                      QStringLiteral("Plasko Server Checker")});
    if (!reg.waitForFinished(30000) || reg.exitCode() != 0)
        return QByteArray();
    for (const QByteArray &line : reg.readAllStandardOutput().split('\n')) {
        const qsizetype type = line.indexOf("REG_SZ");
        if (line.trimmed().startsWith("Plasko Server Checker") && type >= 0)
            return line.mid(type + 6).trimmed();
    }
    return QByteArray();
}

} // namespace

TEST(Autostart, WindowsRunValueIsWrittenRewrittenAndRemoved)
{
    if (!kWindows)
        GTEST_SKIP() << "the Run value is Windows' own: elsewhere the XDG entry is the store";
    const QByteArray before = runValue();
    const auto store = makeAutostartStore();
    store->write(QStringLiteral("C:/Program Files/Plasko Tools/gamescan.exe"));
    EXPECT_TRUE(store->exists());
    EXPECT_EQ(runValue(), QByteArray("\"C:\\Program Files\\Plasko Tools\\gamescan.exe\" hide"));
    // Each start with the setting on writes it again with the program's path of the moment.
    store->write(QStringLiteral("D:/Games/gamescan/gamescan.exe"));
    EXPECT_EQ(runValue(), QByteArray("\"D:\\Games\\gamescan\\gamescan.exe\" hide"));
    store->remove();
    EXPECT_FALSE(store->exists());
    EXPECT_EQ(runValue(), QByteArray());
    EXPECT_NO_THROW(store->remove()); // none there: no error
    // A path that cannot start the program is refused with the message, and no value is left.
    try {
        store->write(QString());
        ADD_FAILURE() << "no exception for an empty path";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Failed to set data for 'Plasko Server Checker'")))
            << e.message().toStdString();
    }
    EXPECT_EQ(runValue(), QByteArray());
    if (!before.isEmpty())
        QProcess::execute(QStringLiteral("reg"),
                          {QStringLiteral("add"), kRunKey, QStringLiteral("/v"),
                           QStringLiteral("Plasko Server Checker"), QStringLiteral("/d"),
                           QString::fromLocal8Bit(before), QStringLiteral("/f")});
}

TEST(Autostart, XdgEntryIsWrittenRewrittenAndRemoved)
{
    SKIP_ON_WINDOWS("XDG autostart entries; Windows starts programs from the Run value");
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
    SKIP_ON_WINDOWS("XDG autostart entries; Windows starts programs from the Run value");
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

TEST(Autostart, PathRecordsTheWorkingFolderOfEachWrite)
{
    SKIP_ON_WINDOWS("XDG autostart entries; Windows starts programs from the Run value");
    // A session starts the program in the folder whose files it keeps; a value keeps its
    // backslashes, controls and a blank at its end through the entry's escapes.
    struct Case
    {
        QString name;
        QByteArray value; // after the folder's own path
    };
    const Case cases[] = {
        {QStringLiteral("Plasko Tools"), "/Plasko Tools"},
        {QStringLiteral("back\\slash"), "/back\\\\slash"},
        {QStringLiteral("tab\there"), "/tab\\there"},
        {QStringLiteral("line\nbreak"), "/line\\nbreak"},
        {QStringLiteral("blank at the end "), "/blank at the end\\s"},
        {QStringLiteral("100% $HOME \"quoted\""), "/100% $HOME \"quoted\""},
        {QStringLiteral("\u00E9t\u00E9"), "/\xC3\xA9t\xC3\xA9"},
    };
    InFolder folder;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    XdgAutostart store(home.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = folder.path() + QLatin1Char('/') + c.name;
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_TRUE(QDir::setCurrent(path));
        store.write(QStringLiteral("/usr/bin/gamescan"));
        const QByteArray text = readAll(store.entryPath());
        const QByteArray line = "\nPath=" + folder.path().toUtf8() + c.value + "\n";
        EXPECT_TRUE(text.contains(line)) << text.constData();
        EXPECT_EQ(text.count("Path="), 1);
        // Each write records the folder of the moment.
        ASSERT_TRUE(QDir::setCurrent(folder.path()));
        store.write(QStringLiteral("/usr/bin/gamescan"));
        EXPECT_TRUE(readAll(store.entryPath()).contains("\nPath=" + folder.path().toUtf8() + "\n"));
    }
}

TEST(Autostart, XdgConfigHomeFromTheEnvironment)
{
    SKIP_ON_WINDOWS("XDG autostart entries; Windows starts programs from the Run value");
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
    SKIP_ON_WINDOWS("XDG autostart entries; Windows starts programs from the Run value");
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
    SKIP_ON_WINDOWS("XDG autostart entries; Windows starts programs from the Run value");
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

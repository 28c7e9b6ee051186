#include "notify/AlertSound.h"

#include "common/Error.h"
#include "support/SystemSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using gamescan::AlertSound;
using gamescan::Error;
using gamescan::provideSoundFile;
using gamescan::soundFilePath;
using gamescan::test::Failure;
using gamescan::test::systemReason;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString createErrorOf(const QString &path)
{
    try {
        provideSoundFile(path);
    } catch (const Error &e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST(SoundResource, ClipAndIconsAreCompiledIn)
{
    const QByteArray clip = readAll(QStringLiteral(":/NEWSERVER"));
    ASSERT_FALSE(clip.isEmpty());
    EXPECT_LT(clip.size(), 40 * 1024);
    // An MPEG audio frame (or an ID3 tag) at the start.
    EXPECT_TRUE(clip.startsWith("ID3") || (quint8(clip[0]) == 0xFF && (quint8(clip[1]) & 0xE0) == 0xE0));

    const QString source =
        QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../../resources/newserver.mp3"));
    if (QFileInfo::exists(source)) {
        EXPECT_EQ(clip, readAll(source));
    }

    struct Icon
    {
        const char *path;
        int size;
        int maxColours;
    };
    for (const Icon &icon :
         {Icon{":/icons/gamescan-32.png", 32, 256}, Icon{":/icons/gamescan-32-16c.png", 32, 16},
          Icon{":/icons/gamescan-16.png", 16, 16}}) {
        const QImage image(QString::fromLatin1(icon.path));
        ASSERT_FALSE(image.isNull()) << icon.path;
        EXPECT_EQ(image.size(), QSize(icon.size, icon.size)) << icon.path;
        EXPECT_EQ(image.format(), QImage::Format_Indexed8) << icon.path;
        EXPECT_LE(image.colorCount(), icon.maxColours) << icon.path;
    }
}

TEST(SoundFile, PathIsBesideTheExecutable)
{
    EXPECT_EQ(soundFilePath(QStringLiteral("/opt/game scan")), QStringLiteral("/opt/game scan/pwc.mp3"));
    EXPECT_EQ(soundFilePath(QStringLiteral("/opt/gamescan/")), QStringLiteral("/opt/gamescan/pwc.mp3"));
}

TEST(SoundFile, WrittenWhenMissingKeptWhenPresent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = soundFilePath(dir.path());

    provideSoundFile(path);
    EXPECT_EQ(readAll(path), readAll(QStringLiteral(":/NEWSERVER")));

    const QByteArray other("ID3 another clip, never looked at");
    ASSERT_TRUE(writeFile(path, other));
    provideSoundFile(path);
    EXPECT_EQ(readAll(path), other);

    // Even an empty file counts as present.
    ASSERT_TRUE(writeFile(path, QByteArray()));
    provideSoundFile(path);
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

TEST(SoundFile, FailuresNameTheFullPathAndTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // A folder of that name is no sound file, and no file can be made in its place.
    const QString folder = soundFilePath(dir.path());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("pwc.mp3")));
    const QString folderError = createErrorOf(folder);
    const QString folderStart =
        QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(folder));
    EXPECT_TRUE(folderError.startsWith(folderStart)) << folderError.toStdString();
    EXPECT_GT(folderError.size(), folderStart.size());
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // The program runs as root in some set-ups, so an unwritable place is one that is missing.
    const QString missing = soundFilePath(dir.filePath(QStringLiteral("gone")));
    EXPECT_EQ(createErrorOf(missing),
              QStringLiteral("Cannot create file \"%1\". %2")
                  .arg(QDir::toNativeSeparators(missing), systemReason(Failure::NoSuchFolder)));

    // A relative path is reported in full.
    const QString relative = QStringLiteral("no-such-folder-here/pwc.mp3");
    EXPECT_EQ(createErrorOf(relative),
              QStringLiteral("Cannot create file \"%1\". %2")
                  .arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath(relative)),
                       systemReason(Failure::NoSuchFolder)));

    // A device is no sound file and is never replaced. (A full disk is made for real in
    // test_faults.)
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        EXPECT_EQ(createErrorOf(QStringLiteral("/dev/full")),
                  QStringLiteral("Cannot create file \"/dev/full\". It is not a regular file"));
    }
}

TEST(SoundFile, ADanglingLinkIsAnErrorAndNothingIsWrittenThroughIt)
{
    SKIP_ON_WINDOWS("symbolic links: Qt makes shortcuts there, which are files of their own");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = soundFilePath(dir.path());
    const QString target = dir.filePath(QStringLiteral("elsewhere/clip.mp3"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_EQ(createErrorOf(path),
              QStringLiteral("Cannot create file \"%1\". It is a symbolic link to \"%2\", "
                             "which does not exist")
                  .arg(path, target));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(path).isSymLink());

    // A link to a file that exists is a file that is present: kept as it is.
    ASSERT_TRUE(writeFile(target, "mine"));
    EXPECT_EQ(createErrorOf(path), QString());
    EXPECT_EQ(readAll(target), QByteArray("mine"));
}

// What the player does is awaited, and the clip plays in real time only when its thread
// gets the processor: on a loaded machine that is seconds late, so the bound is generous.
constexpr int kPlayerMs = 30000;

class AlertSoundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = soundFilePath(dir.path());
        sound.setFileName(path);
    }

    bool waitForPlaying()
    {
        return QTest::qWaitFor([&] { return sound.isPlaying(); }, kPlayerMs);
    }

    QTemporaryDir dir;
    QString path;
    AlertSound sound;
    QSignalSpy failures{&sound, &AlertSound::openFailed};
};

TEST_F(AlertSoundTest, PlaysTheClipAndRestartsItFromTheBeginning)
{
    provideSoundFile(path);
    EXPECT_EQ(sound.fileName(), path);

    sound.play();
    ASSERT_TRUE(waitForPlaying());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sound.position() > 500 || !sound.isPlaying(); }, kPlayerMs));
    if (sound.position() <= 500) {
        EXPECT_EQ(failures.count(), 0) << failures.value(0).value(0).toString().toStdString();
        // Without a sound device GStreamer's stand-in sink now and then takes the whole clip
        // at once, and then there is no position to go back from.
        GTEST_SKIP() << "the clip ended at once (no sound device): a restart cannot be seen";
    }

    sound.play();
    ASSERT_TRUE(waitForPlaying());
    // The seek back to the start completes asynchronously.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sound.position() < 500; }, kPlayerMs)) << sound.position();
    QTest::qWait(300);
    EXPECT_EQ(failures.count(), 0) << failures.value(0).value(0).toString().toStdString();
}

TEST_F(AlertSoundTest, MissingFileIsReportedOnceAfterPlayReturns)
{
    sound.play();
    EXPECT_EQ(failures.count(), 0);
    ASSERT_TRUE(failures.wait(kPlayerMs));
    QTest::qWait(500);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).toString(),
              QStringLiteral("Cannot open file \"%1\". %2")
                  .arg(QDir::toNativeSeparators(path), systemReason(Failure::NotFound)));

    // Every alert tries again, and reports again.
    sound.play();
    ASSERT_TRUE(failures.wait(kPlayerMs));
    EXPECT_EQ(failures.count(), 2);
}

TEST_F(AlertSoundTest, NoFileNameIsReportedOnce)
{
    sound.setFileName(QString());
    sound.play();
    QTest::qWait(300);
    EXPECT_EQ(failures.count(), 1);
}

TEST_F(AlertSoundTest, BrokenFileIsReportedOnceAndAFileReplacedLaterIsOpenedAnew)
{
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 37 + 11) % 97));
    ASSERT_TRUE(writeFile(path, garbage));

    sound.play();
    ASSERT_TRUE(failures.wait(kPlayerMs));
    QTest::qWait(1000);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_FALSE(failures.at(0).at(0).toString().isEmpty()) << failures.at(0).at(0).toString().toStdString();

    // The same name now holds a good clip: the next alert must not reuse the old one.
    ASSERT_TRUE(QFile::remove(path));
    provideSoundFile(path);
    sound.play();
    ASSERT_TRUE(waitForPlaying());
    QTest::qWait(300);
    EXPECT_EQ(failures.count(), 1);
}

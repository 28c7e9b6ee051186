#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "support/SystemSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Tests run the real widgets, so a QApplication exists for the whole run; the
// offscreen platform is used unless the caller chose another one (a real X server).
// Windows has only its own platform for the real widgets: its offscreen one has no fonts.
int main(int argc, char **argv)
{
    gamescan::test::reportCrashes();
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

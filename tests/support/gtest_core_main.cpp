#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "support/SystemSupport.h"

#include <gtest/gtest.h>

// The main of the tests without widgets: an event loop for sockets, timers and processes.
int main(int argc, char **argv)
{
    gamescan::test::reportCrashes();
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

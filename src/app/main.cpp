#include "app/pwc_p.h"
#include "common/StopSignals.h"
#include "common/Version.h"
#include "net/UdpSockUtil.h"
#include "notify/QuietMultimedia.h"
#include "notify/pwc_dialog.h"
#include "startup/Console.h"
#include "startup/PlatformChoice.h"
#include "startup/PlatformFolders.h"
#include "startup/SingleInstance.h"
#include "startup/StartUp.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QNetworkAccessManager>
#include <QSessionManager>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before QApplication, which would need a display, and before any file.
    for (int i = 1; i < argc; ++i) {
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        if (help || std::strcmp(argv[i], "--version") == 0)
            gamescan::useStartersConsole();
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("gamescan %s\n", gamescan::kVersion);
            return 0;
        }
        if (help) {
            std::fputs(gamescan::helpText(), stdout);
            return 0;
        }
    }
    try {
        UdpSockUtil::startWinsock();
    } catch (const UdpSockUtil::EUSUError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    // Read before QApplication takes its own options (-style ...) out of argv.
    const QStringList arguments = gamescan::rawArguments(argc, argv);
    // Wayland sessions: through XWayland where there is one, so that the popup keeps its
    // place at the lower left and above a full-screen game (see preferredQtPlatform).
    const QByteArray platform =
        gamescan::preferredQtPlatform(QProcessEnvironment::systemEnvironment(), arguments);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    gamescan::quietMultimedia();
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("gamescan"));
        QApplication::setApplicationVersion(QString::fromLatin1(gamescan::kVersion));
        gamescan::SingleInstance instance(QDir::currentPath(), gamescan::instanceFolder());
        if (const auto claim = instance.claim(arguments); claim != gamescan::SingleInstance::Claim::First) {
            if (claim == gamescan::SingleInstance::Claim::HandedOver)
                return 0; // the instance that runs this folder took over
            std::fprintf(stderr, "gamescan: %s\n", qPrintable(instance.errorString()));
            return 1;
        }
        // Only FormClose or the session's end ends the program, both of which save: a
        // message box closed while the window is hidden in the tray must not.
        QApplication::setQuitOnLastWindowClosed(false);
        // From here on SIGTERM, SIGHUP and SIGINT end the program as the session's end does.
        gamescan::StopSignals stopSignals;
        QIcon icon;
        icon.addFile(QStringLiteral(":/icons/gamescan-32.png"));
        icon.addFile(QStringLiteral(":/icons/gamescan-16.png"));
        QApplication::setWindowIcon(icon);

        QNetworkAccessManager network;
        // Exists before anything can raise an alert, the update check's message box included.
        TForm2 popup;

        TForm1::Options options;
        options.arguments = arguments;
        options.executablePath = QFileInfo(QApplication::applicationFilePath()).absoluteFilePath();
        options.soundFolder =
            gamescan::soundFolder(QApplication::applicationDirPath(), gamescan::userClipFolder());
        options.network = &network;
        options.popup = &popup;
        TForm1 form(std::move(options));

        // A session that ends saves like a close does, instead of losing the edits.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                         [&form](QSessionManager &) { form.saveOnSessionEnd(); });

        QObject::connect(&form, &TForm1::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        QObject::connect(&instance, &gamescan::SingleInstance::startedAgain, &form, &TForm1::startedAgain);
        // The error box's text also goes to stderr: a log for starts without a terminal to see.
        QObject::connect(&form, &TForm1::errorShown, &form, [](const QString &text) {
            std::fprintf(stderr, "gamescan: %s\n", qPrintable(text));
        });

        QObject::connect(&stopSignals, &gamescan::StopSignals::received, &form, &TForm1::endSession);
        // The update check answers from the event loop; the window follows once it has
        // and its box, if any, is closed. The tray and later starts are served meanwhile.
        form.startUp();
        form.showWhenStarted();

        status = QApplication::exec();
        // The files that did not reach the disk were reported as the save failed; whoever
        // ended the program learns it from the status.
        if (status == 0 && form.lastSaveFailed())
            status = 1;
    }
    try {
        UdpSockUtil::stopWinsock();
    } catch (const UdpSockUtil::EUSUError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return status;
}

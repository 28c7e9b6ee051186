#include "app/TrayIcon.h"
#include "app/pwc_p.h"
#include "net/UdpSockUtil.h"
#include "notify/pwc_dialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QNetworkAccessManager>
#include <QSessionManager>

#include <cstdio>

int main(int argc, char *argv[])
{
    try {
        UdpSockUtil::StartWinsock();
    } catch (const UdpSockUtil::EUSUError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("gamescan"));
        QIcon icon;
        icon.addFile(QStringLiteral(":/icons/gamescan-32.png"));
        icon.addFile(QStringLiteral(":/icons/gamescan-16.png"));
        QApplication::setWindowIcon(icon);

        QNetworkAccessManager network;
        // Exists before anything can raise an alert, the update check's message box included.
        TForm2 popup;

        TForm1::Options options;
        options.arguments = QApplication::arguments().mid(1);
        options.executablePath = QFileInfo(QApplication::applicationFilePath()).absoluteFilePath();
        options.soundFolder = QApplication::applicationDirPath();
        options.network = &network;
        options.popup = &popup;
        TForm1 form(std::move(options));

        // A session that ends saves like a close does, instead of losing the edits.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                         [&form](QSessionManager &) { form.saveOnSessionEnd(); });

        QObject::connect(&form, &TForm1::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);

        if (form.startUp())
            form.show();
        else if (!form.CoolTrayIcon1->isAvailable())
            form.showMinimized(); // without a notification area a hidden window would be unreachable

        status = QApplication::exec();
    }
    try {
        UdpSockUtil::StopWinsock();
    } catch (const UdpSockUtil::EUSUError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return status;
}

#include "common/StopSignals.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <mutex>

namespace gamescan {

namespace {

std::mutex current;
StopSignals *receiver = nullptr;

void requestStop()
{
    const std::lock_guard<std::mutex> lock(current);
    if (receiver)
        QMetaObject::invokeMethod(receiver, &StopSignals::received, Qt::QueuedConnection);
}

// Ctrl+C, Ctrl+Break and the console window's close box. The system ends the program
// once the handler of a close returns: it waits here while the program saves and quits.
BOOL WINAPI onConsoleControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        requestStop();
        return TRUE;
    case CTRL_CLOSE_EVENT:
        requestStop();
        Sleep(5000);
        return TRUE;
    default:
        return FALSE;
    }
}

// What another program's polite "end" sends (QProcess::terminate, taskkill without /f): a
// WM_CLOSE to the program's main thread, which a program without a window otherwise ignores.
class CloseMessageFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        const MSG *msg = static_cast<const MSG *>(message);
        if (eventType == "windows_generic_MSG" && msg->hwnd == nullptr && msg->message == WM_CLOSE) {
            requestStop();
            return true;
        }
        return false;
    }
};

CloseMessageFilter closeFilter;

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    {
        const std::lock_guard<std::mutex> lock(current);
        receiver = this;
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installNativeEventFilter(&closeFilter);
}

StopSignals::~StopSignals()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(&closeFilter);
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    const std::lock_guard<std::mutex> lock(current);
    if (receiver == this)
        receiver = nullptr;
}

} // namespace gamescan

/*
 * Keeps Qt Multimedia's chatter off standard error: filter rules switch off qt.multimedia*, and an
 * installed message handler drops default-category lines beginning "PulseAudioService:" unless
 * qt.multimedia.pulseaudio is enabled for that message type.
 */
#include "notify/QuietMultimedia.h"

#include <QLoggingCategory>
#include <QString>

namespace gamescan {

namespace {

Q_LOGGING_CATEGORY(lcPulseAudio, "qt.multimedia.pulseaudio")

QtMessageHandler previousHandler = nullptr;

void dropSoundServerChatter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool defaultCategory = !context.category || qstrcmp(context.category, "default") == 0;
    if (defaultCategory && message.startsWith(QLatin1String("PulseAudioService:")) &&
        !lcPulseAudio().isEnabled(type))
        return;
    // Everything else goes on to the handler that was in place before.
    previousHandler(type, context, message);
}

} // namespace

void quietMultimedia()
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia*=false"));
    previousHandler = qInstallMessageHandler(dropSoundServerChatter);
}

} // namespace gamescan

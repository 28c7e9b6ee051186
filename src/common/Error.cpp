/*
 * Stores each Error's message with a UTF-8 copy for what().
 */
#include "common/Error.h"

namespace gamescan {

Error::Error(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

QString errorBoxText(const QString &message)
{
    // "Failed" ends in 'd', which sorts after '.', so it gains a full stop; "Failed!" keeps its
    // '!'.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

} // namespace gamescan

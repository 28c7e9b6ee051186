#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace gamescan {

// The one exception type that carries a failure to the error box. Its message is
// the text the user sees.
class Error : public std::exception
{
public:
    explicit Error(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The text of the error box: the message with a full stop appended when its last
// character sorts after ".".
QString errorBoxText(const QString &message);

} // namespace gamescan

#pragma once

#include "scan/ServerText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace gamescan {

// C0 controls, DEL and the C1 controls that Latin-1 maps bytes 0x80..0x9F to.
bool isControlByte(uchar c);

// A field of a text line that is no server's text (a host as given): Latin-1 to UTF-8,
// with nothing that could break the line or steer a terminal (controls become '?').
void appendTextField(QByteArray &out, const QByteArray &latin1);
// The same into out, which has room for 2 * size bytes; returns the end of what it wrote.
char *putTextField(char *out, const char *latin1, qsizetype size);

// A JSON string of Latin-1 bytes, nothing replaced.
void appendJsonString(QByteArray &out, const QByteArray &latin1);

// A server's text (its name, game mode or level) read as the window reads it
// (decodeServerText), the code page of the game's players, in the forms above: a field of
// a text line (controls become '?'), the same written in place into out, which has room
// for kServerTextRoom bytes per byte of text, and a JSON string.
void appendServerText(QByteArray &out, QByteArrayView text);
inline constexpr qsizetype kServerTextRoom = 3;
char *putServerText(char *out, QByteArrayView text);
void appendJsonServerText(QByteArray &out, QByteArrayView text);

// Calls put(c) with each character of a server's text, in order, as UTF-32.
template <typename Put> void forEachServerChar(QByteArrayView text, Put put);
// Writes c as UTF-8; returns the end of what it wrote (at most 4 bytes).
char *putUtf8(char *out, char32_t c);
// C0 controls, DEL and the C1 controls.
constexpr bool isControlChar(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// How a server is named in every line: its dotted address, with ":PORT" when the port is
// not the status port.
void appendEndpoint(QByteArray &out, const QString &address, quint16 port);
// The same as JSON members: "address":"A", with ,"port":N when the port is not the status port.
void appendJsonEndpoint(QByteArray &out, const QString &address, quint16 port);

template <typename Put> void forEachServerChar(QByteArrayView text, Put put)
{
    const QString decoded = decodeServerText(text);
    const qsizetype size = decoded.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = decoded.at(i);
        if (c.isHighSurrogate() && i + 1 < size && decoded.at(i + 1).isLowSurrogate())
            put(QChar::surrogateToUcs4(c, decoded.at(++i)));
        else if (c.isSurrogate())
            put(char32_t(QChar::ReplacementCharacter));
        else
            put(char32_t(c.unicode()));
    }
}

} // namespace gamescan

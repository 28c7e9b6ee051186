#pragma once

#include <QByteArray>
#include <QString>

namespace gamescan {

// C0 controls, DEL and the C1 controls that Latin-1 maps bytes 0x80..0x9F to.
bool isControlByte(uchar c);

// A field of a text line: Latin-1 to UTF-8, with nothing that could break the line or
// steer a terminal (controls become '?').
void appendTextField(QByteArray &out, const QByteArray &latin1);
// The same into out, which has room for 2 * size bytes; returns the end of what it wrote.
char *putTextField(char *out, const char *latin1, qsizetype size);

// A JSON string of Latin-1 bytes, nothing replaced.
void appendJsonString(QByteArray &out, const QByteArray &latin1);

// How a server is named in every line: its dotted address, with ":PORT" when the port is
// not the status port.
void appendEndpoint(QByteArray &out, const QString &address, quint16 port);
// The same as JSON members: "address":"A", with ,"port":N when the port is not the status port.
void appendJsonEndpoint(QByteArray &out, const QString &address, quint16 port);

} // namespace gamescan

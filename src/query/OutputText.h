#pragma once

#include <QByteArray>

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

} // namespace gamescan

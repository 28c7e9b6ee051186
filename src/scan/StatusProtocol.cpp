/*
 * Builds the fixed query, turns a reply datagram into a StatusReply by reading its fields at fixed
 * byte offsets, and writes a full reply with the same layout. Decoding accepts a short datagram:
 * the helpers read any byte past its end as NUL or 0, so only an empty or overlong datagram is
 * refused.
 */
#include "scan/StatusProtocol.h"

#include <cstring>

namespace gamescan {

namespace {

// The run of a text field up to its first NUL; bytes past the datagram's end count as NUL.
QByteArray textField(const QByteArray &datagram, int offset, int size)
{
    if (offset >= datagram.size())
        return {};
    const char *const begin = datagram.constData() + offset;
    // Clamped to the datagram's end: for a 70-byte datagram, the name at offset 61 has only 9
    // bytes to search.
    const qsizetype available = qMin<qsizetype>(size, datagram.size() - offset);
    const auto *nul = static_cast<const char *>(std::memchr(begin, 0, size_t(available)));
    // With no NUL in range, the whole clamped run is the text.
    const qsizetype length = nul ? nul - begin : available;
    return length > 0 ? QByteArray(begin, length) : QByteArray();
}

quint8 byteAt(const QByteArray &datagram, int offset)
{
    return offset < datagram.size() ? static_cast<quint8>(datagram.at(offset)) : 0;
}

void putField(QByteArray &out, int offset, int size, const QByteArray &text)
{
    const QByteArray cut = text.left(size);
    // The output is already NUL-filled, so a shorter text stays padded, and the cut keeps a long
    // one out of the next field.
    std::copy(cut.cbegin(), cut.cend(), out.begin() + offset);
}

} // namespace

QByteArray statusQuery()
{
    static const char bytes[] = {0x02, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
    return QByteArray(bytes, sizeof bytes);
}

std::optional<StatusReply> StatusReply::decode(const QByteArray &datagram, const QHostAddress &sender,
                                               quint16 senderPort)
{
    // A datagram longer than the client's read buffer is refused here as well.
    if (datagram.isEmpty() || datagram.size() > kReplyBufferSize)
        return std::nullopt;
    StatusReply reply;
    reply.serverName = textField(datagram, kServerNameOffset, kServerNameSize);
    reply.gameMode = textField(datagram, kGameModeOffset, kGameModeSize);
    reply.level = textField(datagram, kLevelOffset, kLevelSize);
    reply.players = byteAt(datagram, kPlayersOffset);
    reply.maxPlayers = byteAt(datagram, kMaxPlayersOffset);
    reply.peerAddress = dottedIPv4(sender);
    reply.peerPort = senderPort;
    return reply;
}

QByteArray encodeStatusReply(const QByteArray &name, const QByteArray &mode, const QByteArray &level,
                             quint8 players, quint8 maxPlayers)
{
    QByteArray out(kReplyBufferSize, '\0');
    putField(out, kServerNameOffset, kServerNameSize, name);
    putField(out, kGameModeOffset, kGameModeSize, mode);
    putField(out, kLevelOffset, kLevelSize, level);
    out[kPlayersOffset] = static_cast<char>(players);
    out[kMaxPlayersOffset] = static_cast<char>(maxPlayers);
    return out;
}

QString dottedIPv4(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (!ok)
        return address.toString();
    // Written by hand: every reply of a scan needs it, and QHostAddress::toString() costs
    // more than the rest of the decoding.
    char16_t text[15];
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (v4 >> shift) & 0xff;
        // No leading zeros: 7 gives "7", and 205 gives "2", "0", "5", since its tens digit is
        // written once the part is at least 10.
        if (part >= 100)
            text[n++] = char16_t(u'0' + part / 100);
        if (part >= 10)
            text[n++] = char16_t(u'0' + part / 10 % 10);
        text[n++] = char16_t(u'0' + part % 10);
        if (shift > 0)
            text[n++] = u'.';
    }
    return QString(reinterpret_cast<const QChar *>(text), n);
}

} // namespace gamescan

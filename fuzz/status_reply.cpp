// Datagrams from anyone on the network: the status reply decoder.
#include "FuzzCheck.h"

#include "scan/StatusProtocol.h"

#include <QHostAddress>

using namespace gamescan;

namespace {

// The field's bytes up to its first NUL, the field's end or the datagram's end.
QByteArray expectedField(const QByteArray &datagram, int offset, int size)
{
    QByteArray field;
    for (int i = offset; i < offset + size && i < datagram.size() && datagram[i] != '\0'; ++i)
        field.append(datagram[i]);
    return field;
}

quint8 expectedByte(const QByteArray &datagram, int offset)
{
    return offset < datagram.size() ? quint8(datagram[offset]) : 0;
}

bool sameFields(const StatusReply &a, const StatusReply &b)
{
    return a.serverName == b.serverName && a.gameMode == b.gameMode && a.level == b.level &&
           a.players == b.players && a.maxPlayers == b.maxPlayers && a.peerAddress == b.peerAddress;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram = fuzzsupport::bytes(data, size);

    // The sender comes from the datagram's first bytes, sometimes as an IPv4-mapped
    // IPv6 address, which must show in its IPv4 form.
    quint32 ipv4 = 0x7F000001;
    for (size_t i = 0; i < 4 && i < size; ++i)
        ipv4 = (ipv4 << 8) | data[i];
    const QHostAddress plain(ipv4);
    const QHostAddress sender =
        size > 4 && (data[4] & 1) ? QHostAddress(QStringLiteral("::ffff:") + plain.toString()) : plain;

    const std::optional<StatusReply> reply = StatusReply::decode(datagram, sender);
    FUZZ_CHECK(reply.has_value() == (size != 0 && size <= size_t(kReplyBufferSize)));
    if (!reply)
        return 0;

    FUZZ_CHECK(reply->serverName.size() <= kServerNameSize);
    FUZZ_CHECK(reply->gameMode.size() <= kGameModeSize);
    FUZZ_CHECK(reply->level.size() <= kLevelSize);
    FUZZ_CHECK(!reply->serverName.contains('\0'));
    FUZZ_CHECK(!reply->gameMode.contains('\0'));
    FUZZ_CHECK(!reply->level.contains('\0'));
    FUZZ_CHECK(reply->serverName == expectedField(datagram, kServerNameOffset, kServerNameSize));
    FUZZ_CHECK(reply->gameMode == expectedField(datagram, kGameModeOffset, kGameModeSize));
    FUZZ_CHECK(reply->level == expectedField(datagram, kLevelOffset, kLevelSize));
    FUZZ_CHECK(reply->players == expectedByte(datagram, kPlayersOffset));
    FUZZ_CHECK(reply->maxPlayers == expectedByte(datagram, kMaxPlayersOffset));
    FUZZ_CHECK(reply->peerAddress == plain.toString());

    // What a server would send for the same fields decodes to the same fields.
    const QByteArray encoded = encodeStatusReply(reply->serverName, reply->gameMode, reply->level,
                                                 reply->players, reply->maxPlayers);
    FUZZ_CHECK(encoded.size() == kReplyBufferSize);
    const std::optional<StatusReply> again = StatusReply::decode(encoded, sender);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(sameFields(*reply, *again));
    return 0;
}

#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMetaType>
#include <QString>

#include <optional>

namespace gamescan {

constexpr quint16 kStatusPort = 19400;
// The client's read buffer: a longer datagram is lost whole.
constexpr int kReplyBufferSize = 166;

// Field layout of a reply: byte offsets and sizes.
constexpr int kServerNameOffset = 61;
constexpr int kServerNameSize = 32;
constexpr int kGameModeOffset = 93;
constexpr int kGameModeSize = 32;
constexpr int kLevelOffset = 125;
constexpr int kLevelSize = 29;
constexpr int kPlayersOffset = 157;
constexpr int kMaxPlayersOffset = 161;

// The 9-byte query: 02 00 00 20 00 00 00 00 00.
QByteArray statusQuery();

struct StatusReply
{
    // Shown text: each field's run up to its first NUL (at most 32, 32 and 29 bytes).
    QByteArray serverName;
    QByteArray gameMode;
    QByteArray level;
    quint8 players = 0;
    quint8 maxPlayers = 0;
    // The sender's IPv4 address in dotted decimal, and its port.
    QString peerAddress;
    quint16 peerPort = kStatusPort;

    // nullopt for an empty datagram or one longer than kReplyBufferSize. Nothing else is
    // validated: bytes missing from a short datagram count as NUL and 0.
    static std::optional<StatusReply> decode(const QByteArray &datagram, const QHostAddress &sender,
                                             quint16 senderPort = kStatusPort);
};

// A full 166-byte reply with the fields at their offsets, each cut to its field size and
// padded with NUL.
QByteArray encodeStatusReply(const QByteArray &name, const QByteArray &mode, const QByteArray &level,
                             quint8 players, quint8 maxPlayers);

// Dotted decimal IPv4 text of an address; an IPv4-mapped IPv6 address gives its IPv4 form.
QString dottedIPv4(const QHostAddress &address);

} // namespace gamescan

Q_DECLARE_METATYPE(gamescan::StatusReply)

/*
 * Checks the status protocol end to end: the fixed query, where an encoded reply puts each field,
 * and how StatusReply::decode reads text fields, player counts, datagrams of every length and the
 * sender's address. The datagram helper lays reply bytes at chosen offsets, so decoding cases are
 * built without the encoder. Encoded replies are also decoded again, so encoder and decoder are
 * held to the same offsets. The last test checks decodeServerText over every single byte and over
 * whole strings.
 */
#include "scan/ServerText.h"
#include "scan/StatusProtocol.h"

#include <gtest/gtest.h>

using namespace gamescan;

namespace {

// A reply datagram of the given size, all NUL, with bytes written at offsets.
QByteArray datagram(int size, std::initializer_list<std::pair<int, QByteArray>> parts = {})
{
    // Starting from all NUL means any field a case leaves unwritten decodes as empty text or a
    // count of 0.
    QByteArray d(size, '\0');
    for (const auto &[offset, bytes] : parts)
        for (int i = 0; i < bytes.size() && offset + i < size; ++i)
            d[offset + i] = bytes[i];
    return d;
}

// Passed as the sender to every decode; only peerAddress depends on it.
const QHostAddress kSender(QStringLiteral("127.45.6.7"));

} // namespace

TEST(StatusProtocol, QueryIsTheNineFixedBytes)
{
    EXPECT_EQ(statusQuery().toHex(' '), QByteArray("02 00 00 20 00 00 00 00 00"));
}

TEST(StatusProtocol, EncodedReplyPutsFieldsAtTheirOffsetsCutToSize)
{
    const QByteArray longText(40, 'x');
    const QByteArray reply = encodeStatusReply("Alpha", longText, longText, 7, 200);
    ASSERT_EQ(reply.size(), 166);
    EXPECT_EQ(reply.mid(61, 6), QByteArray("Alpha\0", 6));
    // The mode's 40 bytes are cut to its 32-byte field, 93 to 124, which ends just where the level
    // starts at 125.
    EXPECT_EQ(reply.mid(93, 32), QByteArray(32, 'x'));
    EXPECT_EQ(reply.mid(125, 29), QByteArray(29, 'x'));
    // The level's 29 bytes fill 125 to 153, so 154 is the NUL that ends it.
    EXPECT_EQ(reply.at(154), '\0'); // the level is cut at 29 bytes, not 32
    EXPECT_EQ(quint8(reply.at(157)), 7);
    EXPECT_EQ(quint8(reply.at(161)), 200);
    // The encoder writes nothing before offset 61.
    EXPECT_EQ(reply.left(61), QByteArray(61, '\0'));

    // Decoding the encoder's own output checks that both sides use the same offsets and cuts.
    const auto decoded = StatusReply::decode(reply, kSender);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->serverName, "Alpha");
    EXPECT_EQ(decoded->gameMode, QByteArray(32, 'x'));
    EXPECT_EQ(decoded->level, QByteArray(29, 'x'));
    EXPECT_EQ(decoded->players, 7);
    EXPECT_EQ(decoded->maxPlayers, 200);
    EXPECT_EQ(decoded->peerAddress, QStringLiteral("127.45.6.7"));
}

TEST(StatusProtocol, DecodesTextFieldsUpToTheirFirstNul)
{
    struct Case
    {
        const char *what;
        QByteArray datagram;
        QByteArray name, mode, level;
    };
    const QByteArray full32(32, 'N');
    const Case cases[] = {
        {"name followed by NULs", datagram(166, {{61, "Alpha"}}), "Alpha", "", ""},
        // Without a NUL the name is its whole run and does not run on into the mode.
        {"name run without NUL", datagram(166, {{61, full32}, {93, "CTF"}}), full32, "CTF", ""},
        {"NUL inside a field", datagram(166, {{61, QByteArray("Ab\0cd", 5)}}), "Ab", "", ""},
        {"field starting with NUL", datagram(166, {{61, QByteArray("\0xyz", 4)}, {93, "M"}}), "", "M", ""},
        // A level of 30 characters or more shows only its first 29.
        {"level of 33 bytes", datagram(166, {{125, QByteArray(33, 'L')}}), "", "", QByteArray(29, 'L')},
        {"8-bit bytes kept", datagram(166, {{61, "Caf\xe9 \xff"}}), "Caf\xe9 \xff", "", ""},
        {"bytes past offset 161 ignored", datagram(166, {{162, "ZZZZ"}, {93, "m"}}), "", "m", ""},
    };
    // The case's name follows every failure, so a broken case can be told apart from the others.
    for (const Case &c : cases) {
        const auto reply = StatusReply::decode(c.datagram, kSender);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->serverName, c.name) << c.what;
        EXPECT_EQ(reply->gameMode, c.mode) << c.what;
        EXPECT_EQ(reply->level, c.level) << c.what;
    }
}

TEST(StatusProtocol, PlayerCountsAreUnsignedBytes)
{
    // 0xff must come back as 255, not -1, and 0x80 as 128: the counts are read as unsigned bytes.
    const auto reply = StatusReply::decode(datagram(166, {{157, "\xff"}, {161, "\x80"}}), kSender);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->players, 255);
    EXPECT_EQ(reply->maxPlayers, 128);
}

TEST(StatusProtocol, DatagramSizes)
{
    const QByteArray name = "Server";
    struct Case
    {
        int size;
        bool decoded;
        QByteArray name;
        QByteArray level;
        int players, maxPlayers;
    };
    // Bytes a short datagram lacks count as NUL and 0.
    const Case cases[] = {
        {0, false, "", "", 0, 0},          {1, true, "", "", 0, 0},
        {64, true, "Ser", "", 0, 0},       {128, true, name, "Lev", 0, 0},
        {158, true, name, "Level", 9, 0},  {162, true, name, "Level", 9, 10},
        {166, true, name, "Level", 9, 10}, {167, false, "", "", 0, 0},
        {4000, false, "", "", 0, 0},
    };
    // An encoded reply followed by 4000 filler bytes, so left(size) gives both short and over-long
    // datagrams. Size 64 keeps offsets 61 to 63, hence the name "Ser"; size 158 reaches players at
    // 157 but not maxPlayers at 161, hence 9 and 0; 167 and up are refused.
    const QByteArray full = encodeStatusReply(name, "Mode", "Level", 9, 10) + QByteArray(4000, 'j');
    for (const Case &c : cases) {
        const auto reply = StatusReply::decode(full.left(c.size), kSender);
        ASSERT_EQ(reply.has_value(), c.decoded) << c.size;
        if (!reply)
            continue;
        EXPECT_EQ(reply->serverName, c.name) << c.size;
        EXPECT_EQ(reply->level, c.level) << c.size;
        EXPECT_EQ(reply->players, c.players) << c.size;
        EXPECT_EQ(reply->maxPlayers, c.maxPlayers) << c.size;
    }
}

TEST(StatusProtocol, PeerAddressIsDottedIPv4)
{
    const QByteArray reply = encodeStatusReply("a", "b", "c", 1, 2);
    EXPECT_EQ(StatusReply::decode(reply, QHostAddress(QStringLiteral("127.0.10.1")))->peerAddress,
              QStringLiteral("127.0.10.1"));
    // A sender in IPv4-mapped IPv6 form is still shown as plain dotted IPv4.
    EXPECT_EQ(StatusReply::decode(reply, QHostAddress(QStringLiteral("::ffff:127.8.9.10")))->peerAddress,
              QStringLiteral("127.8.9.10"));
    // Both ends of the address range and single- and three-digit parts each come back as the same
    // text.
    for (const char *text : {"0.0.0.0", "255.255.255.255", "1.20.100.9", "10.99.199.250", "127.0.0.1"})
        EXPECT_EQ(dottedIPv4(QHostAddress(QString::fromLatin1(text))), QString::fromLatin1(text));
}

TEST(ServerText, BytesAreReadInThePlayersCodePage)
{
    // Windows-1252: 0x80 to 0x9F are its own characters but for the five it leaves
    // unassigned, which keep their Latin-1 meaning; every other byte is Latin-1.
    const char16_t from80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    // Every one of the 256 bytes is decoded alone and must give exactly one character.
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        // Only 0x80 to 0x9F go through the table; each other byte maps to the code point of the
        // same value.
        const char16_t expected = b >= 0x80 && b < 0xA0 ? from80[b - 0x80] : char16_t(b);
        EXPECT_EQ(gamescan::decodeServerText(QByteArrayView(&byte, 1)), QString(QChar(expected)))
            << "byte 0x" << std::hex << b;
    }

    struct Case
    {
        QByteArray bytes;
        QString text;
    };
    // Empty input gives an empty string, and markup characters come back as they are, unchanged.
    const Case cases[] = {
        {"", QString()},
        {"Plasko's Arena", QStringLiteral("Plasko's Arena")},
        {"\x80uro\x99", QString::fromUtf8("\u20ACuro\u2122")},
        {"Caf\xe9 \x93quoted\x94", QString::fromUtf8("Caf\u00E9 \u201Cquoted\u201D")},
        {"\x81\x8d\x8f\x90\x9d", QString::fromUtf8("\u0081\u008D\u008F\u0090\u009D")},
        {"<b>x</b> & more", QStringLiteral("<b>x</b> & more")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gamescan::decodeServerText(c.bytes), c.text) << c.bytes.toHex().toStdString();
}

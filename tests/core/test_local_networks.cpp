// Which networks a search of the local network queries, and where its query goes, for the
// interfaces a system may report.
#include "scan/LocalNetworks.h"

#include <QHostAddress>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "support/TestText.h"

using namespace gamescan;

namespace {

// Bit flags let a case state an interface's condition in one argument. Usual is a normal interface
// that is up, running and able to broadcast, but not loopback.
enum Flags
{
    Up = 1,
    Running = 2,
    Loopback = 4,
    Broadcast = 8,
    Usual = Up | Running | Broadcast,
};

// Builds an InterfaceInfo from the flags and from triples of address, netmask and broadcast text.
// An empty string gives a null QHostAddress, which is how the cases state that a netmask or
// broadcast address is missing.
InterfaceInfo iface(const char *name, int flags, std::initializer_list<std::array<const char *, 3>> entries)
{
    InterfaceInfo info;
    info.name = QString::fromLatin1(name);
    info.up = flags & Up;
    info.running = flags & Running;
    info.loopback = flags & Loopback;
    info.canBroadcast = flags & Broadcast;
    for (const auto &entry : entries)
        info.entries.append({QHostAddress(QString::fromLatin1(entry[0])),
                             QHostAddress(QString::fromLatin1(entry[1])),
                             QHostAddress(QString::fromLatin1(entry[2]))});
    return info;
}

// IPv4 numbers are turned into dotted text, so that mismatches print readable addresses.
QStringList texts(const QList<quint32> &addresses)
{
    QStringList out;
    for (const quint32 a : addresses)
        out << QHostAddress(a).toString();
    return out;
}

// "eth0 10.0.0.5/255.255.255.0 -> 10.0.0.255"
QStringList texts(const QList<LocalNetwork> &networks)
{
    QStringList out;
    for (const LocalNetwork &n : networks)
        out << n.interfaceName + QLatin1Char(' ') + QHostAddress(n.address).toString() + QLatin1Char('/') +
                   QHostAddress(n.netmask).toString() + QStringLiteral(" -> ") +
                   QHostAddress(n.broadcast).toString();
    return out;
}

// A loopback interface with an IPv4 and an IPv6 address. Several cases include it to show that
// loopback adds no destination and no network.
const auto lo =
    iface("lo", Up | Running | Loopback, {{"127.0.0.1", "255.0.0.0", "127.255.255.255"}, {"::1", "", ""}});

} // namespace

TEST(LocalNetworkSearch, QueriesTheBroadcastAddressOfEveryInterfaceThatCanBroadcast)
{
    struct Case
    {
        const char *what;
        QList<InterfaceInfo> interfaces;
        QStringList destinations;
        QStringList networks;
        QStringList messages;
    };
    const Case cases[] = {
        {"only loopback: nothing to search", {lo}, {}, {}, {}},
        {"nothing at all", {}, {}, {}, {}},
        {"one network",
         {lo, iface("eth0", Usual,
                    {{"192.168.1.20", "255.255.255.0", "192.168.1.255"}, {"fe80::1", "ffff::", ""}})},
         {"192.168.1.255"},
         {"eth0 192.168.1.20/255.255.255.0 -> 192.168.1.255"},
         {}},
        {"down, not running and IPv6-only interfaces are left out silently",
         {iface("eth0", Usual, {{"10.0.0.5", "255.255.0.0", "10.0.255.255"}}),
          iface("eth1", Running | Broadcast, {{"10.1.0.5", "255.255.255.0", "10.1.0.255"}}),
          iface("wlan0", Up | Broadcast, {{"10.2.0.5", "255.255.255.0", "10.2.0.255"}}),
          iface("eth2", Usual, {{"2001:db8::5", "ffff:ffff:ffff:ffff::", ""}})},
         {"10.0.255.255"},
         {"eth0 10.0.0.5/255.255.0.0 -> 10.0.255.255"},
         {}},
        {"every interface, and a network two interfaces share is queried once",
         {iface(
              "eth0", Usual,
              {{"10.0.0.5", "255.255.255.0", "10.0.0.255"}, {"172.16.4.1", "255.255.252.0", "172.16.7.255"}}),
          iface("eth1", Usual, {{"10.0.0.6", "255.255.255.0", "10.0.0.255"}})},
         {"10.0.0.255", "172.16.7.255"},
         {"eth0 10.0.0.5/255.255.255.0 -> 10.0.0.255", "eth0 172.16.4.1/255.255.252.0 -> 172.16.7.255",
          "eth1 10.0.0.6/255.255.255.0 -> 10.0.0.255"},
         {}},
        {"an interface that cannot broadcast is skipped, once",
         {iface("tun0", Up | Running, {{"10.8.0.2", "255.255.255.0", ""}, {"10.9.0.2", "255.255.255.0", ""}}),
          iface("eth0", Usual, {{"10.0.0.5", "255.255.255.0", "10.0.0.255"}})},
         {"10.0.0.255"},
         {"eth0 10.0.0.5/255.255.255.0 -> 10.0.0.255"},
         {"interface tun0 cannot broadcast; skipped"}},
        {"an address without a broadcast address is skipped while another has one",
         {iface("eth0", Usual, {{"10.0.0.5", "255.255.255.0", "10.0.0.255"}}),
          iface("eth1", Usual, {{"10.66.0.1", "255.255.255.255", "10.66.0.1"}}),
          iface("eth2", Usual, {{"10.67.0.1", "255.255.255.254", "10.67.0.1"}}),
          iface("eth3", Usual, {{"10.68.0.1", "255.255.255.0", ""}}),
          iface("eth4", Usual, {{"10.69.0.1", "255.255.255.0", "10.70.0.255"}})},
         {"10.0.0.255"},
         {"eth0 10.0.0.5/255.255.255.0 -> 10.0.0.255"},
         {"interface eth1 has no broadcast address for 10.66.0.1/32; skipped",
          "interface eth2 has no broadcast address for 10.67.0.1/31; skipped",
          "interface eth3 has no broadcast address for 10.68.0.1/24; skipped",
          "interface eth4 has no broadcast address for 10.69.0.1/24; skipped"}},
        {"the network's zero address, as an old system sets it, is its broadcast address",
         {iface("eth0", Usual, {{"10.0.0.5", "255.255.255.0", "10.0.0.0"}})},
         {"10.0.0.0"},
         {"eth0 10.0.0.5/255.255.255.0 -> 10.0.0.0"},
         {}},
        {"where no interface has a broadcast address, 255.255.255.255 once, answers from their networks",
         {lo, iface("eth0", Usual, {{"10.0.0.5", "255.255.255.0", ""}}),
          iface("eth1", Usual, {{"10.1.0.5", "255.255.0.0", "0.0.0.0"}})},
         {"255.255.255.255"},
         {"eth0 10.0.0.5/255.255.255.0 -> 255.255.255.255", "eth1 10.1.0.5/255.255.0.0 -> 255.255.255.255"},
         {"no interface has a broadcast address; querying 255.255.255.255"}},
        {"an address without a netmask, or with none of its bits, is never taken for the Internet",
         {iface("eth0", Usual, {{"10.0.0.5", "", "10.0.0.255"}, {"10.1.0.5", "0.0.0.0", "255.255.255.255"}})},
         {},
         {},
         {"interface eth0 gives 10.0.0.5 no netmask; skipped",
          "interface eth0 gives 10.1.0.5 no netmask; skipped"}},
    };
    for (const Case &c : cases) {
        // Each failure names the case it came from.
        SCOPED_TRACE(c.what);
        const LocalNetworkSearch search = planLocalNetworkSearch(c.interfaces);
        EXPECT_EQ(texts(search.destinations), c.destinations);
        EXPECT_EQ(texts(search.networks), c.networks);
        // Messages are compared as a list, so their order and their count matter: tun0 is reported
        // once, not once per address.
        EXPECT_EQ(search.messages, c.messages);
        // A search is empty exactly when it has no destination, even when it produced messages.
        EXPECT_EQ(search.isEmpty(), c.destinations.isEmpty());
    }
}

TEST(LocalNetworkSearch, ANetworkHoldsTheAddressesUnderItsMaskAndADestinationIsNamedByItsInterfaces)
{
    const LocalNetworkSearch search =
        planLocalNetworkSearch({iface("eth0", Usual, {{"10.77.0.1", "255.255.0.0", "10.77.255.255"}}),
                                iface("br1", Usual, {{"10.77.0.2", "255.255.0.0", "10.77.255.255"}}),
                                iface("eth1", Usual, {{"10.88.0.1", "255.255.255.0", "10.88.0.255"}})});
    // One network per address, so eth0 and br1 each have their own entry even though they share a
    // broadcast address.
    ASSERT_EQ(search.networks.size(), 3);
    const LocalNetwork &wide = search.networks.at(0);
    for (const char *inside : {"10.77.0.0", "10.77.0.11", "10.77.255.254", "10.77.255.255"})
        EXPECT_TRUE(wide.contains(QHostAddress(QString::fromLatin1(inside)).toIPv4Address())) << inside;
    for (const char *outside : {"10.76.255.255", "10.78.0.11", "10.88.0.11", "0.0.0.0"})
        EXPECT_FALSE(wide.contains(QHostAddress(QString::fromLatin1(outside)).toIPv4Address())) << outside;
    EXPECT_EQ(destinationName(search, search.destinations.at(0)), "10.77.255.255 (eth0, br1)");
    EXPECT_EQ(destinationName(search, search.destinations.at(1)), "10.88.0.255 (eth1)");
    // An address that is not a destination is named by its dotted form alone: 0x01020304 is
    // 1.2.3.4.
    EXPECT_EQ(destinationName(search, 0x01020304), "1.2.3.4");
}

TEST(LocalNetworkSearch, ThisMachineReportsItsLoopbackInterfaceButNeverSearchesIt)
{
    // The system's own report, whatever networks it has: loopback is there and never queried.
    const QList<InterfaceInfo> interfaces = systemInterfaces();
    // The loopback interface must also be up; a loopback that is down would not count here.
    const bool loopback = std::any_of(interfaces.cbegin(), interfaces.cend(),
                                      [](const InterfaceInfo &i) { return i.loopback && i.up; });
    EXPECT_TRUE(loopback);
    const LocalNetworkSearch search = planLocalNetworkSearch(interfaces);
    for (const LocalNetwork &network : search.networks)
        EXPECT_NE(network.address >> 24, 127u) << network.interfaceName.toStdString();
}

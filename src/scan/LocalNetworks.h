#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace gamescan {

// One IPv4 network of this machine that a search of the local network queries: the status
// query goes to its broadcast address, and a server's answer counts only when it comes from
// inside the network.
struct LocalNetwork
{
    QString interfaceName;
    quint32 address = 0; // this machine's address on the network, host byte order
    quint32 netmask = 0;
    quint32 broadcast = 0; // where the query goes: the network's broadcast address, or 255.255.255.255

    bool contains(quint32 v4) const { return (v4 & netmask) == (address & netmask); }
};

// An interface as QNetworkInterface reports it, in plain values, so that the choice below
// can be tried on any set of interfaces.
struct InterfaceInfo
{
    QString name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool canBroadcast = false;
    struct Entry
    {
        QHostAddress ip;
        QHostAddress netmask;
        QHostAddress broadcast; // null where the system gives none
    };
    QList<Entry> entries;
};

// What one search of the local network does: where the query goes and whose answers count.
struct LocalNetworkSearch
{
    QList<LocalNetwork> networks;
    // The broadcast addresses of the networks, each once, in the order of the interfaces.
    QList<quint32> destinations;
    // Why an interface or an address is left out, or how the search goes where it cannot
    // go the usual way; one line each, for standard error.
    QStringList messages;

    bool isEmpty() const { return destinations.isEmpty(); }
};

inline constexpr quint32 kLimitedBroadcast = 0xffffffffu;

// The search over these interfaces: the IPv4 addresses of every interface that is up,
// running, not loopback and can broadcast, each sent to at its network's broadcast
// address. An interface that cannot broadcast (point-to-point), or an address without a
// netmask, is left out with a message; so is an address without a broadcast address while
// another has one. Where none has one, the query goes to 255.255.255.255 once, and
// answers count from the networks of those addresses. Empty: no network to search.
LocalNetworkSearch planLocalNetworkSearch(const QList<InterfaceInfo> &interfaces);

// How a destination of a search is named in messages: "10.77.255.255 (eth0)", with every
// interface whose network it is.
QString destinationName(const LocalNetworkSearch &search, quint32 destination);

// This machine's interfaces, from QNetworkInterface.
QList<InterfaceInfo> systemInterfaces();

inline LocalNetworkSearch localNetworkSearch()
{
    return planLocalNetworkSearch(systemInterfaces());
}

} // namespace gamescan

#include "scan/LocalNetworks.h"

#include <QNetworkAddressEntry>
#include <QNetworkInterface>

namespace gamescan {

namespace {

QString cidr(quint32 address, int prefix)
{
    return QHostAddress(address).toString() + QLatin1Char('/') + QString::number(prefix);
}

int prefixLength(quint32 netmask)
{
    int bits = 0;
    // Counts leading one bits up to the first zero: 0xfffff000 gives 20. A noncontiguous
    // 0xff00ff00 gives 8.
    for (quint32 m = netmask; m & 0x80000000u; m <<= 1)
        ++bits;
    return bits;
}

} // namespace

LocalNetworkSearch planLocalNetworkSearch(const QList<InterfaceInfo> &interfaces)
{
    LocalNetworkSearch search;
    // Addresses of interfaces that can broadcast but were given no broadcast address.
    QList<LocalNetwork> withoutBroadcast;
    for (const InterfaceInfo &interface : interfaces) {
        // Interfaces that are down, not running or loopback are dropped without a message.
        if (!interface.up || !interface.running || interface.loopback)
            continue;
        bool cannotBroadcastSaid = false;
        for (const InterfaceInfo::Entry &entry : interface.entries) {
            bool ok = false;
            const quint32 address = entry.ip.toIPv4Address(&ok);
            if (!ok)
                continue; // IPv6 has no broadcast; its neighbours are not searched
            if (!interface.canBroadcast) {
                // exchange returns the old flag, so the message comes once per interface however
                // many IPv4 addresses it has.
                if (!std::exchange(cannotBroadcastSaid, true))
                    search.messages.append(
                        QStringLiteral("interface %1 cannot broadcast; skipped").arg(interface.name));
                continue;
            }
            bool maskOk = false;
            const quint32 netmask = entry.netmask.toIPv4Address(&maskOk);
            // The check below rebuilds the mask from the prefix and compares. 0xffffff00 gives 24
            // and rebuilds to 0xffffff00, so it is accepted; 0xff00ff00 gives 8 and rebuilds to
            // 0xff000000, so it is rejected. Prefix 32 is special-cased to avoid a 32-bit shift by
            // 32.
            const int prefix = prefixLength(netmask);
            // A mask of no bits would take the whole Internet for the local network.
            if (!maskOk || prefix == 0 ||
                netmask != (prefix == 32 ? 0xffffffffu : ~(0xffffffffu >> prefix))) {
                search.messages.append(QStringLiteral("interface %1 gives %2 no netmask; skipped")
                                           .arg(interface.name, QHostAddress(address).toString()));
                continue;
            }
            LocalNetwork network{interface.name, address, netmask, 0};
            bool broadcastOk = false;
            const quint32 broadcast = entry.broadcast.toIPv4Address(&broadcastOk);
            // A broadcast address inside the network that is not this machine's own (an old
            // system may use the network's zero address); a /31 or /32 has none.
            if (!broadcastOk || prefix >= 31 || (broadcast & netmask) != (address & netmask) ||
                broadcast == address) {
                withoutBroadcast.append(network);
                continue;
            }
            network.broadcast = broadcast;
            search.networks.append(network);
            // Two addresses on one network share a destination but still add a LocalNetwork each.
            if (!search.destinations.contains(broadcast))
                search.destinations.append(broadcast);
        }
    }
    // The fallback applies only when no address at all produced a broadcast address; otherwise the
    // held-back addresses are only reported.
    if (search.destinations.isEmpty() && !withoutBroadcast.isEmpty()) {
        for (LocalNetwork &network : withoutBroadcast)
            network.broadcast = kLimitedBroadcast;
        // The held-back networks fill the empty list, so answers count from their subnets.
        search.networks = withoutBroadcast;
        search.destinations.append(kLimitedBroadcast);
        search.messages.append(
            QStringLiteral("no interface has a broadcast address; querying 255.255.255.255"));
    } else {
        for (const LocalNetwork &network : std::as_const(withoutBroadcast))
            search.messages.append(
                QStringLiteral("interface %1 has no broadcast address for %2; skipped")
                    .arg(network.interfaceName, cidr(network.address, prefixLength(network.netmask))));
    }
    return search;
}

QString destinationName(const LocalNetworkSearch &search, quint32 destination)
{
    QStringList names;
    for (const LocalNetwork &network : search.networks) {
        // An interface with several addresses on the same network is named once.
        if (network.broadcast == destination && !names.contains(network.interfaceName))
            names.append(network.interfaceName);
    }
    const QString address = QHostAddress(destination).toString();
    return names.isEmpty()
               ? address
               : address + QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QList<InterfaceInfo> systemInterfaces()
{
    QList<InterfaceInfo> result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        InterfaceInfo info;
        info.name = interface.humanReadableName();
        info.up = flags.testFlag(QNetworkInterface::IsUp);
        info.running = flags.testFlag(QNetworkInterface::IsRunning);
        info.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        info.canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries)
            info.entries.append({entry.ip(), entry.netmask(), entry.broadcast()});
        result.append(info);
    }
    return result;
}

} // namespace gamescan

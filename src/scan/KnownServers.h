#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace gamescan {

// The addresses that have sent a reply since the program started, in the order of
// their first reply. Compared without regard to letter case; a hash keeps the
// search cheap when thousands of servers answer.
class KnownServers
{
public:
    bool contains(const QString &address) const;
    // Adds the address unless it is already known; true when it was new.
    bool add(const QString &address);
    int count() const { return m_order.size(); }
    // Room for n addresses in all: growing the hash by rehashing a hundred thousand
    // addresses at once would hold the window mid-scan.
    void reserve(int n);
    const QStringList &addresses() const { return m_order; }

private:
    QStringList m_order;
    QSet<QString> m_folded;
};

} // namespace gamescan

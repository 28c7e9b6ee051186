/*
 * Keeps case-folded keys in a set for lookup and the original spellings in a list in arrival
 * order; add checks the set before appending to both.
 */
#include "scan/KnownServers.h"

namespace gamescan {

bool KnownServers::contains(const QString &address) const
{
    return m_folded.contains(address.toCaseFolded());
}

void KnownServers::reserve(int n)
{
    if (n <= m_folded.capacity())
        return;
    m_folded.reserve(n);
    m_order.reserve(n);
}

bool KnownServers::add(const QString &address)
{
    const QString key = address.toCaseFolded();
    if (m_folded.contains(key))
        return false;
    m_folded.insert(key);
    m_order.append(address);
    return true;
}

} // namespace gamescan

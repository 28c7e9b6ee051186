#include "app/AccessibleCells.h"

#include <QAbstractItemView>

#include <algorithm>
#include <climits>

namespace {

// Qt hands out the ids of its cache in rising order from here, and comes back only after
// two thousand million interfaces.
constexpr QAccessible::Id kFirstId = QAccessible::Id(INT_MAX) + 1;

bool isCellOf(QAccessibleInterface *iface, const QObject *view)
{
    // A widget's own interface goes with its widget.
    if (iface->object())
        return false;
    switch (iface->role()) {
    case QAccessible::TreeItem:
    case QAccessible::Cell:
    case QAccessible::ListItem:
    case QAccessible::ColumnHeader:
    case QAccessible::RowHeader:
        break;
    default:
        return false;
    }
    const QAccessibleInterface *parent = iface->parent();
    return parent && parent->object() == view;
}

} // namespace

AccessibleCells::AccessibleCells(QAbstractItemView *view)
    : m_view(view)
    , m_next(kFirstId)
{
}

int AccessibleCells::releaseStale()
{
    if (!m_view || m_qtKeepsCells)
        return 0;
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(m_view);
    if (!table)
        return 0;
    // The newest id is that of an interface made now. Asked twice for its first child (the
    // header section, there even when hidden), Qt 6.4 makes two; a Qt that keeps its cells
    // gives the same one twice, and frees its cells itself on a reset.
    QAccessibleInterface *probe = table->child(0);
    QAccessibleInterface *again = table->child(0);
    if (!probe || !again)
        return 0;
    if (probe == again) {
        m_qtKeepsCells = true;
        return 0;
    }
    const QAccessible::Id last = QAccessible::uniqueId(again);
    if (last < m_next)
        m_next = std::min(last, kFirstId); // the ids came round again
    int released = 0;
    for (QAccessible::Id id = m_next;; ++id) {
        QAccessibleInterface *iface = QAccessible::accessibleInterface(id);
        if (iface && isCellOf(iface, m_view)) {
            QAccessible::deleteAccessibleInterface(id);
            ++released;
        }
        if (id == last)
            break;
    }
    m_next = last == UINT_MAX ? kFirstId : last + 1;
    return released;
}

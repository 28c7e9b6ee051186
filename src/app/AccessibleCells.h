#pragma once

#include <QAccessible>
#include <QPointer>

class QAbstractItemView;

// Qt 6.4's accessible tree view makes a new accessibility interface, holding a persistent
// model index, each time an assistive tool asks for one of its cells, and registers it in
// Qt's cache of interfaces, where nothing ever frees it: neither a model reset nor the
// view's own interface. A screen reader that reads the result tree after every scan would
// keep a cell per row and scan for the program's whole life.
//
// This frees them: the interfaces made for one view's cells and header sections, once the
// rows they stood for are gone. Where Qt keeps one interface per cell itself (and frees
// it on a reset) it does nothing.
class AccessibleCells
{
public:
    explicit AccessibleCells(QAbstractItemView *view);

    // Frees the cell interfaces made for the view since the last call; returns how many.
    // Any interface a tool still refers to stops answering, so call it only when the rows
    // they stood for are gone, as after a model reset.
    int releaseStale();

private:
    QPointer<QAbstractItemView> m_view;
    QAccessible::Id m_next;
    bool m_qtKeepsCells = false;
};

#pragma once

#include "hostlist/HostList.h"

#include <QPlainTextEdit>
#include <QString>

class QTimer;

// The host list as the user sees and edits it: one entry per line, no wrap. A whole new
// list goes in by parts, one per event-loop turn, so that a hundred thousand lines never
// hold the window; the memo is read-only until it holds all of it. The list handed in is
// kept and handed out again until the user edits the text, so that a large list need not
// be read back from the memo for every action.
class HostListMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit HostListMemo(QWidget *parent = nullptr);

    // The list as the memo holds it, the part still to be added included.
    gamescan::HostList hostList() const;
    // Shows list: what the memo shows already stays when list only adds to it.
    void setHostList(const gamescan::HostList &list);

    static constexpr int kFillBudgetMs = 15; // of each event-loop turn
    static constexpr int kFillLines = 2000;  // added at once, between looks at the clock

private:
    void fill();
    void stopFill();
    // The text with "\n" line breaks, no-break spaces kept.
    QString rawText() const;

    // The list as bytes, while the memo is unchanged since it was taken (or set).
    mutable gamescan::HostList m_list;
    mutable bool m_listValid = false;
    bool m_updating = false; // the memo's own changes leave m_list valid
    QString m_fill;          // text still to be added at the end, from m_fillAt
    qsizetype m_fillAt = 0;
    QTimer *m_fillTimer;
};

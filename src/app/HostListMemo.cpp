#include "app/HostListMemo.h"

#include <QElapsedTimer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

using namespace gamescan;

HostListMemo::HostListMemo(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_fillTimer(new QTimer(this))
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control, as in every other control of the window: a tab
    // character would only become an entry of tabs.
    setTabChangesFocus(true);
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, &HostListMemo::fill);
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (!m_updating)
            m_listValid = false;
    });
}

QString HostListMemo::rawText() const
{
    // The raw text keeps no-break spaces (byte A0) that toPlainText() would turn into blanks.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

HostList HostListMemo::hostList() const
{
    // Converting a memo of many thousands of lines takes long enough to feel; it is done
    // again only after an edit.
    if (!m_listValid) {
        m_list = HostList(memoTextToHostList(rawText()));
        m_listValid = true;
    }
    return m_list;
}

void HostListMemo::setHostList(const HostList &list)
{
    const QByteArray &text = list.text();
    // A NUL may not read back as it went in: such a list is shown whole, at once, and read
    // back from the memo.
    if (text.contains('\0')) {
        stopFill();
        setPlainText(hostListToMemoText(text));
        m_listValid = false;
        return;
    }
    // What the memo shows already stays; only the rest is added (an added host, an import).
    const bool appends = m_listValid && text.startsWith(m_list.text());
    if (appends) {
        m_fill = m_fill.mid(m_fillAt) + hostListToMemoText(text.mid(m_list.text().size()));
        m_fillAt = 0;
    } else {
        stopFill();
        m_updating = true;
        clear();
        m_updating = false;
        m_fill = hostListToMemoText(text);
    }
    m_list = list;
    m_listValid = true;
    fill();
}

void HostListMemo::fill()
{
    QElapsedTimer budget;
    budget.start();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    m_updating = true;
    // As setPlainText() did: what the program puts in the memo cannot be undone.
    document()->setUndoRedoEnabled(false);
    // Lines go in by parts that take a few milliseconds each, until this turn's time is up;
    // one part at least, however long the memo took to find its end: a slow layout must
    // not keep the fill from ever going on.
    bool first = true;
    while (m_fillAt < m_fill.size() && (first || budget.elapsed() < kFillBudgetMs)) {
        first = false;
        qsizetype end = m_fillAt;
        for (int lines = 0; lines < kFillLines && end < m_fill.size(); ++lines) {
            const qsizetype lineEnd = m_fill.indexOf(QLatin1Char('\n'), end);
            end = lineEnd < 0 ? m_fill.size() : lineEnd + 1;
        }
        cursor.insertText(QStringView(m_fill).mid(m_fillAt, end - m_fillAt).toString());
        m_fillAt = end;
    }
    document()->setUndoRedoEnabled(true);
    m_updating = false;
    if (m_fillAt >= m_fill.size()) {
        stopFill();
        return;
    }
    setReadOnly(true);
    m_fillTimer->start();
}

void HostListMemo::stopFill()
{
    m_fill.clear();
    m_fillAt = 0;
    m_fillTimer->stop();
    setReadOnly(false);
}

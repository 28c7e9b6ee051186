#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

namespace gamescan {

// The list of hosts to query: one 8-bit text whose CR LF-separated lines are the
// entries. A CR LF at the very end starts no further entry; an empty text has none.
// Line starts are indexed lazily so that count() and entry() stay cheap on lists of
// many thousands of entries.
class HostList
{
public:
    HostList();
    explicit HostList(QByteArray text);

    // Fifteen host names, each followed by CR LF.
    static QByteArray initialText();

    int count() const;
    // Entry i without its line break; an empty array when i is out of range.
    QByteArray entry(int i) const;
    // Every entry in list order.
    QList<QByteArray> entries() const;
    // Removes entry i with its own line break. A last entry without one is removed
    // alone, so the break before it stays at the end. Out of range: nothing happens.
    void deleteEntry(int i);
    // Makes host the new last entry without changing whether the text ends with CR LF.
    void appendHost(const QByteArray &host);

    const QByteArray &text() const { return m_text; }
    // Takes the text as it is; no line break is converted.
    void setText(QByteArray text);

private:
    void ensureIndex() const;
    qsizetype entryEnd(int i) const;
    bool endsWithBreak() const;

    QByteArray m_text;
    // Offsets of the entries' first bytes; valid only while m_indexed is true.
    mutable std::vector<qsizetype> m_starts;
    mutable bool m_indexed = false;
};

// True when text is empty or holds spaces (code 32) only.
bool isBlank(const QByteArray &text);

enum class CleanUpStage
{
    EmptyData,  // remove blank entries
    Duplicates, // remove entries equal (ASCII letters folded) to an earlier one
};

// One stage of the clean-up that precedes every scan.
void cleanUpHostList(HostList &list, CleanUpStage stage);

// The whole clean-up that precedes every scan: both stages in order, beforeStage (when
// set) called before each. The entries left are list.entries().
void cleanUpForScan(HostList &list, const std::function<void(CleanUpStage)> &beforeStage = {});

// The memo shows one entry per line: CR LF becomes "\n" and back, bytes map to
// Latin-1 characters (a character above 255 becomes '?'). A lone CR or LF is part of its
// entry, not a line break: the memo shows it as the symbol for carriage return or line
// feed, which reads back as the byte.
inline constexpr char16_t kMemoLoneCr = u'\u240D';
inline constexpr char16_t kMemoLoneLf = u'\u240A';
QString hostListToMemoText(const QByteArray &text);
QByteArray memoTextToHostList(const QString &memoText);

} // namespace gamescan

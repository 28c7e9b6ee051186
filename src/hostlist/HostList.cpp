#include "hostlist/HostList.h"

#include <QHashFunctions>
#include <cstring>

#include <string_view>
#include <vector>

namespace gamescan {

namespace {

const QByteArray kBreak("\r\n");

// Offset of the next CR LF at or after pos, or -1.
qsizetype findBreak(const QByteArray &text, qsizetype pos)
{
    const char *const data = text.constData();
    const qsizetype size = text.size();
    while (pos < size) {
        const void *cr = std::memchr(data + pos, '\r', size_t(size - pos));
        if (!cr)
            return -1;
        const qsizetype at = static_cast<const char *>(cr) - data;
        if (at + 1 < size && data[at + 1] == '\n')
            return at;
        pos = at + 1;
    }
    return -1;
}

bool spacesOnly(QByteArrayView text)
{
    for (char c : text) {
        if (c != ' ')
            return false;
    }
    return true;
}

// Keeps the entries that keep() accepts, each with its own line break. Removing an
// entry this way matches deleteEntry: a removed last entry without a break leaves the
// break before it in place. One pass, so large lists stay linear.
template <typename Keep> QByteArray filterEntries(const HostList &list, Keep keep)
{
    const QByteArray &text = list.text();
    QByteArray out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype brk = findBreak(text, pos);
        const qsizetype end = brk < 0 ? text.size() : brk;
        const qsizetype next = brk < 0 ? text.size() : brk + kBreak.size();
        if (keep(QByteArrayView(text.constData() + pos, end - pos)))
            out.append(text.constData() + pos, next - pos);
        pos = next;
    }
    return out;
}

} // namespace

HostList::HostList()
    : m_text(initialText())
{
}

HostList::HostList(QByteArray text)
    : m_text(std::move(text))
{
}

QByteArray HostList::initialText()
{
    // Placeholders under the reserved "example" domain; a release lists real servers.
    static const char *const names[] = {
        "wingclash1.example",  "wingclash2.example",  "wingclash3.example",  "wingclash4.example",
        "wingclash5.example",  "wingclash6.example",  "wingclash7.example",  "wingclash8.example",
        "wingclash9.example",  "wingclash10.example", "wingclash11.example", "wingclash12.example",
        "wingclash13.example", "wingclash14.example", "wingclash15.example",
    };
    QByteArray text;
    for (const char *name : names) {
        text.append(name);
        text.append(kBreak);
    }
    return text;
}

bool HostList::endsWithBreak() const
{
    return m_text.endsWith(kBreak);
}

void HostList::ensureIndex() const
{
    if (m_indexed)
        return;
    m_starts.clear();
    qsizetype pos = 0;
    while (pos < m_text.size()) {
        m_starts.push_back(pos);
        const qsizetype brk = findBreak(m_text, pos);
        if (brk < 0)
            break;
        pos = brk + kBreak.size();
    }
    m_indexed = true;
}

qsizetype HostList::entryEnd(int i) const
{
    if (size_t(i) + 1 < m_starts.size())
        return m_starts[size_t(i) + 1] - kBreak.size();
    return endsWithBreak() ? m_text.size() - kBreak.size() : m_text.size();
}

int HostList::count() const
{
    ensureIndex();
    return int(m_starts.size());
}

QByteArray HostList::entry(int i) const
{
    if (i < 0 || i >= count())
        return QByteArray();
    const qsizetype start = m_starts[size_t(i)];
    return m_text.mid(start, entryEnd(i) - start);
}

QList<QByteArray> HostList::entries() const
{
    const int n = count();
    QList<QByteArray> all;
    all.reserve(n);
    for (int i = 0; i < n; ++i)
        all.append(entry(i));
    return all;
}

void HostList::deleteEntry(int i)
{
    if (i < 0 || i >= count())
        return;
    const qsizetype start = m_starts[size_t(i)];
    const bool isLast = size_t(i) + 1 == m_starts.size();
    // A last entry without a break of its own goes alone; every other entry takes
    // its break with it.
    const qsizetype removed =
        (isLast && !endsWithBreak()) ? m_text.size() - start : entryEnd(i) + kBreak.size() - start;
    m_text.remove(start, removed);
    m_starts.erase(m_starts.begin() + i);
    for (size_t k = size_t(i); k < m_starts.size(); ++k)
        m_starts[k] -= removed;
}

void HostList::appendHost(const QByteArray &host)
{
    ensureIndex();
    if (m_text.isEmpty() || endsWithBreak()) {
        m_starts.push_back(m_text.size());
        m_text.append(host);
        m_text.append(kBreak);
    } else {
        // The text's last entry has no break: the break goes before the new entry,
        // which therefore has none either. An empty host then adds only the break,
        // which ends the text and so starts no entry.
        m_text.append(kBreak);
        if (!host.isEmpty())
            m_starts.push_back(m_text.size());
        m_text.append(host);
    }
}

void HostList::setText(QByteArray text)
{
    m_text = std::move(text);
    m_indexed = false;
    m_starts.clear();
}

bool isBlank(const QByteArray &text)
{
    return spacesOnly(text);
}

void cleanUpHostList(HostList &list, CleanUpStage stage)
{
    switch (stage) {
    case CleanUpStage::EmptyData:
        list.setText(filterEntries(list, [](QByteArrayView entry) { return !spacesOnly(entry); }));
        break;
    case CleanUpStage::Duplicates: {
        // Keys are views into one case-folded copy of the text: no allocation per entry.
        // An open-addressing table, at most half full, of each kept entry's hash and place:
        // a node-based set spent most of a 100,000-entry clean-up allocating nodes, and
        // one small slot per probe keeps the look-ups in cache.
        // toLower folds ASCII letters only, as the comparison must; bytes above 127 stay.
        const QByteArray folded = list.text().toLower();
        const char *const base = list.text().constData();
        size_t slots = 16;
        while (slots < size_t(list.count()) * 2)
            slots *= 2;
        struct Slot
        {
            quint32 hash = 0;
            quint32 used = 0;
            qsizetype offset = 0;
            qsizetype size = 0;
        };
        std::vector<Slot> seen(slots);
        list.setText(filterEntries(list, [&](QByteArrayView entry) {
            const qsizetype offset = entry.data() - base;
            const QByteArrayView key(folded.constData() + offset, entry.size());
            const quint32 hash = quint32(qHash(key));
            for (size_t i = hash & (slots - 1);; i = (i + 1) & (slots - 1)) {
                Slot &slot = seen[i];
                if (!slot.used) {
                    slot = {hash, 1, offset, entry.size()};
                    return true;
                }
                if (slot.hash == hash && slot.size == key.size() &&
                    std::memcmp(folded.constData() + slot.offset, key.data(), size_t(key.size())) == 0)
                    return false;
            }
        }));
        break;
    }
    }
}

void cleanUpForScan(HostList &list, const std::function<void(CleanUpStage)> &beforeStage)
{
    for (const CleanUpStage stage : {CleanUpStage::EmptyData, CleanUpStage::Duplicates}) {
        if (beforeStage)
            beforeStage(stage);
        cleanUpHostList(list, stage);
    }
}

QString hostListToMemoText(const QByteArray &text)
{
    QString memo(text.size(), Qt::Uninitialized);
    QChar *out = memo.data();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text.at(i);
        if (c == '\r' && i + 1 < size && text.at(i + 1) == '\n') {
            *out++ = QLatin1Char('\n');
            ++i;
        } else if (c == '\r') {
            *out++ = kMemoLoneCr;
        } else if (c == '\n') {
            *out++ = kMemoLoneLf;
        } else {
            *out++ = QLatin1Char(c);
        }
    }
    memo.truncate(out - memo.constData());
    return memo;
}

QByteArray memoTextToHostList(const QString &memoText)
{
    const qsizetype size = memoText.size();
    const QChar *const chars = memoText.constData();
    QByteArray bytes(size + memoText.count(QLatin1Char('\n')), Qt::Uninitialized);
    char *out = bytes.data();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = chars[i].unicode();
        if (c == u'\n') {
            *out++ = '\r';
            *out++ = '\n';
        } else if (c <= 0xFF) {
            *out++ = char(c);
        } else if (c == kMemoLoneCr) {
            *out++ = '\r';
        } else if (c == kMemoLoneLf) {
            *out++ = '\n';
        } else {
            // A character outside the BMP is one character to the user: one '?'.
            if (QChar::isHighSurrogate(c) && i + 1 < size && chars[i + 1].isLowSurrogate())
                ++i;
            *out++ = '?';
        }
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

} // namespace gamescan

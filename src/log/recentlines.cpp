#include "recentlines.h"

namespace {

// FNV-1a over the UTF-16 code units: 64 bits, so that two of the few
// thousand lines a session compares do not meet by chance (qHash gives 32);
// never 0, which stands for no text.
quint64 fingerprint(const QString& text)
{
    if (text.isEmpty())
        return 0;
    quint64 hash = 14695981039346656037ULL;
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 1099511628211ULL;
    }
    return hash ? hash : 1;
}

} // namespace

RecentLines::Entry RecentLines::entryOf(const QString& line, const QString& msgid)
{
    return {fingerprint(line), fingerprint(msgid)};
}

void RecentLines::seed(const QStringList& lines)
{
    for (const QString& line : lines)
        add(line);
}

void RecentLines::add(const QString& line, const QString& msgid)
{
    if (ring.empty())
        ring.resize(Capacity);
    ring[size_t(next)] = entryOf(line, msgid);
    next = (next + 1) % Capacity;
    count = qMin(count + 1, Capacity);
}

// A few hundred comparisons of numbers: cheaper than keeping an index up to
// date for every live line.
bool RecentLines::contains(const QString& line, const QString& msgid) const
{
    const Entry wanted = entryOf(line, msgid);
    for (int i = 0; i < count; ++i) {
        const Entry& entry = ring[size_t(i)];
        const bool same = wanted.msgid && entry.msgid ? wanted.msgid == entry.msgid : wanted.line == entry.line;
        if (same)
            return true;
    }
    return false;
}

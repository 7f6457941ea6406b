#include "recentlines.h"

void RecentLines::seed(const QStringList& lines)
{
    for (const QString& line : lines)
        add(line);
}

void RecentLines::add(const QString& line, const QString& msgid)
{
    if (ring.empty())
        ring.resize(Capacity);
    Entry& entry = ring[size_t(next)];
    entry.line = line; // shared with the writer's copy, not copied
    entry.msgid = msgid;
    next = (next + 1) % Capacity;
    count = qMin(count + 1, Capacity);
}

// A few hundred comparisons, most of them decided by the length: cheaper
// than keeping an index up to date for every live line.
bool RecentLines::contains(const QString& line, const QString& msgid) const
{
    for (int i = 0; i < count; ++i) {
        const Entry& entry = ring[size_t(i)];
        if (isSameMessage(line, msgid, entry.line, entry.msgid))
            return true;
    }
    return false;
}

bool RecentLines::isSameMessage(const QString& line, const QString& msgid, const QString& otherLine,
                                const QString& otherMsgid)
{
    if (!msgid.isEmpty() && !otherMsgid.isEmpty())
        return msgid == otherMsgid;
    return line == otherLine;
}

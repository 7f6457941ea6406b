/*
 * Stores one non-decreasing time per line, so prepend clamps older batches and firstAfter can
 * binary search.
 */
#include "linetimes.h"

#include "localoffset.h"

#include <algorithm>

qint64 LineTimes::msOf(const QDateTime& time)
{
    return LocalOffset::system().msOf(time);
}

void LineTimes::prepend(const std::vector<qint64>& older)
{
    // Walks newest first, clamping each time to the line after it: older {5, 3} before {4} gives
    // {3, 3, 4}.
    for (auto it = older.crbegin(); it != older.crend(); ++it)
        times.push_front(times.empty() ? *it : std::min(*it, times.front()));
}

void LineTimes::dropFirst(int count)
{
    times.erase(times.begin(), times.begin() + std::min<qint64>(count, qint64(times.size())));
}

int LineTimes::firstAfter(qint64 ms) const
{
    return int(std::upper_bound(times.cbegin(), times.cend(), ms) - times.cbegin());
}

// The times of a conversation view's lines, for finding a line by its time.
#pragma once

#include <QDateTime>

#include <deque>
#include <vector>

/**
 * One time per line of a view, oldest first, in ms since the epoch. The
 * times kept never go down: a line older than the one before it (a
 * replayed line after live ones) is kept at the time of the one before, so
 * the lines are ordered by time and a time is found in O(log n). Lines go
 * from the front as the scrollback drops them.
 */
class LineTimes
{
public:
    /// ms since the epoch of time; now for an invalid time. A local time
    /// is read field by field, with the cached offset of LocalOffset.
    static qint64 msOf(const QDateTime& time);

    void append(qint64 ms) { times.push_back(times.empty() || ms > times.back() ? ms : times.back()); }
    /// Times of lines put before the first one, oldest first; a time later
    /// than the line after it is kept at that line's.
    void prepend(const std::vector<qint64>& older);
    /// The oldest count lines went.
    void dropFirst(int count);
    void clear() { times.clear(); }
    int size() const { return int(times.size()); }
    qint64 at(int line) const { return times.at(size_t(line)); }

    /// The first line later than ms; size() when there is none.
    int firstAfter(qint64 ms) const;
    /// The last line at ms or earlier; -1 when there is none.
    int lastAtOrBefore(qint64 ms) const { return firstAfter(ms) - 1; }

private:
    std::deque<qint64> times;
};

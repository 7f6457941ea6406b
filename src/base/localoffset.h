// Local time without a time-zone look-up per call.
#pragma once

#include <QDateTime>

#include <limits>

class Clock;

/**
 * The offset of local time from UTC, asked of the C library at most once
 * per period: asking makes glibc check the time zone (a stat of
 * /etc/localtime when TZ is unset), which costs more than a line's
 * rendering. The offset read serves the quarter hour of UTC it was read for
 * (offsets change only at quarter hours) for one period of the clock; so a
 * change of daylight saving time shows at once, and a change of the
 * system's time zone within a period. One per thread (the C library's
 * answer is per process, the cache is not shared between threads).
 */
class LocalOffset
{
public:
    /// How long (in the clock's ms) an offset read is trusted.
    static constexpr qint64 PeriodMs = 60 * 60 * 1000;

    /// Reads clock's count for the period (Clock::system() when null; not owned).
    explicit LocalOffset(Clock* clock = nullptr);

    /// This thread's offset on the system clock.
    static LocalOffset& system();

    /// Seconds local time is ahead of UTC at utcMs (ms since the epoch).
    int secondsAt(qint64 utcMs);
    /// The instant utcMs as local time, with a fixed offset: its date() and
    /// time() are the local ones, and it needs no look-up later.
    QDateTime localAt(qint64 utcMs);
    /// time as local time (as localAt); now for an invalid time.
    QDateTime toLocal(const QDateTime& time);
    /// The wall-clock time of the clock now, as local time.
    QDateTime now();
    /// ms since the epoch of time; now for an invalid time. A time in
    /// Qt::LocalTime is read field by field with the cached offset.
    qint64 msOf(const QDateTime& time);

private:
    Clock* clock;
    qint64 quarter = std::numeric_limits<qint64>::min(); // UTC quarter hour read for
    qint64 readAt = 0;                                   // the clock's count then
    int offset = 0;                                      // seconds
};

// Private to the IRC layer: the clock the session's parts read the time
// from. Only the session's parts include this.
#pragma once

#include "clock.h"
#include "localoffset.h"
#include "timetag.h"

#include <QDateTime>

/**
 * Holds the session's clock (Clock::system() unless set; not owned) and the
 * wall-clock time of the last event stamped. A flood stamps thousands of
 * events in the same millisecond: the wall-clock time is asked once per
 * millisecond of the clock's count.
 */
class EventClock
{
public:
    Clock* source() const { return clock; }
    void setSource(Clock* source)
    {
        clock = source ? source : Clock::system();
        local = LocalOffset(clock);
        stampedAt = -1;
    }
    qint64 elapsed() const { return clock->elapsed(); }
    /// The instant utcMs (ms since the epoch) in local time, with a fixed
    /// offset as now() gives it.
    QDateTime at(qint64 utcMs) const { return local.localAt(utcMs); }
    /// The server's "time" tag of the line being handled, taken out of the
    /// line before the library parses it (invalid for a line without one,
    /// or between lines).
    const TimeTag& lineTime() const { return told; }
    TimeTag* lineTimeSink() { return &told; }
    /// The time of an event happening now, in local time (with a fixed
    /// offset, so that showing or logging it needs no time-zone look-up).
    QDateTime now() const
    {
        const qint64 ms = clock->elapsed();
        if (ms != stampedAt || !stamp.isValid()) {
            stampedAt = ms;
            stamp = local.localAt(clock->nowMsecs());
        }
        return stamp;
    }

private:
    Clock* clock = Clock::system();
    mutable LocalOffset local;
    mutable qint64 stampedAt = -1; // the clock's count when stamp was taken
    mutable QDateTime stamp;
    TimeTag told;
};

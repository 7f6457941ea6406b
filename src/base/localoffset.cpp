#include "localoffset.h"

#include "clock.h"

namespace {
constexpr qint64 QuarterMs = 15 * 60 * 1000;
}

LocalOffset::LocalOffset(Clock* clock)
    : clock(clock ? clock : Clock::system())
{
}

LocalOffset& LocalOffset::system()
{
    thread_local LocalOffset offset;
    return offset;
}

int LocalOffset::secondsAt(qint64 utcMs)
{
    const qint64 at = utcMs / QuarterMs - (utcMs % QuarterMs < 0 ? 1 : 0);
    const qint64 count = clock->elapsed();
    if (at != quarter || count - readAt >= PeriodMs || count < readAt) {
        quarter = at;
        readAt = count;
        offset = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).offsetFromUtc();
    }
    return offset;
}

QDateTime LocalOffset::localAt(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::OffsetFromUTC, secondsAt(utcMs));
}

QDateTime LocalOffset::toLocal(const QDateTime& time)
{
    return localAt(msOf(time));
}

QDateTime LocalOffset::now()
{
    return localAt(clock->nowMsecs());
}

qint64 LocalOffset::msOf(const QDateTime& time)
{
    if (!time.isValid())
        return clock->nowMsecs();
    if (time.timeSpec() != Qt::LocalTime)
        return time.toMSecsSinceEpoch(); // UTC or a fixed offset: no look-up
    // The fields read as UTC, less the offset at the instant the last offset
    // read places them at, then less the offset at that instant (the second
    // step corrects a guess made with an offset of before a clock change).
    // Both are read from the cache but near a change.
    const qint64 fields
        = (time.date().toJulianDay() - Q_INT64_C(2440588)) * 86400000 + time.time().msecsSinceStartOfDay();
    const qint64 guess = fields - qint64(secondsAt(fields - qint64(offset) * 1000)) * 1000;
    return fields - qint64(secondsAt(guess)) * 1000;
}

#include "linetimes.h"

#include <algorithm>
#include <limits>

qint64 LineTimes::msOf(const QDateTime& time)
{
    if (!time.isValid())
        return QDateTime::currentMSecsSinceEpoch();
    if (time.timeSpec() != Qt::LocalTime)
        return time.toMSecsSinceEpoch(); // UTC or a fixed offset: no look-up
    struct Offset
    {
        qint64 hour = std::numeric_limits<qint64>::min();
        qint64 ms = 0; // local ms minus UTC ms in that hour
    };
    static Offset offset;
    const qint64 local = time.date().toJulianDay() * 86400000 + time.time().msecsSinceStartOfDay();
    const qint64 hour = local / 3600000;
    if (hour != offset.hour) {
        offset.hour = hour;
        offset.ms = local - time.toMSecsSinceEpoch();
    }
    return local - offset.ms;
}

void LineTimes::dropFirst(int count)
{
    times.erase(times.begin(), times.begin() + std::min<qint64>(count, qint64(times.size())));
}

int LineTimes::firstAfter(qint64 ms) const
{
    return int(std::upper_bound(times.cbegin(), times.cend(), ms) - times.cbegin());
}

#include "timetag.h"

#include <QDate>

namespace {

// The digits of s[at, at + count) as a number; -1 when one is no digit.
int digits(const char* s, int at, int count)
{
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// "YYYY-MM-DDThh:mm:ss[.fraction]Z" to ms since the epoch; false for any
// other form, or a field out of range.
bool readTime(const char* s, int size, qint64* utcMs)
{
    if (size < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[size - 1] != 'Z')
        return false;
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59)
        return false;
    int ms = 0;
    if (size > 20) { // ".d" to ".ddddddddd": the first three count
        const int fraction = size - 21;
        if (s[19] != '.' || fraction < 1 || fraction > 9 || digits(s, 20, fraction) < 0)
            return false;
        for (int i = 0; i < 3; ++i)
            ms = ms * 10 + (i < fraction ? s[20 + i] - '0' : 0);
    } else if (size != 20) {
        return false;
    }
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;
    *utcMs = (date.toJulianDay() - Q_INT64_C(2440588)) * 86400000 + ((hour * 60 + minute) * 60 + second) * 1000 + ms;
    return true;
}

} // namespace

bool TimeTag::take(QByteArray& line)
{
    valid = false;
    if (!line.startsWith('@'))
        return false;
    const int end = line.indexOf(' ');
    if (end < 0)
        return false; // tags and nothing else: left to the library
    const char* s = line.constData();
    for (int at = 1; at < end;) {
        int next = line.indexOf(';', at);
        if (next < 0 || next > end)
            next = end;
        if (next - at > 5 && qstrncmp(s + at, "time=", 5) == 0) {
            if (!readTime(s + at + 5, next - at - 5, &utcMs))
                return false;
            text = line.mid(at + 5, next - at - 5);
            valid = true;
            // The tag goes with one separator: the ';' after it, or the one
            // before it when it is last; alone, the tags' '@' and space go too.
            if (at == 1 && next == end)
                line.remove(0, end + 1);
            else if (next < end)
                line.remove(at, next + 1 - at);
            else
                line.remove(at - 1, next - at + 1);
            return true;
        }
        at = next + 1;
    }
    return false;
}

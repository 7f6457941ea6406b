#include "logline.h"

#include "localoffset.h"

#include <algorithm>
#include <limits>

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Skips up to max characters that pass test; returns the new position.
template <typename Test>
int skip(const QString& text, int pos, int max, Test test)
{
    const int end = qMin(text.size(), pos + max);
    while (pos < end && test(text.at(pos)))
        ++pos;
    return pos;
}

// A hex colour has exactly six digits; anything else is not a colour.
int skipHexColour(const QString& text, int pos)
{
    return skip(text, pos, 6, isHexDigit) - pos == 6 ? pos + 6 : pos;
}

bool breaksLine(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

} // namespace

namespace {

// "yyyy-MM-dd HH:mm:ss" of a local date and second of the day; the date's
// text is kept for the next line, which is almost always of the same day.
QString localStamp(const QDate& date, int secondOfDay)
{
    struct Day
    {
        qint64 julian = std::numeric_limits<qint64>::min();
        QString text; // "yyyy-MM-dd "
    };
    thread_local Day day;
    if (date.toJulianDay() != day.julian) {
        day.julian = date.toJulianDay();
        day.text = date.toString(QStringLiteral("yyyy-MM-dd "));
    }
    QString out = day.text;
    const auto two = [&out](int n) {
        out += QLatin1Char(char('0' + n / 10));
        out += QLatin1Char(char('0' + n % 10));
    };
    two(secondOfDay / 3600);
    out += QLatin1Char(':');
    two(secondOfDay / 60 % 60);
    out += QLatin1Char(':');
    two(secondOfDay % 60);
    return out;
}

} // namespace

// A time in local time already holds the fields to write; any other one is
// placed in local time with the offset LocalOffset keeps: asking the C
// library about the time zone per line (tens of microseconds) is too slow
// for a flood.
QString LogLine::stamp(const QDateTime& time)
{
    if (time.isValid() && time.timeSpec() == Qt::LocalTime)
        return localStamp(time.date(), time.time().msecsSinceStartOfDay() / 1000);
    constexpr qint64 DayMs = 86400000;
    constexpr qint64 JulianDayOfEpoch = 2440588;
    LocalOffset& local = LocalOffset::system();
    const qint64 ms = local.msOf(time);
    const qint64 localMs = ms + qint64(local.secondsAt(ms)) * 1000;
    const qint64 day = localMs / DayMs - (localMs % DayMs < 0 ? 1 : 0);
    return localStamp(QDate::fromJulianDay(day + JulianDayOfEpoch), int((localMs - day * DayMs) / 1000));
}

// The log layer sees Qt Core only (the IRC library's own plain-text
// conversion is not at hand here), and the codes are a fixed, small set.
QString LogLine::stripFormatting(const QString& text)
{
    // Most lines hold no code at all: they are shared, not copied.
    const auto isCode = [](QChar c) { return c.unicode() < 0x20; };
    if (std::none_of(text.cbegin(), text.cend(), isCode))
        return text;
    QString out;
    out.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        const ushort c = text.at(i).unicode();
        ++i;
        switch (c) {
        case 0x02:
        case 0x0F:
        case 0x11:
        case 0x16:
        case 0x1D:
        case 0x1E:
        case 0x1F: break;
        case 0x03: {
            const int fg = skip(text, i, 2, isDigit);
            if (fg > i && fg + 1 < text.size() && text.at(fg) == QLatin1Char(',') && isDigit(text.at(fg + 1)))
                i = skip(text, fg + 1, 2, isDigit);
            else
                i = fg;
            break;
        }
        case 0x04: {
            const int fg = skipHexColour(text, i);
            if (fg > i && fg < text.size() && text.at(fg) == QLatin1Char(',') && skipHexColour(text, fg + 1) > fg + 1)
                i = fg + 7;
            else
                i = fg;
            break;
        }
        default: out += QChar(c); break;
        }
    }
    return out;
}

QString LogLine::oneLine(const QString& text)
{
    if (std::none_of(text.cbegin(), text.cend(), breaksLine))
        return text;
    QString out = text;
    for (QChar& c : out) {
        if (breaksLine(c))
            c = QLatin1Char(' ');
    }
    return out;
}

QString LogLine::format(const QDateTime& time, Kind kind, const QString& nick, const QString& text)
{
    const QString body = oneLine(stripFormatting(text));
    const QString who = oneLine(stripFormatting(nick));
    const QString stamped = stamp(time);
    QString line;
    line.reserve(stamped.size() + who.size() + body.size() + 5); // one allocation for the line
    line += stamped;
    line += QLatin1Char(' ');
    switch (kind) {
    case Message:
        line += QLatin1Char('<');
        line += who;
        line += QLatin1String("> ");
        break;
    case Action:
        line += QLatin1String("* ");
        line += who;
        line += QLatin1Char(' ');
        break;
    case Notice:
        line += QLatin1Char('-');
        line += who;
        line += QLatin1String("- ");
        break;
    case Event: line += QLatin1String("-- "); break;
    }
    line += body;
    return line;
}

// A nick holds no blank: it ends at the first one, inside its marks.
bool LogLine::split(const QString& said, Kind* kind, QString* nick, QString* text)
{
    if (said.startsWith(QLatin1String("-- "))) {
        *kind = Event;
        nick->clear();
        *text = said.mid(3);
        return true;
    }
    if (said.startsWith(QLatin1String("* "))) {
        const int blank = said.indexOf(QLatin1Char(' '), 2);
        if (blank <= 2)
            return false;
        *kind = Action;
        *nick = said.mid(2, blank - 2);
        *text = said.mid(blank + 1);
        return true;
    }
    const int blank = said.indexOf(QLatin1Char(' '));
    if (blank < 3)
        return false;
    const QChar open = said.at(0);
    const QChar close = said.at(blank - 1);
    if (open == QLatin1Char('<') && close == QLatin1Char('>'))
        *kind = Message;
    else if (open == QLatin1Char('-') && close == QLatin1Char('-'))
        *kind = Notice;
    else
        return false;
    *nick = said.mid(1, blank - 2);
    *text = said.mid(blank + 1);
    return true;
}

/*
 * Turns log stamps into index keys and back, and folds names for comparison. A stamp is read by
 * hand into a count of seconds, which keyOfSecond() shifts above the sequence bits. timeOfKey()
 * undoes that shift. foldName() and nickToken() give the case-blind forms that both sides of the
 * index must compute identically.
 */
#include "searchkeys.h"

#include <QDateTime>

namespace SearchKeys {

namespace {

int digits(const QString& line, int pos, int count)
{
    // Returns -1 at the first non-digit; the caller checks the length beforehand, so at() stays in
    // range.
    int value = 0;
    for (int i = pos; i < pos + count; ++i) {
        const ushort c = line.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// Read by hand: QDateTime::fromString() costs microseconds a line, and a
// rebuild reads a million lines.
qint64 secondOfStamp(const QString& line)
{
    // The separators must sit exactly where "YYYY-MM-DD HH:MM:SS" puts them.
    if (line.size() < 19 || line.at(4) != QLatin1Char('-') || line.at(7) != QLatin1Char('-')
        || line.at(10) != QLatin1Char(' ') || line.at(13) != QLatin1Char(':') || line.at(16) != QLatin1Char(':'))
        return -1;
    const int year = digits(line, 0, 4), month = digits(line, 5, 2), day = digits(line, 8, 2);
    const int hour = digits(line, 11, 2), minute = digits(line, 14, 2), second = digits(line, 17, 2);
    // A second of 60 is let through; QDate below rejects impossible days such as month 13 or
    // February 30.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 60)
        return -1;
    const QDate date(year, month, day);
    if (!date.isValid())
        return -1;
    // Counted as if the local time were UTC. For example, "1970-01-02 00:00:01" is day 2440589 −
    // 2440588 = 1, giving 86400 + 1 = 86401.
    return (date.toJulianDay() - JulianDayOfEpoch) * 86400 + hour * 3600 + minute * 60 + second;
}

QDateTime timeOfKey(qint64 key)
{
    // Drops the 20 sequence bits. The remainder of 86400 is the time of day, with no zone shift,
    // mirroring secondOfStamp().
    const qint64 second = key >> SequenceBits;
    const QDate date = QDate::fromJulianDay(second / 86400 + JulianDayOfEpoch);
    return QDateTime(date, QTime(0, 0).addSecs(int(second % 86400)), Qt::LocalTime);
}

QString foldName(const QString& name)
{
    QString folded = name.toLower();
    for (QChar& c : folded) {
        // Lower-casing comes first; then, for example, "[Bob]" becomes "{bob}".
        switch (c.unicode()) {
        case '[': c = QLatin1Char('{'); break;
        case ']': c = QLatin1Char('}'); break;
        case '\\': c = QLatin1Char('|'); break;
        case '~': c = QLatin1Char('^'); break;
        default: break;
        }
    }
    return folded;
}

// A stable hash of our own: qHash() may be seeded per process, and the
// tokens outlive the process.
QString nickToken(const QString& nick)
{
    quint64 hash = 14695981039346656037ULL;
    for (const QChar c : foldName(nick)) {
        hash ^= c.unicode();
        hash *= 1099511628211ULL;
    }
    // Zero-padded to 16 hex digits, so every token is "n" plus exactly 17 characters.
    return QStringLiteral("n%1").arg(hash, 16, 16, QLatin1Char('0'));
}

} // namespace SearchKeys

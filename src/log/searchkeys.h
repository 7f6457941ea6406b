// How the search index names what it stores, shared by the side that writes
// it and the side that queries it: a line's key (its time, so that newest
// first is the order of keys), a speaker's token and a conversation's token.
#pragma once

#include <QDate>
#include <QString>

namespace SearchKeys {

/// A key per line: the second of its stamp (local time, counted as if it
/// were UTC) above 20 bits that tell apart the lines of one second.
constexpr int SequenceBits = 20;
constexpr qint64 SequenceMask = (qint64(1) << SequenceBits) - 1;
constexpr qint64 JulianDayOfEpoch = 2440588;

inline qint64 keyOfSecond(qint64 second)
{
    return qMax<qint64>(0, second) << SequenceBits;
}

/// The first key of the day.
inline qint64 keyOfDay(const QDate& day)
{
    return keyOfSecond((day.toJulianDay() - JulianDayOfEpoch) * 86400);
}

/// The second of the "YYYY-MM-DD HH:MM:SS" a log line starts with; -1 when
/// it starts otherwise.
qint64 secondOfStamp(const QString& line);

/// The stamp's second back as a local time.
QDateTime timeOfKey(qint64 key);

/// A nick as one token of the index: the server's names ignore case (and,
/// under the usual case mapping, take [ ] \ ~ as { } | ^), and the token is
/// letters and digits only, so the tokenizer keeps it whole: "n" and 16 hex
/// digits of a 64-bit FNV-1a hash of the folded nick.
QString nickToken(const QString& nick);

/// A conversation's or network's name compared as nickToken() compares nicks.
QString foldName(const QString& name);

inline QString conversationToken(qint64 id)
{
    return QStringLiteral("c%1").arg(id);
}

} // namespace SearchKeys

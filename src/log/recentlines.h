// The lines a conversation logged lately, to know a replayed line (a
// bouncer's playback, the server's history) that is in its log already.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

/**
 * A bounded ring of fingerprints (64 bits each) of log lines as
 * LogLine::format() writes them, each with the fingerprint of the message's
 * msgid tag where it had one: seeded from the end of the log when the
 * conversation opens, and given every line logged since (a line waiting for
 * the writer counts as logged). Adding costs one pass over the line; only a
 * replayed line is looked up, against at most Capacity entries.
 *
 * Two lines are the same message when both have a msgid and the msgids
 * are equal; otherwise when their log lines are equal: the same second (the
 * log's resolution), kind, sender and text.
 */
class RecentLines
{
public:
    /// At most this many lines are kept: more than a bouncer replays of a
    /// conversation by default.
    static constexpr int Capacity = 512;

    /// The log's own lines, oldest first (they carry no msgid).
    void seed(const QStringList& lines);
    /// A line logged (or shown from a replay), with its msgid if it had one.
    void add(const QString& line, const QString& msgid = QString());
    /// Whether the same message was added or seeded (and is still among
    /// the newest Capacity).
    bool contains(const QString& line, const QString& msgid = QString()) const;
    int size() const { return count; }

private:
    struct Entry
    {
        quint64 line = 0;
        quint64 msgid = 0; // 0: none
    };
    static Entry entryOf(const QString& line, const QString& msgid);

    std::vector<Entry> ring; // Capacity entries once the first line came
    int next = 0;
    int count = 0;
};

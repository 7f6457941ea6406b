// One event of a conversation as one line of its log:
//   2026-01-01 12:00:00 <nick> text      a message
//   2026-01-01 12:00:00 * nick text      an action
//   2026-01-01 12:00:00 -nick- text      a notice
//   2026-01-01 12:00:00 -- text          an event (join, part, quit, kick,
//                                        nick or topic change: the caller's text)
// The time is the event's, in local time; IRC formatting codes are removed,
// and no character of the text can end the line or start another.
#pragma once

#include <QDateTime>
#include <QString>

class LogLine
{
public:
    enum Kind { Message, Action, Notice, Event };

    /// The line without its line break. An invalid time stands for now.
    /// nick is not used for an Event.
    static QString format(const QDateTime& time, Kind kind, const QString& nick, const QString& text);

    /// text without IRC formatting codes: bold \x02, colour \x03 (up to two
    /// digits, a comma and up to two more), hex colour \x04 (six hex digits,
    /// a comma and six more), reset \x0F, monospace \x11, reverse \x16,
    /// italic \x1D, strike-through \x1E, underline \x1F.
    static QString stripFormatting(const QString& text);

    /// text with every character that could break a line (CR, LF, any other
    /// control character, NEL, line and paragraph separators) as a space.
    static QString oneLine(const QString& text);

    /// What format() wrote after the stamp, taken apart again: the kind, the
    /// nick (empty for an Event) and the text. False for a line of no such
    /// form (written by hand, or by another program).
    static bool split(const QString& said, Kind* kind, QString* nick, QString* text);

    /// The "YYYY-MM-DD HH:MM:SS" stamp a line starts with.
    static QString stamp(const QDateTime& time);
    static constexpr int StampLength = 19;
};

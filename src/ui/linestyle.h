// The kinds of line a conversation shows. Each value is the number of the
// style class ("color2", "color13", ...) that templates and the style sheet use.
#pragma once

#include <QString>

enum class LineColor {
    Message = 2,   // black: what people say, notices
    Detail = 4,    // grey: topic, message of the day, whois entries
    Error = 13,    // red
    Progress = 14, // green: connecting, channel notices, rejoining
    Event = 15,    // blue: joins, parts, quits, nick, mode and topic changes
    Spare = 16,    // cyan: styled, but no line uses it
    Help = 18,     // yellow: the command help
    Mention = 19,  // bold magenta: a message that names us or a highlight word
};

/// "color" followed by the number: the class a rendered line carries.
inline QString styleClass(LineColor color)
{
    return QLatin1String("color") + QString::number(int(color));
}

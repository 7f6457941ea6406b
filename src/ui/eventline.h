// The line each event of a conversation makes: one function per event gives
// its text and colour, and both the tab's view and the conversation's log
// take it from there, so the line shown and the line logged never differ.
#pragma once

#include "bufferevent.h"
#include "linestyle.h"
#include "logline.h"

#include <QString>

enum TabType { StatusTab = 0, ChannelTab = 1, QueryTab = 2 };

/**
 * An event's line: what someone said, did or noticed (kind Message, Action or
 * Notice, with the speaker in nick), or a sentence about the conversation
 * (kind Event). The view shows a Message with its speaker, an Action as
 * "* nick text", a Notice with "nick whispers" as its speaker (in Status
 * without it) and an Event as its text; a log writes the same kind, nick
 * and text (LogLine::format()).
 */
struct EventLine
{
    /// Whether the event shows a line at all.
    bool shown = false;
    /// Whether a conversation's log keeps it.
    bool logged = false;
    LogLine::Kind kind = LogLine::Event;
    QString nick;
    QString text;
    LineColor color = LineColor::Event;
    /// A message of several lines: text holds them separated by '\n'. The
    /// view shows them as one line with its line breaks; the log keeps one
    /// line with a blank where each break was.
    bool multiline = false;

    /// The line of event in a tab of type whose conversation is receiver;
    /// not shown for the events that show none, or several lines (the
    /// message of the day, a whois answer).
    static EventLine of(const BufferEvent& event, TabType type, const QString& receiver);

    // One per event: its sentence.
    static EventLine joined(const QString& nick, const QString& channel);
    static EventLine parted(const QString& nick, const QString& reason);
    static EventLine quit(const QString& nick, const QString& reason);
    static EventLine nickChanged(const QString& oldNick, const QString& newNick);
    static EventLine modeChanged(const QString& nick, const QString& mode, const QStringList& params);
    static EventLine userModeChanged(const QString& mode);
    static EventLine topic(const QString& topic);
    static EventLine topicChanged(const QString& nick, const QString& channel, const QString& topic);
    static EventLine kicked(const QString& nick, const QString& channel, const QString& by, const QString& reason);
    static EventLine invited(const QString& nick, const QString& channel);
    static EventLine invitedThere(const QString& nick, const QString& invitee, const QString& channel);
    static EventLine away(const QString& nick, const QString& message);
    /// A message or action addressed to someone else: with whom it was for.
    static EventLine stray(LogLine::Kind kind, const QString& nick, const QString& target, const QString& text);
};

/*
 * Turns a network event into the line a tab shows, and says whether that line also goes to the
 * log. Two helpers build every line: sentence makes a shown line with its text, colour and logged
 * flag, and said adds the message kind and the speaker's nick. Each named constructor formats one
 * event as an English sentence. EventLine::of picks one by the event's kind and the tab's type,
 * and returns EventLine() for events it makes no line for.
 */
#include "eventline.h"

namespace {

// logged is true unless a caller passes false, as userModeChanged, invited, away and the Welcome
// case do to keep those lines out of the log.
EventLine sentence(const QString& text, LineColor color = LineColor::Event, bool logged = true)
{
    EventLine line;
    line.shown = true;
    line.logged = logged;
    line.text = text;
    line.color = color;
    return line;
}

// Keeps the kind and the speaker's nick beside the text, so the line can be told apart as a
// message, action or notice rather than a plain sentence.
EventLine said(LogLine::Kind kind, const QString& nick, const QString& text, LineColor color)
{
    EventLine line = sentence(text, color);
    line.kind = kind;
    line.nick = nick;
    return line;
}

} // namespace

EventLine EventLine::joined(const QString& nick, const QString& channel)
{
    return sentence(QStringLiteral("%1 has joined %2").arg(nick, channel));
}

EventLine EventLine::parted(const QString& nick, const QString& reason)
{
    return sentence(QStringLiteral("%1 has left [%2]").arg(nick, reason));
}

EventLine EventLine::quit(const QString& nick, const QString& reason)
{
    return sentence(QStringLiteral("%1 quit [%2]").arg(nick, reason));
}

EventLine EventLine::nickChanged(const QString& oldNick, const QString& newNick)
{
    return sentence(QStringLiteral("%1 has changed nick to %2").arg(oldNick, newNick));
}

// A mode without arguments ends with the mode, not with a blank.
EventLine EventLine::modeChanged(const QString& nick, const QString& mode, const QStringList& params)
{
    // Example: nick "op", mode "+o" and no params give "op sets mode: +o " before trimming, and
    // "op sets mode: +o" after it.
    return sentence(QStringLiteral("%1 sets mode: %2 %3").arg(nick, mode, params.join(QLatin1Char(' '))).trimmed());
}

// Our own modes, in Status: a server's business, kept in no log.
EventLine EventLine::userModeChanged(const QString& mode)
{
    return sentence(QStringLiteral("Usermode change: %1").arg(mode), LineColor::Event, false);
}

EventLine EventLine::topic(const QString& topic)
{
    return sentence(QStringLiteral("Topic: %1").arg(topic), LineColor::Detail);
}

EventLine EventLine::topicChanged(const QString& nick, const QString& channel, const QString& topic)
{
    return sentence(QStringLiteral("%1 changed the topic of %2 to: %3").arg(nick, channel, topic));
}

EventLine EventLine::kicked(const QString& nick, const QString& channel, const QString& by, const QString& reason)
{
    return sentence(QStringLiteral("%1 was kicked from %2 by %3 [%4]").arg(nick, channel, by, reason),
                    LineColor::Error);
}

EventLine EventLine::invited(const QString& nick, const QString& channel)
{
    return sentence(QStringLiteral("%1 invites you to join %2").arg(nick, channel), LineColor::Event, false);
}

// invite-notify: someone else invited to a channel we are in, in its tab.
EventLine EventLine::invitedThere(const QString& nick, const QString& invitee, const QString& channel)
{
    return sentence(QStringLiteral("%1 invited %2 to %3").arg(nick, invitee, channel));
}

EventLine EventLine::away(const QString& nick, const QString& message)
{
    return sentence(QStringLiteral("%1 is away: %2").arg(nick, message), LineColor::Detail, false);
}

EventLine EventLine::stray(LogLine::Kind kind, const QString& nick, const QString& target, const QString& text)
{
    // Example: target "#b" and text "hi" give the text "(to #b) hi", coloured as a message.
    return said(kind, nick, QStringLiteral("(to %1) %2").arg(target, text), LineColor::Message);
}

// receiver is the tab's own name; Joined, TopicChanged and Kicked use it as the channel, because
// the event itself carries only the origin.
EventLine EventLine::of(const BufferEvent& event, TabType type, const QString& receiver)
{
    switch (event.kind) {
    case BufferEvent::Message:
        // An empty message breaks out to the EventLine() at the end; the braces scope the line
        // variable to this case.
        if (event.text.isEmpty())
            break;
        {
            EventLine line = said(LogLine::Message, event.origin, event.text, LineColor::Message);
            line.multiline = event.multiline;
            return line;
        }
    case BufferEvent::Action: return said(LogLine::Action, event.origin, event.text, LineColor::Message);
    // In Status (the server's, mostly) a notice is its text alone.
    case BufferEvent::Notice:
        return said(LogLine::Notice, event.origin, event.text,
                    type == StatusTab ? LineColor::Message : LineColor::Progress);
    case BufferEvent::StrayMessage: return stray(LogLine::Message, event.origin, event.target, event.text);
    case BufferEvent::StrayAction: return stray(LogLine::Action, event.origin, event.target, event.text);
    case BufferEvent::Welcome: return sentence(event.text, LineColor::Message, false);
    case BufferEvent::AwayReply: return away(event.origin, event.text);
    case BufferEvent::Topic: return topic(event.text);
    case BufferEvent::Joined: return joined(event.origin, receiver);
    case BufferEvent::Parted: return parted(event.origin, event.text);
    case BufferEvent::Quit: return quit(event.origin, event.text);
    case BufferEvent::NickChanged: return nickChanged(event.origin, event.text);
    case BufferEvent::ModeChanged:
        // In Status it is our own user mode and is not logged; in a channel it is a mode change
        // with its arguments; any other tab type falls through to the break.
        if (type == StatusTab)
            return userModeChanged(event.text);
        if (type == ChannelTab)
            return modeChanged(event.origin, event.text, event.params);
        break; // a query has no modes to tell of
    case BufferEvent::TopicChanged: return topicChanged(event.origin, receiver, event.text);
    case BufferEvent::Invited:
        // In a channel tab, event.target is the invitee and event.text the channel; in any other
        // tab the invitation is to us.
        if (type == ChannelTab)
            return invitedThere(event.origin, event.target, event.text);
        return invited(event.origin, event.text);
    // The event's target is the nick that was kicked and its origin the kicker, so they are
    // swapped to fit kicked(nick, channel, by, reason).
    case BufferEvent::Kicked: return kicked(event.target, receiver, event.origin, event.text);
    case BufferEvent::Motd:
    case BufferEvent::Whois:
    case BufferEvent::ReceiverChanged:
    case BufferEvent::Names:
    case BufferEvent::CtcpRequest:
    case BufferEvent::CtcpReply:
    case BufferEvent::Numeric:
    case BufferEvent::Redacted: // they change a line shown before
    case BufferEvent::Reaction:
    case BufferEvent::Unknown: break;
    }
    // Reached for the kinds that make no line here, for an empty message, and for a mode change in
    // a query.
    return EventLine();
}

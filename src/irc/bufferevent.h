// One event of a conversation, as the IRC layer hands it to views and, later,
// to the log: what happened, when, who did it, and whether it was us.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

/**
 * A value: copied freely, no library type in it. Which fields a kind uses:
 *
 * | kind            | origin          | target              | text          | params / replies        |
 * |-----------------|-----------------|---------------------|---------------|-------------------------|
 * | Message, Notice, Action | sender  | the message's target| the text      |                         |
 * | CtcpRequest, CtcpReply  | sender  | the message's target| request/reply |                         |
 * | StrayMessage, StrayAction | sender| whom it was for     | the text      |                         |
 * | Joined          | who joined      | the channel         |               |                         |
 * | Parted          | who left        | the channel         | reason        |                         |
 * | Quit            | who quit        |                     | reason        |                         |
 * | NickChanged     | the old nick    |                     | the new nick  |                         |
 * | ModeChanged     | who set it      | channel or nick     | the modes     | params: their arguments |
 * | Topic           | the server      | the channel         | the topic     |                         |
 * | TopicChanged    | who set it      | the channel         | the topic     |                         |
 * | Invited         | who invited     | who is invited      | the channel   |                         |
 * | Kicked          | who kicked      | who was kicked      | reason        |                         |
 * | Names           | the server      | the channel         |               | params: the nicks       |
 * | Motd            | the server      |                     |               | params: its lines       |
 * | Whois           | the server      | the nick asked about|               | replies, params: codes  |
 * | ReceiverChanged | who caused it   |                     | the new name  |                         |
 * | Welcome         | the server      |                     | its text      | params, code (1 to 3)   |
 * | Numeric         | the server      |                     |               | params, code            |
 * | Unknown         | sender          |                     | the command   | params                  |
 * | AwayReply       | the away nick   | the away nick       | the away text |                         |
 *
 * Origins are bare nicks (a server's whole name for server messages).
 */
struct BufferEvent
{
    enum Kind {
        Message,
        Notice,
        Action,
        CtcpRequest,
        CtcpReply,
        StrayMessage,
        StrayAction,
        Joined,
        Parted,
        Quit,
        NickChanged,
        ModeChanged,
        Topic,
        TopicChanged,
        Invited,
        Kicked,
        Names,
        Motd,
        Whois,
        ReceiverChanged,
        Welcome,
        Numeric,
        Unknown,
        /// The partner of a conversation is away (a 301 while we write to
        /// them), once per away period.
        AwayReply,
    };

    Kind kind = Unknown;
    /// When it happened (local time); the server's time where it tells one.
    QDateTime time;
    QString origin;
    QString target;
    QString text;
    QStringList params;
    QList<QStringList> replies;
    /// The numeric reply's code (Welcome, Numeric); 0 for the other kinds.
    uint code = 0;
    /// Our own line: the echo of what we sent, our own join, part, nick or mode.
    bool own = false;
    /// Replayed history: a line of a chathistory or bouncer playback batch,
    /// or one whose server time is older than our registration on this
    /// connection. Shown in order with its own time, but it never colours a
    /// tab, plays a sound or counts as a mention.
    bool history = false;
    /// History from before the first line a view shows (the answer to
    /// MyIrcSession::fetchOlderHistory()): it goes above that line.
    bool older = false;
    /// The message's IRCv3 tags (name -> value).
    QHash<QString, QString> tags;
};

Q_DECLARE_METATYPE(BufferEvent)

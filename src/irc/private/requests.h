// Private to the IRC layer: the lines of the user's requests, checked
// before they go out. Only the session's parts include this.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class NetworkState;
class SessionLink;

/**
 * Builds the checked line of each request (JOIN, PART, PRIVMSG and ACTION
 * in parts of at most longestText UTF-8 bytes, NOTICE, TOPIC, KICK, MODE,
 * AWAY, INVITE, CTCP, NAMES, LIST, a quoted line, ...) and hands it to the
 * link's one way to the wire (SessionLink::send(), which checks every
 * parameter again). A request that joins or leaves a channel is noted in
 * the network's state once it went out. The requests whose replies the user
 * waits for (WHOIS, TOPIC, MODE, NAMES, LIST, INVITE, KICK, SETNAME, a quoted
 * line) carry the tags the labeler gives (a label, see ReplyDesk). Holds
 * nothing else of its own.
 */
class Requests
{
public:
    /// Neither owned; both outlive this.
    Requests(SessionLink* link, NetworkState* state);

    // A line on the wire, CR LF included, is at most 512 bytes; a message's
    // text goes out in parts of at most 400, which leaves room for the
    // prefix that the server puts in front when it passes the line on.
    static constexpr int longestLine = 512;
    static constexpr int longestText = 400;

    /// The tags ("label=...", or empty) for the next request whose replies are awaited.
    void setLabeler(std::function<QString()> labeler) { labelTags = std::move(labeler); }

    /// One word that can go to the server as a target, channel, key or nick.
    static bool isValidParameter(const QString& param);
    /// The trailing parameter ends at the first line break; NUL never goes out.
    static QString trailingParameter(const QString& text);
    /// The first word of an ident, as the USER line needs it.
    static QString identWord(const QString& ident);
    /// Parts of at most limit bytes in UTF-8 (see requests.cpp).
    static QStringList splitToFit(const QString& line, int limit);
    /// The reason of a QUIT as it fits into its one line.
    static QString quitReason(const QString& reason);

    /// A channel, or a nick with no nick prefix in front.
    bool isMessageTarget(const QString& name) const;
    /// See MyIrcSession::isNickName().
    bool isNickName(const QString& name) const;

    /// One part of a message or action as it is shown and sent.
    struct TextPart
    {
        QString text;     // as shown (the echo)
        bool goesOut;     // an empty message only opens the conversation
        QString wireText; // the PRIVMSG's text (the action's delimiters around it)
    };
    /// A text with line breaks goes out line by line, a line longer than
    /// longestText bytes (or than the line has room for) in parts.
    /// reserved: bytes of the line that tags in front take.
    QList<TextPart> textParts(const QString& receiver, const QString& text, bool isAction, int reserved = 0) const;
    /// tags: "@name=value" (escaped) in front of the line; empty for none.
    bool privmsg(const QString& receiver, const QString& wireText, const QString& tags = QString());
    /// "@+draft/reply=msgid" with the value escaped as message tags are;
    /// empty when the id is empty or longer than maxReplyIdBytes.
    static QString replyTag(const QString& msgid);
    static constexpr int maxReplyIdBytes = 128;

    /// One line of a multi-line message: its text, and whether it goes on
    /// the line before it without a line break (a line cut to fit).
    struct BatchLine
    {
        QString text;
        bool concat = false;
    };
    /// A text of several lines as draft/multiline batches: each at most
    /// maxLines lines (0: no bound) and maxBytes bytes of text (UTF-8, one
    /// more for each line break). Empty when the text does not need one
    /// (one line) or a line cannot fit in a batch at all.
    QList<QList<BatchLine>> multilineBatches(const QString& receiver, const QString& text, int maxBytes,
                                             int maxLines) const;
    /// The batch's lines on the wire as one unit (see SessionLink::sendLines()):
    /// "BATCH +ref draft/multiline receiver", "@batch=ref PRIVMSG receiver
    /// :text" per line, "BATCH -ref".
    bool multiline(const QString& receiver, const QList<BatchLine>& lines);

    bool nick(const QString& nick);
    bool join(const QString& channel, const QString& key);
    /// Joins the channels (name, key) in as few lines as fit longestText
    /// bytes each; returns how many were asked for.
    int joinAll(const QList<QPair<QString, QString>>& channels);
    bool part(const QString& channel, const QString& reason);
    bool whois(const QString& nick);
    bool topic(const QString& channel, const QString& text);
    bool kick(const QString& channel, const QString& nick, const QString& reason);
    bool mode(const QString& target, const QStringList& modesAndArguments);
    bool away(const QString& text);
    bool notice(const QString& target, const QString& text);
    bool invite(const QString& nick, const QString& channel);
    bool ctcpRequest(const QString& target, const QString& request);
    bool ctcpReply(const QString& target, const QString& reply);
    bool names(const QString& channel);
    bool list(const QString& mask);
    bool quote(const QString& line);
    /// SETNAME: our real name, changed while connected (setname).
    bool setName(const QString& realName);
    /// A point of a conversation's history: after or before a message
    /// (msgid=ID) or a time (timestamp=..., UTC); a msgid that cannot go
    /// out as one word gives way to the time.
    static QString historyPoint(const QString& msgid, const QDateTime& time);
    /// CHATHISTORY LATEST target * limit.
    bool chatHistoryLatest(const QString& target, int limit);
    /// CHATHISTORY AFTER or BEFORE target point limit (see historyPoint()).
    bool chatHistoryAfter(const QString& target, const QString& point, int limit);
    bool chatHistoryBefore(const QString& target, const QString& point, int limit);
    /// CHATHISTORY TARGETS from to limit: the conversations with lines between two times.
    bool chatHistoryTargets(const QDateTime& from, const QDateTime& to, int limit);
    /// "MONITOR + a,b" (sign "+") or "MONITOR - a,b" (sign "-"): the nicks
    /// the server tells us about from now on, or no longer.
    bool monitor(const QString& sign, const QStringList& nicks);
    /// "MARKREAD target timestamp=2026-12-14T21:00:00.000Z": the
    /// conversation is read up to time (draft/read-marker), in UTC.
    bool markRead(const QString& target, const QDateTime& time);
    /// "ISON a b": which of the nicks are online.
    bool ison(const QStringList& nicks);
    /// "WHO channel %fields,token" (WHOX).
    bool who(const QString& channel, const QString& fields);

private:
    /// A CTCP in a PRIVMSG or NOTICE; loses the delimiter \1.
    bool ctcp(const QString& command, const QString& target, const QString& text);

    /// A request whose replies the user waits for: labeled when the labeler says so.
    bool sendAwaited(const QString& command, const QStringList& middle, const QString& trailing = QString());

    SessionLink* link;
    NetworkState* state;
    quint32 batchCount = 0; // the reference of our next batch
    std::function<QString()> labelTags;
};

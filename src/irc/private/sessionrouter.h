// Private to the IRC layer: turns the library's parsed messages into the
// events of the session's buffers. Only the session includes this.
#pragma once

#include "bufferevent.h"
#include "foldednames.h"
#include "myircbuffer.h"
#include "myircsession.h"

#include <IrcMessage>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class BufferTable;
class EventClock;
class HistoryFetch;
class NetworkState;
class PresenceMonitor;
class ReplyDesk;

/**
 * Where each message goes:
 * - every numeric reply, INVITE, CTCP requests and replies, the MOTD, whois
 *   results, a nick's mode changes (whoever set them) and unknown commands
 *   land on the default buffer;
 * - channel traffic lands on the channel's buffer while we are in it (only
 *   our own JOIN makes one; lines for a channel we are leaving are dropped);
 *   private traffic on the sender's buffer (made when new); a message for
 *   anyone else on the default buffer, as a stray message with its target;
 * - a QUIT or a NICK reaches each channel whose name list holds the nick and
 *   the query with that nick;
 * - what the server tells of the network (our nick, ISUPPORT, channels we
 *   join and leave, the welcome, the end of the MOTD, a nick refused while
 *   registering) goes to the network's state (NetworkState);
 * - the replies about watched nicks (MONITOR's 730, 731 and 734, and a 303
 *   that answers our ISON) go to the presence monitor (PresenceMonitor);
 * - error replies, refused nicks and joins, merged queries and the
 *   server's ERROR are told by the router's signals, which the session
 *   passes on;
 * - origins are bare nicks (a server's whole name for server messages).
 * Replies that the library also composes into summary messages are taken
 * from the raw numerics only, so nothing is delivered twice. Each event is
 * built here as one BufferEvent and delivered once (MyIrcBuffer::deliver()).
 * Messages of ignored senders never get here (IgnoreFilter).
 */
class SessionRouter : public QObject
{
    Q_OBJECT

public:
    /// None owned; all outlive this.
    SessionRouter(NetworkState* state, BufferTable* buffers, ReplyDesk* replies, PresenceMonitor* presence,
                  const EventClock* clock);

    /// A new connection, or the end of one: forgets half-received MOTD,
    /// whois and name lists, and who is in which channel.
    void reset();
    void route(IrcMessage* message);
    /// The network's case mapping changed: names held are folded again.
    void refold()
    {
        pendingNames.refold();
        cutNames.refold();
        whoAfterNames.refold();
    }
    /// A WHOIS for nick went out (its answer may end at a 402, see collectWhois()).
    void whoisSent(const QString& nick);
    /// Where the answers to chathistory requests are told (not owned; outlives this).
    void setHistoryFetch(HistoryFetch* fetch) { history = fetch; }

signals:
    /// An error reply (see MyIrcSession::errorReplyReceived()).
    void errorReplyReceived(const QString& subject, const QString& text);
    void nickRefused(const QString& nick, const QString& reason);
    void joinRefused(const QString& channel, const QString& reason, MyIrcSession::JoinRefusal why);
    void queryMerged(MyIrcBuffer* replaced, MyIrcBuffer* partner, const QString& oldNick);
    /// The server's ERROR: it closes the link.
    void serverClosing(const QString& text);
    /// We joined a channel (fresh: new to us) while the server keeps its
    /// history: what was said there before, or while we were away, is wanted.
    void historyWanted(const QString& channel, bool fresh);
    /// WHO with these WHOX fields is wanted for a channel we joined (the
    /// server speaks WHOX): what its name list knows of each nick.
    void whoWanted(const QString& channel, const QString& fields);

private:
    /// route() without the labels' bookkeeping.
    void dispatch(IrcMessage* message);
    void onNumeric(IrcNumericMessage* message);
    void onJoin(IrcJoinMessage* message);
    void onPart(IrcPartMessage* message);
    void onQuit(IrcQuitMessage* message);
    void onNick(IrcNickMessage* message);
    void onMode(IrcModeMessage* message);
    void onTopic(IrcTopicMessage* message);
    void onInvite(IrcInviteMessage* message);
    void onKick(IrcKickMessage* message);
    void onPrivate(IrcPrivateMessage* message);
    void onNotice(IrcNoticeMessage* message);
    void onUnknown(IrcMessage* message);
    void onTagMessage(IrcMessage* message);
    /// "REDACT target msgid [:reason]" (draft/message-redaction).
    void onRedact(IrcMessage* message);
    /// A reaction's TAGMSG: a Reaction event where its conversation is.
    void onReaction(IrcMessage* message, const QString& reaction, const QString& msgid);
    /// The conversation of a TAGMSG or REDACT from nick to receiver: the
    /// channel, or nick's when it is for us; null when none.
    MyIrcBuffer* tagTarget(const QString& nick, const QString& receiver);
    /// "MARKREAD target timestamp=..." (draft/read-marker): the
    /// conversation's read marker, for its buffer.
    void onReadMarker(IrcMessage* message);
    void onBatch(IrcBatchMessage* message);
    /// A CHATHISTORY TARGETS line or a FAIL CHATHISTORY while requests wait;
    /// true when the line is the history's alone (nothing to show).
    bool onHistoryReply(IrcMessage* message);
    void onAway(IrcMessage* message);
    /// account-notify, chghost and WHO replies: what the nick lists know of each nick.
    void onAccount(IrcAccountMessage* message);
    void onHostChange(IrcHostChangeMessage* message);
    void onWhoReply(const QStringList& params);
    /// 354, the answer to our WHOX: what the channel's name list knows of each nick.
    void onWhoxReply(const QStringList& params);
    /// 315: the next channel's WHO goes out.
    void onWhoEnd();
    void askWho(const QString& channel);
    /// SETNAME (setname): someone's, or our, new real name.
    void onSetName(IrcMessage* message);
    /// The tags of a message that tell about its sender: "account"
    /// (account-tag) and "bot"; nothing to do without tags.
    void noteSenderTags(MyIrcBuffer* buffer, const BufferEvent& event);
    void setBot(const QString& nick);
    /// A 301 outside a whois: shown in the conversation with that nick, once per away period.
    void onAwayReply(IrcNumericMessage* message);
    /// The nick of a 301 is away with its text, in every buffer; false for a reply too short.
    bool noteAway(const QStringList& params);
    /// Whether the message is replayed history (see BufferEvent::history).
    bool isHistory(IrcMessage* message, const QDateTime& time);

    void onWelcome(IrcNumericMessage* message);
    void onServerSupport(IrcNumericMessage* message);
    /// What a reply refuses: a nick change, a join, the nick we register
    /// with (the session tries the next), or nothing.
    enum class Refusal { None, Nick, Join, Registration };
    Refusal refusalOf(IrcNumericMessage* message) const;
    void reportRefusal(IrcNumericMessage* message, Refusal refusal);
    void onNamesLine(IrcNumericMessage* message);
    void onNamesEnd(IrcMessage* message, const QString& channel);
    /// True when the reply was told as the end of a whois (no error reply of its own).
    bool collectWhois(IrcMessage* message, const QStringList& params);
    // The collectors of replies that come in parts, each bounded (see
    // MyIrcSession's limits): past its bound an answer is shown as it
    // stands, and the rest of it is dropped as it comes.
    void onMotdStart();
    void onMotdLine(IrcMessage* message, const QString& line);
    void onMotdEnd(IrcMessage* message);
    void deliverMotd(IrcMessage* message);
    void addWhoisReply(IrcMessage* message, const QStringList& params, int code);
    void deliverWhois(IrcMessage* message);
    void applyModes(MyIrcBuffer* buffer, IrcModeMessage* message);
    void reportError(IrcNumericMessage* message);
    void renameServerBuffer(IrcMessage* message, const QString& serverName);

    /// The buffer a message from sender to receiver belongs to (made when new).
    MyIrcBuffer* target(const QString& sender, const QString& receiver);
    /// The buffer of a channel we are in; null for any other.
    MyIrcBuffer* channel(const QString& name) const;
    /// The buffer for a message, notice or action to receiver: the sender's
    /// conversation when it is for us, a channel we are in; else null, and
    /// stray is set unless the channel is one we are leaving.
    MyIrcBuffer* textTarget(IrcMessage* message, const QString& receiver, bool* stray);
    bool isForUs(const QString& receiver) const;
    /// Whether receiver stands for many (us among them): "*" before the
    /// login, a server mask "$*.org", a host mask "#*.org" that is no
    /// channel of ours. A nick may start with '*' ("*status", a bouncer's).
    bool isMask(const QString& receiver) const;
    QString resolve(const QString& sender, const QString& receiver) const;
    bool isOwn(const QString& nick) const;
    bool isEcho(IrcMessage* message) const;

    /// When the message's event happened: the server's time when it told
    /// one (server-time), in local time; else now, by the session's clock.
    QDateTime eventTime(IrcMessage* message) const;
    /// Whether the server told the message's time.
    bool isTimed(IrcMessage* message) const;
    /// An event of the message: its time, origin (the sender's nick), tags
    /// and whether we sent it; the caller fills in the rest.
    BufferEvent eventOf(IrcMessage* message, BufferEvent::Kind kind) const;

    NetworkState* state;
    BufferTable* table;
    ReplyDesk* replies; // told every numeric reply and CTCP once it is delivered
    PresenceMonitor* presence;
    const EventClock* clock;
    QStringList motd;
    bool motdOpen = false; // an MOTD is being collected (375 or its first 372)
    bool motdCut = false;  // it passed its bound: shown, the rest is dropped up to its end
    QList<QStringList> whois;
    QStringList whoisCodes; // the code of each reply in whois
    bool inWhois = false;
    bool whoisCut = false;                 // the whois passed its bound: shown, the rest is dropped up to its end
    QSet<QString> whoisAsked;              // folded nicks of the WHOIS requests not answered yet
    QSet<QString> whoisClosed;             // folded nicks whose whois ended at a 402: a 318 may still come
    FoldedNames<QStringList> pendingNames; // channel -> bare nicks listed so far
    FoldedNames<bool> cutNames;            // channels whose listing passed its bound: dropped up to its end
    FoldedNames<bool> whoAfterNames;       // channels just joined: asked about (WHOX) once their names are in

    // Replayed history. A batch is followed only with the batch capability,
    // and only for this connection; one that stays open past batchLines
    // lines or batchMs milliseconds (session clock) counts as closed.
    struct OpenBatch
    {
        bool history = false; // chathistory or a bouncer's playback
        bool older = false;   // answers a request for lines before the view's first
        qint64 openedAt = 0;  // the session clock's count
        int lines = 0;
        // A draft/multiline batch: its messages make one, delivered when it
        // closes (or counts as closed), bounded by maxMultilineLines and
        // maxMultilineBytes.
        bool multiline = false;
        bool cut = false; // past a bound: the rest is dropped, and a note says so
        int textLines = 0;
        int textBytes = 0;
        QPointer<MyIrcBuffer> buffer; // where the message goes (set by its first line)
        BufferEvent message;
    };
    /// Collects a message of a multi-line batch; false when it is not one.
    bool collectMultiline(IrcPrivateMessage* message);
    /// Delivers what a multi-line batch collected.
    void finishMultiline(OpenBatch& batch);
    /// The buffer of a message or action and its kind (Stray... for one to
    /// someone else); null when it is dropped.
    MyIrcBuffer* privateTarget(IrcPrivateMessage* message, BufferEvent* text);
    static constexpr int batchLines = 10000;
    static constexpr qint64 batchMs = 60000;
    static constexpr int maxOpenBatches = 64;
    QHash<QString, OpenBatch> batches; // reference tag -> batch
    OpenBatch* currentBatch = nullptr; // the open batch of the message being routed
    QDateTime registeredAt;            // the welcome's time (the server's when it told it)
    bool currentHistory = false;       // of the message being routed
    HistoryFetch* history = nullptr;   // the chathistory requests awaiting their answers
    QHash<QString, QString> awayShown; // folded nick -> the away text shown in its conversation
    // WHOX on join: one WHO at a time, the channels joined meanwhile wait.
    QStringList whoQueue;
    QString whoAsked; // the channel of the WHO under way
};

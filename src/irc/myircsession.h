// The plug-in's thin layer over the IRC library: one session per chat widget,
// one buffer per conversation (the server, a channel, a private partner).
// Nothing above this folder sees the library's own classes.
#pragma once

#include "casemapping.h"
#include "foldednames.h"
#include "myircbuffer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AccountLogin;
class BufferTable;
class Capabilities;
class Clock;
class EventClock;
class HistoryFetch;
class IgnoreFilter;
class NetworkState;
class PresenceMonitor;
class ReplyDesk;
class Requests;
class SessionLink;
class SessionRouter;

/**
 * One IRC server connection. Owned by the chat widget (its Qt parent), reused
 * for the first connection and every reconnection. Owns its buffers as Qt
 * children. The library underneath is a private member, so every request
 * that reaches the wire goes through the checked requests below.
 *
 * The session is the front of parts of its own (private to this folder),
 * which it wires together and whose signals it passes on: the link to the
 * server (SessionLink), the network's state (NetworkState), the buffer
 * table (BufferTable), the requests (Requests), the router of received
 * messages (SessionRouter), the ignore filter (IgnoreFilter) and the
 * watched nicks (PresenceMonitor).
 */
class MyIrcSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString nick READ nick WRITE setNick)
    Q_PROPERTY(int autoReconnectDelay READ autoReconnectDelay WRITE setAutoReconnectDelay)

public:
    /// Connects connected(), disconnected(), bufferAdded() and bufferRemoved()
    /// to the parent's on_connected(), on_disconnected(), on_bufferAdded(MyIrcBuffer*)
    /// and on_bufferRemoved(MyIrcBuffer*) slots, where the parent has them.
    explicit MyIrcSession(QObject* parent);
    ~MyIrcSession() override;

    /// Our nick as the server confirmed it (welcome reply, a NICK for us);
    /// until the first confirmation of a connection, the nick asked for.
    QString nick() const;
    /// Asks for a nick: used at the next registration, and while connected a
    /// NICK is sent; nick() changes only when the server confirms it. A nick
    /// that cannot be sent (see isValidParameter()) is refused. Ends the wait
    /// after nickRetryExhausted(): a refusal of this nick while registering
    /// is answered again (a retry, or nickRetryExhausted() once more).
    void setNick(const QString& nick);
    /// The nick asked for last (the configured one, /nick, a retry).
    QString requestedNick() const;
    /// True from the welcome reply to the end of the connection.
    bool isRegistered() const;
    /// The longest nick the server takes (its NICKLEN, else 30).
    int nickLength() const;
    /// The nick prefixes the server uses, highest first ("~&@%+"), and their
    /// channel mode letters in the same order ("qaohv").
    QString nickPrefixes() const;
    QString nickModeLetters() const;
    /// True while the IRCv3 capability is in force on this connection
    /// (requested, acknowledged and not withdrawn): "server-time", "echo-message", ...
    bool hasCapability(const QString& name) const;
    /// True when the name starts with one of the server's channel types
    /// (its ISUPPORT CHANTYPES; "#&" until it announced them).
    bool isChannel(const QString& name) const;
    /// The channel types in force ("#&" until the server announced its own).
    QString channelTypes() const;
    /// The name folded the way the server compares names (its CASEMAPPING,
    /// rfc1459 when it announced none): equal folds mean the same nick or channel.
    QString foldCase(const QString& name) const;
    bool isSameName(const QString& a, const QString& b) const { return foldCase(a) == foldCase(b); }
    CaseMapping caseMapping() const;
    /// A name a message can be sent to: a channel, or a nick (no nick prefix in front).
    bool isMessageTarget(const QString& name) const;
    /// A name that can be a nick: letters, digits and "-[]\\`_^{|}", not
    /// starting with a digit or "-" (no channel, mask or list of nicks).
    bool isNickName(const QString& name) const;
    /// One word that can go to the server as a target, channel, key or nick:
    /// not empty, no leading ':', no space, CR, LF or NUL.
    static bool isValidParameter(const QString& param);
    QString realName() const;
    void setRealName(const QString& name);
    /// SETNAME: asks the server to change our real name now (the setname
    /// capability in force); false when it is not, or nothing was sent.
    /// Everyone's list shows the new name once the server confirms it.
    bool changeRealName(const QString& name);
    /// Whether a text the user typed can go to this server: false only
    /// when the server takes UTF-8 alone (ISUPPORT UTF8ONLY) and the text
    /// holds what UTF-8 cannot carry (a lone surrogate); such a line is
    /// refused by every request.
    bool canSend(const QString& text) const;
    QString ident() const;
    void setIdent(const QString& ident);
    /// The clock that times the waits between connection attempts and stamps
    /// events (Clock::system() unless set; set it before connecting). Not owned.
    void setClock(Clock* clock);
    Clock* clock() const;
    /// Seconds before a new attempt after a dropped or failed connection; -1 never.
    /// After the server closed the link with ERROR it grows: the set delay,
    /// then doubling up to five minutes, until the next welcome.
    int autoReconnectDelay() const;
    void setAutoReconnectDelay(int seconds);

    /// TLS for the next connection. The certificate must pass verification
    /// against the system's authorities and the host name; or it is the one
    /// trusted for this host and port and fails only for want of a trusted
    /// issuer (self-signed, unknown issuer), and only those errors are
    /// waived. Otherwise nothing is sent, the connection is closed and not
    /// retried (certificateRejected()).
    void setSecure(bool secure);
    bool isSecure() const;
    /// The SHA-256 fingerprints (hex digits, colons allowed) of the
    /// certificates trusted for the host of the next connection, by port.
    void setTrustedCertificates(const QHash<quint16, QString>& fingerprintByPort);
    /// The fingerprint trusted for port of that host (64 lower-case hex
    /// digits), empty when none is.
    QString trustedCertificate(quint16 port) const;
    /// The certificate rejected last is accepted on the next handshake with
    /// the same host and port, with the errors it was rejected for and no
    /// others: the user said yes to those reasons once.
    void acceptRejectedCertificateOnce();
    /// Sent with PASS before NICK and USER; empty for none.
    void setServerPassword(const QString& password);
    /// Logs in as account with SASL (SCRAM-SHA-256 where the server takes
    /// it, else PLAIN) while registering, or later when
    /// the server announces sasl (CAP NEW), over TLS only; an empty
    /// password: no login.
    void setAccountLogin(const QString& account, const QString& password);
    /// The passwords are held only until a registration is done (the
    /// welcome reply): then they are overwritten and dropped. An automatic
    /// attempt after that first asks the source, which answers through
    /// deliver(server password, account password), now or later; the
    /// attempt starts with the answer. Without a source it starts without
    /// passwords. An answer that comes after the attempt was called off
    /// (disconnectFromServer(), a new connectToServer()) is void.
    using PasswordSource
        = std::function<void(const std::function<void(const QString& server, const QString& account)>& deliver)>;
    void setPasswordSource(PasswordSource source);
    /// The PEM file (certificate and unencrypted key) that TLS connections
    /// present as client certificate, read at each connection; empty: none.
    /// With it the login tries SASL EXTERNAL first (setAccountLogin()).
    /// A file that cannot be used is told (clientCertificateFailed()), and
    /// the connection goes on without it.
    void setClientCertificate(const QString& pemPath);
    /// True while a server or account password is held.
    bool holdsPasswords() const;

    QString host() const;
    quint16 port() const;
    /// True while the socket is connected (from connected() to disconnected()).
    bool isSocketConnected() const;
    /// True while a message from the server is being delivered: a buffer
    /// added meanwhile is for the server's traffic, not for a request of ours.
    bool isReceiving() const { return receiving; }

    // Bounds against a flooding or hostile server (README, "Limits against a
    // flooding or hostile server").
    /// What the socket buffers of received bytes: when it is full the
    /// kernel's TCP window slows the server down.
    static constexpr int readBufferBytes = 64 * 1024;
    /// Bytes waiting to go out beyond which the link counts as dead (a
    /// server that does not read, its PONGs piling up).
    static constexpr int maxOutputBytes = 1024 * 1024;
    /// Lines of one message of the day, replies of one whois answer, names
    /// of one channel's listing: past these the answer is shown as it
    /// stands and the rest of it is dropped.
    static constexpr int maxMotdLines = 1000;
    static constexpr int maxWhoisReplies = 100;
    static constexpr int maxListedNames = 50000;
    /// A received message of several lines (a draft/multiline batch) keeps
    /// at most this many lines and bytes (as held, UTF-16); a note in place
    /// of the rest says it was dropped.
    static constexpr int maxMultilineLines = 100;
    static constexpr int maxMultilineBytes = 64 * 1024;
    /// A channel we join is asked about with WHOX (away, account, real
    /// name of each nick) only up to this many nicks.
    static constexpr int maxWhoxNicks = 5000;
    /// While registering, a refused nick is retried at most this often,
    /// never longer than the server's NICKLEN or this, whichever is less.
    static constexpr int maxNickRetries = 10;
    static constexpr int longestRetryNick = 30;
    /// Timeouts (milliseconds of the session's clock): the TLS handshake,
    /// the registration (connected to the welcome), the silence after which
    /// the server gets a PING, and the wait for any line after it.
    static constexpr qint64 handshakeTimeoutMs = 30 * 1000;
    static constexpr qint64 registrationTimeoutMs = 60 * 1000;
    static constexpr qint64 silenceBeforePingMs = 120 * 1000;
    static constexpr qint64 pingTimeoutMs = 60 * 1000;

    /// Read passes of the socket queued for a later pass of the event loop
    /// (at most one while a connection is open). For tests.
    int queuedReadPasses() const;
    /// Whether lines from the server are being handled right now: what a
    /// line changes is followed by linesHandled() before the event loop goes
    /// on (unless the connection closes meanwhile).
    bool isHandlingLines() const;
    /// Whether the server's bytes wait to be read and handled (a burst goes
    /// on): work nobody sees yet can wait for caughtUp().
    bool hasInputWaiting() const;

    /// The requests awaiting the server's answer, the replies put into
    /// words, and the answers to others' CTCP requests. Owned by the session.
    ReplyDesk* replies() const { return replyDesk; }

    /// The buffer named after the server host: every numeric reply lands
    /// there. It is the default buffer already when bufferAdded() tells of it.
    MyIrcBuffer* defaultBuffer() const;
    /// The buffer for a receiver, compared without regard to case; null when none.
    MyIrcBuffer* findBuffer(const QString& receiver) const;
    QList<MyIrcBuffer*> buffers() const;

    /// Takes a buffer out of the session: it receives no further events and
    /// bufferRemoved() is emitted. The object stays alive as a child of the session.
    /// A channel's lines are dropped from then until the server confirms our part.
    void removeBuffer(MyIrcBuffer* buffer);

    /// The key a channel was last joined with (empty when none), also after
    /// we left it.
    QString channelKey(const QString& channel) const;
    /// True from the server's word that we joined the channel until it says
    /// we left it (part, kick) or the connection ends.
    bool isInChannel(const QString& channel) const;
    /// True when a JOIN for the channel went out on this connection.
    bool isJoinRequested(const QString& channel) const;
    /// True from our part request (or the closing of its conversation) until the server confirms it.
    bool isLeaving(const QString& channel) const;

    /// Where the lines of the requests below go (JOIN, PART, NICK, WHOIS,
    /// PRIVMSG and the others; not the registration, the login, PONG or QUIT):
    /// with a gate set, each checked line is handed to it instead of the wire,
    /// and the gate puts it on the wire later with sendLine() (the page paces
    /// them so the server does not drop the link for flooding). Empty: straight
    /// to the wire.
    using SendGate = std::function<void(const QString& line)>;
    void setSendGate(SendGate gate);
    /// Puts one line a gate was given on the wire now; false when the socket
    /// is not connected.
    bool sendLine(const QString& line);

    /// Where typing notices go (sendTyping()): a notice is worth something
    /// only now, so with a gate set its line is offered to it, which puts
    /// it on the wire now (sendLine()) or drops it (false). Empty: straight
    /// to the wire.
    using TypingGate = std::function<bool(const QString& line)>;
    void setTypingGate(TypingGate gate);

    /// What a typing notice tells: typing, stopped for a while, gave up or sent.
    enum class Typing { Active, Paused, Done };
    /// Whether typing notices may go out: the server passes client-only
    /// tags on (message-tags in force) and its CLIENTTAGDENY does not deny
    /// "typing".
    bool canSendTyping() const;
    /// "@+typing=active TAGMSG target" (or paused, done) through the typing
    /// gate; false when it may not go (see canSendTyping(), isMessageTarget())
    /// or was not sent.
    bool sendTyping(const QString& target, Typing state);
    /// Whether a CLIENTTAGDENY list (comma-separated tag names without the
    /// "+"; "*" denies every one but those named with a "-" in front) lets
    /// the client-only tag through; an empty list denies none.
    static bool isClientTagAllowed(const QString& clientTagDeny, const QString& tag);

    /// IRC text (colour codes, web and mail addresses) to escaped HTML.
    static QString messageToHtml(const QString& text);

public slots:
    void connectToServer(const QString& host, quint16 port);
    /// The first attempt goes to firstPort; after each failed attempt the
    /// next goes to the following port, back to firstPort after lastPort.
    /// Within one round of the range a refused attempt moves on at once;
    /// a new round, and an attempt after a lost connection, wait for the
    /// reconnect delay.
    void connectToServer(const QString& host, quint16 firstPort, quint16 lastPort);
    /// Closes the socket without a QUIT; no new attempt follows.
    void disconnectFromServer();
    bool quit(const QString& reason);
    bool join(const QString& channel, const QString& key);
    /// Joins the channels (name, key), several to a line; returns how many were asked for.
    int joinAll(const QList<QPair<QString, QString>>& channels);
    bool part(const QString& channel, const QString& reason);
    bool whois(const QString& nick);
    /// Echoes the text as messageReceived(own nick, text) on the receiver's
    /// buffer (created first when new), then sends it. A text with line breaks
    /// goes out line by line, a line longer than 400 bytes (UTF-8) in parts;
    /// each goes out as it is echoed. False when something was not sent; a
    /// receiver that cannot be written to (see isMessageTarget()) gets no
    /// buffer and no echo.
    bool message(const QString& receiver, const QString& text);
    /// Whether a reply may say what it answers: the server passes
    /// client-only tags on and its CLIENTTAGDENY does not deny draft/reply.
    bool canReply() const;
    /// message() as a reply to the message with this id: each line goes
    /// with "@+draft/reply=msgid" where canReply(), and is echoed with that
    /// tag (without it, or for an id too long for a tag, it goes as message()).
    bool reply(const QString& receiver, const QString& text, const QString& msgid);
    /// Whether a message of several lines can go as one (draft/multiline and
    /// batch in force): message() then sends a text with line breaks as
    /// batches within the server's max-bytes and max-lines, each echoed as
    /// one message of its lines.
    bool canSendMultiline() const;
    /// The same for an action (CTCP ACTION), echoed as ctcpActionReceived(own nick, text).
    bool action(const QString& receiver, const QString& text);

    // The user's other requests. Each is refused (false, nothing sent) when
    // not connected or when a name in it cannot go to the server as one word
    // (isValidParameter()); a text is cut at a line break and loses NUL.
    /// TOPIC: a null text asks for the topic, any other sets it.
    bool topic(const QString& channel, const QString& text);
    /// KICK; an empty reason sends none.
    bool kick(const QString& channel, const QString& nick, const QString& reason);
    /// MODE target, then the mode letters and their arguments, each one word.
    bool mode(const QString& target, const QStringList& modesAndArguments);
    /// AWAY with this text; an empty text: back again.
    bool away(const QString& text);
    bool notice(const QString& target, const QString& text);
    bool invite(const QString& nick, const QString& channel);
    /// A CTCP request ("VERSION", "PING 123") or reply in a PRIVMSG or a
    /// NOTICE; the request or reply loses the CTCP delimiter \1.
    bool ctcpRequest(const QString& target, const QString& request);
    bool ctcpReply(const QString& target, const QString& reply);
    /// NAMES channel; LIST, with a mask when not empty.
    bool names(const QString& channel);
    bool list(const QString& mask);
    /// A line the user typed, sent as it is: refused when it is empty,
    /// holds CR, LF or NUL, or is longer than a line may be.
    bool quote(const QString& line);
    /// Whether the server keeps read markers for us (draft/read-marker in force).
    bool hasReadMarkers() const;
    /// Tells the server the conversation of target is read up to time
    /// (MARKREAD). Refused (false, nothing sent) without read markers, when
    /// not connected, or when time is not later than the buffer's
    /// readUpTo(): a marker never goes back.
    bool markRead(const QString& target, const QDateTime& time);

    /// Messages, notices, CTCP and invitations from senders matching one of
    /// these masks are dropped as they arrive: "nick" (the nick alone) or
    /// "nick!user@host", with * and ? as wildcards, compared the server's way.
    void setIgnoreMasks(const QStringList& masks);
    /// Whether a sender ("nick!user@host") matches one of the ignore masks.
    bool isIgnored(const QString& prefix) const;

public:
    /// What is known of a watched nick.
    enum class Presence { Unknown, Online, Offline };
    Q_ENUM(Presence)
    /// The nicks whose presence the session follows (the network's notify
    /// list; nicks that fold equal count once). From the end of each login
    /// (ready()) the server tells of them: with MONITOR where its ISUPPORT
    /// offers it (up to its limit, see presenceLimitReached()), else with
    /// one ISON line every isonIntervalMs of the session's clock while the
    /// list is not empty (a list too long for a line goes in turns). A
    /// change of the list goes to the server at once while connected.
    void setWatchedNicks(const QStringList& nicks);
    QStringList watchedNicks() const;
    /// Unknown for a nick not watched, and for every nick while not connected.
    Presence presenceOf(const QString& nick) const;
    static constexpr qint64 isonIntervalMs = 60 * 1000;

public:
    /// The server's history of a conversation (draft/chathistory). A mark
    /// is a line of the conversation: its msgid when the server gave one,
    /// and its time.
    struct HistoryMark
    {
        QString msgid;
        QDateTime time;
        bool isValid() const { return !msgid.isEmpty() || time.isValid(); }
    };
    /// The last line a conversation shows (its view's, or its log's after a
    /// restart); an invalid mark when it has none. Asked when the gaps of a
    /// reconnection are planned.
    using HistoryMarkSource = std::function<HistoryMark(MyIrcBuffer* buffer)>;
    /// With draft/chathistory in force, the session fills the gaps of each
    /// connection: a channel it joins that has lines already asks for what
    /// came after its last line (a new one for its latest 50), and at the
    /// end of the login each private conversation does the same, and the
    /// server is asked which private conversations had lines since the
    /// newest line of all (their lines open their conversations). Each asks
    /// for at most the server's limit (ISUPPORT CHATHISTORY) and
    /// maxHistoryLines; at most 4 requests wait for their answers at a time.
    /// The lines come as history (BufferEvent::history).
    void setHistoryMarkSource(HistoryMarkSource source);
    static constexpr int maxHistoryLines = 1000;
    /// A history request not answered within this (ms of the session's
    /// clock) is given up, and the next one goes.
    static constexpr qint64 historyTimeoutMs = 30 * 1000;
    /// Whether the server's history can be asked for now.
    bool canFetchHistory() const;
    /// Asks for count lines before first, the first line a conversation
    /// shows; they come as history marked older (BufferEvent::older), and
    /// historyFetched() follows. False when not asked (no history, not
    /// connected, one such request of the buffer's still waits).
    bool fetchOlderHistory(MyIrcBuffer* buffer, const HistoryMark& first, int count);

public:
    /// Why the server refused to let us join a channel.
    enum class JoinRefusal {
        ChannelFull,  // 471, +l
        InviteOnly,   // 473, +i
        Banned,       // 474, +b
        WrongKey,     // 475, +k
        NeedsAccount, // 477, registered nicks only
    };
    Q_ENUM(JoinRefusal)

    /// Why the session itself ended a link.
    enum class LinkFailure {
        SecureHandshakeTimeout, // no TLS session within handshakeTimeoutMs
        RegistrationTimeout,    // no welcome within registrationTimeoutMs
        PingTimeout,            // silent, and no line within pingTimeoutMs of our PING
        OutputBacklog,          // more than maxOutputBytes waiting to go out
    };
    Q_ENUM(LinkFailure)

signals:
    void connected();
    void disconnected();
    /// The socket failed: an attempt was refused or the connection dropped.
    void socketError();
    /// An attempt failed; the next one goes to this port.
    void attemptFailed(quint16 nextPort);
    /// The certificate failed verification: Qt's reasons and the certificate's
    /// SHA-256 fingerprint (empty when the server showed none). trustable:
    /// each reason is one that trusting it for this host and port waives
    /// (self-signed, unknown issuer); not for a name that does not match, an
    /// expiry or the like.
    void certificateRejected(const QStringList& errors, const QString& fingerprint, bool trustable);
    /// Follows connected() on a TLS connection: the protocol, e.g. "TLSv1.3".
    void secureConnectionEstablished(const QString& protocol);
    /// A TLS attempt reached the server but its handshake failed for a reason
    /// other than the certificate (see certificateRejected()): Qt's reason,
    /// e.g. a clear-text server's answer. The attempt fails as any other.
    void secureConnectionFailed(const QString& reason);
    /// A clear-text connection began while an account password was set: it is not sent.
    void accountPasswordWithheld();
    /// The client certificate's file cannot be used: why, in a sentence.
    void clientCertificateFailed(const QString& reason);
    /// The server's secure-connection policy ("sts") on a clear-text
    /// connection named this port: the connection is closed (nothing more
    /// sent on it) and the session connects again at once with TLS to port,
    /// as it does for every further attempt of this plan.
    void secureUpgrade(quint16 port);
    /// A TLS connection to host at port brought the server's policy with
    /// this duration (seconds; 0: the policy is to be forgotten): for as
    /// long, connections to host are to be made with TLS to port. The
    /// session keeps nothing: whoever keeps settings does.
    void securePolicyReceived(const QString& host, quint16 port, qint64 durationSeconds);
    void accountLoggedIn(const QString& account);
    /// The login failed: the server's reason (its text of 902, 904, 905 or
    /// 906, and the mechanisms it takes when it listed them with 908), or
    /// that it withdrew sasl; empty when it gave none.
    void accountLoginFailed(const QString& reason);
    void accountLoginNotOffered();
    void bufferAdded(MyIrcBuffer* buffer);
    void bufferRemoved(MyIrcBuffer* buffer);
    /// A query's partner took the nick of another open query's: the
    /// conversation with partner (called oldNick until now, and now the
    /// only buffer of its name) continues the other one, replaced, which has
    /// left the session and receives no further events. The object stays
    /// alive as a child of the session until whoever shows it deletes it.
    void queryMerged(MyIrcBuffer* replaced, MyIrcBuffer* partner, const QString& oldNick);
    /// An error reply (400 to 599): subject is the parameter after our nick
    /// when the reply has three or more, else empty; text is the last
    /// parameter. Not for the replies nickRefused() and joinRefused() report,
    /// nor a nick refused while registering (nickRetry()).
    void errorReplyReceived(const QString& subject, const QString& text);
    /// The welcome reply: the login succeeded (isRegistered() from now on).
    void registered();
    /// The end of the message of the day (or the reply that there is none),
    /// once per registration and not before the welcome, however often the
    /// server sends it: the time for startup commands and rejoins.
    void ready();
    /// Lines from the server were handled: once for each slice of them the
    /// event loop takes at a time (so, many times during a burst).
    void linesHandled();
    /// Follows linesHandled() when every complete line received so far has
    /// been handled: a burst is over, or a quiet link brought a line.
    void caughtUp();
    /// While registering, the server refused refusedNick (432, 433, 436,
    /// 437 or 484, with its reason): the session asks for newNick. A late
    /// refusal of a nick asked for before the last one moves nothing.
    void nickRetry(const QString& newNick, const QString& refusedNick, const QString& reason);
    /// While registering, refusedNick was refused and the tries are over (the
    /// next would be longer than the server takes or than longestRetryNick,
    /// or maxNickRetries were made): the session tries no further until a
    /// nick is asked for with setNick(). Once per such wait.
    void nickRetryExhausted(const QString& refusedNick, const QString& reason);
    /// A NICK for nick went out on the connection (setNick() while connected).
    void nickRequested(const QString& nick);
    /// A nick change refused after the login (432, 433, 436, 437 about a
    /// nick, 438, 484), or 438 while registering; nick is the one asked for
    /// (our own for 484), reason the server's text.
    void nickRefused(const QString& nick, const QString& reason);
    /// A join refused (471, 473, 474, 475, 477), with the server's text.
    void joinRefused(const QString& channel, const QString& reason, MyIrcSession::JoinRefusal why);
    /// The server closes the link with ERROR and this text.
    void serverErrorReceived(const QString& text);
    /// What is known of a watched nick changed (to Unknown when the
    /// connection ended, or the nick left the list). nick: as watched.
    void presenceChanged(const QString& nick, MyIrcSession::Presence now, MyIrcSession::Presence before);
    /// The server watches at most limit nicks for us: these are not watched
    /// on this connection (told once for the nicks of a login, once for a
    /// nick added later).
    void presenceLimitReached(int limit, const QStringList& notWatched);
    /// The session ends the link itself (text: the line to show, e.g.
    /// "Connection timed out"); the connection closes next and the
    /// reconnect plan follows as after a lost connection.
    void linkFailed(MyIrcSession::LinkFailure why, const QString& text);
    /// A history request of buffer was answered with lines lines (0: none,
    /// refused or not answered in time); older: a request of
    /// fetchOlderHistory().
    void historyFetched(MyIrcBuffer* buffer, int lines, bool older);

protected:
    /// The buffer factory: called for every receiver that has no buffer yet.
    virtual MyIrcBuffer* createBuffer(const QString& receiver);

private:
    /// setNick() without ending a wait for /nick (the retry's own request).
    void requestNick(const QString& nick);
    /// PRIVMSG for each part of text; echo is emitted before each part is sent.
    bool sendText(const QString& receiver, const QString& text, bool isAction, const QString& replyTo = QString());
    /// A text of several lines as draft/multiline batches; false, nothing
    /// sent, when it does not fit them (the caller sends it line by line).
    bool sendMultiline(MyIrcBuffer* target, const QString& receiver, const QString& text, bool serverEchoes);
    /// A new connection: we are in no channel; buffers of channels being left go.
    void startConnection();
    /// The welcome reply: the link's plan and passwords follow, then registered().
    void onRegistered();
    /// The server's ERROR line: it is closing the link.
    void onServerClosing(const QString& text);
    /// The signals of the parts that the session passes on as its own.
    void forwardSignals();

    std::unique_ptr<EventClock> eventClock;
    SessionLink* link = nullptr;         // child of this
    AccountLogin* login = nullptr;       // child of the link's connection
    Capabilities* negotiation = nullptr; // child of the link's connection
    NetworkState* state = nullptr;       // child of this
    BufferTable* table = nullptr;        // child of this
    std::unique_ptr<Requests> requests;
    std::unique_ptr<SessionRouter> router;
    HistoryFetch* history = nullptr;      // child of this
    ReplyDesk* replyDesk = nullptr;       // child of this
    IgnoreFilter* ignoreFilter = nullptr; // child of this
    PresenceMonitor* presence = nullptr;  // child of this
    QString identName;
    QString fullName;
    bool receiving = false;
};

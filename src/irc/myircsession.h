// The plug-in's thin layer over the IRC library: one session per chat widget,
// one buffer per conversation (the server, a channel, a private partner).
// Nothing above this folder sees the library's own classes.
#pragma once

#include "casemapping.h"
#include "foldednames.h"
#include "myircbuffer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class AccountLogin;
class Clock;
class ClockTimer;
class QSslError;
class QSslSocket;
class SessionConnection;
class SessionRouter;

/**
 * One IRC server connection. Owned by the chat widget (its Qt parent), reused
 * for the first connection and every reconnection. Owns its buffers as Qt
 * children. The library underneath is a private member, so every request
 * that reaches the wire goes through the checked requests below.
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
    /// that cannot be sent (see isValidParameter()) is refused.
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
    /// True when the name starts with one of the server's channel types
    /// (its ISUPPORT CHANTYPES; "#&" until it announced them).
    bool isChannel(const QString& name) const;
    /// The channel types in force ("#&" until the server announced its own).
    QString channelTypes() const;
    /// The name folded the way the server compares names (its CASEMAPPING,
    /// rfc1459 when it announced none): equal folds mean the same nick or channel.
    QString foldCase(const QString& name) const;
    bool isSameName(const QString& a, const QString& b) const { return foldCase(a) == foldCase(b); }
    CaseMapping caseMapping() const { return mapping; }
    /// A name a message can be sent to: a channel, or a nick (no nick prefix in front).
    bool isMessageTarget(const QString& name) const;
    /// One word that can go to the server as a target, channel, key or nick:
    /// not empty, no leading ':', no space, CR, LF or NUL.
    static bool isValidParameter(const QString& param);
    QString realName() const;
    void setRealName(const QString& name);
    QString ident() const;
    void setIdent(const QString& ident);
    /// The clock that times the waits between connection attempts and stamps
    /// events (Clock::system() unless set; set it before connecting). Not owned.
    void setClock(Clock* clock);
    Clock* clock() const { return timeSource; }
    /// Seconds before a new attempt after a dropped or failed connection; -1 never.
    /// After the server closed the link with ERROR it grows: the set delay,
    /// then doubling up to five minutes, until the next welcome.
    int autoReconnectDelay() const;
    void setAutoReconnectDelay(int seconds);

    /// TLS for the next connection. The certificate must pass verification
    /// against the system's authorities and the host name, or have its
    /// SHA-256 fingerprint among the trusted ones; otherwise nothing is sent,
    /// the connection is closed and not retried (certificateRejected()).
    void setSecure(bool secure);
    bool isSecure() const;
    /// Fingerprints as 64 lower-case hex digits.
    void setTrustedFingerprints(const QStringList& fingerprints);
    /// Sent with PASS before NICK and USER; empty for none.
    void setServerPassword(const QString& password);
    /// Logs in as account with SASL PLAIN while registering, over TLS only;
    /// an empty password: no login.
    void setAccountLogin(const QString& account, const QString& password);

    QString host() const;
    quint16 port() const;
    /// True while the socket is connected (from connected() to disconnected()).
    bool isSocketConnected() const;
    /// True while a message from the server is being delivered: a buffer
    /// added meanwhile is for the server's traffic, not for a request of ours.
    bool isReceiving() const { return receiving; }

    /// The buffer named after the server host: every numeric reply lands there.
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
    bool part(const QString& channel, const QString& reason);
    bool whois(const QString& nick);
    /// Echoes the text as messageReceived(own nick, text) on the receiver's
    /// buffer (created first when new), then sends it. A text with line breaks
    /// goes out line by line, a line longer than 400 bytes (UTF-8) in parts;
    /// each goes out as it is echoed. False when something was not sent; a
    /// receiver that cannot be written to (see isMessageTarget()) gets no
    /// buffer and no echo.
    bool message(const QString& receiver, const QString& text);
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

    /// Messages, notices, CTCP and invitations from senders matching one of
    /// these masks are dropped as they arrive: "nick" (the nick alone) or
    /// "nick!user@host", with * and ? as wildcards, compared the server's way.
    void setIgnoreMasks(const QStringList& masks);
    /// Whether a sender ("nick!user@host") matches one of the ignore masks.
    bool isIgnored(const QString& prefix) const;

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

signals:
    void connected();
    void disconnected();
    /// The socket failed: an attempt was refused or the connection dropped.
    void socketError();
    /// An attempt failed; the next one goes to this port.
    void attemptFailed(quint16 nextPort);
    /// The certificate failed verification: Qt's reasons and the certificate's
    /// SHA-256 fingerprint (empty when the server showed none).
    void certificateRejected(const QStringList& errors, const QString& fingerprint);
    /// Follows connected() on a TLS connection: the protocol, e.g. "TLSv1.3".
    void secureConnectionEstablished(const QString& protocol);
    /// A TLS attempt reached the server but its handshake failed for a reason
    /// other than the certificate (see certificateRejected()): Qt's reason,
    /// e.g. a clear-text server's answer. The attempt fails as any other.
    void secureConnectionFailed(const QString& reason);
    /// A clear-text connection began while an account password was set: it is not sent.
    void accountPasswordWithheld();
    void accountLoggedIn(const QString& account);
    void accountLoginFailed();
    void accountLoginNotOffered();
    void bufferAdded(MyIrcBuffer* buffer);
    void bufferRemoved(MyIrcBuffer* buffer);
    /// An error reply (400 to 599, except 474, 475 and a 433 while
    /// registering, which have signals of their own): subject is the parameter
    /// after our nick when the reply has three or more, else empty; text is the
    /// last parameter. Also for the replies nickRefused() and joinRefused() name.
    void errorReplyReceived(const QString& subject, const QString& text);
    /// The welcome reply: the login succeeded (isRegistered() from now on).
    void registered();
    /// The end of the message of the day (or the reply that there is none),
    /// once per registration: the time for startup commands and rejoins.
    void ready();
    /// While registering, the nick was in use: the session asks for newNick.
    void nickRetry(const QString& newNick);
    /// While registering, the nick was in use and the next try would be
    /// longer than the server takes: the session tries no further.
    void nickRetryExhausted();
    /// A nick change refused (432, 433 after the login, 436, 437, 438, 484);
    /// nick is the one asked for (our own for 484), reason the server's text.
    void nickRefused(const QString& nick, const QString& reason);
    /// A join refused (471, 473, 474, 475, 477), with the server's text.
    void joinRefused(const QString& channel, const QString& reason, MyIrcSession::JoinRefusal why);
    /// The server closes the link with ERROR and this text.
    void serverErrorReceived(const QString& text);

protected:
    /// The buffer factory: called for every receiver that has no buffer yet.
    virtual MyIrcBuffer* createBuffer(const QString& receiver);

private:
    // The router keeps the session in step with the server through these.
    friend class SessionRouter;
    MyIrcBuffer* buffer(const QString& receiver);
    MyIrcBuffer* serverBuffer();
    /// keepOldName: the buffer still answers to its old name too.
    void renameBuffer(MyIrcBuffer* buffer, const QString& receiver, bool keepOldName);
    /// The server confirmed our nick (welcome reply, a NICK for us).
    void confirmNick(const QString& nick);
    /// The welcome reply: the login succeeded.
    void loggedIn();
    /// The end of the MOTD (or its absence): ready() once per registration.
    void motdDone();
    /// The server refused a nick change: the nick asked for is ours again
    /// (so that a new login does not ask for the refused one).
    void restoreConfirmedNick();
    /// A 433 while registering: the next nick is asked for, or no more.
    void retryNick();
    /// The server's ERROR line: it is closing the link.
    void serverClosing(const QString& text);
    /// Our JOIN for channel was confirmed; our PART, or a new key (mode k) for it.
    void channelJoined(const QString& channel);
    void channelLeft(const QString& channel);
    void setChannelKey(const QString& channel, const QString& key);
    /// ISUPPORT announced channel types (a null string: back to the default).
    void setChannelTypes(const QString& types);
    /// ISUPPORT announced a case mapping: names are folded its way from now on.
    void setCaseMapping(CaseMapping caseMapping);
    /// The time of an event happening now.
    QDateTime now() const;

    /// The buffer for a receiver, made by the factory (and announced) when new.
    MyIrcBuffer* findOrCreateBuffer(const QString& receiver);
    /// The server's buffer for a new connection: the one there is, renamed
    /// after the host when it changed; made when there is none.
    void adoptServerBuffer();
    /// The default buffer, made again if it was taken out.
    MyIrcBuffer* ensureServerBuffer();
    void forgetBuffer(MyIrcBuffer* buffer);
    /// PRIVMSG for each part of text; echo is emitted before each part is sent.
    bool sendText(const QString& receiver, const QString& text, bool isAction);
    /// A new connection: we are in no channel; buffers of channels being left go.
    void startConnection();
    /// The one way to the wire: "command middle... :trailing" (a null trailing
    /// is left out). Refuses when the socket is not connected or a middle
    /// parameter is unsafe; the trailing one loses CR, LF and NUL.
    bool send(const QString& command, const QStringList& middle, const QString& trailing = QString());
    /// Puts a TLS or a plain socket under the library, as setSecure() asked.
    void prepareSocket();
    void onSslErrors(QSslSocket* socket, const QList<QSslError>& errors);
    void onEncrypted(QSslSocket* socket);
    void onAttemptFailed();
    /// The wait after a failed attempt is over: the next one starts.
    void onReconnectTimeout();
    /// Waits for the delay in force, then tries again (not after quit(),
    /// disconnectFromServer() or a rejected certificate).
    void scheduleReconnect();
    /// The TCP connection is up: registration starts (held back until the
    /// certificate is accepted on TLS).
    void onConnecting();

    SessionConnection* connection = nullptr; // child of this
    std::unique_ptr<SessionRouter> router;
    AccountLogin* login = nullptr; // child of the connection
    bool secureWanted = false;
    QStringList trustedFingerprints;
    QString accountName;
    QString accountPassword;
    bool announced = false;   // connected() was emitted for this connection
    bool reached = false;     // the current attempt got a TCP connection
    bool attemptOpen = false; // an attempt is under way and has not failed yet
    int attemptSerial = 0;    // a new connection or a close voids what a failure left to do
    quint16 firstPort = 0;
    quint16 lastPort = 0;
    quint16 roundStart = 0; // the port this round of the range began with
    CaseMapping mapping = CaseMapping::Rfc1459;
    QString announcedChannelTypes;                   // null: none announced, "#&" apply
    FoldedNames<MyIrcBuffer*> bufferTable{&mapping}; // receiver (and the host name) -> buffer
    QList<MyIrcBuffer*> bufferOrder;
    QPointer<MyIrcBuffer> defaultBufferPtr;
    QString confirmedNick;
    QString wantedNick;
    int reconnectBase = 0;  // the delay set (seconds, 0 never)
    int reconnectDelay = 0; // the delay in force: grows after ERROR
    int serverErrors = 0;   // ERROR closings since the last welcome
    bool stopped = false;   // quit(), disconnectFromServer(): no new attempt
    quint16 nextPort = 0;   // where the attempt after the wait goes
    Clock* timeSource = nullptr;
    ClockTimer* reconnectTimer = nullptr;       // of timeSource, child of this
    FoldedNames<QString> joinKeys{&mapping};    // channel -> key of the JOIN under way
    FoldedNames<QString> channelKeys{&mapping}; // channel -> key it was joined with
    FoldedNames<bool> joinsRequested{&mapping}; // channels, this connection
    FoldedNames<bool> joinedChannels{&mapping}; // channels we are in, this connection
    FoldedNames<bool> leavingChannels{&mapping};
    int nickRetryCount = 0;        // never restarts: guest, guest0, guest01, ...
    bool readyEmitted = false;     // ready() for this registration
    mutable qint64 stampedAt = -1; // the clock's count when stamp was taken
    mutable QDateTime stamp;
    QString identName;
    QString fullName;
    bool receiving = false;
    QStringList ignoreMasks; // as set; matched folded, when asked
};

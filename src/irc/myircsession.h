// The plug-in's thin layer over the IRC library: one session per chat widget,
// one buffer per conversation (the server, a channel, a private partner).
// Nothing above this folder sees the library's own classes.
#pragma once

#include "myircbuffer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class AccountLogin;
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
    bool isChannel(const QString& name) const;
    /// The name folded the way the server compares names (its CASEMAPPING,
    /// rfc1459 when it announced none): equal folds mean the same nick or channel.
    QString foldCase(const QString& name) const;
    bool isSameName(const QString& a, const QString& b) const { return foldCase(a) == foldCase(b); }
    /// A name a message can be sent to: a channel, or a nick (no nick prefix in front).
    bool isMessageTarget(const QString& name) const;
    /// One word that can go to the server as a target, channel, key or nick:
    /// not empty, no leading ':', no space, CR, LF or NUL.
    static bool isValidParameter(const QString& param);
    QString realName() const;
    void setRealName(const QString& name);
    QString ident() const;
    void setIdent(const QString& ident);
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

    /// The key a channel was last joined with (empty when none).
    QString channelKey(const QString& channel) const;
    /// True when a JOIN for the channel went out on this connection.
    bool isJoinRequested(const QString& channel) const;
    /// True from our part request (or the closing of its conversation) until the server confirms it.
    bool isLeaving(const QString& channel) const;

    /// IRC text (colour codes, web and mail addresses) to escaped HTML.
    static QString messageToHtml(const QString& text);

    // Operations for the router, which alone can make the key.
    MyIrcBuffer* buffer(const QString& receiver, const RouterKey&);
    MyIrcBuffer* serverBuffer(const RouterKey&);
    void renameBuffer(MyIrcBuffer* buffer, const QString& receiver, bool keepOldKey, const RouterKey&);
    /// The server confirmed our nick (welcome reply, a NICK for us).
    void confirmNick(const QString& nick, const RouterKey&);
    /// The welcome reply: the login succeeded.
    void loggedIn(const RouterKey&);
    /// The server refused a nick change: the nick asked for is ours again
    /// (so that a new login does not ask for the refused one).
    void nickRefused(const RouterKey&);
    /// The server's ERROR line: it is closing the link.
    void serverClosing(const QString& text, const RouterKey&);
    /// Our JOIN for channel was confirmed; our PART, or a new key (mode k) for it.
    void channelJoined(const QString& channel, const RouterKey&);
    void channelLeft(const QString& channel, const RouterKey&);
    void setChannelKey(const QString& channel, const QString& key, const RouterKey&);

public slots:
    void connectToServer(const QString& host, quint16 port);
    /// The first attempt goes to firstPort; after each failed attempt the
    /// next goes to the following port, back to firstPort after lastPort.
    /// Within one round of the range a refused attempt moves on at once;
    /// a new round, and an attempt after a lost connection, wait for the
    /// reconnect delay.
    void connectToServer(const QString& host, quint16 firstPort, quint16 lastPort);
    /// Closes the socket without a QUIT.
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
    /// registering, which views show in their own words): subject is the parameter after our nick when the reply
    /// has three or more, else empty; text is the last parameter.
    void errorReplyReceived(const QString& subject, const QString& text);
    /// The server closes the link with ERROR and this text.
    void serverErrorReceived(const QString& text);

protected:
    /// The buffer factory: called for every receiver that has no buffer yet.
    virtual MyIrcBuffer* createBuffer(const QString& receiver);

private:
    /// The buffer for a receiver, made by the factory (and announced) when new.
    MyIrcBuffer* findOrCreateBuffer(const QString& receiver);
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
    bool announced = false; // connected() was emitted for this connection
    bool reached = false;   // the current attempt got a TCP connection
    bool attemptOpen = false; // an attempt is under way and has not failed yet
    int attemptSerial = 0;    // a new connection or a close voids what a failure left to do
    quint16 firstPort = 0;
    quint16 lastPort = 0;
    quint16 roundStart = 0;                   // the port this round of the range began with
    QHash<QString, MyIrcBuffer*> bufferTable; // lower-case receiver -> buffer
    QList<MyIrcBuffer*> bufferOrder;
    QPointer<MyIrcBuffer> defaultBufferPtr;
    QString confirmedNick;
    QString wantedNick;
    int reconnectBase = -1;              // the delay set; the delay in force grows after ERROR
    int serverErrors = 0;                // ERROR closings since the last welcome
    QHash<QString, QString> joinKeys;    // lower-case channel -> key of the JOIN under way
    QHash<QString, QString> channelKeys; // lower-case channel -> key it was joined with
    QSet<QString> joinsRequested;        // lower-case channels, this connection
    QSet<QString> leavingChannels;       // lower-case channels
    QString identName;
    QString fullName;
    bool receiving = false;
};

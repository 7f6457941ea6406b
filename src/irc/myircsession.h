// The plug-in's thin layer over the IRC library: one session per chat widget,
// one buffer per conversation (the server, a channel, a private partner).
// Nothing above this folder sees the library's own classes.
#pragma once

#include "myircbuffer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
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

    /// The current nick. Writing it while connected also asks the server for the change.
    QString nick() const;
    void setNick(const QString& nick);
    QString realName() const;
    void setRealName(const QString& name);
    QString ident() const;
    void setIdent(const QString& ident);
    /// Seconds before a new attempt after a dropped or failed connection; -1 never.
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

    /// The buffer named after the server host: every numeric reply lands there.
    MyIrcBuffer* defaultBuffer() const;
    /// The buffer for a receiver, compared without regard to case; null when none.
    MyIrcBuffer* findBuffer(const QString& receiver) const;
    QList<MyIrcBuffer*> buffers() const;

    /// Takes a buffer out of the session: it receives no further events and
    /// bufferRemoved() is emitted. The object stays alive as a child of the session.
    void removeBuffer(MyIrcBuffer* buffer);

    /// IRC text (colour codes, web and mail addresses) to escaped HTML.
    static QString messageToHtml(const QString& text);

    // Operations for the router, which alone can make the key.
    MyIrcBuffer* buffer(const QString& receiver, const RouterKey&);
    MyIrcBuffer* serverBuffer(const RouterKey&);
    void renameBuffer(MyIrcBuffer* buffer, const QString& receiver, bool keepOldKey, const RouterKey&);
    /// The server confirmed our nick (welcome reply, a NICK for us).
    void confirmNick(const QString& nick, const RouterKey&);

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
    /// buffer (created first when new), then sends it. False when nothing was sent.
    bool message(const QString& receiver, const QString& text);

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
    /// A clear-text connection began while an account password was set: it is not sent.
    void accountPasswordWithheld();
    void accountLoggedIn(const QString& account);
    void accountLoginFailed();
    void accountLoginNotOffered();
    /// The server closed the link with ERROR and this text.
    void serverError(const QString& text);
    void bufferAdded(MyIrcBuffer* buffer);
    void bufferRemoved(MyIrcBuffer* buffer);

protected:
    /// The buffer factory: called for every receiver that has no buffer yet.
    virtual MyIrcBuffer* createBuffer(const QString& receiver);

private:
    /// The buffer for a receiver, made by the factory (and announced) when new.
    MyIrcBuffer* findOrCreateBuffer(const QString& receiver);
    /// The default buffer, made again if it was taken out.
    MyIrcBuffer* ensureServerBuffer();
    void forgetBuffer(MyIrcBuffer* buffer);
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
    QString currentNick;
    QString identName;
    QString fullName;
};

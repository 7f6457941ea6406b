// Private to the IRC layer: the account login (SASL PLAIN). Only the
// session includes this.
#pragma once

#include <IrcMessage>

#include <QByteArray>
#include <QObject>
#include <QString>

class IrcConnection;

/**
 * Logs in to an account with SASL PLAIN once the capability negotiation
 * (Capabilities) has the server's "sasl": while registering, or later when
 * the server announces it with CAP NEW. Answers "AUTHENTICATE +" with the
 * PLAIN payload and reports the outcome.
 *
 * It keeps the password while it waits for the login (the registration, and
 * after it until the server offers sasl or the connection ends); it goes out
 * base64 encoded in AUTHENTICATE and nowhere else.
 */
class AccountLogin : public QObject
{
    Q_OBJECT

public:
    explicit AccountLogin(IrcConnection* connection);

    /// A new connection that logs in as account; an empty password: none.
    void start(const QString& account, const QString& password);
    /// No login for this connection.
    void reset();
    /// True while the login waits for the server's sasl.
    bool wantsSasl() const { return state == State::Waiting; }
    /// True from "AUTHENTICATE PLAIN" to the server's answer.
    bool isAuthenticating() const { return state == State::Authenticating; }
    /// The server acknowledged sasl: the login starts.
    void authenticate();
    /// The server has no sasl to offer now (its list ended without it, or
    /// the registration went by without any list): told once per connection.
    void notAvailable();
    /// The server withdrew sasl: a login under way has failed.
    void withdrawn();
    /// Takes the login's part of the server's messages (AUTHENTICATE,
    /// replies 900 to 908); true when the message is consumed.
    bool handle(IrcMessage* message);

signals:
    void loggedIn(const QString& account);
    /// reason: the server's text (902, 904, 905, 906), with the mechanisms it
    /// listed (908) when it did; empty when it gave none.
    void failed(const QString& reason);
    void notOffered();

private:
    enum class State { Idle, Waiting, Authenticating, Done };

    void onNumeric(int code, const QStringList& params);
    void sendPayload();
    void finish();

    IrcConnection* connection;
    State state = State::Idle;
    QString accountName;
    QString loggedInAs; // from 900, when the server names the account
    QString mechanisms; // from 908, when the server lists the ones it takes
    QByteArray secret;
    bool toldNotOffered = false;
};

// Private to the IRC layer: the account login (SASL EXTERNAL, SCRAM-SHA-256
// or PLAIN). Only the session includes this.
#pragma once

#include "scramclient.h"

#include <IrcMessage>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class IrcConnection;

/**
 * Logs in to an account with SASL once the capability negotiation
 * (Capabilities) has the server's "sasl": while registering, or later when
 * the server announces it with CAP NEW, and reports the outcome.
 *
 * With a client certificate presented on the TLS link, EXTERNAL comes
 * first where the server lists it (or lists nothing): "AUTHENTICATE
 * EXTERNAL", then an empty answer ("+"), and the server logs us in by the
 * certificate. When it lists other mechanisms only, or refuses EXTERNAL,
 * the password is used as below if there is one.
 *
 * The mechanism: SCRAM-SHA-256 when the server lists it (in the capability's
 * value or in RPL_SASLMECHS), PLAIN when it lists PLAIN and not SCRAM. A
 * server that lists nothing is tried with SCRAM-SHA-256 first; when it
 * refuses that mechanism before its challenge (904, with a 908 that names
 * PLAIN or with none), PLAIN follows. Communi 3.7 speaks PLAIN only, so the
 * exchange is ours (ScramClient, SaslFraming). A SCRAM login succeeds only
 * once the server proved with its signature that it knows the password:
 * a wrong or missing signature is a failed login, whatever the server says.
 *
 * It keeps the password while it waits for the login (the registration, and
 * after it until the server offers sasl or the connection ends); with PLAIN
 * it goes out base64 encoded in AUTHENTICATE and nowhere else, with SCRAM
 * only a proof derived from it does. Neither is logged or shown.
 */
class AccountLogin : public QObject
{
    Q_OBJECT

public:
    explicit AccountLogin(IrcConnection* connection);

    /// A new connection that logs in as account; an empty password: none.
    /// external: the TLS link presents a client certificate, so EXTERNAL
    /// is tried first where the server offers it.
    void start(const QString& account, const QString& password, bool external = false);
    /// No login for this connection.
    void reset();
    /// True while the login waits for the server's sasl.
    bool wantsSasl() const { return state == State::Waiting; }
    /// True from "AUTHENTICATE <mechanism>" to the server's answer.
    bool isAuthenticating() const { return state == State::Authenticating; }
    /// True when mechanisms (the sasl capability's value, "PLAIN,EXTERNAL";
    /// empty when the server lists none) hold one this login can use.
    bool speaksOneOf(const QString& mechanisms) const;
    /// The server acknowledged sasl: the login starts, with a mechanism of
    /// those it offers (the capability's value).
    void authenticate(const QString& offeredMechanisms);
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
    // Aborted: we ended the exchange ("AUTHENTICATE *"); the server's answer
    // to that is taken and not shown.
    enum class State { Idle, Waiting, Authenticating, Aborted, Done };
    enum class Mechanism { Plain, Scram, External };

    void onNumeric(int code, const QStringList& params);
    /// A refusal (902, 904, 905, 906); true when PLAIN is tried instead.
    bool fallBackToPlain(int code);
    /// EXTERNAL refused (904): true when the password is tried instead.
    bool fallBackToPassword(int code);
    /// SCRAM-SHA-256 or PLAIN with the password, as the server lists them;
    /// false when it lists neither.
    bool beginWithPassword(const QStringList& listed);
    void onPayload(const QByteArray& payload);
    void onScramPayload(const QByteArray& payload);
    /// "AUTHENTICATE <mechanism>": the exchange starts afresh.
    void begin(Mechanism chosen);
    void sendPlain();
    /// Base64 of payload in AUTHENTICATE lines (SaslFraming); payload is wiped.
    void sendPayload(QByteArray* payload);
    /// Ends the exchange on our side and reports why.
    void abort(const QString& reason);
    void finish();

    IrcConnection* connection;
    State state = State::Idle;
    QString accountName;
    QString loggedInAs; // from 900, when the server names the account
    QString mechanisms; // from 908, when the server lists the ones it takes
    QString offered;    // the sasl capability's value
    QByteArray secret;
    bool toldNotOffered = false;
    Mechanism mechanism = Mechanism::Plain;
    bool mayFallBack = false; // SCRAM was a guess: the server listed no mechanism
    bool external = false;    // the link presents a client certificate
    // Where a SCRAM exchange stands: what we sent last, or that the server's
    // signature was right.
    enum class ScramStep { Begin, SentFirst, SentFinal, Verified };
    ScramStep scramStep = ScramStep::Begin;
    std::unique_ptr<ScramClient> scram;
    SaslFraming::Reassembly incoming;
};

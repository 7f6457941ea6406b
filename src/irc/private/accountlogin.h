// Private to the IRC layer: the account login (SASL PLAIN) during
// registration. Only the session includes this.
#pragma once

#include <IrcMessage>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class IrcConnection;

/**
 * Logs in to an account while the session registers: asks the server for
 * its capabilities, requests "sasl", answers "AUTHENTICATE +" with the PLAIN
 * payload and ends the capability talk with "CAP END" once the server has
 * answered. The library would end it at once: its "CAP END" must be held
 * back while the login owns the end (ownsCapabilityEnd()).
 *
 * It keeps the password only while the registration runs; it goes out
 * base64 encoded in AUTHENTICATE and nowhere else.
 */
class AccountLogin : public QObject
{
    Q_OBJECT

public:
    explicit AccountLogin(IrcConnection* connection);

    /// A new registration that logs in as account; an empty password: none.
    void start(const QString& account, const QString& password);
    /// No login for this registration.
    void reset();
    /// Takes the login's part of the server's messages (capability lists,
    /// AUTHENTICATE, replies 900 to 908); true when the message is consumed.
    bool handle(IrcMessage* message);
    /// True while the login decides when the capability talk ends: the
    /// library's "CAP END" would cut the login short, or come twice.
    bool ownsCapabilityEnd() const;

signals:
    void loggedIn(const QString& account);
    void failed();
    void notOffered();

private:
    enum class State { Idle, Listing, Requested, Authenticating, Done };

    void onCapability(const QStringList& params);
    void onNumeric(int code, const QStringList& params);
    void sendPayload();
    /// Ends the login and the capability talk.
    void finish();

    IrcConnection* connection;
    State state = State::Idle;
    QString accountName;
    QString loggedInAs; // from 900, when the server names the account
    QByteArray secret;
    QStringList offered;            // capabilities listed so far (a list may span lines)
    bool capabilitiesEnded = false; // the login sent "CAP END"
};

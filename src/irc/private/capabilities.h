// Private to the IRC layer: the IRCv3 capability negotiation of a
// connection (CAP LS 302, REQ, ACK/NAK, NEW, DEL, END). Only the session
// includes this.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class AccountLogin;

class IrcConnection;
class IrcCapabilityMessage;

/**
 * What the plug-in asks of a server, in one place:
 * - the server's list (CAP LS, also over several lines "CAP * LS * :...",
 *   with values "sasl=PLAIN,EXTERNAL") is read up to a bound
 *   (maxListLines lines, maxListBytes bytes); past it the list counts as
 *   complete with what came, and the rest of that listing is ignored;
 * - of wanted() it requests what the server offers, "sasl" only while the
 *   account login waits for it and the server names SCRAM-SHA-256 or PLAIN
 *   (or no mechanism);
 * - "CAP END" goes once the answers are in and no login runs, while
 *   registering only;
 * - CAP NEW requests what is wanted of the new ones (sasl too: the login
 *   starts then, also after the registration); CAP DEL takes a capability
 *   out of isActive() at once;
 * - "sts" (a secure-connection policy, never requested) goes to the policy
 *   handler with its value when a listing or CAP NEW brings it; when the
 *   handler takes the connection away to TLS, nothing more is requested
 *   or ended on it.
 *
 * Why not the library's own handling: in Communi 3.7 it rebuilds the whole
 * capability set for every LS line (quadratic in a long list), sends its
 * REQ (or its CAP END) after the first line of a multi-line list, keeps
 * "sasl=PLAIN" as a name of its own, and knows no bound. So CAP lines are
 * taken before the library sees them (takes()); its IrcCapabilityMessage
 * still parses them, and the outcome is published into the library's
 * IrcNetwork (available and active capabilities) through publish.
 */
class Capabilities : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxListLines = 100;
    static constexpr int maxListBytes = 64 * 1024;

    /// publish(available, active) hands the current sets to the library.
    Capabilities(IrcConnection* connection, AccountLogin* login,
                 std::function<void(const QSet<QString>&, const QSet<QString>&)> publish);

    /// The capabilities the plug-in uses, in the order they are requested.
    static const QStringList& wanted();

    /// The command word of a raw line ("CAP", "PRIVMSG", "001"), after its
    /// tags and prefix; empty when there is none.
    static QByteArray commandOf(const QByteArray& line);

    /// A new connection: nothing offered, nothing active.
    void reset();
    /// True for a received line that is a CAP command: it is handled here
    /// (and not by the library).
    bool takes(const QByteArray& line);
    /// The capability was acknowledged and not withdrawn since.
    bool isActive(const QString& name) const { return active.contains(name); }
    /// The value the server listed with an offered capability ("PLAIN,EXTERNAL").
    QString value(const QString& name) const { return offered.value(name); }
    bool isOffered(const QString& name) const { return offered.contains(name); }
    /// True while our own "CAP END" is being written (the library's is not let through).
    bool isEnding() const { return ending; }
    /// handler(value) for a listed "sts" policy ("port=6697,duration=300");
    /// it returns true when the connection is left for a secure one.
    void setPolicyHandler(std::function<bool(const QString& value)> handler) { policyHandler = std::move(handler); }

signals:
    /// Active capabilities changed (ACK, DEL).
    void changed();

private:
    void handle(IrcCapabilityMessage* message);
    void onList(const QStringList& params, const QStringList& caps);
    void onNew(const QStringList& caps);
    void onDel(const QStringList& caps);
    void onAnswer(bool acknowledged, const QStringList& caps);
    /// Requests what is wanted among names (not active yet).
    void request(const QStringList& names);
    bool saslUsable() const;
    void endIfDone();
    void publishSets();

    IrcConnection* connection;
    AccountLogin* login;
    std::function<void(const QSet<QString>&, const QSet<QString>&)> publish;
    QHash<QString, QString> offered; // name -> value (empty when none)
    QSet<QString> active;
    int listLines = 0;
    int listBytes = 0;
    bool listing = true;   // an LS listing is under way (or not started)
    bool overflow = false; // the listing went past the bound: the rest of it is ignored
    int pendingRequests = 0;
    bool ended = false; // CAP END sent on this connection
    bool ending = false;
    std::function<bool(const QString&)> policyHandler;
    bool leaving = false; // the policy handler takes this connection away: nothing more goes out
    /// Hands a listed "sts" to the handler; true when the connection is left.
    bool leavesForPolicy();
};

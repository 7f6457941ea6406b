// A second, independent IRC client for end-to-end tests (the other person in
// a conversation). Uses the IRC library directly; test code only.
#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <optional>

class IrcConnection;
class IrcMessage;

/**
 * Connects to a real server (e.g. NgircdServer) and logs every line it
 * receives, in wire form as far as the library parses it back, e.g.
 * ":me!~me@127.0.0.1 PRIVMSG #room :hello". Summary messages that the
 * library composes from several numerics are not logged twice; the numerics
 * themselves are.
 *
 * @code
 *   IrcPeer peer;
 *   peer.connectTo(server.host(), server.port(), "peer");
 *   QVERIFY(peer.waitRegistered(5000));
 *   peer.join("#room");
 *   QVERIFY(peer.waitForLine("JOIN #room", 5000));
 *   peer.sendRaw("PRIVMSG #room :hello");
 * @endcode
 * The library answers PINGs; CTCP requests get its standard replies.
 *
 * useTls() and setPassword(), called before connectTo(), make it connect
 * with TLS (e.g. to NgircdServer::sslPort()) and send PASS while
 * registering. A certificate that fails verification ends the connection
 * before anything is sent; tlsErrors() tells why.
 */
class IrcPeer : public QObject
{
    Q_OBJECT

public:
    explicit IrcPeer(QObject* parent = nullptr);
    ~IrcPeer() override;

    /// Connect with TLS, trusting the system's CAs and these certificates.
    void useTls(const QList<QSslCertificate>& trusted = {});
    /// Send PASS password while registering; empty for none.
    void setPassword(const QString& password);
    void connectTo(const QString& host, quint16 port, const QString& nick);
    /// True once the server's welcome (001) arrived.
    bool waitRegistered(int ms);
    bool isRegistered() const;
    /// True once the connection is closed (by either side, or failed).
    bool waitClosed(int ms);
    /// The nick the server confirmed last.
    QString nick() const;
    /// True once the TLS handshake of the last connectTo() completed (also
    /// after the connection closed again).
    bool isEncrypted() const;
    /// Why the last TLS handshake failed (Qt's descriptions), empty if it did not.
    QStringList tlsErrors() const;

    /// Sends one line as is (without CRLF).
    void sendRaw(const QByteArray& line);
    void join(const QString& channel);
    /// Joins and waits for the end of the channel's names list, which ends a join.
    bool joinAndWait(const QString& channel, int ms);
    void quit(const QString& reason = QString());
    void whois(const QString& nick);
    /// Sends WHOIS nick and waits for its end: whether the server called the
    /// nick's connection secure (275 on ngircd, 671 on most others); nullopt
    /// if the nick is unknown or no answer came in time.
    std::optional<bool> whoisSecure(const QString& nick, int ms);

    QStringList lines() const;
    void clearLines();
    /// True as soon as a logged line contains text (at once if one already does).
    bool waitForLine(const QString& contains, int ms);
    /// The logged numerics with this code, e.g. 275 for ":server 275 me nick :...".
    QStringList numericLines(int code) const;

signals:
    void lineReceived(const QString& line);
    void tlsFailed();

private:
    void record(IrcMessage* message);

    IrcConnection* connection;
    QStringList received;
    QList<QSslCertificate> trustedCertificates;
    QStringList handshakeErrors;
    bool encrypted = false;
};

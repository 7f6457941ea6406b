// Private to the IRC layer: the session's link to the server. Only the
// session's parts include this.
#pragma once

#include "myircsession.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class AccountLogin;
class Capabilities;
class Clock;
class ClockTimer;
class IrcConnection;
class IrcMessage;
class QSslError;
class QSslSocket;
class SessionConnection;
class SessionProtocol;
struct TimeTag;

/**
 * The link to the server and its life: the library connection with its
 * socket (plain or TLS) and its reads (SessionProtocol: bounded read passes,
 * the output backlog), the trust in certificates (trusted fingerprints by
 * port, the last rejection, a yes for one handshake), the attempts over a
 * port range and the reconnect plan (its delay, grown after ERROR), the
 * link watch (handshake, registration, silence, PING), the passwords held
 * until a registration is done and the source that gives them again, and
 * the one way to the wire (send(), with the send gate).
 */
class SessionLink : public QObject
{
    Q_OBJECT

public:
    /// parent: the session (not null), which also holds the library connection.
    explicit SessionLink(QObject* parent);
    ~SessionLink() override;

    IrcConnection* ircConnection() const;
    /// The library's parsed messages (and BATCH lines) go to sink, each once.
    void setMessageSink(std::function<void(IrcMessage*)> sink);
    /// Where the "time" tag of each received line goes, read before the
    /// library parses the line and valid while it is handled.
    void setLineTimeSink(TimeTag* sink);
    /// The nick a registration asks for (read when an attempt opens).
    void setRegistrationNick(std::function<QString()> nick);
    /// The login and the capability negotiation of the connection (its
    /// children), started or reset when the TCP connection is up.
    void setNegotiation(AccountLogin* login, Capabilities* capabilities);
    /// The negotiation's outcome, kept in the library's IrcNetwork.
    void publishCapabilities(const QSet<QString>& available, const QSet<QString>& active);
    /// Timers run on clock (not owned).
    void setClock(Clock* clock);

    void connectToServer(const QString& host, quint16 firstPort, quint16 lastPort, const QString& nick,
                         const QString& userName, const QString& realName);
    void disconnectFromServer();
    /// QUIT with reason (the library sends it only when registered); no new attempt follows.
    bool quit(const QString& reason);
    /// The nick of the next attempt, when no attempt is under way (one
    /// under way registers with the registration nick).
    void setAttemptNick(const QString& nick);
    /// Closes the connection and stops listening to it (the session's end).
    void shutDown();

    QString host() const;
    quint16 port() const;
    bool isSocketConnected() const;
    int queuedReadPasses() const;
    bool isHandlingLines() const;
    bool hasInputWaiting() const;

    int autoReconnectDelay() const { return reconnectDelay > 0 ? reconnectDelay : -1; }
    void setAutoReconnectDelay(int seconds);
    void setSecure(bool secure) { secureWanted = secure; }
    bool isSecure() const { return secureWanted; }
    void setTrustedCertificates(const QHash<quint16, QString>& fingerprintByPort);
    QString trustedCertificate(quint16 port) const { return trustedFingerprints.value(port); }
    void acceptRejectedCertificateOnce() { allowedOnce = lastRejection; }

    void setServerPassword(const QString& password);
    void setAccountLogin(const QString& account, const QString& password);
    /// The PEM file (certificate and key) the TLS link presents; empty: none.
    void setClientCertificate(const QString& path) { certificatePath = path; }
    void setPasswordSource(MyIrcSession::PasswordSource source);
    bool holdsPasswords() const { return !accountPassword.isEmpty() || !serverPassword.isEmpty(); }

    /// The one way to the wire: "command middle... :trailing" (a null trailing
    /// is left out). Refuses when the socket is not connected or a middle
    /// parameter is unsafe; the trailing one loses CR, LF and NUL. With a
    /// gate set, the checked line goes to the gate instead. Tags ("label=L1",
    /// made by the session, never typed) go in front of the line, outside
    /// its 512 bytes.
    bool send(const QString& command, const QStringList& middle, const QString& trailing = QString(),
              const QString& tags = QString());
    void setSendGate(MyIrcSession::SendGate gate);
    /// Lines that go together (a batch), built by the requests from checked
    /// parts: each must fit a line and hold no CR, LF or NUL, else none goes.
    /// The gate gets them as one unit, joined by CR LF, so that it paces them
    /// as one and nothing of ours goes out between them.
    bool sendLines(const QStringList& lines);
    /// Whether the server takes UTF-8 only (ISUPPORT UTF8ONLY): then a line
    /// that UTF-8 cannot carry as it is (a lone surrogate) is refused.
    void setUtf8Only(std::function<bool()> isUtf8Only) { utf8Only = std::move(isUtf8Only); }
    /// Checked as send() does, but on the wire now, past the gate: for
    /// requests paced by their answers (the history's, a few at a time),
    /// which the user's paced queue would hold up for minutes.
    bool sendNow(const QString& command, const QStringList& middle);
    /// A line (or a unit of lines joined by CR LF) the gate was given, on the wire now.
    bool sendLine(const QString& line);
    /// A line worth sending only now (a typing notice), checked as send()
    /// does: offered to the typing gate, which sends or drops it; without
    /// one, on the wire now.
    bool offer(const QString& command, const QStringList& middle);
    void setTypingGate(MyIrcSession::TypingGate gate);

    /// The welcome reply: the reconnect delay is back to the one set, the
    /// watch waits for silence, the passwords are dropped.
    void registrationDone();
    /// The server's ERROR line: it is closing the link, and is asked again
    /// less and less often.
    void serverClosing();

signals:
    /// The TCP connection of an attempt is up, before anything else hears
    /// of it: the session starts the connection's state.
    void opening();
    /// The library's connection closed (before disconnected(), when that follows).
    void closed();
    void connected();
    void disconnected();
    void socketError();
    void attemptFailed(quint16 nextPort);
    void certificateRejected(const QStringList& errors, const QString& fingerprint, bool trustable);
    void secureConnectionEstablished(const QString& protocol);
    void secureConnectionFailed(const QString& reason);
    void clientCertificateFailed(const QString& reason);
    void accountPasswordWithheld();
    void linesHandled();
    void caughtUp();
    void linkFailed(MyIrcSession::LinkFailure why, const QString& text);
    void secureUpgrade(quint16 port);
    void securePolicyReceived(const QString& host, quint16 port, qint64 durationSeconds);

private:
    QString checkedLine(const QString& command, const QStringList& middle, const QString& trailing,
                        QStringList* parts) const;
    bool sendParts(const QStringList& parts);
    /// The server's "sts" policy (Capabilities' policy handler): on a
    /// clear-text connection one with a port leaves it for TLS on that port
    /// (true); on TLS one with a duration is reported to be kept.
    bool onSecurePolicy(const QString& value);
    /// Closes the clear-text connection and connects again at once, with
    /// TLS on port, and so on for every further attempt.
    void upgradeToSecure(quint16 port);
    /// Puts a TLS or a plain socket under the library, as setSecure() asked.
    void prepareSocket();
    void onSslErrors(QSslSocket* socket, const QList<QSslError>& errors);
    void onEncrypted(QSslSocket* socket);
    /// The client certificate read afresh onto the TLS socket (none on a clear one).
    void applyClientCertificate();
    /// The wait after a failed attempt is over: the next one starts.
    void onReconnectTimeout();
    /// Waits for the delay in force, then tries again (not after quit(),
    /// disconnectFromServer() or a rejected certificate).
    void scheduleReconnect();
    /// The TCP connection is up: registration starts (held back until the
    /// certificate is accepted on TLS).
    void onConnecting();
    /// A failed attempt: the next one, now or after the delay.
    /// tlsReport: a TLS attempt that never became secure says why.
    void failAttempt(bool tlsReport);
    /// Starts an attempt of the plan: when the passwords were dropped, the
    /// password source is asked first.
    void openAttempt();

    // The link watch: one timer of the clock for the phase the connection
    // is in (TLS handshake, registration, the server's silence, the answer
    // to our PING).
    enum class Watch { None, Handshake, Registration, Silence, Answer };
    void makeTimers();
    void watchLink(Watch phase, qint64 ms);
    void onWatchTimeout();
    /// Lines arrived: the server is alive (called once per read pass).
    void heardFromServer(bool caughtUp);
    /// Ends the link for a reason of ours; the reconnect plan follows.
    void dropLink(MyIrcSession::LinkFailure why);
    /// The registration is done: the passwords are overwritten and dropped.
    void dropPasswords();

    SessionConnection* connection = nullptr; // child of the session, next to this
    SessionProtocol* protocol = nullptr;     // the connection's
    AccountLogin* login = nullptr;           // child of the connection
    Capabilities* negotiation = nullptr;     // child of the connection
    bool secureWanted = false;
    QString certificatePath;                     // setClientCertificate()
    bool presentsCertificate = false;            // the TLS socket holds the client certificate and its key
    QHash<quint16, QString> trustedFingerprints; // by port, for the host connected to
    /// A certificate rejected, and what it was rejected for (QSslError::SslError values).
    struct CertificateRejection
    {
        QString host;
        quint16 port = 0;
        QString fingerprint;
        QList<int> errors;
    };
    CertificateRejection lastRejection;
    CertificateRejection allowedOnce; // no fingerprint: none
    QString accountName;
    QString accountPassword;
    QString serverPassword;   // sent with PASS by the protocol
    bool announced = false;   // connected() was emitted for this connection
    bool reached = false;     // the current attempt got a TCP connection
    bool attemptOpen = false; // an attempt is under way and has not failed yet
    int attemptSerial = 0;    // a new connection or a close voids what a failure left to do
    quint16 firstPort = 0;
    quint16 lastPort = 0;
    quint16 roundStart = 0; // the port this round of the range began with
    int reconnectBase = 0;  // the delay set (seconds, 0 never)
    int reconnectDelay = 0; // the delay in force: grows after ERROR
    int serverErrors = 0;   // ERROR closings since the last welcome
    bool stopped = false;   // quit(), disconnectFromServer(): no new attempt
    quint16 nextPort = 0;   // where the attempt after the wait goes
    Clock* timeSource = nullptr;
    ClockTimer* reconnectTimer = nullptr; // of timeSource, child of this
    Watch watching = Watch::None;
    ClockTimer* watchTimer = nullptr; // of timeSource, child of this
    qint64 lastHeard = 0;             // the clock's count at the last read pass with lines
    qint64 pingSentAt = 0;
    MyIrcSession::PasswordSource passwordSource;
    bool passwordsDropped = false; // since the last registration; the source is asked
    int passwordRequest = 0;       // a newer request voids an older answer
    MyIrcSession::SendGate sendGate;
    MyIrcSession::TypingGate typingGate;
    std::function<bool()> utf8Only;
};

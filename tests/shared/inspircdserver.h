// A real IRCv3 server for end-to-end tests: Debian's InspIRCd 3, run
// privately, and a minimal services server that links to it for SASL (real
// services, Anope, are in anopeservices.h).
#pragma once

#include "serverprocess.h"
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

/**
 * Runs /usr/sbin/inspircd in the foreground (--nofork, and --runasroot when
 * started as root: InspIRCd refuses to run as root without it) with a
 * configuration written to a temporary folder. Nothing of a system instance
 * is used: own ports, own configuration, pid file and log in that folder.
 *
 * @code
 *   InspircdServer server;
 *   QVERIFY2(server.start(10000), qPrintable(server.log()));
 *   socket.connectToHost(server.host(), server.port());
 *   // CAP LS 302 lists server-time, multi-prefix, away-notify, echo-message, ...
 * @endcode
 *
 * What the configuration sets up:
 * - server name "irc.test.local" (SID 001), network "TestNet", clients on
 *   127.0.0.1 at a port that was free when the object was made;
 * - the IRCv3 modules: cap, ircv3 (away-notify, account-notify,
 *   extended-join), ircv3_accounttag, ircv3_batch, ircv3_capnotify,
 *   ircv3_chghost, ircv3_ctctags (message-tags), ircv3_echomessage,
 *   ircv3_invitenotify, ircv3_labeledresponse (labeled-response), ircv3_msgid,
 *   ircv3_servertime, namesx
 *   (multi-prefix), uhnames (userhost-in-names), services_account (the
 *   account behind account-tag/-notify), chghost (the /CHGHOST command),
 *   samode (an operator sets any channel mode, e.g. "SAMODE #c +q nick"),
 *   sasl, setname (SETNAME, the setname capability, FAIL SETNAME for a real
 *   name over 128 characters) and botmode (user mode B, ISUPPORT BOT=B, 335
 *   in a whois, the "inspircd.org/bot" tag on a bot's messages); core_who
 *   answers WHOX (354);
 * - channel prefixes ~&@%+ (PREFIX=(qaohv)~&@%+): founder q ~ and admin a &
 *   and halfop h % come from the customprefix module; only ~ may set q and a;
 * - chanhistory: a channel with mode +H COUNT:PERIOD (e.g. "MODE #c +H
 *   50:1d", set by an op) replays its last lines to each joining user
 *   (InspIRCd's own replay on join; there is no chathistory command);
 * - an operator "admin" with password "operpass" (operName(),
 *   operPassword()) allowed every command: OPER, then LOADMODULE,
 *   UNLOADMODULE, CHGHOST, SAMODE, KILL, ...;
 * - no DNS or ident lookups, up to 1000 clients from 127.0.0.1, server
 *   pings only every 10 minutes, so a raw test socket need not answer PING;
 * - flood limits per setFloodControl(), relaxed unless told otherwise;
 * - a link port for a services server named "services.test.local" and
 *   u-lined (it may change nicks and modes of anyone): the minimal
 *   InspircdServices below, or Anope (AnopeServices) after
 *   setServices(Services::Anope), which also loads svshold (services hold a
 *   nick: "NICK held" gets 432 "Services reserved nickname: REASON") and
 *   monitor (MONITOR, which AnopeServices waits for NickServ with). Linked,
 *   either makes "sasl" appear.
 *
 * SASL and CAP NEW: the sasl capability is listed only while the services
 * server named in <sasl target> is linked. Linking alone sends no CAP NEW;
 * InspIRCd 3 sends "CAP DEL :sasl" then "CAP NEW :sasl=MECHS" to every
 * cap-notify client (CAP LS 302 implies cap-notify) when services announce
 * their mechanism list, as real services do in their burst. So a client
 * that registered before services came sees CAP NEW sasl=PLAIN when
 * InspircdServices::link() runs. UNLOADMODULE m_sasl.so (by the operator)
 * sends "CAP DEL :sasl"; LOADMODULE m_sasl.so alone sends nothing (the
 * capability shows up at the next mechanism list), and a split of the
 * services sends nothing either. AUTHENTICATE works after registration too.
 *
 * Flood limits, setFloodControl() before start():
 * - Flood::Relaxed (default): no fake lag, a penalty threshold and receive
 *   queue far beyond any test, so a 50-line paste goes through at once;
 * - Flood::Penalised: InspIRCd's stock rules written out: threshold 10,
 *   commandrate 1000 (one command a second), fakelag on, receive queue 8 KiB.
 *   The first ten lines of a paste are handled at once, the rest one a second
 *   (a 50-line paste takes 40 seconds); more than 8 KiB waiting quits the
 *   client with "RecvQ exceeded" (InspIRCd's documentation);
 * - Flood::Kill: as Penalised but without fake lag: after about ten quick
 *   lines the client gets "ERROR :Closing link: (user@host) [Excess Flood]"
 *   and is disconnected.
 *
 * Registration: InspIRCd completes a client's registration in a check it
 * runs once a second, so 001 comes up to a second after NICK and USER, and
 * commands sent before 001 that need registration get 451.
 *
 * The process is stopped (SIGTERM, then killed) in the destructor at the latest.
 */
class InspircdServer : public ServerProcess
{
    Q_OBJECT

public:
    static constexpr const char* serverName = "irc.test.local";
    static constexpr const char* serverId = "001";
    static constexpr const char* operName = "admin";
    static constexpr const char* operPassword = "operpass";

    enum class Flood { Relaxed, Penalised, Kill };
    /// Which services link at servicesPort().
    enum class Services { Minimal, Anope };

    explicit InspircdServer(QObject* parent = nullptr);
    ~InspircdServer() override;

    static bool isAvailable();

    bool start(int ms) override;

    /// Listen at port instead of the one picked when the object was made.
    void setPort(quint16 port);
    /// Also listen for TLS at port (0: a free one) with these PEM files (ssl_gnutls).
    void enableTls(const QString& certificateFile, const QString& privateKeyFile, quint16 port = 0);
    void setFloodControl(Flood flood);
    /// The modules those services need besides the link (before start()).
    void setServices(Services services);
    /// Lines appended to the configuration (more modules, other settings).
    void addConfig(const QString& lines);

    QString host() const;
    quint16 port() const;
    /// The TLS port; 0 unless enableTls() was called.
    quint16 sslPort() const;
    /// Where InspircdServices links, with servicesPassword().
    quint16 servicesPort() const;
    static QString servicesPassword();
    /// Standard output and the server's log file (useful in failure messages).
    QString log() const;

private:
    bool writeConfig();
    bool waitUntilListening(int ms);

    QTemporaryDir folder;
    quint16 serverPort = 0;
    quint16 linkPort = 0;
    quint16 tlsPort = 0;
    QString certFile;
    QString keyFile;
    Flood floodControl = Flood::Relaxed;
    Services linkedServices = Services::Minimal;
    QString extraConfig;
};

/**
 * A services server of its own making ("services.test.local", SID 0SV) that
 * links to an InspircdServer over the server protocol (1205) and answers
 * SASL PLAIN for the accounts given to addAccount(); nothing else (no
 * NickServ). InspIRCd relays AUTHENTICATE to it, and on success the client
 * gets 900 and 903 from InspIRCd; a wrong password gets 904.
 *
 * @code
 *   InspircdServices services(server);
 *   services.addAccount("alice", "secret");
 *   QVERIFY2(services.link(10000), qPrintable(services.log()));  // CAP NEW :sasl=PLAIN
 *   QTRY_COMPARE(services.logins(), QStringList{"alice"});
 * @endcode
 */
class InspircdServices : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* serverName = "services.test.local";
    static constexpr const char* serverId = "0SV";

    explicit InspircdServices(InspircdServer& server, QObject* parent = nullptr);
    ~InspircdServices() override;

    void addAccount(const QString& account, const QString& password);
    /// The mechanisms announced at link() (default PLAIN); only PLAIN is answered.
    void setMechanisms(const QStringList& mechanisms);

    /// Links, bursts with the mechanism list, and waits for the server's end of burst.
    bool link(int ms);
    /// Closes the link (the server sees a split).
    void split();
    bool isLinked() const;

    /// Accounts logged in through SASL so far, in order.
    QStringList logins() const;
    /// Every line of the link, "<< " received and ">> " sent.
    QString log() const;

signals:
    void loggedIn(const QString& account);
    void refused(const QString& account);

private:
    void readLines();
    void handle(const QString& line);
    void handleSasl(const QStringList& words);
    void send(const QString& line);

    InspircdServer& server;
    QTcpSocket socket;
    QHash<QString, QString> accounts;
    QStringList mechanisms{QStringLiteral("PLAIN")};
    QStringList loginList;
    QString traffic;
    bool burstDone = false;
};

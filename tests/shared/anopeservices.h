// Real services for end-to-end tests: Debian's Anope 2.0, run privately and
// linked to an InspircdServer, with NickServ (registration, nick
// protection) and SASL.
#pragma once

#include "inspircdserver.h"
#include "serverprocess.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class IrcPeer;

/**
 * Runs /usr/sbin/anope in the foreground (--nofork) with a configuration,
 * database and logs of its own in a temporary folder (--confdir, --dbdir,
 * --logdir; the modules from /usr/lib/anope/modules). Nothing of a system
 * instance is used: not /etc/anope, not its database. Anope links as
 * "services.test.local" to the InspircdServer's services port with the
 * protocol module inspircd3; the server must have been started after
 * setServices(InspircdServer::Services::Anope). As root, Anope pauses three
 * seconds over a warning: then it runs as "nobody" (setpriv), the folder
 * handed over to that user.
 *
 * @code
 *   InspircdServer server;
 *   server.setServices(InspircdServer::Services::Anope);
 *   QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
 *   AnopeServices services(server);
 *   QVERIFY2(services.start(testTimeoutMs), qPrintable(services.log()));
 *   QVERIFY2(services.registerAccount("bob", "s3cretpw", testTimeoutMs), qPrintable(services.log()));
 *   // "bob" is a registered nick now: SASL PLAIN bob/s3cretpw logs in.
 * @endcode
 *
 * What the configuration sets up:
 * - NickServ with REGISTER (no e-mail address needed, no confirmation, no
 *   wait between registrations, any password), IDENTIFY (ID), LOGOUT, INFO,
 *   RECOVER and HELP; any other command gets "Unknown command WORDS.
 *   "/msg NickServ HELP" for help.", which repeats what was sent, secrets
 *   included (e.g. GHOST is not configured);
 * - protection, for every account registered: "kill immediately". A client
 *   that takes a registered nick without being logged in to its account
 *   hears "This nickname has been registered; you may not use it." and is
 *   renamed at once to "Guest" and digits; the nick is then held (SVSHOLD)
 *   for a minute, and "NICK held" gets 432 "Services reserved nickname:
 *   Being held for registered user", at registration too. The timed
 *   protections (SET KILL ON, QUICK) would act after a second;
 * - a client logged in to the account of its nick (SASL, IDENTIFY) gets
 *   ":NickServ!services@services.test.local MODE nick :+r";
 * - SASL (m_sasl) with the mechanism PLAIN against those accounts: 900 and
 *   903 from InspIRCd on success, 904 "SASL authentication failed" for a
 *   wrong password;
 * - passwords kept hashed (enc_sha256), the database (db_flatfile) in the
 *   temporary folder, written when Anope ends (restart() keeps the
 *   accounts); case mapping rfc1459, as InspIRCd's.
 *
 * start() returns once the link is up and NickServ answers: a client of its
 * own connects to the server before Anope starts, watches for NickServ
 * (MONITOR) and asks it for HELP. The same client registers the accounts.
 * The process is stopped (SIGTERM, then killed) in the destructor at the
 * latest.
 */
class AnopeServices : public ServerProcess
{
    Q_OBJECT

public:
    /// The name InspircdServer's link and u-line are for.
    static constexpr const char* serverName = InspircdServices::serverName;
    /// What the services answer for a nick that is held.
    static constexpr const char* heldReason = "Services reserved nickname: Being held for registered user";

    explicit AnopeServices(InspircdServer& server, QObject* parent = nullptr);
    ~AnopeServices() override;

    static bool isAvailable();

    /// Starts Anope and waits until NickServ answers on the server.
    bool start(int ms) override;
    /// Registers nick as an account with this password (NickServ REGISTER
    /// from the fixture's own client, which takes the nick for that and
    /// leaves it again); false when NickServ did not confirm it.
    bool registerAccount(const QString& nick, const QString& password, int ms);

    /// Anope's output and its log file, and the lines its client saw
    /// (useful in failure messages).
    QString log() const;

private:
    bool writeConfig();
    /// The fixture's client, registered on the server (made when missing).
    bool connectClient(int ms);
    /// Waits until done() holds, waking on the client's lines and on
    /// Anope's output; false when Anope ended or time ran out.
    bool waitFor(const std::function<bool()>& done, int ms);
    /// Whether a line the client received holds text.
    bool heard(const QString& text) const;

    InspircdServer& server;
    QTemporaryDir folder;
    std::unique_ptr<IrcPeer> client;
    int clientSerial = 0; // each new client of the fixture gets a nick of its own
};

// The base of the tests that start a host with the plug-in and an IRC server.
#pragma once

#include "clock.h"
#include "settingsprofile.h"
#include "testtimeout.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class ControlledHost;
class FixtureServer;
class HostedPlugin;
class IrcPeer;
class NgircdServer;
class QTemporaryDir;

/**
 * What these tests share: a server (ngircd, or the scripted FixtureServer),
 * the plug-in's settings pointing at it, the host (the window built in this
 * process, or hv9host in control mode in a throwaway working folder), other
 * clients, the sounds asked for, and the tear-down. A test class derives
 * from it and calls tearDown() from its cleanup():
 * @code
 *   class tst_Thing : public HostServerTest { ...
 *   void tst_Thing::cleanup() { tearDown(); }
 *   void tst_Thing::joins()
 *   {
 *       STEP(startServer());
 *       STEP(startPluginOnServer("alice", {"/join #room"}));
 *       QVERIFY(waitLine("#room", "== alice has joined #room"));
 *   }
 * @endcode
 * The helpers that check (with QVERIFY) return nothing; run them with STEP.
 * Every wait takes testTimeoutMs unless told otherwise.
 */
class HostServerTest : public QObject
{
public:
    /// A wait that covers an automatic reconnection of the plug-in too.
    static constexpr int reconnectTimeoutMs = Settings::defaultReconnectDelay * 1000 + testTimeoutMs;

    /// Replaces the plug-in's settings file: the plug-in connects at once to
    /// serverHost at ports (a port or a range) as nick, with extra added (or
    /// overriding these).
    static void writePluginSettings(const QString& serverHost, const QString& ports, const QString& nick,
                                    const QVariantMap& extra = {});
    /// Writes the server and account passwords through the plug-in's own
    /// credential store (a private keyring: tests/shared/with-keyring.sh) and
    /// waits for both answers; true when both were stored.
    static bool storePasswords(const QString& server, const QString& account);

protected:
    ~HostServerTest() override;

    // --- servers
    /// ngircd as server, started.
    void startServer();
    /// The server of the tests before, when it is still running (a test that
    /// stopped it gets a fresh one): for tests that need no fresh server,
    /// with keepServer set so that tearDown() leaves it for the next.
    void reuseServer();
    /// The scripted server as fixture (listening; it answers nothing itself).
    void startFixture();

    // --- the plug-in in this process
    /// The host window with the plug-in, hooked in (host).
    void startHostedPlugin();
    /// Settings for server as nick with these startup commands (and extra),
    /// and the plug-in started: returns once the login is through (the
    /// MOTD's last line shown).
    void startPluginOnServer(const QString& nick, const QStringList& commands = {}, const QVariantMap& extra = {});
    /// The same for fixture (started when there is none): the registration
    /// is answered with FixtureServer::welcome(nick).
    void startPluginOnFixture(const QByteArray& nick, const QStringList& commands = {}, const QVariantMap& extra = {});
    bool waitLine(const QString& label, const QString& ending, int ms = testTimeoutMs);
    /// Every wait of the hosted plug-in's page from now on goes by clock.
    void useManualClock();
    /// Moves clock over the wait before the next connection attempt.
    void passReconnectDelay();
    bool hasLine(const QString& label, const QString& ending) const;
    /// Sounds the plug-in asks for go to sounds instead of a sound device.
    void captureSounds();

    // --- hv9host in control mode
    /// hv9host with the built plug-in, in work (a fresh working folder with
    /// an empty data folder "data", made when there is none).
    void startControlledHost(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    /// A fresh working folder for hv9host: data/irc_plugin inside, nothing else.
    void makeWorkFolder();

    // --- others
    /// A second client on server as nick, in channel unless that is empty;
    /// nullptr when it did not get there.
    IrcPeer* addPeer(const QString& nick, const QString& channel = QString());
    /// Sends lines (if any) and a PING from fixture: true once the client's
    /// PONG came, so everything sent before was handled.
    bool syncFixture(const QByteArray& lines = QByteArray());

    /// After a failure, what hv9host said; then everything above goes, the
    /// host first.
    void tearDown();
    /// tearDown() leaves the server running (see reuseServer()); the
    /// destructor stops it all the same.
    bool keepServer = false;

    NgircdServer* server = nullptr;
    FixtureServer* fixture = nullptr;
    HostedPlugin* host = nullptr;
    ControlledHost* hv9host = nullptr;
    QTemporaryDir* work = nullptr;
    QList<IrcPeer*> peers;
    QStringList sounds;
    ManualClock clock; // the page's after useManualClock(); outlives the host

private:
    int syncs = 0;
};

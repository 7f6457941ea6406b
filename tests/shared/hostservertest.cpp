/*
 * Shared base for tests that run the plug-in against an IRC server. It starts ngircd or the
 * scripted fixture, writes plug-in settings aimed at that server, and brings up either the
 * in-process host or hv9host. It can also add peer clients, and it tears everything down again.
 * QVERIFY only returns from the helper it is in, so a helper that calls another checks
 * QTest::currentTestFailed() before going on. Each object is held through a raw pointer and
 * deleted in tearDown(), which the destructor also runs.
 */
#include "hostservertest.h"

#include "chatwidget.h"
#include "controlledhost.h"
#include "credentials.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "ircpeer.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "settings.h"
#include "sound.h"

#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

HostServerTest::~HostServerTest()
{
    // Cleared so that the destructor deletes the server even when a test kept it for the next one.
    keepServer = false;
    tearDown();
}

void HostServerTest::startServer()
{
    QVERIFY2(NgircdServer::isAvailable(), "ngircd is not installed");
    // A previous server is deleted first, so two never run at once. If the start fails, the
    // failure message carries the server's log.
    delete server;
    server = new NgircdServer;
    QVERIFY2(server->start(testTimeoutMs), qPrintable(server->log()));
}

void HostServerTest::reuseServer()
{
    if (server && server->isRunning())
        return;
    startServer();
}

void HostServerTest::startFixture()
{
    delete fixture;
    fixture = new FixtureServer;
}

void HostServerTest::writePluginSettings(const QString& serverHost, const QString& ports, const QString& nick,
                                         const QVariantMap& extra)
{
    // These go in before extra, so an extra value replaces a base value with the same key.
    QVariantMap values{{Settings::serverKey, serverHost},
                       {Settings::portKey, ports},
                       {Settings::autoConnectKey, true},
                       {Settings::nickKey, nick}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        values.insert(it.key(), it.value());
    HostedPlugin::writeSettings(values);
}

bool HostServerTest::storePasswords(const QString& server, const QString& account)
{
    int answers = 0;
    bool stored = true;
    QEventLoop loop;
    // Both writes report through take. The loop runs only if fewer than two answers came before
    // exec(), because a quit() that happens before exec() has no effect and the loop would then
    // wait for the timeout.
    const auto take = [&answers, &stored, &loop](bool ok) {
        stored = stored && ok;
        if (++answers == 2)
            loop.quit();
    };
    Settings::writePassword(Settings::serverPasswordKey, server, &loop, take);
    Settings::writePassword(Settings::personalPasswordKey, account, &loop, take);
    // After 30 s the loop ends anyway, and the missing answer makes the result false.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (answers < 2)
        loop.exec();
    return answers == 2 && stored;
}

void HostServerTest::startHostedPlugin()
{
    QVERIFY(!host);
    host = new HostedPlugin;
    QVERIFY(host->waitHooked());
}

void HostServerTest::startPluginOnServer(const QString& nick, const QStringList& commands, const QVariantMap& extra)
{
    QVERIFY(server);
    QVariantMap settings{{Settings::commandsKey, commands}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        settings.insert(it.key(), it.value());
    writePluginSettings(server->host(), QString::number(server->port()), nick, settings);
    startHostedPlugin();
    // A QVERIFY failure inside startHostedPlugin only returns from that helper, so it is checked
    // here before waiting for a login that cannot come.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitLine(QStringLiteral("Status"), "== - " + NgircdServer::motdLines().last()));
}

void HostServerTest::startPluginOnFixture(const QByteArray& nick, const QStringList& commands, const QVariantMap& extra)
{
    if (!fixture)
        startFixture();
    QVariantMap settings{{Settings::commandsKey, commands}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        settings.insert(it.key(), it.value());
    writePluginSettings(QStringLiteral("127.0.0.1"), QString::number(fixture->port()), QString::fromUtf8(nick),
                        settings);
    startHostedPlugin();
    if (QTest::currentTestFailed())
        return;
    // The fixture answers nothing by itself. The welcome is sent only once the client has
    // connected and sent its USER line.
    QVERIFY(fixture->waitForClient(testTimeoutMs));
    QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
    fixture->welcome(nick);
    QVERIFY(waitLine(QStringLiteral("Status"), QStringLiteral("== - Fixture line two")));
}

bool HostServerTest::waitLine(const QString& label, const QString& ending, int ms)
{
    return host && host->waitLine(label, ending, ms);
}

bool HostServerTest::hasLine(const QString& label, const QString& ending) const
{
    return host && host->hasLine(label, ending);
}

void HostServerTest::useManualClock()
{
    QVERIFY(host);
    host->chat->setClock(&clock);
}

void HostServerTest::passReconnectDelay()
{
    QVERIFY(host);
    // The delay is multiplied by 1000: a delay of 30 moves the clock by 30000.
    clock.advance(host->chat->session()->autoReconnectDelay() * 1000);
}

void HostServerTest::captureSounds()
{
    setSoundPlayer([this](const QString& file) { sounds << file; });
}

void HostServerTest::makeWorkFolder()
{
    delete work;
    work = new QTemporaryDir;
    QVERIFY(work->isValid());
    QVERIFY(QDir(work->path()).mkpath(QStringLiteral("data/irc_plugin")));
}

void HostServerTest::startControlledHost(const QProcessEnvironment& environment)
{
    if (!work)
        makeWorkFolder();
    QVERIFY(!hv9host);
    hv9host = new ControlledHost;
    hv9host->hostProcess().setProcessEnvironment(environment);
    QVERIFY(hv9host->start(work->path(), work->filePath(QStringLiteral("data"))));
}

IrcPeer* HostServerTest::addPeer(const QString& nick, const QString& channel)
{
    if (!server)
        return nullptr;
    auto* peer = new IrcPeer;
    // The peer is listed before the waits, so tearDown() deletes it even when nullptr is returned.
    peers << peer;
    peer->connectTo(server->host(), server->port(), nick);
    if (!peer->waitRegistered(testTimeoutMs))
        return nullptr;
    return channel.isEmpty() || peer->joinAndWait(channel, testTimeoutMs) ? peer : nullptr;
}

bool HostServerTest::syncFixture(const QByteArray& lines)
{
    if (!fixture)
        return false;
    // The trailing dot keeps tokens apart: "sync1." is not the start of "sync10.", so a PONG for
    // one sync cannot satisfy the wait of another.
    const QByteArray token = "sync" + QByteArray::number(++syncs) + "."; // never the start of another
    QByteArray payload = lines;
    // A newline is added so that the PING starts a line of its own.
    if (!payload.isEmpty() && !payload.endsWith('\n'))
        payload += '\n';
    fixture->send(payload + "PING :" + token);
    return fixture->waitForLine("PONG " + token, testTimeoutMs);
}

void HostServerTest::tearDown()
{
    // The errors and output are read while hv9host still exists; it is deleted just below.
    if (hv9host && QTest::currentTestFailed()) {
        qWarning().noquote() << "host errors:" << hv9host->errors()
                             << "\nhost output:" << hv9host->output().right(3000);
    }
    delete host;
    host = nullptr;
    delete hv9host;
    hv9host = nullptr;
    qDeleteAll(peers);
    peers.clear();
    if (!keepServer) {
        delete server;
        server = nullptr;
    }
    delete fixture;
    fixture = nullptr;
    delete work;
    work = nullptr;
    sounds.clear();
    // The count restarts, so the next test's tokens begin at sync1 again.
    syncs = 0;
}

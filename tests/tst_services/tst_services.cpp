// The plug-in against real services, as the user meets them: Anope's
// NickServ on InspIRCd holds a registered nick the plug-in took without
// logging in, logs in with SASL (and sets +r) or refuses the password, and
// quotes a command it does not know, password included. One server and one
// services for every test; each test has nicks and accounts of its own.
#include "anopeservices.h"
#include "chatwidget.h"
#include "conversationlogs.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "inspircdserver.h"
#include "logwriter.h"
#include "myircsession.h"
#include "settings.h"
#include "step.h"
#include "tabprobe.h"
#include "testcert.h"
#include "testmain.h"

#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString password = QStringLiteral("s3cretpw");

} // namespace

class tst_Services : public HostServerTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void heldNickTakesTheNextNick();
    void saslLoginModeShowsInStatus();
    void failedSaslLoginGivesTheReason();
    void quotedPasswordIsMaskedInTheLog();
    void externalLoginByClientCertificate();

private:
    /// The plug-in in its host, connecting at once as nick (over TLS, the
    /// server's certificate trusted, when secure) with this account password.
    void connectAs(const QString& nick, bool secure, const QString& accountPassword, const QStringList& commands = {},
                   const QString& clientCertificate = QString());
    MyIrcSession* session() const { return host->chat->session(); }

    TestCert cert;
    std::unique_ptr<InspircdServer> ircd;
    std::unique_ptr<AnopeServices> services;
};

void tst_Services::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("PRIVATE_KEYRING"));
    QVERIFY2(InspircdServer::isAvailable(), "inspircd is missing (Debian package inspircd)");
    QVERIFY2(AnopeServices::isAvailable(), "anope is missing (Debian package anope)");
    QVERIFY2(QSslSocket::supportsSsl(), "Qt finds no TLS library (libssl)");
    QVERIFY2(cert.generate(QStringLiteral("127.0.0.1")), qPrintable(cert.error()));
    ircd = std::make_unique<InspircdServer>();
    ircd->setServices(InspircdServer::Services::Anope);
    ircd->enableTls(cert.certificatePath(), cert.keyPath());
    QVERIFY2(ircd->start(testTimeoutMs), qPrintable(ircd->log()));
    services = std::make_unique<AnopeServices>(*ircd);
    QVERIFY2(services->start(testTimeoutMs), qPrintable(services->log() + ircd->log()));
    for (const char* account : {"bob", "carol", "dave"})
        QVERIFY2(services->registerAccount(QLatin1String(account), password, testTimeoutMs),
                 qPrintable(services->log()));
}

void tst_Services::cleanupTestCase()
{
    services.reset();
    ircd.reset();
}

void tst_Services::cleanup()
{
    tearDown();
}

void tst_Services::connectAs(const QString& nick, bool secure, const QString& accountPassword,
                             const QStringList& commands, const QString& clientCertificate)
{
    const quint16 port = secure ? ircd->sslPort() : ircd->port();
    writePluginSettings(ircd->host(), QString::number(port), nick,
                        {{Settings::secureKey, secure},
                         {Settings::commandsKey, commands},
                         {Settings::clientCertificateKey.key, clientCertificate}});
    if (secure)
        Settings::trustCertificate(ircd->host(), port, QString::fromLatin1(cert.fingerprint()));
    QVERIFY(storePasswords(QString(), accountPassword));
    STEP(startHostedPlugin());
}

// NickServ renames us at once from a registered nick we did not log in to,
// and holds it: at the next registration (/retry typed in a channel) the
// server refuses it with services' reason, and the plug-in goes on with
// the next nick, telling so in Status, not in the channel.
void tst_Services::heldNickTakesTheNextNick()
{
    STEP(connectAs(QStringLiteral("bob"), false, QString(), {QStringLiteral("/join #room")}));
    QTRY_VERIFY_WITH_TIMEOUT(session()->nick().startsWith(QLatin1String("Guest")), testTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("#room"), testTimeoutMs);
    host->chat->selectTab("#room");
    host->enter("/retry");
    const QString line = QStringLiteral("bob: %1 (trying bob0)").arg(QLatin1String(AnopeServices::heldReason));
    QVERIFY(waitLine("Status", "== " + line));
    QCOMPARE(lineColour(host->tab("Status"), line), colourOfClass(13));
    QTRY_COMPARE_WITH_TIMEOUT(session()->nick(), QStringLiteral("bob0"), testTimeoutMs);
    QVERIFY(waitLine("#room", "== bob0 has joined #room"));
    QVERIFY(host->lines("#room").filter(QLatin1String(AnopeServices::heldReason)).isEmpty());
    QCOMPARE(host->chat->currentTab(), host->tab("#room"));
}

// Logged in with SASL, NickServ marks our nick registered (+r, sent as
// NickServ): a mode of ours, shown in Status; no tab for NickServ.
void tst_Services::saslLoginModeShowsInStatus()
{
    STEP(connectAs(QStringLiteral("carol"), true, password));
    QVERIFY(waitLine("Status", "== Logged in as carol"));
    QVERIFY(waitLine("Status", "== Usermode change: +r"));
    QVERIFY2(!host->labels().contains(QStringLiteral("NickServ")), qPrintable(host->labels().join(' ')));
    QCOMPARE(session()->nick(), QStringLiteral("carol"));
}

// A wrong password: the server's reason, in red.
void tst_Services::failedSaslLoginGivesTheReason()
{
    STEP(connectAs(QStringLiteral("dave"), true, QStringLiteral("wrong-pass")));
    const QString line = QStringLiteral("Login failed: SASL authentication failed");
    QVERIFY(waitLine("Status", "== " + line));
    QCOMPARE(lineColour(host->tab("Status"), line), colourOfClass(13));
    QVERIFY(!hasLine("Status", "Logged in as dave"));
}

// NickServ quotes a command it does not know, password and all: the log
// has it masked, as our own line; the view shows both as they are.
void tst_Services::quotedPasswordIsMaskedInTheLog()
{
    STEP(connectAs(QStringLiteral("erin"), false, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(session()->isRegistered(), testTimeoutMs);
    host->enter("/msg NickServ ghost bob " + password);
    const QString answer = "Unknown command ghost bob " + password + ". \"/msg NickServ HELP\" for help.";
    QVERIFY(waitLine("NickServ", answer));
    LogWriter* writer = host->chat->conversationLogs()->writer();
    writer->flush();
    QVERIFY(writer->waitForWritten(testTimeoutMs));
    QFile log(host->dataFolder() + "irc_plugin/logs/127.0.0.1/nickserv.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    QVERIFY2(logged.contains("<erin> ghost bob ****\n"), qPrintable(logged));
    QVERIFY2(logged.contains("-NickServ- Unknown command ghost bob ****. \"/msg NickServ HELP\" for help.\n"),
             qPrintable(logged));
    QVERIFY2(!logged.contains(password), qPrintable(logged));
}

// Logged in by the password once (the certificate, not known yet, is
// refused), the plug-in's client certificate is added to the account with
// NickServ CERT ADD; the next connection, with no password at all, logs
// in by the certificate alone (SASL EXTERNAL).
void tst_Services::externalLoginByClientCertificate()
{
    TestCert client;
    QVERIFY2(client.generate(QStringLiteral("erin")), qPrintable(client.error()));
    QTemporaryDir folder;
    const QString pemPath = folder.filePath(QStringLiteral("erin.pem"));
    QVERIFY(client.writeCombined(pemPath));
    QVERIFY2(services->registerAccount(QStringLiteral("erin"), password, testTimeoutMs), qPrintable(services->log()));
    STEP(connectAs(QStringLiteral("erin"), true, password, {}, pemPath));
    QVERIFY(waitLine("Status", "== Logged in as erin"));
    QTRY_VERIFY_WITH_TIMEOUT(session()->isRegistered(), testTimeoutMs);
    host->enter(QStringLiteral("/quote PRIVMSG NickServ :CERT ADD ") + QString::fromLatin1(client.fingerprint()));
    // NickServ answers in its conversation, which our line opened.
    QTRY_VERIFY2_WITH_TIMEOUT(host->lines("NickServ")
                                  .join('\n')
                                  .contains(QString::fromLatin1(client.fingerprint()) + QStringLiteral(" added")),
                              qPrintable(host->lines("NickServ").join('\n')), testTimeoutMs);
    QVERIFY(storePasswords(QString(), QString()));
    host->enter(QStringLiteral("/retry"));
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("Status").filter(QStringLiteral("== Logged in as erin")).size(), 2,
                              testTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(session()->isRegistered(), testTimeoutMs);
    QCOMPARE(session()->nick(), QStringLiteral("erin"));
}

IRC_TEST_MAIN(tst_Services)
#include "tst_services.moc"

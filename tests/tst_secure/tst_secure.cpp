// Secure connections and accounts, through the chat page as the user drives
// it: TLS with a throwaway certificate (trusted, untrusted, the question and
// its answers), the server password, the SASL login, port ranges. After
// every test no password is in a tab, the settings file or standard output.
//
// The passwords live in the credential store: the test runs on a private
// keyring (tests/shared/with-keyring.sh).
#include "chattab.h"
#include "chatwidget.h"
#include "clientcertificate.h"
#include "credentials.h"
#include "fixtureserver.h"
#include "freeports.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "ircpeer.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "settings.h"
#include "stdoutcapture.h"
#include "step.h"
#include "tabprobe.h"
#include "testcert.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QAction>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QMessageBox>
#include <QPasswordDigestor>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSslSocket>

#include <cstdio>

namespace {

const QString loopback = QStringLiteral("127.0.0.1");
const QString nick = QStringLiteral("me");
const QString serverSecret = QStringLiteral("srv-Pass-4417");
const QString accountSecret = QStringLiteral("acct-Pass-9931");
const QString wrongSecret = QStringLiteral("wrong-Pass-2208");
const QString notSentLine = QStringLiteral("Account password not sent: the connection is not secure");
const QString notOfferedLine = QStringLiteral("The server does not offer SASL; not logged in");
const QByteArray prefix = ":irc.fixture.test ";

// The base64 PLAIN payload for our nick and the account password.
QByteArray saslPayload()
{
    return QByteArray(nick.toUtf8() + '\0' + nick.toUtf8() + '\0' + accountSecret.toUtf8()).toBase64();
}

// Everything that must never show: the passwords, also base64 encoded.
QList<QByteArray> secrets()
{
    return {serverSecret.toUtf8(), accountSecret.toUtf8(), wrongSecret.toUtf8(), saslPayload(),
            accountSecret.toUtf8().toBase64()};
}

// trusted: the fingerprint of the certificate trusted for 127.0.0.1 at ports
// (a single port).
void writeSettings(const QString& ports, bool secure, const QByteArray& trusted = {})
{
    HostServerTest::writePluginSettings(loopback, ports, nick,
                                        {{Settings::autoConnectKey, false}, {Settings::secureKey, secure}});
    if (!trusted.isEmpty())
        Settings::trustCertificate(loopback, ports.toInt(), QString::fromLatin1(trusted));
}

using Entries = QMap<QString, QString>;

// The trusted certificates as stored: "HOST:PORT" -> fingerprint.
Entries trustedCertificates()
{
    const auto store = Settings::openStore();
    store->beginGroup(Settings::trustedCertificatesGroup);
    Entries entries;
    const QStringList names = store->childKeys();
    for (const QString& name : names)
        entries.insert(name, store->value(name).toString());
    return entries;
}

// The texts of a tab's notice lines ("[time] == text").
QStringList notices(const QStringList& lines)
{
    QStringList texts;
    for (const QString& line : lines) {
        const int at = line.indexOf(QLatin1String("== "));
        if (at >= 0)
            texts << line.mid(at + 3).trimmed();
    }
    return texts;
}

QString certificateLine(const QByteArray& fingerprint)
{
    return QStringLiteral(
               "Certificate not trusted: The certificate is self-signed, and untrusted; "
               "SHA-256 fingerprint ")
        + QString::fromLatin1(fingerprint);
}

// Status's line about a certificate that replaced the one trusted at port.
QString changedLine(quint16 port, const QByteArray& trusted, const QByteArray& shown)
{
    return QStringLiteral(
               "The certificate of 127.0.0.1:%1 has changed since you trusted it: SHA-256 fingerprint %2 "
               "trusted, %3 shown now")
        .arg(QString::number(port), QString::fromLatin1(trusted), QString::fromLatin1(shown));
}

// The registration lines a client sent, up to and including USER.
QList<QByteArray> registration(const QList<QByteArray>& lines)
{
    QList<QByteArray> result;
    for (const QByteArray& line : lines) {
        result << line;
        if (line.startsWith("USER "))
            break;
    }
    return result;
}

// The server's side of SCRAM-SHA-256 (RFC 5802) for our nick and the
// account password, with a salt and a nonce part of its own.
class ScramServer
{
public:
    // The server-first message for the client-first one ("n,,n=me,r=NONCE").
    QByteArray challenge(const QByteArray& clientFirst)
    {
        clientFirstBare = clientFirst.mid(3);
        const QByteArray clientNonce = clientFirstBare.mid(clientFirstBare.indexOf(",r=") + 3);
        nonce = clientNonce + "Srv0Nonce%$)";
        serverFirst = "r=" + nonce + ",s=" + salt.toBase64() + ",i=" + QByteArray::number(iterations);
        return serverFirst;
    }

    // Checks the client-final message's proof; the server-final message
    // ("v=SIGNATURE") when it is right, empty when not.
    QByteArray check(const QByteArray& clientFinal) const
    {
        const int at = clientFinal.lastIndexOf(",p=");
        const QByteArray withoutProof = clientFinal.left(at);
        if (at < 0 || withoutProof != "c=biws,r=" + nonce)
            return QByteArray();
        const QByteArray proof = QByteArray::fromBase64(clientFinal.mid(at + 3));
        const QByteArray authMessage = clientFirstBare + ',' + serverFirst + ',' + withoutProof;
        const QByteArray salted = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, accountSecret.toUtf8(),
                                                                     salt, iterations, 32);
        const QByteArray storedKey = QCryptographicHash::hash(hmac(salted, "Client Key"), QCryptographicHash::Sha256);
        QByteArray clientKey = hmac(storedKey, authMessage);
        if (proof.size() != clientKey.size())
            return QByteArray();
        for (int i = 0; i < clientKey.size(); ++i)
            clientKey[i] = char(clientKey.at(i) ^ proof.at(i));
        if (QCryptographicHash::hash(clientKey, QCryptographicHash::Sha256) != storedKey)
            return QByteArray();
        return "v=" + hmac(hmac(salted, "Server Key"), authMessage).toBase64();
    }

private:
    static QByteArray hmac(const QByteArray& key, const QByteArray& message)
    {
        return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
    }

    const QByteArray salt = "tellrin-scram-salt";
    const int iterations = 4096;
    QByteArray clientFirstBare;
    QByteArray nonce;
    QByteArray serverFirst;
};

} // namespace

class tst_Secure : public HostServerTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void trustedCertificateConnects();
    void untrustedCertificateSendsNothing();
    void certificateQuestion_data();
    void certificateQuestion();
    void trustIsForItsServerAndPort_data();
    void trustIsForItsServerAndPort();
    void expiredTrustedCertificateAsksEachTime();
    void changedCertificateIsAskedAsAChange();
    void secureSettingNeverFallsBackToClearText();
    void failedHandshakeIsShownOnEachAttempt();
    void serverPassword_data();
    void serverPassword();
    void serverRefusalShown_data();
    void serverRefusalShown();
    void saslLogin_data();
    void saslLogin();
    void scramLogin_data();
    void scramLogin();
    void accountPasswordNeverInClearText();
    void clientCertificateFile_data();
    void clientCertificateFile();
    void externalLogin_data();
    void externalLogin();
    void securePolicyIsKept_data();
    void securePolicyIsKept();
    void portRangeReachesItsLastPort();
    void portRangeWrapsAround();

private:
    /// The plug-in in its host, connecting with the stored settings; failed
    /// attempts are retried after one second instead of ten.
    void connectPlugin();
    /// The plug-in connecting with TLS to server, which serves cert (trusted
    /// by its fingerprint), with these passwords; returns once USER came.
    void connectOverTls(FixtureServer& server, TestCert& cert, const QString& serverPassword);
    MyIrcSession* session() const { return host->chat->session(); }
    QStringList statusNotices() const { return notices(host->lines(QStringLiteral("Status"))); }
    QMessageBox* question() const { return host->chat->findChild<QMessageBox*>(); }

    StdoutCapture* capture = nullptr;
};

void tst_Secure::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("PRIVATE_KEYRING"));
    QVERIFY2(QSslSocket::supportsSsl(), "Qt finds no TLS library (libssl)");
    QVERIFY2(TestCert::isAvailable(), "the openssl command is missing");
    QVERIFY2(NgircdServer::isAvailable(), "ngircd is missing");
}

void tst_Secure::init()
{
    QVERIFY(storePasswords(QString(), QString()));
    capture = new StdoutCapture;
}

// No password in any tab, in the settings file or on standard output.
void tst_Secure::cleanup()
{
    QStringList shown;
    if (host && host->chat) {
        for (const QString& label : host->labels())
            shown += host->lines(label);
    }
    tearDown();
    const QByteArray printed = capture->finish();
    delete capture;
    capture = nullptr;
    std::fwrite(printed.constData(), 1, size_t(printed.size()), stdout); // the test's own log
    std::fflush(stdout);
    QFile file(Settings::fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ini = file.readAll();
    QVERIFY(!ini.isEmpty());
    const QByteArray tabs = shown.join(QLatin1Char('\n')).toUtf8();
    for (const QByteArray& secret : secrets()) {
        QVERIFY2(!tabs.contains(secret), secret.constData());
        QVERIFY2(!ini.contains(secret), secret.constData());
        QVERIFY2(!printed.contains(secret), secret.constData());
    }
}

void tst_Secure::connectPlugin()
{
    STEP(startHostedPlugin());
    host->chat->connectAction()->trigger();
    session()->setAutoReconnectDelay(1);
}

void tst_Secure::connectOverTls(FixtureServer& server, TestCert& cert, const QString& serverPassword)
{
    QVERIFY2(cert.generate(loopback), qPrintable(cert.error()));
    server.enableTls(cert.certificate(), cert.key());
    writeSettings(QString::number(server.port()), true, cert.fingerprint());
    QVERIFY(storePasswords(serverPassword, accountSecret));
    connectPlugin();
    QVERIFY(server.waitForLine("USER ", testTimeoutMs));
}

// A self-signed certificate whose fingerprint is trusted: connected, the TLS
// line right after "Connected", and the server calls the link secure.
void tst_Secure::trustedCertificateConnects()
{
    TestCert cert;
    QVERIFY2(cert.generate(loopback), qPrintable(cert.error()));
    NgircdServer server;
    server.enableTls(cert.certificatePath(), cert.keyPath());
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    writeSettings(QString::number(server.sslPort()), true, cert.fingerprint());
    connectPlugin();
    QSignalSpy rejected(session(), &MyIrcSession::certificateRejected);
    QTRY_VERIFY_WITH_TIMEOUT(host->lines("Status").join('\n').contains(NgircdServer::motdLines().last()),
                             testTimeoutMs);
    QVERIFY(host->chat->isConnected());
    QVERIFY(rejected.isEmpty());
    QVERIFY(!question());

    const QStringList shown = statusNotices();
    const int connected = shown.indexOf(QStringLiteral("Connected"));
    QVERIFY2(connected > 0, qPrintable(shown.join('\n')));
    QVERIFY2(QRegularExpression(QStringLiteral("^Secure connection \\(TLS\\) TLSv1\\.[23]$"))
                 .match(shown.value(connected + 1))
                 .hasMatch(),
             qPrintable(shown.value(connected + 1)));
    QCOMPARE(shown.filter(QStringLiteral("Secure connection")).size(), 1);
    QCOMPARE(lineColour(host->tab("Status"), "Secure connection (TLS)"), colourOfClass(14));
    QCOMPARE(host->chat->connectAction()->toolTip(), QStringLiteral("Disconnect"));

    IrcPeer peer;
    peer.connectTo(server.host(), server.port(), QStringLiteral("peer"));
    QVERIFY(peer.waitRegistered(testTimeoutMs));
    QCOMPARE(peer.whoisSecure(nick, testTimeoutMs), std::optional<bool>(true));
    QCOMPARE(peer.whoisSecure(QStringLiteral("peer"), testTimeoutMs), std::optional<bool>(false));
}

// An impostor (another fingerprint is trusted) gets no byte: no CAP, PASS or
// NICK, although both passwords are set. The line names the certificate's
// fingerprint, the question asks, and No means no retry.
void tst_Secure::untrustedCertificateSendsNothing()
{
    TestCert cert;
    TestCert trusted;
    QVERIFY2(cert.generate(loopback) && trusted.generate(loopback), qPrintable(cert.error() + trusted.error()));
    FixtureServer server;
    server.enableTls(cert.certificate(), cert.key());
    writeSettings(QString::number(server.port()), true, trusted.fingerprint());
    QVERIFY(storePasswords(serverSecret, accountSecret));
    connectPlugin();
    QTRY_VERIFY_WITH_TIMEOUT(question(), testTimeoutMs);

    QTRY_COMPARE_WITH_TIMEOUT(server.failedHandshakes(), 1, testTimeoutMs);
    QCOMPARE(server.connectionCount(), 0);
    QCOMPARE(server.rawReceived(), QByteArray());
    QCOMPARE(statusNotices(),
             (QStringList{"Trying to connect...", certificateLine(cert.fingerprint()),
                          changedLine(server.port(), trusted.fingerprint(), cert.fingerprint())}));
    QCOMPARE(lineColour(host->tab("Status"), "Certificate not trusted"), colourOfClass(13));
    QVERIFY(!host->chat->isConnected());
    QCOMPARE(host->chat->connectAction()->toolTip(), QStringLiteral("Connect"));

    QMessageBox* box = question();
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("Certificate changed"));
    QCOMPARE(box->parentWidget(), host->chat.data());
    QVERIFY(box->text().contains(QString::fromLatin1(cert.fingerprint())));
    QVERIFY(box->text().contains(QString::fromLatin1(trusted.fingerprint())));
    QVERIFY(box->button(QMessageBox::Yes) && box->button(QMessageBox::No));
    box->button(QMessageBox::No)->click();
    QTRY_VERIFY(!question());

    // failed attempts are retried after a second here: none comes
    QSignalSpy handshakes(&server, &FixtureServer::handshakeFailed);
    QVERIFY(!handshakes.wait(2500));
    QCOMPARE(server.rawReceived(), QByteArray());
    QCOMPARE(trustedCertificates(),
             (Entries{{"127.0.0.1:" + QString::number(server.port()), QString::fromLatin1(trusted.fingerprint())}}));
    QCOMPARE(statusNotices().size(), 3);
}

void tst_Secure::certificateQuestion_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

// Yes stores the fingerprint and connects at once; No stays disconnected.
void tst_Secure::certificateQuestion()
{
    QFETCH(bool, yes);
    TestCert cert;
    QVERIFY2(cert.generate(loopback), qPrintable(cert.error()));
    NgircdServer server;
    server.enableTls(cert.certificatePath(), cert.keyPath());
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    writeSettings(QString::number(server.sslPort()), true);
    connectPlugin();
    QTRY_VERIFY_WITH_TIMEOUT(question() && question()->isVisible(), testTimeoutMs);
    const QString fingerprint = QString::fromLatin1(cert.fingerprint());
    QCOMPARE(statusNotices().last(), certificateLine(cert.fingerprint()));

    QSignalSpy rejected(session(), &MyIrcSession::certificateRejected);
    question()->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    QTRY_VERIFY(!question());
    if (!yes) {
        QVERIFY(!rejected.wait(2500)); // no attempt, so no second rejection
        QVERIFY(!host->chat->isConnected());
        QCOMPARE(trustedCertificates(), Entries());
        QCOMPARE(statusNotices().filter(QStringLiteral("Trying to connect...")).size(), 1);
        return;
    }
    // for this server and port, in a form that reads back from the file
    const QString name = "127.0.0.1:" + QString::number(server.sslPort());
    QCOMPARE(trustedCertificates(), (Entries{{name, fingerprint}}));
    QSettings file(Settings::fileName(), QSettings::IniFormat);
    QCOMPARE(file.value(Settings::trustedCertificatesGroup + '/' + name).toString(), fingerprint);
    QCOMPARE(statusNotices().filter(QStringLiteral("Trying to connect...")).size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(host->lines("Status").join('\n').contains(NgircdServer::motdLines().last()),
                             testTimeoutMs);
    QVERIFY(host->chat->isConnected());
    QVERIFY(rejected.isEmpty());
    QCOMPARE(statusNotices().filter(QStringLiteral("Secure connection (TLS)")).size(), 1);
    IrcPeer peer;
    peer.connectTo(server.host(), server.port(), QStringLiteral("peer"));
    QVERIFY(peer.waitRegistered(testTimeoutMs));
    QCOMPARE(peer.whoisSecure(nick, testTimeoutMs), std::optional<bool>(true));
}

void tst_Secure::trustIsForItsServerAndPort_data()
{
    QTest::addColumn<QString>("server");     // the server setting
    QTest::addColumn<QString>("trustedFor"); // "HOST" at the server's port, "HOST:+1" at the next one
    QTest::addColumn<bool>("oldEntry");      // the fingerprint in an older version's flat list too
    QTest::addColumn<QString>("reasons");    // in the Status line and the question
    QTest::addColumn<bool>("trustable");
    const QString selfSigned = QStringLiteral("The certificate is self-signed, and untrusted");
    const QString otherName = QStringLiteral("The host name did not match any of the valid hosts for this certificate");
    QTest::newRow("trusted at another port") << loopback << "127.0.0.1:+1" << false << selfSigned << true;
    QTest::newRow("trusted for another name") << loopback << "localhost" << false << selfSigned << true;
    QTest::newRow("trusted, presented for another name")
        << "localhost" << loopback << false << otherName + "; " + selfSigned << false;
    QTest::newRow("trusted for that name, presented for another")
        << "localhost"
        << "localhost" << false << otherName + "; " + selfSigned << false;
    QTest::newRow("an older version's flat entry") << loopback << QString() << true << selfSigned << true;
}

// A certificate is trusted for one server name and port: presented anywhere
// else, or for a name it was not made for, it gets no byte (no PASS, no SASL)
// and the question asks again, naming the reasons. An older version's flat
// list of fingerprints is not honoured, and left as it is.
void tst_Secure::trustIsForItsServerAndPort()
{
    QFETCH(QString, server);
    QFETCH(QString, trustedFor);
    QFETCH(bool, oldEntry);
    QFETCH(QString, reasons);
    QFETCH(bool, trustable);
    TestCert cert;
    QVERIFY2(cert.generate(loopback), qPrintable(cert.error()));
    FixtureServer fixture;
    fixture.enableTls(cert.certificate(), cert.key());
    const QString fingerprint = QString::fromLatin1(cert.fingerprint());
    HostServerTest::writePluginSettings(server, QString::number(fixture.port()), nick,
                                        {{Settings::autoConnectKey, false}, {Settings::secureKey, true}});
    Entries trusted;
    if (!trustedFor.isEmpty()) {
        const int port = fixture.port() + (trustedFor.endsWith(":+1") ? 1 : 0);
        Settings::trustCertificate(trustedFor.section(':', 0, 0), port, fingerprint);
        trusted.insert(trustedFor.section(':', 0, 0) + ':' + QString::number(port), fingerprint);
    }
    if (oldEntry)
        Settings::openStore()->setValue(Settings::trustedKey, QStringList{fingerprint});
    QVERIFY(storePasswords(serverSecret, accountSecret));
    connectPlugin();
    QTRY_VERIFY_WITH_TIMEOUT(question() && question()->isVisible(), testTimeoutMs);

    QTRY_COMPARE_WITH_TIMEOUT(fixture.failedHandshakes(), 1, testTimeoutMs);
    QCOMPARE(fixture.connectionCount(), 0);
    QCOMPARE(fixture.rawReceived(), QByteArray());
    QCOMPARE(statusNotices().last(),
             QStringLiteral("Certificate not trusted: %1; SHA-256 fingerprint %2").arg(reasons, fingerprint));
    const QString text = question()->text();
    for (const QString& reason : reasons.split("; "))
        QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("The certificate of %1 (port %2)").arg(server).arg(fixture.port())),
             qPrintable(text));
    QVERIFY2(
        text.endsWith(trustable ? "Trust this certificate for this server and connect?" : "Connect this time anyway?"),
        qPrintable(text));
    question()->button(QMessageBox::No)->click();
    QTRY_VERIFY(!question());
    QCOMPARE(trustedCertificates(), trusted);
    QCOMPARE(Settings::openStore()->value(Settings::trustedKey).toStringList(),
             oldEntry ? QStringList{fingerprint} : QStringList());
}

// A trusted certificate that has expired: the expiry is named and asked
// about; Yes connects this once without trusting it for good, and the next
// connection asks again.
void tst_Secure::expiredTrustedCertificateAsksEachTime()
{
    TestCert cert;
    QVERIFY2(cert.generateExpired(loopback), qPrintable(cert.error()));
    FixtureServer server;
    server.enableTls(cert.certificate(), cert.key());
    writeSettings(QString::number(server.port()), true, cert.fingerprint());
    QVERIFY(storePasswords(serverSecret, QString()));
    connectPlugin();
    QTRY_VERIFY_WITH_TIMEOUT(question() && question()->isVisible(), testTimeoutMs);
    const QString fingerprint = QString::fromLatin1(cert.fingerprint());
    const QString line = QStringLiteral(
                             "Certificate not trusted: The certificate is self-signed, and untrusted; "
                             "The certificate has expired; SHA-256 fingerprint ")
        + fingerprint;
    QCOMPARE(statusNotices().last(), line);
    QCOMPARE(server.rawReceived(), QByteArray());
    QVERIFY(question()->text().contains("The certificate has expired"));
    QVERIFY(question()->text().endsWith("Connect this time anyway?"));
    const Entries trusted{{"127.0.0.1:" + QString::number(server.port()), fingerprint}};

    question()->button(QMessageBox::Yes)->click();
    QVERIFY(server.waitForLine("USER ", testTimeoutMs));
    QVERIFY(server.receivedLines().contains("PASS :" + serverSecret.toUtf8()));
    server.welcome("me");
    QTRY_VERIFY_WITH_TIMEOUT(host->chat->isConnected(), testTimeoutMs);
    QCOMPARE(trustedCertificates(), trusted);

    // the connection drops: the next attempt asks again and sends nothing
    STEP(useManualClock()); // times the wait before the next attempt
    const QByteArray before = server.rawReceived();
    server.dropClient();
    QVERIFY(waitLine("Status", "== Connection closed"));
    STEP(passReconnectDelay());
    QTRY_VERIFY_WITH_TIMEOUT(question() && question()->isVisible(), testTimeoutMs);
    QCOMPARE(statusNotices().last(), line);
    QTRY_COMPARE_WITH_TIMEOUT(server.failedHandshakes(), 2, testTimeoutMs);
    QCOMPARE(server.rawReceived(), before);
    question()->button(QMessageBox::No)->click();
    QTRY_VERIFY(!question());
    QCOMPARE(trustedCertificates(), trusted);
}

// The server's certificate is regenerated while the plug-in is connected:
// the next connection asks about a change (both fingerprints, No by
// default), Status keeps a red line of it, and Yes trusts the new one
// instead, says so and connects.
void tst_Secure::changedCertificateIsAskedAsAChange()
{
    TestCert cert;
    QVERIFY2(cert.generate(loopback), qPrintable(cert.error()));
    NgircdServer server;
    server.enableTls(cert.certificatePath(), cert.keyPath());
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    const quint16 port = server.sslPort();
    writeSettings(QString::number(port), true, cert.fingerprint());
    connectPlugin();
    // Registered (the message of the day is in) before the server goes.
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("Status").filter(NgircdServer::motdLines().last()).size(), 1, testTimeoutMs);
    QVERIFY(!question());

    TestCert renewed;
    QVERIFY2(renewed.generate(loopback), qPrintable(renewed.error()));
    server.stop();
    server.enableTls(renewed.certificatePath(), renewed.keyPath(), port);
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    QTRY_VERIFY_WITH_TIMEOUT(question() && question()->isVisible(), reconnectTimeoutMs);
    const QString line = changedLine(port, cert.fingerprint(), renewed.fingerprint());
    QCOMPARE(statusNotices().filter(line).size(), 1);
    QCOMPARE(lineColour(host->tab("Status"), line), colourOfClass(13));
    QMessageBox* box = question();
    QCOMPARE(box->windowTitle(), QStringLiteral("Certificate changed"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    const QString text = box->text();
    QVERIFY2(
        text.startsWith(QStringLiteral("The certificate of 127.0.0.1:%1 has changed since you trusted it.").arg(port)),
        qPrintable(text));
    QVERIFY2(text.contains("you trusted:\n" + cert.fingerprint() + '\n'), qPrintable(text));
    QVERIFY2(text.contains("shown now:\n" + renewed.fingerprint() + '\n'), qPrintable(text));
    QVERIFY2(text.endsWith("Trust the new certificate for this server instead and connect?"), qPrintable(text));

    box->button(QMessageBox::Yes)->click();
    QTRY_VERIFY(!question());
    QCOMPARE(trustedCertificates(),
             (Entries{{"127.0.0.1:" + QString::number(port), QString::fromLatin1(renewed.fingerprint())}}));
    QVERIFY(
        waitLine("Status", QStringLiteral("== The new certificate of 127.0.0.1:%1 is trusted from now on").arg(port)));
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("Status").filter(NgircdServer::motdLines().last()).size(), 2, testTimeoutMs);
    QVERIFY(host->chat->isConnected());
}

// A TLS setting against a server that answers in clear text: the handshake
// fails and the next attempt is TLS again; no IRC line ever goes out.
void tst_Secure::secureSettingNeverFallsBackToClearText()
{
    FixtureServer server;
    writeSettings(QString::number(server.port()), true);
    QVERIFY(storePasswords(serverSecret, accountSecret));
    connectPlugin();
    QSignalSpy failed(session(), &MyIrcSession::attemptFailed);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), attempt, testTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(server.hasClient() && !server.rawReceived().isEmpty(), testTimeoutMs);
        server.send(prefix + "NOTICE * :*** Looking up your hostname");
        server.dropClient(); // as a clear-text server ends a client that says nothing it understands
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), attempt, testTimeoutMs);
    }
    const QByteArray sent = server.rawReceived();
    QVERIFY(sent.startsWith("\x16\x03")); // a TLS handshake record
    for (const char* word : {"CAP ", "PASS ", "NICK ", "USER "})
        QVERIFY2(!sent.contains(word), word);
    QVERIFY(!host->chat->isConnected());
    const QStringList shown = statusNotices();
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown.first(), QStringLiteral("Trying to connect..."));
    QCOMPARE(shown.filter(QRegularExpression("^Secure connection failed: .")).size(), 2); // one per attempt
}

// TLS ticked against a clear-text port: each attempt's failed handshake is
// told in red with Qt's reason; nothing is sent in clear text.
void tst_Secure::failedHandshakeIsShownOnEachAttempt()
{
    NgircdServer server;
    server.setLoginTimeout(2); // it waits for a line that never comes, then ends the connection
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    writeSettings(QString::number(server.port()), true);
    QVERIFY(storePasswords(serverSecret, accountSecret));
    STEP(connectPlugin());
    STEP(useManualClock()); // times the waits between the attempts
    QSignalSpy failed(session(), &MyIrcSession::attemptFailed);
    for (int attempts = 1; attempts <= 3; ++attempts) {
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), attempts, testTimeoutMs);
        STEP(passReconnectDelay());
    }
    // one line for each attempt that has failed, a reason on each
    const QStringList shown = statusNotices().filter(QStringLiteral("Secure connection failed"));
    QVERIFY2(shown.size() == failed.size(), qPrintable(statusNotices().join('\n')));
    for (const QString& line : shown)
        QVERIFY2(QRegularExpression("^Secure connection failed: \\S").match(line).hasMatch(), qPrintable(line));
    QCOMPARE(lineColour(host->tab("Status"), "Secure connection failed"), colourOfClass(13));
    QVERIFY(statusNotices().filter(QStringLiteral("Connected")).isEmpty());
    QVERIFY(!question());
    QVERIFY(!host->chat->isConnected());
}

void tst_Secure::serverPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("tls");
    QTest::newRow("right") << serverSecret << false;
    QTest::newRow("right, over TLS") << serverSecret << true;
    QTest::newRow("wrong") << wrongSecret << false;
    QTest::newRow("none") << QString() << false;
}

// ngircd refuses a wrong or missing password with ERROR, not 464: its text
// shows in red in the Status tab.
void tst_Secure::serverPassword()
{
    QFETCH(QString, password);
    QFETCH(bool, tls);
    TestCert cert;
    QVERIFY2(cert.generate(loopback), qPrintable(cert.error()));
    NgircdServer server;
    server.setPassword(serverSecret);
    server.enableTls(cert.certificatePath(), cert.keyPath());
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    writeSettings(QString::number(tls ? server.sslPort() : server.port()), tls, cert.fingerprint());
    QVERIFY(storePasswords(password, QString()));
    connectPlugin();
    const QString motd = NgircdServer::motdLines().last();
    if (password == serverSecret) {
        QTRY_VERIFY_WITH_TIMEOUT(host->lines("Status").join('\n').contains(motd), testTimeoutMs);
        QVERIFY(host->chat->isConnected());
        QVERIFY(statusNotices().filter(QStringLiteral("Access denied")).isEmpty());
        return;
    }
    const QString refusal = QStringLiteral("Access denied: Bad password?");
    QTRY_VERIFY_WITH_TIMEOUT(statusNotices().contains(refusal), testTimeoutMs);
    QCOMPARE(lineColour(host->tab("Status"), refusal), colourOfClass(13));
    QVERIFY(!host->lines("Status").join('\n').contains(motd));
}

void tst_Secure::serverRefusalShown_data()
{
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<QString>("shown");
    QTest::newRow("464") << prefix + "464 me :Password incorrect" << QStringLiteral("Password incorrect");
    QTest::newRow("ERROR") << QByteArray("ERROR :Closing Link: 127.0.0.1 (Bad Password)")
                           << QStringLiteral("Closing Link: 127.0.0.1 (Bad Password)");
}

// The other ways a server refuses a password: a 464 reply (an error reply
// without subject, shown in the tab in front: Status here), an ERROR with
// its own wording.
void tst_Secure::serverRefusalShown()
{
    QFETCH(QByteArray, refusal);
    QFETCH(QString, shown);
    FixtureServer server;
    writeSettings(QString::number(server.port()), false);
    QVERIFY(storePasswords(wrongSecret, QString()));
    connectPlugin();
    QVERIFY(server.waitForLine("USER ", testTimeoutMs));
    QVERIFY(server.receivedLines().contains("PASS :" + wrongSecret.toUtf8()));
    server.send(refusal);
    QTRY_COMPARE_WITH_TIMEOUT(statusNotices().filter(shown).size(), 1, testTimeoutMs);
    QCOMPARE(statusNotices().last(), shown);
    QCOMPARE(lineColour(host->tab("Status"), shown), colourOfClass(13));
}

void tst_Secure::saslLogin_data()
{
    QTest::addColumn<QByteArray>("offer");  // the answer to CAP LS; empty: the server knows no CAP
    QTest::addColumn<QByteArray>("answer"); // to the CAP REQ of what was offered; empty: no request expected
    QTest::addColumn<QByteArray>("result"); // the server's lines after the payload
    QTest::addColumn<QString>("serverPassword");
    QTest::addColumn<QList<QByteArray>>("exchange"); // the client's lines after USER, up to CAP END
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("colour");

    using L = QList<QByteArray>;
    // A server that lists PLAIN alone: the login uses it.
    const QByteArray offer = prefix + "CAP * LS :multi-prefix sasl=PLAIN";
    const QByteArray success = prefix + "900 me me!u@127.0.0.1 me :You are now logged in as me\n" + prefix
        + "903 me :SASL authentication successful";
    // Whatever the plug-in uses of the offer is requested with sasl, in one request.
    const L full{"CAP REQ :multi-prefix sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + saslPayload(), "CAP END"};
    L twoLines = full;
    twoLines[0] = "CAP REQ :multi-prefix away-notify sasl";
    QTest::newRow("logged in") << offer << QByteArray("ACK") << success << QString() << full
                               << QStringLiteral("Logged in as me") << 14;
    QTest::newRow("the server names the account")
        << offer << QByteArray("ACK")
        << prefix + "900 me me!u@127.0.0.1 MeAccount :You are now logged in as MeAccount\n" + prefix
            + "903 me :SASL authentication successful"
        << QString() << full << QStringLiteral("Logged in as MeAccount") << 14;
    QTest::newRow("with a server password too")
        << offer << QByteArray("ACK") << success << serverSecret << full << QStringLiteral("Logged in as me") << 14;
    QTest::newRow("mechanisms named, list on two lines")
        << prefix + "CAP * LS * :multi-prefix away-notify\n" + prefix + "CAP * LS :sasl=EXTERNAL,PLAIN"
        << QByteArray("ACK") << prefix + "903 me :SASL authentication successful" << QString() << twoLines
        << QStringLiteral("Logged in as me") << 14;
    QTest::newRow("refused (904)") << offer << QByteArray("ACK") << prefix + "904 me :SASL authentication failed"
                                   << QString() << full << QStringLiteral("Login failed: SASL authentication failed")
                                   << 13;
    QTest::newRow("too long (905), mechanisms listed (908)")
        << offer << QByteArray("ACK")
        << prefix + "908 me EXTERNAL,PLAIN :are available SASL mechanisms\n" + prefix + "905 me :SASL message too long"
        << QString() << full
        << QStringLiteral("Login failed: SASL message too long (mechanisms offered: EXTERNAL, PLAIN)") << 13;
    QTest::newRow("aborted (906)") << offer << QByteArray("ACK") << prefix + "906 me :SASL authentication aborted"
                                   << QString() << full << QStringLiteral("Login failed: SASL authentication aborted")
                                   << 13;
    QTest::newRow("nick locked (902)") << offer << QByteArray("ACK")
                                       << prefix + "902 me :You must use a nick assigned to you" << QString() << full
                                       << QStringLiteral("Login failed: You must use a nick assigned to you") << 13;
    QTest::newRow("no SASL offered") << prefix + "CAP * LS :multi-prefix away-notify" << QByteArray("ACK")
                                     << QByteArray() << QString() << L{"CAP REQ :multi-prefix away-notify", "CAP END"}
                                     << notOfferedLine << 13;
    QTest::newRow("other mechanisms only") << prefix + "CAP * LS :sasl=EXTERNAL" << QByteArray() << QByteArray()
                                           << QString() << L{"CAP END"} << notOfferedLine << 13;
    QTest::newRow("request refused") << offer << QByteArray("NAK") << QByteArray() << QString()
                                     << L{"CAP REQ :multi-prefix sasl", "CAP END"} << notOfferedLine << 13;
    QTest::newRow("server without capabilities")
        << QByteArray() << QByteArray() << QByteArray() << QString() << L{} << notOfferedLine << 13;
}

// The exchange over TLS with the scripted server, line by line; whatever
// the outcome, the session registers and stays connected.
void tst_Secure::saslLogin()
{
    QFETCH(QByteArray, offer);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, result);
    QFETCH(QString, serverPassword);
    QFETCH(QList<QByteArray>, exchange);
    QFETCH(QString, shown);
    QFETCH(int, colour);
    TestCert cert;
    FixtureServer server;
    STEP(connectOverTls(server, cert, serverPassword));
    QList<QByteArray> expectedStart{"CAP LS 302", "NICK me"};
    if (!serverPassword.isEmpty())
        expectedStart.insert(1, "PASS :" + serverPassword.toUtf8());
    QList<QByteArray> start = registration(server.receivedLines());
    QVERIFY(start.takeLast().startsWith("USER "));
    QCOMPARE(start, expectedStart);
    server.clear();

    if (offer.isEmpty()) {
        server.welcome("me");
    } else {
        server.send(offer);
        if (!answer.isEmpty()) {
            QVERIFY(server.waitForLine("CAP REQ :", testTimeoutMs));
            const QByteArray requested = server.receivedLines().last().mid(9);
            server.send(prefix + "CAP me " + answer + " :" + requested);
        }
        if (exchange.contains("AUTHENTICATE PLAIN")) {
            QVERIFY(server.waitForLine("AUTHENTICATE PLAIN", testTimeoutMs));
            server.send("AUTHENTICATE +");
            QVERIFY(server.waitForLine("AUTHENTICATE " + saslPayload(), testTimeoutMs));
            const QByteArray sent = server.receivedLines().last().mid(13);
            QCOMPARE(FixtureServer::decodeSaslPlain(sent), (QList<QByteArray>{"me", "me", accountSecret.toUtf8()}));
            server.send(result);
        }
        QVERIFY(server.waitForLine("CAP END", testTimeoutMs));
        QCOMPARE(server.receivedLines(), exchange);
        server.welcome("me");
    }
    QTRY_VERIFY_WITH_TIMEOUT(host->lines("Status").join('\n').contains("Fixture line two"), testTimeoutMs);
    QCOMPARE(server.receivedLines().mid(0, exchange.size()), exchange);
    QCOMPARE(server.receivedLines().count("CAP END"), exchange.count("CAP END"));
    QCOMPARE(statusNotices().filter(shown).size(), 1);
    QCOMPARE(lineColour(host->tab("Status"), shown), colourOfClass(colour));
    QVERIFY(host->chat->isConnected());
    QVERIFY(server.hasClient());
    QVERIFY(server.clearTextReceived().isEmpty());
    QCOMPARE(server.rawReceived().contains(accountSecret.toUtf8()), false);
    QCOMPARE(server.rawReceived().contains(saslPayload()), exchange.contains("AUTHENTICATE PLAIN"));
}

void tst_Secure::scramLogin_data()
{
    QTest::addColumn<QByteArray>("offer");
    QTest::addColumn<QString>("server"); // how the server plays its part
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("colour");

    const QString loggedIn = QStringLiteral("Logged in as me");
    const QString notProved = QStringLiteral("Login failed: the server did not prove that it knows the password");
    const QByteArray both = prefix + "CAP * LS :multi-prefix sasl=PLAIN,SCRAM-SHA-256";
    const QByteArray unnamed = prefix + "CAP * LS :multi-prefix sasl";
    QTest::newRow("offered with PLAIN") << both << QStringLiteral("right") << loggedIn << 14;
    QTest::newRow("no mechanism named") << unnamed << QStringLiteral("right") << loggedIn << 14;
    QTest::newRow("wrong server signature") << both << QStringLiteral("wrong signature") << notProved << 13;
    QTest::newRow("success without the signature") << both << QStringLiteral("no signature") << notProved << 13;
    QTest::newRow("server error") << both << QStringLiteral("error")
                                  << QStringLiteral("Login failed: the server refused the SCRAM proof (invalid-proof)")
                                  << 13;
    QTest::newRow("unknown to a server that names none") << unnamed << QStringLiteral("PLAIN only") << loggedIn << 14;
}

// SCRAM-SHA-256 over TLS with the scripted server playing the server's
// side: the account password never crosses the wire, and the login counts
// only once the server proved that it knows the password. A server that
// named no mechanism and refuses SCRAM gets PLAIN.
void tst_Secure::scramLogin()
{
    QFETCH(QByteArray, offer);
    QFETCH(QString, server);
    QFETCH(QString, shown);
    QFETCH(int, colour);
    TestCert cert;
    FixtureServer fixture;
    STEP(connectOverTls(fixture, cert, QString()));
    fixture.clear();
    fixture.send(offer);
    QVERIFY(fixture.waitForLine("CAP REQ :", testTimeoutMs));
    QCOMPARE(fixture.receivedLines().last(), QByteArray("CAP REQ :multi-prefix sasl"));
    fixture.send(prefix + "CAP me ACK :multi-prefix sasl");
    QVERIFY(fixture.waitForLine("AUTHENTICATE SCRAM-SHA-256", testTimeoutMs));
    // The client's next AUTHENTICATE line, decoded.
    const auto next = [&fixture]() {
        fixture.clear();
        if (!fixture.waitForLine("AUTHENTICATE ", testTimeoutMs))
            return QByteArray("(none)");
        return QByteArray::fromBase64(fixture.receivedLines().constFirst().mid(13));
    };
    if (server == QLatin1String("PLAIN only")) {
        fixture.clear();
        fixture.send(prefix + "908 me PLAIN,EXTERNAL :are available SASL mechanisms\n" + prefix
                     + "904 me :SASL authentication failed");
        QVERIFY(fixture.waitForLine("AUTHENTICATE PLAIN", testTimeoutMs));
        fixture.send("AUTHENTICATE +");
        QCOMPARE(FixtureServer::decodeSaslPlain(next().toBase64()),
                 (QList<QByteArray>{"me", "me", accountSecret.toUtf8()}));
        fixture.send(prefix + "903 me :SASL authentication successful");
    } else {
        fixture.send("AUTHENTICATE +");
        const QByteArray clientFirst = next();
        QVERIFY2(clientFirst.startsWith("n,,n=me,r="), clientFirst.constData());
        ScramServer scram;
        fixture.send("AUTHENTICATE " + scram.challenge(clientFirst).toBase64());
        const QByteArray serverFinal = scram.check(next());
        QVERIFY(!serverFinal.isEmpty()); // the proof is right
        fixture.clear();
        const QByteArray success = prefix + "900 me me!u@127.0.0.1 me :You are now logged in as me\n" + prefix
            + "903 me :SASL authentication successful";
        if (server == QLatin1String("right")) {
            fixture.send("AUTHENTICATE " + serverFinal.toBase64());
            QVERIFY(fixture.waitForLine("AUTHENTICATE +", testTimeoutMs));
            fixture.send(success);
        } else if (server == QLatin1String("no signature")) {
            fixture.send(success);
        } else {
            QByteArray answer = server == QLatin1String("error") ? QByteArray("e=invalid-proof") : serverFinal;
            if (server == QLatin1String("wrong signature"))
                answer[5] = char(answer.at(5) == 'A' ? 'B' : 'A');
            fixture.send("AUTHENTICATE " + answer.toBase64());
            QVERIFY(fixture.waitForLine("AUTHENTICATE *", testTimeoutMs));
            fixture.send(prefix + "906 me :SASL authentication aborted");
        }
    }
    QVERIFY(fixture.waitForLine("CAP END", testTimeoutMs));
    fixture.welcome("me");
    QTRY_VERIFY_WITH_TIMEOUT(host->lines("Status").join('\n').contains("Fixture line two"), testTimeoutMs);
    const QStringList lines = statusNotices();
    QCOMPARE(lines.filter(shown).size(), 1);
    QCOMPARE(lineColour(host->tab("Status"), shown), colourOfClass(colour));
    QCOMPARE(lines.filter(QStringLiteral("Login")).size() + lines.filter(QStringLiteral("Logged")).size(), 1);
    QVERIFY(lines.filter(QStringLiteral("aborted")).isEmpty()); // the answer to our abort is not shown
    QVERIFY(host->chat->isConnected());
    QVERIFY(fixture.clearTextReceived().isEmpty());
    QVERIFY(!fixture.rawReceived().contains(accountSecret.toUtf8()));
    QCOMPARE(fixture.rawReceived().contains(saslPayload()), server == QLatin1String("PLAIN only"));
}

// In clear text the account password is never sent, even to a server that
// offers SASL, and the Status tab says so once per connection. The server
// password is not held back.
void tst_Secure::accountPasswordNeverInClearText()
{
    FixtureServer server;
    writeSettings(QString::number(server.port()), false);
    QVERIFY(storePasswords(serverSecret, accountSecret));
    connectPlugin();
    for (int connection = 1; connection <= 2; ++connection) {
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), connection, testTimeoutMs);
        QVERIFY(server.waitForLine("USER ", testTimeoutMs));
        QVERIFY(server.receivedLines().contains("PASS :" + serverSecret.toUtf8()));
        server.send(prefix + "CAP * LS :sasl"); // nothing else the plug-in would request
        QVERIFY(server.waitForLine("CAP END", testTimeoutMs));
        server.welcome("me");
        QTRY_COMPARE_WITH_TIMEOUT(statusNotices().filter(QStringLiteral("Connected")).size(), connection,
                                  testTimeoutMs);
        QCOMPARE(statusNotices().filter(notSentLine).size(), connection);
        const QStringList shown = statusNotices();
        QCOMPARE(shown.value(shown.lastIndexOf(QStringLiteral("Connected")) + 1), notSentLine);
        QCOMPARE(lineColour(host->tab("Status"), notSentLine), colourOfClass(13));
        server.clear();
        server.dropClient();
    }
    const QByteArray sent = server.rawReceived();
    QCOMPARE(server.clearTextReceived(), sent);
    QVERIFY(!sent.contains("AUTHENTICATE"));
    QVERIFY(!sent.contains("CAP REQ"));
    QVERIFY(!sent.contains(accountSecret.toUtf8()));
    QVERIFY(!sent.contains(saslPayload()));
    QVERIFY(statusNotices().filter(notOfferedLine).isEmpty());
}

// One PEM file, certificate and key: its fingerprint as services print it;
// what is wrong with any other file, in words.
void tst_Secure::clientCertificateFile_data()
{
    QTest::addColumn<QString>("content"); // "cert", "key", "encrypted key", joined by '+'; or a text
    QTest::addColumn<QString>("error");   // a part of the error; empty: usable
    QTest::newRow("certificate and key") << "cert+key" << QString();
    QTest::newRow("key first") << "key+cert" << QString();
    QTest::newRow("no key") << "cert"
                            << "no private key";
    QTest::newRow("encrypted key") << "cert+encrypted key"
                                   << "encrypted";
    QTest::newRow("key only") << "key"
                              << "no certificate";
    QTest::newRow("not PEM") << "hello"
                             << "no certificate";
    QTest::newRow("no file") << ""
                             << "cannot be read";
}

void tst_Secure::clientCertificateFile()
{
    QFETCH(QString, content);
    QFETCH(QString, error);
    TestCert cert;
    QVERIFY2(cert.generate(QStringLiteral("alice")), qPrintable(cert.error()));
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QByteArray pem;
    for (const QString& part : content.split('+')) {
        if (part == "cert")
            pem += read(cert.certificatePath());
        else if (part == "key")
            pem += read(cert.keyPath());
        else if (part == "encrypted key") {
            QProcess openssl;
            openssl.start("openssl", {"pkey", "-in", cert.keyPath(), "-aes256", "-passout", "pass:x-secret-7"});
            QVERIFY(openssl.waitForFinished(testTimeoutMs) && openssl.exitCode() == 0);
            pem += openssl.readAllStandardOutput();
        } else {
            pem += part.toUtf8();
        }
    }
    QTemporaryDir folder;
    const QString path = folder.filePath("client.pem");
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pem);
    }
    const ClientCertificate loaded = ClientCertificate::load(path);
    if (error.isEmpty()) {
        QVERIFY2(loaded.isUsable(), qPrintable(loaded.error));
        QCOMPARE(loaded.fingerprint().toLatin1(), cert.fingerprint());
        QVERIFY(!loaded.key.isNull());
    } else {
        QVERIFY2(loaded.error.contains(error), qPrintable(loaded.error));
        QVERIFY(loaded.key.isNull());
    }
}

// With a client certificate the TLS link presents it and the login tries
// EXTERNAL first where offered; refused or not offered, the password
// follows when there is one.
void tst_Secure::externalLogin_data()
{
    QTest::addColumn<QByteArray>("offer");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refuseExternal");
    QTest::addColumn<QList<QByteArray>>("exchange"); // the client's lines after USER, up to CAP END
    QTest::addColumn<QString>("shown");

    using L = QList<QByteArray>;
    const L external{"CAP REQ :sasl", "AUTHENTICATE EXTERNAL", "AUTHENTICATE +", "CAP END"};
    const L plain{"CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + saslPayload(), "CAP END"};
    const L refused{"CAP REQ :sasl",      "AUTHENTICATE EXTERNAL",         "AUTHENTICATE +",
                    "AUTHENTICATE PLAIN", "AUTHENTICATE " + saslPayload(), "CAP END"};
    QTest::newRow("EXTERNAL offered") << QByteArray("sasl=EXTERNAL,PLAIN") << accountSecret << false << external
                                      << QStringLiteral("Logged in as me");
    QTest::newRow("EXTERNAL without a password")
        << QByteArray("sasl=EXTERNAL") << QString() << false << external << QStringLiteral("Logged in as me");
    QTest::newRow("nothing listed") << QByteArray("sasl") << QString() << false << external
                                    << QStringLiteral("Logged in as me");
    QTest::newRow("EXTERNAL refused, the password follows")
        << QByteArray("sasl=EXTERNAL,PLAIN") << accountSecret << true << refused << QStringLiteral("Logged in as me");
    QTest::newRow("EXTERNAL refused, no password")
        << QByteArray("sasl=EXTERNAL,PLAIN") << QString() << true
        << L{"CAP REQ :sasl", "AUTHENTICATE EXTERNAL", "AUTHENTICATE +", "CAP END"}
        << QStringLiteral("Login failed: SASL authentication failed");
    QTest::newRow("EXTERNAL not offered")
        << QByteArray("sasl=PLAIN") << accountSecret << false << plain << QStringLiteral("Logged in as me");
}

void tst_Secure::externalLogin()
{
    QFETCH(QByteArray, offer);
    QFETCH(QString, password);
    QFETCH(bool, refuseExternal);
    QFETCH(QList<QByteArray>, exchange);
    QFETCH(QString, shown);
    TestCert serverCert;
    TestCert clientCert;
    QVERIFY2(serverCert.generate(loopback), qPrintable(serverCert.error()));
    QVERIFY2(clientCert.generate(QStringLiteral("me")), qPrintable(clientCert.error()));
    QTemporaryDir folder;
    const QString pemPath = folder.filePath("me.pem");
    QVERIFY(clientCert.writeCombined(pemPath));
    FixtureServer server;
    server.askClientCertificates();
    server.enableTls(serverCert.certificate(), serverCert.key());
    writeSettings(QString::number(server.port()), true, serverCert.fingerprint());
    Settings::openStore()->setValue(Settings::clientCertificateKey.key, pemPath);
    QVERIFY(storePasswords(QString(), password));
    STEP(connectPlugin());
    QVERIFY(server.waitForLine("USER ", testTimeoutMs));
    QCOMPARE(TestCert::fingerprintOf(server.clientCertificate()), clientCert.fingerprint());
    server.clear();
    server.send(prefix + "CAP * LS :" + offer);
    QVERIFY(server.waitForLine("CAP REQ :", testTimeoutMs));
    server.send(prefix + "CAP me ACK :sasl");
    if (exchange.contains("AUTHENTICATE EXTERNAL")) {
        QVERIFY(server.waitForLine("AUTHENTICATE EXTERNAL", testTimeoutMs));
        server.send("AUTHENTICATE +");
        QVERIFY(server.waitForLine("AUTHENTICATE +", testTimeoutMs));
        if (refuseExternal)
            server.send(prefix + "904 me :SASL authentication failed");
    }
    if (exchange.contains("AUTHENTICATE PLAIN")) {
        QVERIFY(server.waitForLine("AUTHENTICATE PLAIN", testTimeoutMs));
        server.send("AUTHENTICATE +");
        QVERIFY(server.waitForLine("AUTHENTICATE " + saslPayload(), testTimeoutMs));
    }
    if (!shown.startsWith("Login failed"))
        server.send(prefix + "900 me me!u@127.0.0.1 me :You are now logged in as me\n" + prefix
                    + "903 me :SASL authentication successful");
    QVERIFY(server.waitForLine("CAP END", testTimeoutMs));
    QCOMPARE(server.receivedLines(), exchange);
    server.welcome("me");
    QTRY_VERIFY_WITH_TIMEOUT(host->lines("Status").join('\n').contains("Fixture line two"), testTimeoutMs);
    QCOMPARE(statusNotices().filter(shown).size(), 1);
    QVERIFY(server.clearTextReceived().isEmpty());
    // Only the path is kept; the key never reaches the settings.
    QFile ini(Settings::fileName());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains("PRIVATE KEY"));
}

void tst_Secure::securePolicyIsKept_data()
{
    QTest::addColumn<QString>("ending"); // how the kept policy ends
    QTest::newRow("expires") << QStringLiteral("expires");
    QTest::newRow("duration 0") << QStringLiteral("duration 0");
}

// The settings say clear text; the server's policy sends the plug-in to TLS
// and is kept for the host from the TLS connection, with its expiry on the
// page's clock: the next connection goes to TLS at once, until the policy
// expires or the server gives it a duration of 0.
void tst_Secure::securePolicyIsKept()
{
    QFETCH(QString, ending);
    TestCert cert;
    QVERIFY2(cert.generate(loopback), qPrintable(cert.error()));
    FixtureServer plain;
    FixtureServer tls;
    tls.enableTls(cert.certificate(), cert.key());
    writeSettings(QString::number(plain.port()), false);
    Settings::trustCertificate(loopback, tls.port(), QString::fromLatin1(cert.fingerprint()));
    STEP(startHostedPlugin());
    useManualClock();
    const auto connectOnce = [this](FixtureServer& fixture, const QByteArray& offer, int connection) {
        host->chat->connectAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.connectionCount(), connection, testTimeoutMs);
        QVERIFY(fixture.waitForLine("USER ", testTimeoutMs));
        fixture.clear();
        fixture.send(prefix + "CAP * LS :" + offer);
        QVERIFY(fixture.waitForLine("CAP END", testTimeoutMs));
        fixture.welcome("me");
        QTRY_VERIFY_WITH_TIMEOUT(host->chat->isConnected(), testTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(host->lines("Status").join('\n').contains("Fixture line two"), testTimeoutMs);
        host->chat->connectAction()->trigger(); // disconnects
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.hasClient(), testTimeoutMs);
    };
    const QByteArray keep = "sts=port=1,duration=300";

    // clear text: the policy sends the plug-in to TLS at once
    host->chat->connectAction()->trigger();
    QVERIFY(plain.waitForLine("USER ", testTimeoutMs));
    plain.send(prefix + "CAP * LS :sts=port=" + QByteArray::number(tls.port()));
    QTRY_COMPARE_WITH_TIMEOUT(tls.connectionCount(), 1, testTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        statusNotices().contains(
            QStringLiteral("The server asks for a secure connection: connecting with TLS to port %1").arg(tls.port())),
        testTimeoutMs);
    QVERIFY(tls.waitForLine("USER ", testTimeoutMs));
    QVERIFY(Settings::securePolicy(loopback).port == 0); // a clear-text policy is not kept
    tls.clear();
    tls.send(prefix + "CAP * LS :" + keep);
    QVERIFY(tls.waitForLine("CAP END", testTimeoutMs));
    tls.welcome("me");
    QTRY_VERIFY_WITH_TIMEOUT(host->lines("Status").join('\n').contains("Fixture line two"), testTimeoutMs);
    const Settings::SecurePolicy kept = Settings::securePolicy(loopback);
    QCOMPARE(kept.port, tls.port());
    QCOMPARE(kept.expiresMsecs, clock.nowMsecs() + 300 * 1000);
    host->chat->connectAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!tls.hasClient(), testTimeoutMs);

    // the next connection goes to TLS at once (the policy renewed there)
    clock.advance(299 * 1000);
    STEP(connectOnce(tls, ending == QLatin1String("expires") ? keep : "sts=duration=0", 2));
    QCOMPARE(plain.connectionCount(), 1);
    if (ending == QLatin1String("expires")) {
        QCOMPARE(Settings::securePolicy(loopback).expiresMsecs, clock.nowMsecs() + 300 * 1000);
        clock.advance(300 * 1000 + 1);
    } else {
        QCOMPARE(Settings::securePolicy(loopback).port, quint16(0));
    }
    // expired or removed: the settings' clear text again
    STEP(connectOnce(plain, "x-unknown", 2));
    QCOMPARE(tls.connectionCount(), 2);
    QCOMPARE(plain.clearTextReceived().count("CAP LS 302"), 2);
}

// "A - B": the first two ports are closed, the server listens at the third.
void tst_Secure::portRangeReachesItsLastPort()
{
    const quint16 first = FreePorts::range(3);
    QVERIFY(first != 0);
    NgircdServer server;
    server.setPort(first + 2);
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    writeSettings(QStringLiteral(" %1 - %2 ").arg(first).arg(first + 2), false);
    STEP(startHostedPlugin());
    QSignalSpy failed(session(), &MyIrcSession::attemptFailed);
    host->chat->connectAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(host->lines("Status").join('\n').contains(NgircdServer::motdLines().last()),
                             testTimeoutMs);
    QCOMPARE(session()->port(), quint16(first + 2));
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed.at(0).at(0).value<quint16>(), quint16(first + 1));
    QCOMPARE(failed.at(1).at(0).value<quint16>(), quint16(first + 2));
    const QStringList shown = statusNotices();
    QCOMPARE(shown.mid(0, 2), (QStringList{"Trying to connect...", "Connected"}));
    QCOMPARE(shown.filter(QStringLiteral("Trying to connect...")).size(), 1);
}

// After the last port the range starts again at its first: a connection
// lost at the third port is tried again at the first, second and third.
void tst_Secure::portRangeWrapsAround()
{
    const quint16 first = FreePorts::range(3);
    QVERIFY(first != 0);
    FixtureServer server;
    QVERIFY(server.listenAt(first + 2));
    writeSettings(QStringLiteral("%1-%2").arg(first).arg(first + 2), false);
    connectPlugin();
    QVERIFY(server.waitForLine("USER ", testTimeoutMs));
    server.welcome("me");
    QTRY_VERIFY_WITH_TIMEOUT(host->chat->isConnected(), testTimeoutMs);

    QSignalSpy failed(session(), &MyIrcSession::attemptFailed);
    server.dropClient();
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, testTimeoutMs);
    QCOMPARE(failed.size(), 3);
    QCOMPARE(failed.at(0).at(0).value<quint16>(), first);
    QCOMPARE(failed.at(1).at(0).value<quint16>(), quint16(first + 1));
    QCOMPARE(failed.at(2).at(0).value<quint16>(), quint16(first + 2));
}

IRC_TEST_MAIN(tst_Secure)
#include "tst_secure.moc"

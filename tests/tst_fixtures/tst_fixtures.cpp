// The fixtures that TLS, server password and SASL tests stand on: throwaway
// certificates, ngircd with a TLS port and a password, the scripted server
// in TLS mode with its byte record, and the second client over TLS.
#include "fixtureserver.h"
#include "freeports.h"
#include "ircpeer.h"
#include "ngircdserver.h"
#include "testcert.h"
#include "testmain.h"
#include "testtimeout.h"

#include <IrcConnection>
#include <IrcMessage>
#include <IrcNetwork>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <unistd.h>

namespace {

// Used both as a certificate host and as a connect host. A certificate made for "localhost" but
// reached through this address gives the host-name mismatch row in ngircdTls.
const QString loopback = QStringLiteral("127.0.0.1");

// Picks the certificate a client trusts. Own is the server's certificate, and Impostor is a second
// one made for the same host. PlainText means no TLS at all and is acted on only in
// fixtureTlsRecords; elsewhere any value but Own trusts the impostor.
enum class Trust { Own, Impostor, PlainText };

// The SHA-256 fingerprint as the openssl command prints it, made lower-case hex.
QByteArray opensslFingerprint(const QString& certificatePath)
{
    // Runs the openssl command and keeps only the text after the first '='. The colons are removed
    // and the rest is lower-cased, so "...Fingerprint=AB:CD" becomes "abcd". If the output has no
    // '=', indexOf gives -1 and mid(0) keeps the whole output.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("x509"), QStringLiteral("-in"), certificatePath, QStringLiteral("-noout"),
                   QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    // If openssl fails to start or does not finish within the test timeout, the result is empty.
    // That cannot equal a 64-digit fingerprint, so the comparison in certificates fails instead of
    // hanging.
    if (!openssl.waitForFinished(testTimeoutMs))
        return QByteArray();
    const QByteArray out = openssl.readAllStandardOutput().trimmed();
    return out.mid(out.indexOf('=') + 1).replace(':', "").toLower();
}

// A client socket that trusts only the given certificate.
void trustOnly(QSslSocket& socket, const QSslCertificate& certificate)
{
    // The CA list is replaced, not added to, so the system CAs are dropped. Since the test
    // certificates are self-signed, the handshake succeeds only against this exact certificate;
    // any other gives SelfSignedCertificate.
    QSslConfiguration config = socket.sslConfiguration();
    config.setCaCertificates({certificate});
    socket.setSslConfiguration(config);
}

// Flattens every sslErrors emission, in order, into its error codes so a row can compare them with
// a plain list. Argument 0 holds the QList<QSslError>, which the spy can record only once
// initTestCase has registered that type.
QList<QSslError::SslError> errorCodes(const QSignalSpy& sslErrors)
{
    QList<QSslError::SslError> codes;
    for (const QList<QVariant>& emission : sslErrors) {
        for (const QSslError& error : emission.at(0).value<QList<QSslError>>())
            codes << error.error();
    }
    return codes;
}

} // namespace

// These declarations let addColumn, QFETCH and QCOMPARE carry these types as row data.
Q_DECLARE_METATYPE(Trust)
Q_DECLARE_METATYPE(QSsl::AlternativeNameEntryType)
Q_DECLARE_METATYPE(QSslError::SslError)

class tst_Fixtures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void certificates_data();
    void certificates();
    void freePortRange();
    void ngircdTls_data();
    void ngircdTls();
    void ngircdPassword_data();
    void ngircdPassword();
    void ngircdWhoisTellsTls();
    void ngircdAtChosenPorts();
    void fixtureTlsRecords_data();
    void fixtureTlsRecords();
    void peerRefusesImpostor();
    void libraryAloneTrustsImpostor();
    void libraryChannelTypes();
    void fixturePlainRecordsRaw();
    void fixtureListenAt();
    void saslPlainDecoding_data();
    void saslPlainDecoding();
    void saslDialogOverTls();
};

void tst_Fixtures::initTestCase()
{
    // QSignalSpy needs this registration to store sslErrors arguments. Each check below fails the
    // whole run up front with a readable reason if a tool is missing, instead of failing later in
    // an obscure way.
    qRegisterMetaType<QList<QSslError>>();
    QVERIFY2(QSslSocket::supportsSsl(), "Qt finds no TLS library (libssl)");
    QVERIFY2(TestCert::isAvailable(), "the openssl command is missing");
    QVERIFY2(NgircdServer::isAvailable(), "ngircd is missing");
}

// The host name must land in a DNS alternative name and the address in an IP alternative name.
// That split is what lets hostname checks pass in both ngircdTls rows that connect by the
// certificate's own host.
void tst_Fixtures::certificates_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QSsl::AlternativeNameEntryType>("altNameType");
    QTest::newRow("name") << QStringLiteral("localhost") << QSsl::DnsEntry;
    QTest::newRow("address") << loopback << QSsl::IpAddressEntry;
}

void tst_Fixtures::certificates()
{
    QFETCH(QString, host);
    QFETCH(QSsl::AlternativeNameEntryType, altNameType);
    TestCert cert;
    // generate returns false on failure, and error() then gives the reason shown by the check.
    QVERIFY2(cert.generate(host), qPrintable(cert.error()));
    QVERIFY(cert.isValid());
    QCOMPARE(cert.host(), host);

    // The fingerprint must be exactly 64 lower-case hex digits (32 SHA-256 bytes), and it must
    // match what openssl computes from the written file.
    QVERIFY(
        QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(cert.fingerprint())).hasMatch());
    QCOMPARE(cert.fingerprint(), opensslFingerprint(cert.certificatePath()));
    QCOMPARE(cert.certificate().subjectInfo(QSslCertificate::CommonName), QStringList{host});
    QCOMPARE(cert.certificate().subjectAlternativeNames().values(altNameType), QStringList{host});
    QVERIFY(cert.certificate().isSelfSigned());
    // At least a week of validity, so the certificate cannot expire during a test run.
    QVERIFY(cert.certificate().expiryDate() > QDateTime::currentDateTimeUtc().addDays(7));
    QCOMPARE(cert.key().type(), QSsl::PrivateKey);

    // A second certificate for the same host must differ in fingerprint, key and file. The
    // Impostor rows depend on this, because otherwise trusting the "other" certificate would still
    // trust the server.
    TestCert impostor;
    QVERIFY2(impostor.generate(host), qPrintable(impostor.error()));
    QVERIFY(impostor.fingerprint() != cert.fingerprint());
    QVERIFY(impostor.key() != cert.key());
    QVERIFY(impostor.certificatePath() != cert.certificatePath());
}

void tst_Fixtures::freePortRange()
{
    // range(n) must give the first of n consecutive ports, each of which can be listened on
    // locally. For example, 40000 means that 40000, 40001 and 40002 are all free. Zero means
    // failure, and asking for zero ports gives zero.
    const quint16 first = FreePorts::range(3);
    QVERIFY(first != 0);
    for (quint16 port = first; port < first + 3; ++port) {
        // Each server is destroyed at the end of its iteration, so its port is released before the
        // next one is tried.
        QTcpServer server;
        QVERIFY2(server.listen(QHostAddress::LocalHost, port), qPrintable(QString::number(port)));
    }
    QCOMPARE(FreePorts::range(0), quint16(0));
}

// Each row lists exactly the TLS errors expected. "impostor" gives only SelfSignedCertificate
// because the trusted certificate is not the one served. "other name" gives only HostNameMismatch:
// the certificate is trusted but was made for "localhost" and is reached at 127.0.0.1.
void tst_Fixtures::ngircdTls_data()
{
    QTest::addColumn<QString>("certHost");
    QTest::addColumn<QString>("connectHost");
    QTest::addColumn<Trust>("trust");
    QTest::addColumn<QList<QSslError::SslError>>("errors");
    QTest::newRow("trusted, by address") << loopback << loopback << Trust::Own << QList<QSslError::SslError>();
    QTest::newRow("trusted, by name") << QStringLiteral("localhost") << QStringLiteral("localhost") << Trust::Own
                                      << QList<QSslError::SslError>();
    QTest::newRow("impostor") << loopback << loopback << Trust::Impostor
                              << QList<QSslError::SslError>{QSslError::SelfSignedCertificate};
    QTest::newRow("other name") << QStringLiteral("localhost") << loopback << Trust::Own
                                << QList<QSslError::SslError>{QSslError::HostNameMismatch};
}

void tst_Fixtures::ngircdTls()
{
    QFETCH(QString, certHost);
    QFETCH(QString, connectHost);
    QFETCH(Trust, trust);
    QFETCH(QList<QSslError::SslError>, errors);
    TestCert cert;
    TestCert impostor;
    QVERIFY2(cert.generate(certHost) && impostor.generate(certHost), qPrintable(cert.error() + impostor.error()));
    NgircdServer server;
    server.enableTls(cert.certificatePath(), cert.keyPath());
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    // The TLS port must exist and differ from the plain port.
    QVERIFY(server.sslPort() != 0 && server.sslPort() != server.port());
    // Started as root, ngircd reads the owner-only key before it becomes "nobody".
    QVERIFY(!(QFileInfo(cert.keyPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
    // Only a root run drops privileges, so the "nobody" line is checked only then.
    if (::geteuid() == 0)
        QVERIFY2(server.log().contains(QStringLiteral("Running as user nobody")), qPrintable(server.log()));

    QSslSocket socket;
    trustOnly(socket, trust == Trust::Own ? cert.certificate() : impostor.certificate());
    QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
    QSignalSpy sslErrors(&socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors));
    QByteArray answer;
    connect(&socket, &QSslSocket::readyRead, this, [&] { answer += socket.readAll(); });
    socket.connectToHostEncrypted(connectHost, server.sslPort());
    // Waits for either outcome. No errors are ignored on this socket, so any sslErrors emission
    // ends the handshake without an encrypted signal.
    QTRY_VERIFY_WITH_TIMEOUT(!encrypted.isEmpty() || !sslErrors.isEmpty(), testTimeoutMs);
    QCOMPARE(errorCodes(sslErrors), errors);
    if (!errors.isEmpty()) {
        QVERIFY(encrypted.isEmpty());
        return;
    }
    // Matching the fingerprint proves that ngircd serves this test's certificate and not some
    // other one.
    QCOMPARE(TestCert::fingerprintOf(socket.peerCertificate()), cert.fingerprint());
    socket.write("NICK tlsprobe\r\nUSER tlsprobe 0 * :TLS probe\r\n");
    // A 001 addressed to the chosen nick shows that full IRC registration works over the TLS port.
    QTRY_VERIFY_WITH_TIMEOUT(answer.contains(" 001 tlsprobe "), testTimeoutMs);
}

// The server password is always "s3cret"; the rows vary what the client sends and whether it uses
// TLS. The "none" row passes an empty password and expects refusal.
void tst_Fixtures::ngircdPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right") << QStringLiteral("s3cret") << false << true;
    QTest::newRow("right, over TLS") << QStringLiteral("s3cret") << true << true;
    QTest::newRow("wrong") << QStringLiteral("guess") << false << false;
    QTest::newRow("wrong, over TLS") << QStringLiteral("guess") << true << false;
    QTest::newRow("none") << QString() << false << false;
}

void tst_Fixtures::ngircdPassword()
{
    QFETCH(QString, password);
    QFETCH(bool, tls);
    QFETCH(bool, accepted);
    TestCert cert;
    QVERIFY2(cert.generate(loopback), qPrintable(cert.error()));
    NgircdServer server;
    server.setPassword(QStringLiteral("s3cret"));
    server.enableTls(cert.certificatePath(), cert.keyPath());
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    QCOMPARE(server.password(), QStringLiteral("s3cret"));

    IrcPeer peer;
    peer.setPassword(password);
    if (tls)
        peer.useTls({cert.certificate()});
    peer.connectTo(server.host(), tls ? server.sslPort() : server.port(), QStringLiteral("guest"));
    if (accepted) {
        QVERIFY2(peer.waitRegistered(testTimeoutMs), qPrintable(peer.lines().join(QLatin1Char('\n'))));
        // Exactly one 001, so registration happened once.
        QCOMPARE(peer.numericLines(1).size(), 1);
    } else {
        // ngircd refuses with ERROR and closes; it sends no 464 here.
        QVERIFY2(peer.waitForLine(QStringLiteral("ERROR :Access denied: Bad password?"), testTimeoutMs),
                 qPrintable(peer.lines().join(QLatin1Char('\n'))));
        // After the ERROR line, ngircd also closes the connection, and no 001 or 464 was received.
        QVERIFY(peer.waitClosed(testTimeoutMs));
        QVERIFY(!peer.isRegistered());
        QVERIFY(peer.numericLines(1).isEmpty());
        QVERIFY(peer.numericLines(464).isEmpty());
    }
    // Even refused clients finish the TLS handshake without errors. The refusal happens at the IRC
    // level, after encryption.
    QCOMPARE(peer.isEncrypted(), tls);
    QVERIFY(peer.tlsErrors().isEmpty());
}

// Two clients, one on TLS and one plain, ask WHOIS about each other and themselves. Then a client
// trusting the impostor certificate fails TLS and never becomes a user.
void tst_Fixtures::ngircdWhoisTellsTls()
{
    TestCert cert;
    TestCert impostor;
    QVERIFY2(cert.generate(loopback) && impostor.generate(loopback), qPrintable(cert.error() + impostor.error()));
    NgircdServer server;
    server.enableTls(cert.certificatePath(), cert.keyPath());
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));

    IrcPeer secure;
    secure.useTls({cert.certificate()});
    secure.connectTo(server.host(), server.sslPort(), QStringLiteral("secure1"));
    IrcPeer plain;
    plain.connectTo(server.host(), server.port(), QStringLiteral("plain1"));
    QVERIFY(secure.waitRegistered(testTimeoutMs));
    QVERIFY(plain.waitRegistered(testTimeoutMs));
    QVERIFY(secure.isEncrypted());
    QVERIFY(!plain.isEncrypted());

    // true means the nick is connected over TLS, false means it is connected in plain text, and an
    // empty optional means the nick is unknown.
    QCOMPARE(plain.whoisSecure(QStringLiteral("secure1"), testTimeoutMs), std::optional<bool>(true));
    QCOMPARE(plain.whoisSecure(QStringLiteral("plain1"), testTimeoutMs), std::optional<bool>(false));
    QCOMPARE(secure.whoisSecure(QStringLiteral("plain1"), testTimeoutMs), std::optional<bool>(false));
    QCOMPARE(secure.whoisSecure(QStringLiteral("secure1"), testTimeoutMs), std::optional<bool>(true));
    QCOMPARE(plain.whoisSecure(QStringLiteral("nobody9"), testTimeoutMs), std::optional<bool>());
    // ngircd's numeric for it is 275, not 671
    QCOMPARE(plain.numericLines(275).size(), 1);
    // The line carries the asker, then the target: " 275 plain1 secure1 :".
    QVERIFY(plain.numericLines(275).first().contains(QStringLiteral(" 275 plain1 secure1 :")));
    QVERIFY(plain.numericLines(671).isEmpty());

    IrcPeer fooled;
    fooled.useTls({impostor.certificate()});
    QSignalSpy failed(&fooled, &IrcPeer::tlsFailed);
    fooled.connectTo(server.host(), server.sslPort(), QStringLiteral("fooled1"));
    // The peer reports the failure with tlsFailed, then closes, having collected exactly one TLS
    // error.
    QVERIFY(failed.wait(testTimeoutMs));
    QVERIFY(fooled.waitClosed(testTimeoutMs));
    QVERIFY2(fooled.tlsErrors().size() == 1, qPrintable(fooled.tlsErrors().join(QLatin1Char('\n'))));
    QVERIFY(!fooled.isRegistered() && !fooled.isEncrypted());
    // The refused client never registered, so WHOIS on its nick finds no one.
    QCOMPARE(plain.whoisSecure(QStringLiteral("fooled1"), testTimeoutMs), std::optional<bool>());
}

// Port ranges: the first of three ports stays closed, ngircd takes the
// others for plain and TLS connections.
void tst_Fixtures::ngircdAtChosenPorts()
{
    TestCert cert;
    QVERIFY2(cert.generate(loopback), qPrintable(cert.error()));
    // For example, with first = 40000: 40000 stays closed, 40001 takes plain connections and 40002
    // takes TLS.
    const quint16 first = FreePorts::range(3);
    QVERIFY(first != 0);
    NgircdServer server;
    server.setPort(first + 1);
    // The third argument chooses the TLS port.
    server.enableTls(cert.certificatePath(), cert.keyPath(), first + 2);
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    QCOMPARE(server.port(), quint16(first + 1));
    QCOMPARE(server.sslPort(), quint16(first + 2));

    QTcpSocket closed;
    QSignalSpy refused(&closed, &QAbstractSocket::errorOccurred);
    closed.connectToHost(loopback, first);
    QVERIFY(refused.wait(testTimeoutMs));
    // Nothing listens on the first port, so the connection is refused rather than timing out.
    QCOMPARE(closed.error(), QAbstractSocket::ConnectionRefusedError);

    IrcPeer plain;
    plain.connectTo(loopback, first + 1, QStringLiteral("plain2"));
    QVERIFY(plain.waitRegistered(testTimeoutMs));
    IrcPeer secure;
    secure.useTls({cert.certificate()});
    secure.connectTo(loopback, first + 2, QStringLiteral("secure2"));
    QVERIFY(secure.waitRegistered(testTimeoutMs));
    QVERIFY(secure.isEncrypted());

    // stop must release both ports, because start binds the same chosen plain port again.
    server.stop();
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    QCOMPARE(server.port(), quint16(first + 1));
}

// A client that trusts the certificate, one that trusts another, and one
// that speaks plain text to the TLS port; each sends a password at once.
void tst_Fixtures::fixtureTlsRecords_data()
{
    // raw is the application data the server records and clearText is the part of it that arrived
    // unencrypted. lines counts parsed lines and failed counts failed handshakes. The plain-text
    // row shows that bytes sent without TLS are recorded but never parsed into lines.
    QTest::addColumn<Trust>("trust");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("clearText");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("failed");
    const QByteArray sent = "PASS hunter2\r\nNICK me\r\n";
    QTest::newRow("trusting") << Trust::Own << sent << QByteArray() << 2 << 0;
    QTest::newRow("impostor") << Trust::Impostor << QByteArray() << QByteArray() << 0 << 1;
    QTest::newRow("plain text") << Trust::PlainText << sent << sent << 0 << 1;
}

void tst_Fixtures::fixtureTlsRecords()
{
    QFETCH(Trust, trust);
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, clearText);
    QFETCH(int, lines);
    QFETCH(int, failed);
    TestCert cert;
    TestCert impostor;
    QVERIFY2(cert.generate(loopback) && impostor.generate(loopback), qPrintable(cert.error() + impostor.error()));
    FixtureServer server;
    server.enableTls(cert.certificate(), cert.key());
    QVERIFY(server.isTls());

    QSslSocket socket;
    trustOnly(socket, trust == Trust::Own ? cert.certificate() : impostor.certificate());
    QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
    // The PlainText row speaks plain text to the TLS port, so the server's handshake fails on the
    // client's bytes.
    if (trust == Trust::PlainText)
        socket.connectToHost(loopback, server.port());
    else
        socket.connectToHostEncrypted(loopback, server.port());
    socket.write("PASS hunter2\r\nNICK me\r\n"); // held back until the handshake is done
    // Waits until the handshake has either failed or the two lines have been parsed.
    QTRY_VERIFY_WITH_TIMEOUT(server.failedHandshakes() > 0 || server.receivedLines().size() >= 2, testTimeoutMs);

    QCOMPARE(server.rawReceived(), raw);
    QCOMPARE(server.clearTextReceived(), clearText);
    QCOMPARE(server.receivedLines().size(), lines);
    QCOMPARE(server.failedHandshakes(), failed);
    // A failed handshake does not count as a connection and leaves no client.
    QCOMPARE(server.connectionCount(), failed == 0 ? 1 : 0);
    QCOMPARE(server.hasClient(), failed == 0);
    QCOMPARE(encrypted.size(), failed == 0 ? 1 : 0);
    if (failed > 0) {
        // After a failed handshake the client socket must end up disconnected.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, testTimeoutMs);
        return;
    }
    QCOMPARE(server.receivedLines(), (QList<QByteArray>{"PASS hunter2", "NICK me"}));
    QCOMPARE(TestCert::fingerprintOf(socket.peerCertificate()), cert.fingerprint());
    QByteArray answer;
    connect(&socket, &QSslSocket::readyRead, this, [&] { answer += socket.readAll(); });
    // send adds the CRLF terminator itself, as the expected answer shows.
    server.send(":irc.fixture.test NOTICE me :over TLS");
    QTRY_COMPARE_WITH_TIMEOUT(answer, QByteArray(":irc.fixture.test NOTICE me :over TLS\r\n"), testTimeoutMs);
}

// The library's client with a server password stops at a certificate it
// does not trust: the scripted server gets no byte of application data.
void tst_Fixtures::peerRefusesImpostor()
{
    TestCert cert;
    TestCert impostor;
    QVERIFY2(cert.generate(loopback) && impostor.generate(loopback), qPrintable(cert.error() + impostor.error()));
    FixtureServer server;
    // The server presents the impostor certificate while the peer trusts only the real one.
    server.enableTls(impostor.certificate(), impostor.key());
    IrcPeer peer;
    peer.useTls({cert.certificate()});
    peer.setPassword(QStringLiteral("hunter2"));
    QSignalSpy failed(&server, &FixtureServer::handshakeFailed);
    peer.connectTo(loopback, server.port(), QStringLiteral("careful"));
    QVERIFY(failed.wait(testTimeoutMs));
    QVERIFY(peer.waitClosed(testTimeoutMs));
    QCOMPARE(peer.tlsErrors().size(), 1);
    QVERIFY(!peer.isEncrypted());
    // The password never left the client: no bytes were recorded and no connection was counted.
    QVERIFY(server.rawReceived().isEmpty());
    QCOMPARE(server.connectionCount(), 0);
}

// What the byte record is for: the library's connection on its own only
// reports certificate errors and sends the password to an impostor anyway.
void tst_Fixtures::libraryAloneTrustsImpostor()
{
    TestCert cert;
    TestCert impostor;
    QVERIFY2(cert.generate(loopback) && impostor.generate(loopback), qPrintable(cert.error() + impostor.error()));
    FixtureServer server;
    server.enableTls(impostor.certificate(), impostor.key());

    IrcConnection connection;
    connection.setSecure(true);
    // With setSecure(true) the library's socket is a QSslSocket, so its trust can be narrowed the
    // same way as the test sockets.
    auto* socket = qobject_cast<QSslSocket*>(connection.socket());
    QVERIFY(socket);
    trustOnly(*socket, cert.certificate());
    // The library emits secureError once and goes on registering anyway.
    QSignalSpy secureError(&connection, &IrcConnection::secureError);
    connection.setHost(loopback);
    connection.setPort(server.port());
    connection.setNickName(QStringLiteral("careless"));
    connection.setUserName(QStringLiteral("careless"));
    connection.setRealName(QStringLiteral("Careless"));
    connection.setPassword(QStringLiteral("hunter2"));
    connection.open();

    QVERIFY(server.waitForLine("USER careless", testTimeoutMs));
    QCOMPARE(secureError.size(), 1);
    QCOMPARE(server.connectionCount(), 1);
    // The library sends the password in the form "PASS :hunter2". It went over TLS, since
    // clearText is empty, but it reached the impostor.
    QVERIFY(server.rawReceived().contains("PASS :hunter2\r\n"));
    QVERIFY(server.clearTextReceived().isEmpty());
}

// Why the session reads CHANTYPES itself: on its own the library knows only
// "#" until the server's ISUPPORT, and does not yet hold the announced
// types while it delivers the ISUPPORT line of a registration burst.
void tst_Fixtures::libraryChannelTypes()
{
    FixtureServer server;
    IrcConnection connection;
    connection.setHost(loopback);
    connection.setPort(server.port());
    connection.setNickName(QStringLiteral("plain"));
    connection.setUserName(QStringLiteral("plain"));
    connection.setRealName(QStringLiteral("Plain"));
    QStringList whileDelivered;
    // Records the channel types the network object holds at the moment the 005 line is delivered.
    connect(&connection, &IrcConnection::messageReceived, this, [&](IrcMessage* message) {
        if (message->command() == QLatin1String("005"))
            whileDelivered = connection.network()->channelTypes();
    });
    // Before any ISUPPORT only "#" is known, so "&x" is not a channel.
    QCOMPARE(connection.network()->channelTypes(), QStringList{"#"});
    QVERIFY(!connection.network()->isChannel(QStringLiteral("&x")));
    connection.open();
    QVERIFY(server.waitForLine("USER plain", testTimeoutMs));
    // The welcome burst includes an ISUPPORT line whose types, as checked below, end up as "#" and
    // "&".
    server.welcome("plain");
    // A non-empty list shows the 005 handler ran; what it captured was still only "#".
    QTRY_VERIFY_WITH_TIMEOUT(!whileDelivered.isEmpty(), testTimeoutMs);
    QCOMPARE(whileDelivered, QStringList{"#"});
    QTRY_COMPARE_WITH_TIMEOUT(connection.network()->channelTypes(), (QStringList{"#", "&"}), testTimeoutMs);
}

// Lines end at CRLF or a bare LF. An unterminated tail stays in the raw record but never becomes a
// line.
void tst_Fixtures::fixturePlainRecordsRaw()
{
    FixtureServer server;
    QVERIFY(!server.isTls());
    QTcpSocket first;
    first.connectToHost(loopback, server.port());
    QVERIFY(server.waitForClient(testTimeoutMs));
    first.write("PASS open\r\nNICK me\nUSER me 0 * :Me\r\nPRIVMSG #a :no end");
    QVERIFY(server.waitForLine("USER me", testTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(server.rawReceived().endsWith("no end"), testTimeoutMs);
    QCOMPARE(server.receivedLines(), (QList<QByteArray>{"PASS open", "NICK me", "USER me 0 * :Me"}));
    QCOMPARE(server.rawReceived(), QByteArray("PASS open\r\nNICK me\nUSER me 0 * :Me\r\nPRIVMSG #a :no end"));

    // clear empties the parsed lines but not the raw record or the connection count. The second
    // client's bytes are therefore appended directly after "no end", and the count reaches 2.
    server.clear();
    QTcpSocket second;
    second.connectToHost(loopback, server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, testTimeoutMs);
    second.write("QUIT\r\n");
    QVERIFY(server.waitForLine("QUIT", testTimeoutMs));
    QCOMPARE(server.receivedLines(), QList<QByteArray>{"QUIT"});
    QCOMPARE(server.rawReceived(), QByteArray("PASS open\r\nNICK me\nUSER me 0 * :Me\r\nPRIVMSG #a :no endQUIT\r\n"));
    // On a server without TLS, every received byte counts as clear text.
    QCOMPARE(server.clearTextReceived(), server.rawReceived());
    QCOMPARE(server.failedHandshakes(), 0);
}

void tst_Fixtures::fixtureListenAt()
{
    // With two ports, the first stays closed and the server moves to the second.
    const quint16 first = FreePorts::range(2);
    QVERIFY(first != 0);
    FixtureServer server;
    // listenAt switches the server to the given port and port() reports it.
    QVERIFY(server.listenAt(first + 1));
    QCOMPARE(server.port(), quint16(first + 1));

    FixtureServer other;
    const quint16 before = other.port();
    // A taken port makes listenAt fail, and the server keeps its previous port, which still
    // accepts clients.
    QVERIFY(!other.listenAt(first + 1));
    QCOMPARE(other.port(), before);
    QTcpSocket toOther;
    toOther.connectToHost(loopback, before);
    QVERIFY(other.waitForClient(testTimeoutMs));

    QTcpSocket client;
    client.connectToHost(loopback, first + 1);
    QVERIFY(server.waitForClient(testTimeoutMs));
    QTcpSocket closed;
    QSignalSpy refused(&closed, &QAbstractSocket::errorOccurred);
    closed.connectToHost(loopback, first);
    QVERIFY(refused.wait(testTimeoutMs));
    QCOMPARE(closed.error(), QAbstractSocket::ConnectionRefusedError);
}

// decodeSaslPlain returns the three NUL-separated fields, or an empty list for any other field
// count or for input that is not base64.
void tst_Fixtures::saslPlainDecoding_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QList<QByteArray>>("fields");
    // Lengths are given because the literals contain NULs, which would end a plain C-string copy.
    // For example, "admin", NUL, "alice", NUL, "pw 1" is 5 + 1 + 5 + 1 + 4 = 16 bytes.
    QTest::newRow("authzid given") << QByteArray("admin\0alice\0pw 1", 16).toBase64()
                                   << QList<QByteArray>{"admin", "alice", "pw 1"};
    // An empty first field (no authzid) is kept as an empty entry, not dropped.
    QTest::newRow("no authzid") << QByteArray("\0alice\0pw", 9).toBase64() << QList<QByteArray>{"", "alice", "pw"};
    QTest::newRow("two fields") << QByteArray("alice\0pw", 8).toBase64() << QList<QByteArray>();
    QTest::newRow("four fields") << QByteArray("a\0b\0c\0d", 7).toBase64() << QList<QByteArray>();
    QTest::newRow("not base64") << QByteArray("al!ce*") << QList<QByteArray>();
}

void tst_Fixtures::saslPlainDecoding()
{
    QFETCH(QByteArray, payload);
    QFETCH(QList<QByteArray>, fields);
    QCOMPARE(FixtureServer::decodeSaslPlain(payload), fields);
}

// The SASL PLAIN dialog scripted over TLS with the library's own client:
// the password crosses only the encrypted connection.
void tst_Fixtures::saslDialogOverTls()
{
    TestCert cert;
    QVERIFY2(cert.generate(loopback), qPrintable(cert.error()));
    FixtureServer server;
    server.enableTls(cert.certificate(), cert.key());

    IrcConnection connection;
    connection.setSecure(true);
    auto* socket = qobject_cast<QSslSocket*>(connection.socket());
    QVERIFY(socket);
    trustOnly(*socket, cert.certificate());
    connection.setHost(loopback);
    connection.setPort(server.port());
    connection.setNickName(QStringLiteral("alice"));
    connection.setUserName(QStringLiteral("alice"));
    connection.setRealName(QStringLiteral("Alice"));
    connection.setPassword(QStringLiteral("sasl secret"));
    connection.setSaslMechanism(QStringLiteral("PLAIN"));
    connection.open();

    QVERIFY(server.waitForLine("CAP LS", testTimeoutMs));
    // The server offers two capabilities, but the library must request only sasl.
    server.send(":irc.fixture.test CAP * LS :multi-prefix sasl");
    QVERIFY(server.waitForLine("CAP REQ", testTimeoutMs));
    QVERIFY(server.receivedLines().contains("CAP REQ :sasl"));
    server.send(":irc.fixture.test CAP * ACK :sasl");
    QVERIFY(server.waitForLine("AUTHENTICATE PLAIN", testTimeoutMs));
    // Clearing here makes the client's reply to "AUTHENTICATE +" the first recorded line.
    server.clear();
    server.send("AUTHENTICATE +");
    QVERIFY(server.waitForLine("AUTHENTICATE ", testTimeoutMs));
    // mid(13) strips "AUTHENTICATE ", which is 12 letters plus a space, leaving the base64
    // payload.
    const QByteArray payload = server.receivedLines().first().mid(13);
    const QList<QByteArray> fields = FixtureServer::decodeSaslPlain(payload);
    QCOMPARE(fields.size(), 3);
    // The authzid field is not checked, only the account name and password.
    QCOMPARE(fields.at(1), QByteArray("alice"));
    QCOMPARE(fields.at(2), QByteArray("sasl secret"));
    // 900 and 903 are sent in one write, joined by a bare LF; send terminates the last line.
    server.send(
        ":irc.fixture.test 900 alice alice!alice@127.0.0.1 alice :You are now logged in as alice\n"
        ":irc.fixture.test 903 alice :SASL authentication successful");
    // The library ends capability negotiation only after 903.
    QVERIFY(server.waitForLine("CAP END", testTimeoutMs));
    server.welcome("alice");
    QTRY_VERIFY_WITH_TIMEOUT(connection.isConnected(), testTimeoutMs);

    // The payload reached the server, yet no clear-text bytes arrived, so the password crossed
    // only the encrypted connection.
    QVERIFY(server.rawReceived().contains(payload));
    QVERIFY(server.clearTextReceived().isEmpty());
    // with a SASL mechanism the library sends its password in AUTHENTICATE only, no PASS
    QVERIFY(!server.rawReceived().contains("PASS "));
}

IRC_TEST_MAIN(tst_Fixtures)
#include "tst_fixtures.moc"

// A scripted IRC server for tests that need exact lines in both directions.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <functional>

class QSslSocket;
class QTcpSocket;

/// A QTcpServer whose accepted descriptors can be taken over (FixtureServer's TLS mode).
class FixtureListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    /// While set, gets every accepted descriptor instead of the pending list.
    std::function<void(qintptr)> takeOver;

protected:
    void incomingConnection(qintptr descriptor) override;
};

/**
 * Listens on 127.0.0.1 at a free port chosen by the system. It serves one
 * client at a time: a new connection replaces the current client (the old
 * socket is closed). Nothing is answered automatically, not even PING: the
 * test writes every server line itself with send() or welcome().
 *
 * Typical use:
 * @code
 *   FixtureServer server;
 *   session->connectToServer(QStringLiteral("127.0.0.1"), server.port());
 *   QVERIFY(server.waitForClient(5000));
 *   QVERIFY(server.waitForLine("USER ", 5000));
 *   server.welcome("me");                 // 001-005 and a MOTD
 *   server.send(":bob!b@h PRIVMSG me :hi");
 *   QVERIFY(server.waitForLine("PRIVMSG bob :hello", 5000));
 * @endcode
 *
 * Received lines are kept (without CRLF) until clear(); they include what
 * the client sends while registering (e.g. "CAP LS 302", "NICK me", "USER ...").
 * rawReceived() keeps every byte of every connection for the object's life,
 * and clearTextReceived() the part of it that was not encrypted, so a test
 * can prove that a password never crossed the network in clear.
 *
 * TLS mode (enableTls(), before the client connects): a client becomes the
 * current client once its handshake is done (the server asks for no client
 * certificate unless askClientCertificates()); clientConnected() follows then. A connection whose first
 * byte does not start a TLS handshake is read as clear text and closed, as
 * a real TLS server would; that, and a client that rejects the certificate,
 * count as failedHandshakes().
 */
class FixtureServer : public QObject
{
    Q_OBJECT

public:
    /// The name the server uses as prefix in welcome().
    static constexpr const char* serverName = "irc.fixture.test";

    explicit FixtureServer(QObject* parent = nullptr);
    ~FixtureServer() override;

    /// Reads the SASL PLAIN payload of "AUTHENTICATE <base64>" into
    /// {authzid, authcid, password}; empty if it is not of that form.
    static QList<QByteArray> decodeSaslPlain(const QByteArray& base64);

    /// Serve TLS with this certificate and key to clients that connect from now on.
    void enableTls(const QSslCertificate& certificate, const QSslKey& key);
    /// TLS mode: the handshake asks clients for a certificate (not
    /// verified: services take it by its fingerprint).
    void askClientCertificates() { askClients = true; }
    /// The certificate the current TLS client presented; null when none.
    QSslCertificate clientCertificate() const;
    bool isTls() const;
    /// Listen at this port of 127.0.0.1 instead; false (still listening at
    /// the old port) if it is taken. The current client stays.
    bool listenAt(quint16 port);

    quint16 port() const;
    /// Connections accepted so far (a reconnecting client counts again).
    int connectionCount() const;
    /// True while a client socket is connected.
    bool hasClient() const;

    /// Writes to the current client; each line ('\n' or CRLF separated) gets
    /// CRLF if it lacks it. Does nothing without a client.
    void send(const QByteArray& lines);
    /// Writes bytes to the current client exactly as given (no line ends
    /// added or mended). Does nothing without a client.
    void sendRaw(const QByteArray& bytes);
    /// A plausible registration burst for nick from serverName: 001-004,
    /// 005 with PREFIX=(ov)@+ CHANTYPES=#& CHANMODES=b,k,l,imnpst, then the
    /// MOTD 375, 372 "- Fixture line one", 372 "- Fixture line two", 376.
    void welcome(const QByteArray& nick);
    /// Aborts the current client's socket (the client sees a lost connection).
    void dropClient();
    /// Closes the current client's connection once everything written to it
    /// has gone out (the client sees the server end the connection).
    void closeClient();
    /// Forgets the received lines.
    void clear();

    QList<QByteArray> receivedLines() const;
    /// The received lines that contain part.
    QList<QByteArray> receivedLinesWith(const QByteArray& part) const;
    /// Every byte received from all connections, in order (decrypted on TLS ones).
    QByteArray rawReceived() const;
    /// What of rawReceived() came over unencrypted connections.
    QByteArray clearTextReceived() const;
    /// TLS mode: connections that ended without completing a handshake.
    int failedHandshakes() const;
    /// True as soon as a client is connected (at once if one already is).
    bool waitForClient(int ms);
    /// True as soon as a line received since the last clear() starts with
    /// prefixOrLine (at once if such a line is already there).
    bool waitForLine(const QByteArray& prefixOrLine, int ms);

signals:
    void clientConnected();
    void lineReceived(const QByteArray& line);
    void handshakeFailed();

private:
    void acceptClient();
    void adoptClient(QTcpSocket* socket);
    void startTls(qintptr descriptor);
    void sniff(QSslSocket* socket);
    void failHandshake(QSslSocket* socket);
    void readClient();
    void readFrom(QTcpSocket* socket);
    bool hasLine(const QByteArray& prefix) const;

    FixtureListener server;
    QPointer<QTcpSocket> client;
    QByteArray partial;
    QList<QByteArray> lines;
    QByteArray raw;
    QByteArray clearText;
    QSslCertificate tlsCertificate;
    QSslKey tlsKey;
    int connections = 0;
    int handshakeFailures = 0;
    bool askClients = false;
};

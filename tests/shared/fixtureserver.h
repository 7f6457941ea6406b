// A scripted IRC server for tests that need exact lines in both directions.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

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
 */
class FixtureServer : public QObject
{
    Q_OBJECT

public:
    /// The name the server uses as prefix in welcome().
    static constexpr const char* serverName = "irc.fixture.test";

    explicit FixtureServer(QObject* parent = nullptr);
    ~FixtureServer() override;

    quint16 port() const;
    /// Connections accepted so far (a reconnecting client counts again).
    int connectionCount() const;
    /// True while a client socket is connected.
    bool hasClient() const;

    /// Writes to the current client; each line ('\n' or CRLF separated) gets
    /// CRLF if it lacks it. Does nothing without a client.
    void send(const QByteArray& lines);
    /// A plausible registration burst for nick from serverName: 001-004,
    /// 005 with PREFIX=(ov)@+ CHANTYPES=#& CHANMODES=b,k,l,imnpst, then the
    /// MOTD 375, 372 "- Fixture line one", 372 "- Fixture line two", 376.
    void welcome(const QByteArray& nick);
    /// Aborts the current client's socket (the client sees a lost connection).
    void dropClient();
    /// Forgets the received lines.
    void clear();

    QList<QByteArray> receivedLines() const;
    /// True as soon as a client is connected (at once if one already is).
    bool waitForClient(int ms);
    /// True as soon as a line received since the last clear() starts with
    /// prefixOrLine (at once if such a line is already there).
    bool waitForLine(const QByteArray& prefixOrLine, int ms);

signals:
    void clientConnected();
    void lineReceived(const QByteArray& line);

private:
    void acceptClient();
    void readClient();
    void readFrom(QTcpSocket* socket);
    bool hasLine(const QByteArray& prefix) const;

    QTcpServer server;
    QPointer<QTcpSocket> client;
    QByteArray partial;
    QList<QByteArray> lines;
    int connections = 0;
};

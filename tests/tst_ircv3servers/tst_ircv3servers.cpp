// The real IRCv3 servers the end-to-end tests stand on: InspIRCd with its
// IRCv3 modules, the services link that makes SASL appear later, Anope's
// NickServ holding a registered nick and logging in with SASL, its flood
// settings, and ZNC replaying what was said while no client was attached,
// with the times the lines were said. Checked with plain sockets on the raw
// lines, independent of the IRC library the plug-in uses.
#include "anopeservices.h"
#include "bufferevent.h"
#include "chattab.h"
#include "chatwidget.h"
#include "clock.h"
#include "eventwait.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "hostwindow.h"
#include "inspircdserver.h"
#include "ircpeer.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "sendqueue.h"
#include "settings.h"
#include "settingsprofile.h"
#include "step.h"
#include "tabwidget.h"
#include "testcert.h"
#include "testmain.h"
#include "testtimeout.h"
#include "typingsender.h"
#include "zncserver.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>

#include <memory>

namespace {

// Starting a server on a busy machine: ZNC alone loads every module it has
// to list them, several seconds when other builds share the processors.
const int startTimeout = 60000;

// One raw IRC connection that keeps every line it received.
class RawClient
{
public:
    bool connectTo(const QString& host, quint16 port)
    {
        socket.connectToHost(host, port);
        return socket.waitForConnected(testTimeoutMs);
    }

    void send(const QString& line) { socket.write(line.toUtf8() + "\r\n"); }

    // Registers as nick, asking for caps (none: no CAP at all), with PASS
    // password unless empty; true once 001 arrived.
    bool registerAs(const QString& nick, const QStringList& caps = {}, const QString& password = QString())
    {
        if (!caps.isEmpty())
            send(QStringLiteral("CAP LS 302"));
        if (!password.isEmpty())
            send(QStringLiteral("PASS ") + password);
        send(QStringLiteral("NICK ") + nick);
        send(QStringLiteral("USER %1 0 * :%1").arg(nick));
        if (!caps.isEmpty()) {
            send(QStringLiteral("CAP REQ :") + caps.join(QLatin1Char(' ')));
            send(QStringLiteral("CAP END"));
        }
        return !waitFor(QStringLiteral(" 001 ")).isEmpty();
    }

    // The first line after the last one returned that matches pattern,
    // waiting for it if needed; empty if none came in time.
    QString waitFor(const QString& pattern, int ms = testTimeoutMs)
    {
        const QRegularExpression expression(pattern);
        QString found;
        waitUntil(
            [&] {
                read();
                for (; next < lines.size(); ++next) {
                    if (expression.match(lines.at(next)).hasMatch()) {
                        found = lines.at(next++);
                        return true;
                    }
                }
                return socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0;
            },
            &socket, &QTcpSocket::readyRead, ms);
        return found;
    }

    // Sends PING token and waits for its PONG: everything the server sent
    // before is in lines then.
    bool sync(const QString& token)
    {
        send(QStringLiteral("PING :") + token);
        return !waitFor(QStringLiteral(" PONG .*") + QRegularExpression::escape(token) + QLatin1Char('$')).isEmpty();
    }

    bool waitClosed()
    {
        return waitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, &socket,
                         &QTcpSocket::stateChanged, testTimeoutMs);
    }

    QStringList all()
    {
        read();
        return lines;
    }

    QTcpSocket socket;

private:
    void read()
    {
        while (socket.canReadLine())
            lines << QString::fromUtf8(socket.readLine()).trimmed();
    }

    QStringList lines;
    int next = 0;
};

// The IRCv3 tags of a raw line ("@a=1;b :..."); values are not unescaped,
// none of the ones checked here has escapes.
QHash<QString, QString> tagsOf(const QString& line)
{
    QHash<QString, QString> tags;
    if (!line.startsWith(QLatin1Char('@')))
        return tags;
    for (const QString& tag : line.mid(1, line.indexOf(QLatin1Char(' ')) - 1).split(QLatin1Char(';'))) {
        const int equals = tag.indexOf(QLatin1Char('='));
        tags.insert(tag.left(equals), equals < 0 ? QString() : tag.mid(equals + 1));
    }
    return tags;
}

QDateTime serverTime(const QString& line)
{
    return QDateTime::fromString(tagsOf(line).value(QStringLiteral("time")), Qt::ISODateWithMs);
}

// The capability names of every CAP LS line (302 may split the list).
QStringList listedCaps(RawClient& client)
{
    QStringList caps;
    for (const QString& line : client.all()) {
        const QRegularExpressionMatch ls = QRegularExpression(QStringLiteral(" CAP \\S+ LS (\\* )?:(.*)$")).match(line);
        if (!ls.hasMatch())
            continue;
        for (const QString& cap : ls.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            caps << cap.section(QLatin1Char('='), 0, 0);
    }
    return caps;
}

enum class Upstream { Inspircd, Ngircd };

// The plug-in's IRC session, with every event of its buffers written down.
class PluginClient : public QObject
{
public:
    PluginClient()
        : session(new MyIrcSession(this))
    {
        connect(session, &MyIrcSession::bufferAdded, this, [this](MyIrcBuffer* buffer) {
            connect(buffer, &MyIrcBuffer::event, this, [this, buffer](const BufferEvent& event) {
                events.append({buffer->receiver(), event});
            });
        });
    }

    bool logIn(const QString& host, quint16 port, const QString& nick)
    {
        QSignalSpy registered(session, &MyIrcSession::registered);
        session->setNick(nick);
        session->connectToServer(host, port);
        return registered.wait(testTimeoutMs) || registered.size() == 1;
    }

    // Waits until the buffer has an event that matches.
    bool waitFor(const QString& receiver, const std::function<bool(const BufferEvent&)>& match)
    {
        return QTest::qWaitFor([&] { return !matching(receiver, match).isEmpty(); }, testTimeoutMs);
    }

    QList<BufferEvent> matching(const QString& receiver, const std::function<bool(const BufferEvent&)>& match) const
    {
        QList<BufferEvent> found;
        for (const auto& each : events) {
            if (session->isSameName(each.first, receiver) && match(each.second))
                found.append(each.second);
        }
        return found;
    }

    QList<BufferEvent> messages(const QString& receiver, const QString& text) const
    {
        return matching(receiver,
                        [&](const BufferEvent& e) { return e.kind == BufferEvent::Message && e.text == text; });
    }

    MyIrcSession* session;
    QList<QPair<QString, BufferEvent>> events;
};

} // namespace

Q_DECLARE_METATYPE(InspircdServer::Flood)
Q_DECLARE_METATYPE(Upstream)

class tst_Ircv3Servers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void inspircdCapabilities_data();
    void inspircdCapabilities();
    void inspircdPrefixes();
    void inspircdSaslAppearsLater_data();
    void inspircdSaslAppearsLater();
    void inspircdSaslGoesAway();
    void anopeHoldsRegisteredNicks();
    void inspircdFlood_data();
    void inspircdFlood();
    void zncPlayback_data();
    void zncPlayback();

    // The plug-in's session against the same servers
    void sessionNegotiates_data();
    void sessionNegotiates();
    void sessionKeepsEveryPrefix();
    void sessionSeesAway();
    void sessionEchoMessage();
    void sessionSeesHostChange();
    void sessionLogsInWhenSaslAppears();
    void sessionFollowsSecurePolicy();
    void sessionZncPlaybackIsHistory();
    void pageWatchesWithMonitor();

    // The plug-in in its host on InspIRCd, with raw peers
    void pluginShowsWhoIsTyping();
    void pluginTellsItsTyping();

private:
    /// The plug-in (in host) on the shared InspIRCd as "typist" in
    /// #typing, timed by clock, and peers that ask for message-tags, there too.
    void startTypingChannel(HostedPlugin*& host, ManualClock& clock, QList<RawClient*> peers);
    void startInspircd(InspircdServer& server);
    /// The server of the stock configuration that the rows which only look
    /// (capability lists, negotiation) share: started by the first of them.
    void startSharedInspircd();
    /// The plug-in's session logged in to that server, once for every row
    /// that checks what the registration negotiated (InspIRCd completes a
    /// registration in a check it runs once a second).
    void logInToSharedInspircd();
    void capLs(RawClient& client, quint16 port);

    std::unique_ptr<InspircdServer> sharedInspircd;
    std::unique_ptr<PluginClient> sharedClient;
};

void tst_Ircv3Servers::initTestCase()
{
    QVERIFY2(InspircdServer::isAvailable(), "inspircd is missing (Debian package inspircd)");
    QVERIFY2(ZncServer::isAvailable(), "znc is missing (Debian package znc)");
    QVERIFY2(NgircdServer::isAvailable(), "ngircd is missing");
    QVERIFY2(AnopeServices::isAvailable(), "anope is missing (Debian package anope)");
}

void tst_Ircv3Servers::cleanupTestCase()
{
    sharedClient.reset();
    sharedInspircd.reset();
}

void tst_Ircv3Servers::startInspircd(InspircdServer& server)
{
    QVERIFY2(server.start(startTimeout), qPrintable(server.log()));
}

void tst_Ircv3Servers::startSharedInspircd()
{
    if (sharedInspircd && sharedInspircd->isRunning())
        return;
    sharedInspircd = std::make_unique<InspircdServer>();
    STEP(startInspircd(*sharedInspircd));
}

void tst_Ircv3Servers::logInToSharedInspircd()
{
    if (sharedClient && sharedClient->session->isRegistered())
        return;
    STEP(startSharedInspircd());
    sharedClient = std::make_unique<PluginClient>();
    QVERIFY2(sharedClient->logIn(sharedInspircd->host(), sharedInspircd->port(), QStringLiteral("me")),
             qPrintable(sharedInspircd->log()));
}

// Asks for the capability list before registering, as a client does.
void tst_Ircv3Servers::capLs(RawClient& client, quint16 port)
{
    QVERIFY(client.connectTo(QStringLiteral("127.0.0.1"), port));
    client.send(QStringLiteral("CAP LS 302"));
    QVERIFY(!client.waitFor(QStringLiteral(" CAP \\S+ LS :")).isEmpty());
}

void tst_Ircv3Servers::inspircdCapabilities_data()
{
    QTest::addColumn<QString>("cap");
    for (const char* cap :
         {"server-time", "multi-prefix", "away-notify", "echo-message", "batch", "message-tags", "chghost",
          "cap-notify", "account-notify", "extended-join", "userhost-in-names", "invite-notify", "account-tag"})
        QTest::newRow(cap) << QString::fromLatin1(cap);
}

void tst_Ircv3Servers::inspircdCapabilities()
{
    QFETCH(QString, cap);
    STEP(startSharedInspircd());
    RawClient client;
    STEP(capLs(client, sharedInspircd->port()));
    const QStringList caps = listedCaps(client);
    QVERIFY2(caps.contains(cap), qPrintable(caps.join(QLatin1Char(' '))));
    // No services linked: no SASL to offer.
    QVERIFY2(!caps.contains(QStringLiteral("sasl")), qPrintable(caps.join(QLatin1Char(' '))));
}

// All five prefixes exist, and multi-prefix names show every one a nick has.
void tst_Ircv3Servers::inspircdPrefixes()
{
    InspircdServer server;
    STEP(startInspircd(server));
    RawClient oper;
    QVERIFY(oper.connectTo(server.host(), server.port()));
    QVERIFY(oper.registerAs(QStringLiteral("oper"), {QStringLiteral("multi-prefix")}));
    QVERIFY(!oper.waitFor(QStringLiteral(" 005 .*PREFIX=\\(qaohv\\)~&@%\\+ ")).isEmpty());
    oper.send(QStringLiteral("OPER %1 %2")
                  .arg(QLatin1String(InspircdServer::operName), QLatin1String(InspircdServer::operPassword)));
    QVERIFY(!oper.waitFor(QStringLiteral(" 381 ")).isEmpty());
    RawClient user;
    QVERIFY(user.connectTo(server.host(), server.port()));
    QVERIFY(user.registerAs(QStringLiteral("user")));
    user.send(QStringLiteral("JOIN #p"));
    QVERIFY(!user.waitFor(QStringLiteral(" 366 user #p ")).isEmpty());
    oper.send(QStringLiteral("SAMODE #p +qaohv user user user user user"));
    oper.send(QStringLiteral("NAMES #p"));
    const QString names = oper.waitFor(QStringLiteral(" 353 oper . #p :"));
    const QStringList answers = oper.all().filter(QRegularExpression(QStringLiteral(" (4\\d\\d|353) ")));
    QVERIFY2(names.endsWith(QLatin1String(":~&@%+user")), qPrintable(answers.join(QLatin1Char('\n'))));
}

void tst_Ircv3Servers::inspircdSaslAppearsLater_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("right password") << QStringLiteral("secret") << QStringLiteral(" 903 ");
    QTest::newRow("wrong password") << QStringLiteral("guess") << QStringLiteral(" 904 ");
}

// Services that come after the client: CAP NEW sasl, and logging in then works.
void tst_Ircv3Servers::inspircdSaslAppearsLater()
{
    QFETCH(QString, password);
    QFETCH(QString, outcome);
    InspircdServer server;
    STEP(startInspircd(server));
    RawClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    QVERIFY(client.registerAs(QStringLiteral("alice"), {QStringLiteral("cap-notify")}));
    QVERIFY(!listedCaps(client).contains(QStringLiteral("sasl")));

    InspircdServices services(server);
    services.addAccount(QStringLiteral("alice"), QStringLiteral("secret"));
    QVERIFY2(services.link(testTimeoutMs), qPrintable(services.log() + server.log()));
    QVERIFY(!client.waitFor(QStringLiteral(" CAP alice NEW :sasl=PLAIN$")).isEmpty());

    client.send(QStringLiteral("CAP REQ :sasl"));
    QVERIFY(!client.waitFor(QStringLiteral(" CAP alice ACK :sasl")).isEmpty());
    client.send(QStringLiteral("AUTHENTICATE PLAIN"));
    QVERIFY(!client.waitFor(QStringLiteral("^AUTHENTICATE :?\\+$")).isEmpty());
    client.send(QStringLiteral("AUTHENTICATE ")
                + QString::fromLatin1(QByteArray("alice\0alice\0", 12).append(password.toUtf8()).toBase64()));
    QVERIFY2(!client.waitFor(outcome).isEmpty(), qPrintable(client.all().join('\n') + services.log()));
    const bool success = password == QLatin1String("secret");
    QCOMPARE(services.logins(), success ? QStringList{QStringLiteral("alice")} : QStringList());
    if (success)
        QVERIFY(!client.all().filter(QRegularExpression(QStringLiteral(" 900 alice .* alice :"))).isEmpty());
}

// Unloading the module withdraws the capability from cap-notify clients.
void tst_Ircv3Servers::inspircdSaslGoesAway()
{
    InspircdServer server;
    STEP(startInspircd(server));
    InspircdServices services(server);
    QVERIFY2(services.link(testTimeoutMs), qPrintable(services.log() + server.log()));
    RawClient client;
    QVERIFY(client.connectTo(server.host(), server.port()));
    QVERIFY(client.registerAs(QStringLiteral("bob"), {QStringLiteral("cap-notify")}));
    QVERIFY(listedCaps(client).contains(QStringLiteral("sasl")));
    client.send(QStringLiteral("OPER %1 %2")
                    .arg(QLatin1String(InspircdServer::operName), QLatin1String(InspircdServer::operPassword)));
    QVERIFY(!client.waitFor(QStringLiteral(" 381 ")).isEmpty());
    client.send(QStringLiteral("UNLOADMODULE m_sasl.so"));
    QVERIFY(!client.waitFor(QStringLiteral(" CAP bob DEL :sasl$")).isEmpty());
}

// Anope's NickServ: a registered nick taken without logging in is renamed
// at once and then held; SASL logs in with the account's password and
// NickServ marks the nick registered (+r); a wrong password gets 904.
void tst_Ircv3Servers::anopeHoldsRegisteredNicks()
{
    InspircdServer server;
    server.setServices(InspircdServer::Services::Anope);
    STEP(startInspircd(server));
    AnopeServices services(server);
    QVERIFY2(services.start(startTimeout), qPrintable(services.log() + server.log()));
    for (const char* account : {"bob", "carol"}) {
        QVERIFY2(services.registerAccount(QLatin1String(account), QStringLiteral("s3cretpw"), testTimeoutMs),
                 qPrintable(services.log()));
    }

    RawClient taker;
    QVERIFY(taker.connectTo(server.host(), server.port()));
    QVERIFY(taker.registerAs(QStringLiteral("bob")));
    QVERIFY(!taker.waitFor(QStringLiteral("^:NickServ!\\S+ NOTICE bob :This nickname has been registered")).isEmpty());
    QVERIFY(!taker.waitFor(QStringLiteral("^:bob!\\S+ NICK :?Guest\\d+$")).isEmpty());
    // Anope holds the nick right after the rename, in a line of its own on
    // the link: the hold counts once the server lists it (STATS S, an
    // operator's), each look a round trip.
    taker.send(QStringLiteral("OPER %1 %2")
                   .arg(QLatin1String(InspircdServer::operName), QLatin1String(InspircdServer::operPassword)));
    QVERIFY(!taker.waitFor(QStringLiteral(" 381 ")).isEmpty());
    const QRegularExpression holdRow(QStringLiteral(" 210 \\S+ S bob "));
    QElapsedTimer looking;
    looking.start();
    int seen = 0;
    bool held = false;
    while (!held && !looking.hasExpired(testTimeoutMs)) {
        taker.send(QStringLiteral("STATS S"));
        QVERIFY(!taker.waitFor(QStringLiteral(" 219 ")).isEmpty());
        const QStringList lines = taker.all();
        held = !lines.mid(seen).filter(holdRow).isEmpty();
        seen = lines.size();
    }
    QVERIFY2(held,
             qPrintable(taker.all()
                            .filter(QRegularExpression(QStringLiteral(" (21[0-9]|38[0-9]|4[0-9][0-9]) ")))
                            .join(QLatin1Char('\n'))));
    RawClient second;
    QVERIFY(second.connectTo(server.host(), server.port()));
    second.send(QStringLiteral("NICK bob"));
    second.send(QStringLiteral("USER bob 0 * :bob"));
    QVERIFY2(
        !second.waitFor(QStringLiteral(" 432 \\* bob :") + QLatin1String(AnopeServices::heldReason) + '$').isEmpty(),
        qPrintable(second.all().join('\n')));

    // SASL as the nick itself (bob is held now): logged in, NickServ marks
    // the nick registered (+r).
    for (const QString& password : {QStringLiteral("wrong"), QStringLiteral("s3cretpw")}) {
        const bool right = password == QLatin1String("s3cretpw");
        const QString nick = right ? QStringLiteral("carol") : QStringLiteral("carol_");
        RawClient client;
        QVERIFY(client.connectTo(server.host(), server.port()));
        client.send(QStringLiteral("CAP REQ :sasl"));
        client.send(QStringLiteral("NICK ") + nick);
        client.send(QStringLiteral("USER carol 0 * :carol"));
        client.send(QStringLiteral("AUTHENTICATE PLAIN"));
        QVERIFY(!client.waitFor(QStringLiteral("^AUTHENTICATE :?\\+$")).isEmpty());
        client.send(QStringLiteral("AUTHENTICATE ")
                    + QString::fromLatin1(QByteArray("carol\0carol\0", 12).append(password.toUtf8()).toBase64()));
        const QString outcome = client.waitFor(QStringLiteral(" 90[34] "));
        QVERIFY2(outcome.endsWith(right ? " 903 carol :SASL authentication successful"
                                        : " 904 carol_ :SASL authentication failed"),
                 qPrintable(client.all().join('\n')));
        if (!right)
            continue;
        client.send(QStringLiteral("CAP END"));
        QVERIFY(!client.waitFor(QStringLiteral("^:NickServ!\\S+ MODE carol :?\\+r$")).isEmpty());
    }
}

void tst_Ircv3Servers::inspircdFlood_data()
{
    QTest::addColumn<InspircdServer::Flood>("flood");
    QTest::addColumn<bool>("killed");
    QTest::newRow("relaxed") << InspircdServer::Flood::Relaxed << false;
    QTest::newRow("kill") << InspircdServer::Flood::Kill << true;
}

// A pasted block of 50 lines: all through with the relaxed limits; quit
// for excess flood with the strict ones.
void tst_Ircv3Servers::inspircdFlood()
{
    QFETCH(InspircdServer::Flood, flood);
    QFETCH(bool, killed);
    InspircdServer server;
    server.setFloodControl(flood);
    STEP(startInspircd(server));
    RawClient reader;
    QVERIFY(reader.connectTo(server.host(), server.port()));
    QVERIFY(reader.registerAs(QStringLiteral("reader")));
    reader.send(QStringLiteral("JOIN #paste"));
    QVERIFY(!reader.waitFor(QStringLiteral(" 366 reader #paste ")).isEmpty());
    RawClient paster;
    QVERIFY(paster.connectTo(server.host(), server.port()));
    QVERIFY(paster.registerAs(QStringLiteral("paster")));
    paster.send(QStringLiteral("JOIN #paste")); // channels are +n
    QVERIFY(!paster.waitFor(QStringLiteral(" 366 paster #paste ")).isEmpty());
    QByteArray block;
    for (int i = 1; i <= 50; ++i)
        block += "PRIVMSG #paste :line " + QByteArray::number(i) + "\r\n";
    paster.socket.write(block);
    if (killed) {
        QVERIFY(!paster.waitFor(QStringLiteral("^ERROR :Closing link: .*\\[Excess Flood\\]$")).isEmpty());
        QVERIFY(paster.waitClosed());
        QVERIFY(reader.sync(QStringLiteral("after")));
        QVERIFY(reader.all().filter(QStringLiteral("PRIVMSG #paste :line 50")).isEmpty());
    } else {
        QVERIFY(!reader.waitFor(QStringLiteral("PRIVMSG #paste :line 50$")).isEmpty());
        QCOMPARE(reader.all().filter(QStringLiteral("PRIVMSG #paste :line ")).size(), 50);
        QVERIFY(paster.sync(QStringLiteral("alive")));
    }
}

void tst_Ircv3Servers::zncPlayback_data()
{
    QTest::addColumn<Upstream>("upstream");
    QTest::addColumn<bool>("configured");
    QTest::newRow("InspIRCd (server-time upstream), channel in ZNC's configuration") << Upstream::Inspircd << true;
    QTest::newRow("ngircd (no server-time upstream), channel joined by the client") << Upstream::Ngircd << false;
}

// Lines said while no client was attached replay on the next attach, in a
// playback batch, each with the time it was said, not the replay's.
void tst_Ircv3Servers::zncPlayback()
{
    QFETCH(Upstream, upstream);
    QFETCH(bool, configured);
    InspircdServer inspircd;
    NgircdServer ngircd;
    const bool upstreamTime = upstream == Upstream::Inspircd;
    if (upstreamTime)
        STEP(startInspircd(inspircd));
    else
        QVERIFY2(ngircd.start(startTimeout), qPrintable(ngircd.log()));
    const QString host = upstreamTime ? inspircd.host() : ngircd.host();
    const quint16 port = upstreamTime ? inspircd.port() : ngircd.port();

    ZncServer znc;
    znc.setUpstream(host, port);
    if (configured)
        znc.addChannel(QStringLiteral("#c"));
    QVERIFY2(znc.start(startTimeout), qPrintable(znc.log()));
    if (configured)
        QVERIFY2(znc.waitUntilJoined(QStringLiteral("#c"), testTimeoutMs), qPrintable(znc.log()));
    const QStringList caps{QStringLiteral("server-time"), QStringLiteral("batch")};
    {
        // Attaching shows the channel ZNC is in; a JOIN from the client goes on upstream.
        RawClient first;
        QVERIFY(first.connectTo(znc.host(), znc.port()));
        QVERIFY2(first.registerAs(ZncServer::nick(), caps, ZncServer::serverPassword()), qPrintable(znc.log()));
        if (!configured)
            first.send(QStringLiteral("JOIN #c"));
        QVERIFY(!first.waitFor(QStringLiteral(" 366 \\S+ #c ")).isEmpty());
        QVERIFY2(znc.waitUntilJoined(QStringLiteral("#c"), testTimeoutMs), qPrintable(znc.log()));
        first.send(QStringLiteral("QUIT :detaching"));
        QVERIFY2(znc.waitUntilDetachments(1, testTimeoutMs), qPrintable(znc.log()));
    }

    // The other person, straight on the server, says three lines; with
    // server-time and echo-message the server tells when it took each.
    RawClient other;
    QVERIFY(other.connectTo(host, port));
    QVERIFY(other.registerAs(QStringLiteral("other"),
                             upstreamTime ? QStringList{QStringLiteral("server-time"), QStringLiteral("echo-message")}
                                          : QStringList()));
    other.send(QStringLiteral("JOIN #c"));
    QVERIFY(!other.waitFor(QStringLiteral(" 366 other #c ")).isEmpty());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QList<QDateTime> echoed;
    for (int i = 1; i <= 3; ++i) {
        other.send(QStringLiteral("PRIVMSG #c :said %1").arg(i));
        if (upstreamTime) {
            const QString echo = other.waitFor(QStringLiteral("PRIVMSG #c :said %1$").arg(i));
            QVERIFY(!echo.isEmpty());
            echoed << serverTime(echo);
            QVERIFY(echoed.last().isValid());
        }
    }
    QVERIFY(other.sync(QStringLiteral("said")));
    // ZNC's debug log shows each line it received from the upstream.
    QVERIFY2(znc.waitUntilLogged(QStringLiteral("PRIVMSG #c :said 3]"), testTimeoutMs), qPrintable(znc.log()));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    // The replay must come later than every line, to the millisecond.
    QTRY_VERIFY(QDateTime::currentDateTimeUtc() > after);
    const QDateTime attached = QDateTime::currentDateTimeUtc();

    RawClient again;
    QVERIFY(again.connectTo(znc.host(), znc.port()));
    QVERIFY(again.registerAs(ZncServer::nick(), caps, ZncServer::serverPassword()));
    const QString start = again.waitFor(QStringLiteral(" BATCH \\+\\S+ znc.in/playback #c$"));
    QVERIFY2(!start.isEmpty(), qPrintable(again.all().join('\n')));
    const QString batch = start.section(QLatin1Char(' '), -3, -3).mid(1);
    for (int i = 1; i <= 3; ++i) {
        const QString line = again.waitFor(QStringLiteral("PRIVMSG #c :said %1$").arg(i));
        QVERIFY2(!line.isEmpty(), qPrintable(again.all().join('\n')));
        QCOMPARE(tagsOf(line).value(QStringLiteral("batch")), batch);
        const QDateTime said = serverTime(line);
        QVERIFY2(said.isValid(), qPrintable(line));
        QVERIFY2(said >= before && said <= after, qPrintable(line));
        QVERIFY2(said < attached, qPrintable(line));
        if (upstreamTime)
            QCOMPARE(said, echoed.at(i - 1));
    }
    QVERIFY(
        !again.waitFor(QStringLiteral(" BATCH -") + QRegularExpression::escape(batch) + QLatin1Char('$')).isEmpty());
}

void tst_Ircv3Servers::sessionNegotiates_data()
{
    QTest::addColumn<QString>("cap");
    for (const char* cap :
         {"server-time", "message-tags", "batch", "multi-prefix", "away-notify", "account-notify", "extended-join",
          "chghost", "userhost-in-names", "cap-notify", "invite-notify", "echo-message"})
        QTest::newRow(cap) << QString::fromLatin1(cap);
}

// Whatever of its list the server offers is in force after the registration.
void tst_Ircv3Servers::sessionNegotiates()
{
    QFETCH(QString, cap);
    STEP(logInToSharedInspircd());
    QVERIFY(sharedClient->session->hasCapability(cap));
    QVERIFY(!sharedClient->session->hasCapability(QStringLiteral("sasl"))); // no services: not offered
}

// A multi-prefix names reply and the mode changes after it keep every
// prefix: losing the highest shows the next one, not none.
void tst_Ircv3Servers::sessionKeepsEveryPrefix()
{
    InspircdServer server;
    STEP(startInspircd(server));
    RawClient oper;
    QVERIFY(oper.connectTo(server.host(), server.port()));
    QVERIFY(oper.registerAs(QStringLiteral("oper")));
    oper.send(QStringLiteral("OPER %1 %2")
                  .arg(QLatin1String(InspircdServer::operName), QLatin1String(InspircdServer::operPassword)));
    QVERIFY(!oper.waitFor(QStringLiteral(" 381 ")).isEmpty());
    RawClient user;
    QVERIFY(user.connectTo(server.host(), server.port()));
    QVERIFY(user.registerAs(QStringLiteral("user")));
    user.send(QStringLiteral("JOIN #p"));
    QVERIFY(!user.waitFor(QStringLiteral(" 366 user #p ")).isEmpty());
    oper.send(QStringLiteral("SAMODE #p +qaohv user user user user user"));
    QVERIFY(!user.waitFor(QStringLiteral(" MODE #p ")).isEmpty());
    QVERIFY(oper.sync(QStringLiteral("modes")));

    PluginClient client;
    QVERIFY(client.logIn(server.host(), server.port(), QStringLiteral("me")));
    QVERIFY(client.session->join(QStringLiteral("#p"), QString()));
    QVERIFY(client.waitFor(QStringLiteral("#p"), [](const BufferEvent& e) { return e.kind == BufferEvent::Names; }));
    MyIrcBuffer* channel = client.session->findBuffer(QStringLiteral("#p"));
    QVERIFY(channel);
    QCOMPARE(client.session->nickPrefixes(), QStringLiteral("~&@%+"));
    QCOMPARE(channel->visualMode(QStringLiteral("user")), QStringLiteral("~"));
    const QStringList steps{QStringLiteral("q"), QStringLiteral("a"), QStringLiteral("o"), QStringLiteral("h"),
                            QStringLiteral("v")};
    const QStringList shown{QStringLiteral("&"), QStringLiteral("@"), QStringLiteral("%"), QStringLiteral("+"),
                            QString()};
    for (int i = 0; i < steps.size(); ++i) {
        oper.send(QStringLiteral("SAMODE #p -%1 user").arg(steps.at(i)));
        QTRY_COMPARE_WITH_TIMEOUT(channel->visualMode(QStringLiteral("user")), shown.at(i), testTimeoutMs);
    }
}

// away-notify dims and tells the away text; a 301 while writing to someone
// is shown in that conversation once per away period.
void tst_Ircv3Servers::sessionSeesAway()
{
    InspircdServer server;
    STEP(startInspircd(server));
    PluginClient client;
    QVERIFY(client.logIn(server.host(), server.port(), QStringLiteral("me")));
    QVERIFY(client.session->join(QStringLiteral("#a"), QString()));
    RawClient other;
    QVERIFY(other.connectTo(server.host(), server.port()));
    QVERIFY(other.registerAs(QStringLiteral("other")));
    other.send(QStringLiteral("JOIN #a"));
    QVERIFY(client.waitFor(QStringLiteral("#a"), [](const BufferEvent& e) {
        return e.kind == BufferEvent::Joined && e.origin == QLatin1String("other");
    }));
    MyIrcBuffer* channel = client.session->findBuffer(QStringLiteral("#a"));
    QVERIFY(channel);
    other.send(QStringLiteral("AWAY :out for lunch"));
    QTRY_VERIFY_WITH_TIMEOUT(channel->nickInfo(QStringLiteral("other")).away, testTimeoutMs);
    QCOMPARE(channel->nickInfo(QStringLiteral("other")).awayText, QStringLiteral("out for lunch"));
    QVERIFY(channel->nickInfo(QStringLiteral("other")).userHost.endsWith(QLatin1String("@127.0.0.1")));

    const auto awayReplies = [&] {
        return client.matching(QStringLiteral("other"),
                               [](const BufferEvent& e) { return e.kind == BufferEvent::AwayReply; });
    };
    QVERIFY(client.session->message(QStringLiteral("other"), QStringLiteral("are you there?")));
    QTRY_COMPARE_WITH_TIMEOUT(awayReplies().size(), 1, testTimeoutMs);
    QCOMPARE(awayReplies().at(0).origin, QStringLiteral("other"));
    QCOMPARE(awayReplies().at(0).text, QStringLiteral("out for lunch"));
    QVERIFY(client.session->message(QStringLiteral("other"), QStringLiteral("hello?")));
    QVERIFY(client.waitFor(QStringLiteral("other"), [](const BufferEvent& e) {
        return e.kind == BufferEvent::Message && e.text == QLatin1String("hello?");
    }));
    QVERIFY(other.sync(QStringLiteral("second")));
    QVERIFY(client.session->message(QStringLiteral("#a"), QStringLiteral("sync")));
    QVERIFY(client.waitFor(QStringLiteral("#a"), [](const BufferEvent& e) { return e.text == QLatin1String("sync"); }));
    QCOMPARE(awayReplies().size(), 1); // the same away period

    other.send(QStringLiteral("AWAY"));
    QTRY_VERIFY_WITH_TIMEOUT(!channel->nickInfo(QStringLiteral("other")).away, testTimeoutMs);
    other.send(QStringLiteral("AWAY :gone again"));
    QTRY_VERIFY_WITH_TIMEOUT(channel->nickInfo(QStringLiteral("other")).away, testTimeoutMs);
    QVERIFY(client.session->message(QStringLiteral("other"), QStringLiteral("and now?")));
    QTRY_COMPARE_WITH_TIMEOUT(awayReplies().size(), 2, testTimeoutMs);
    QCOMPARE(awayReplies().at(1).text, QStringLiteral("gone again"));
}

// With echo-message a line is shown once, when the server took it, with its
// time; a refused one is never shown as sent.
void tst_Ircv3Servers::sessionEchoMessage()
{
    InspircdServer server;
    STEP(startInspircd(server));
    PluginClient client;
    QVERIFY(client.logIn(server.host(), server.port(), QStringLiteral("me")));
    QVERIFY(client.session->hasCapability(QStringLiteral("echo-message")));
    QVERIFY(client.session->join(QStringLiteral("#e"), QString()));
    QVERIFY(client.waitFor(QStringLiteral("#e"), [](const BufferEvent& e) { return e.kind == BufferEvent::Names; }));
    QVERIFY(client.session->message(QStringLiteral("#e"), QStringLiteral("hello")));
    QVERIFY(client.messages(QStringLiteral("#e"), QStringLiteral("hello")).isEmpty()); // not before the server's echo
    QVERIFY(client.waitFor(QStringLiteral("#e"),
                           [](const BufferEvent& e) { return e.kind == BufferEvent::Message && e.text == "hello"; }));
    const BufferEvent echo = client.messages(QStringLiteral("#e"), QStringLiteral("hello")).value(0);
    QVERIFY(echo.own);
    QVERIFY(echo.tags.contains(QStringLiteral("time")));
    const QDateTime told = QDateTime::fromString(echo.tags.value(QStringLiteral("time")), Qt::ISODateWithMs);
    QVERIFY2(told.isValid() && qAbs(echo.time.msecsTo(told)) < 1000, qPrintable(echo.tags.value("time")));
    // In local time: the zone's offset at that moment.
    QCOMPARE(echo.time.offsetFromUtc(), echo.time.toLocalTime().offsetFromUtc());

    // A channel we are not in (+n): refused, never shown as sent.
    RawClient other;
    QVERIFY(other.connectTo(server.host(), server.port()));
    QVERIFY(other.registerAs(QStringLiteral("other")));
    other.send(QStringLiteral("JOIN #closed"));
    QVERIFY(!other.waitFor(QStringLiteral(" 366 other #closed ")).isEmpty());
    QSignalSpy errors(client.session, &MyIrcSession::errorReplyReceived);
    QVERIFY(client.session->message(QStringLiteral("#closed"), QStringLiteral("let me in")));
    QVERIFY(errors.wait(testTimeoutMs));
    QVERIFY(client.session->message(QStringLiteral("#e"), QStringLiteral("after")));
    QVERIFY(
        client.waitFor(QStringLiteral("#e"), [](const BufferEvent& e) { return e.text == QLatin1String("after"); }));
    QVERIFY(client.messages(QStringLiteral("#closed"), QStringLiteral("let me in")).isEmpty());
    // A private message: once, in the partner's conversation.
    QVERIFY(client.session->message(QStringLiteral("other"), QStringLiteral("psst")));
    QVERIFY(
        client.waitFor(QStringLiteral("other"), [](const BufferEvent& e) { return e.text == QLatin1String("psst"); }));
    QVERIFY(client.session->message(QStringLiteral("#e"), QStringLiteral("last")));
    QVERIFY(client.waitFor(QStringLiteral("#e"), [](const BufferEvent& e) { return e.text == QLatin1String("last"); }));
    QCOMPARE(client.messages(QStringLiteral("other"), QStringLiteral("psst")).size(), 1);
    QCOMPARE(client.messages(QStringLiteral("#e"), QStringLiteral("hello")).size(), 1);
}

// chghost and userhost-in-names: the nick list knows user@host.
void tst_Ircv3Servers::sessionSeesHostChange()
{
    InspircdServer server;
    STEP(startInspircd(server));
    RawClient oper;
    QVERIFY(oper.connectTo(server.host(), server.port()));
    QVERIFY(oper.registerAs(QStringLiteral("oper")));
    oper.send(QStringLiteral("OPER %1 %2")
                  .arg(QLatin1String(InspircdServer::operName), QLatin1String(InspircdServer::operPassword)));
    QVERIFY(!oper.waitFor(QStringLiteral(" 381 ")).isEmpty());
    oper.send(QStringLiteral("JOIN #h"));
    QVERIFY(!oper.waitFor(QStringLiteral(" 366 oper #h ")).isEmpty());
    PluginClient client;
    QVERIFY(client.logIn(server.host(), server.port(), QStringLiteral("me")));
    QVERIFY(client.session->join(QStringLiteral("#h"), QString()));
    QVERIFY(client.waitFor(QStringLiteral("#h"), [](const BufferEvent& e) { return e.kind == BufferEvent::Names; }));
    MyIrcBuffer* channel = client.session->findBuffer(QStringLiteral("#h"));
    QVERIFY(channel);
    QVERIFY2(channel->nickInfo(QStringLiteral("oper")).userHost.endsWith(QLatin1String("@127.0.0.1")),
             qPrintable(channel->nickInfo(QStringLiteral("oper")).userHost));
    oper.send(QStringLiteral("CHGHOST oper vanity.example"));
    QTRY_VERIFY_WITH_TIMEOUT(
        channel->nickInfo(QStringLiteral("oper")).userHost.endsWith(QLatin1String("@vanity.example")), testTimeoutMs);
    QVERIFY(channel->hasNick(QStringLiteral("oper"))); // a host change is no part and join
}

// Services that come after the registration: CAP NEW sasl logs in then,
// with the same rules (TLS) and the same reports as at the connect.
void tst_Ircv3Servers::sessionLogsInWhenSaslAppears()
{
    QVERIFY2(TestCert::isAvailable(), "openssl is missing");
    TestCert cert;
    QVERIFY2(cert.generate(QStringLiteral("127.0.0.1")), qPrintable(cert.error()));
    InspircdServer server;
    server.enableTls(cert.certificatePath(), cert.keyPath());
    STEP(startInspircd(server));
    PluginClient client;
    client.session->setSecure(true);
    client.session->setTrustedCertificates({{server.sslPort(), QString::fromLatin1(cert.fingerprint())}});
    client.session->setAccountLogin(QStringLiteral("alice"), QStringLiteral("secret"));
    QSignalSpy notOffered(client.session, &MyIrcSession::accountLoginNotOffered);
    QSignalSpy loggedIn(client.session, &MyIrcSession::accountLoggedIn);
    QSignalSpy failed(client.session, &MyIrcSession::accountLoginFailed);
    QVERIFY2(client.logIn(server.host(), server.sslPort(), QStringLiteral("alice")), qPrintable(server.log()));
    QTRY_COMPARE_WITH_TIMEOUT(notOffered.size(), 1, testTimeoutMs);
    QVERIFY(loggedIn.isEmpty());

    InspircdServices services(server);
    services.addAccount(QStringLiteral("alice"), QStringLiteral("secret"));
    QVERIFY2(services.link(testTimeoutMs), qPrintable(services.log() + server.log()));
    QVERIFY2(loggedIn.wait(testTimeoutMs) || loggedIn.size() == 1, qPrintable(services.log()));
    QCOMPARE(loggedIn.at(0).at(0).toString(), QStringLiteral("alice"));
    QCOMPARE(services.logins(), QStringList{QStringLiteral("alice")});
    QVERIFY(failed.isEmpty());
    QCOMPARE(notOffered.size(), 1);
    QVERIFY(client.session->isRegistered());
}

// InspIRCd's secure-connection policy (ircv3_sts): its clear-text port
// names its TLS port in the capability list, and the session leaves for it
// at once, with TLS, and registers there.
void tst_Ircv3Servers::sessionFollowsSecurePolicy()
{
    QVERIFY2(TestCert::isAvailable(), "openssl is missing");
    TestCert cert;
    QVERIFY2(cert.generate(QStringLiteral("127.0.0.1")), qPrintable(cert.error()));
    InspircdServer server;
    server.enableTls(cert.certificatePath(), cert.keyPath());
    server.addConfig(QStringLiteral("<module name=\"ircv3_sts\">\n<sts host=\"*\" port=\"%1\" duration=\"300\">\n")
                         .arg(server.sslPort()));
    STEP(startInspircd(server));
    PluginClient client;
    client.session->setTrustedCertificates({{server.sslPort(), QString::fromLatin1(cert.fingerprint())}});
    QSignalSpy upgrade(client.session, &MyIrcSession::secureUpgrade);
    QSignalSpy established(client.session, &MyIrcSession::secureConnectionEstablished);
    QVERIFY2(client.logIn(server.host(), server.port(), QStringLiteral("dora")), qPrintable(server.log()));
    QCOMPARE(upgrade.size(), 1);
    QCOMPARE(upgrade.at(0).at(0).value<quint16>(), server.sslPort());
    QCOMPARE(established.size(), 1);
    QVERIFY(client.session->isSecure());
    QCOMPARE(client.session->port(), server.sslPort());
}

// A bouncer's playback: the lines said while away come with their own
// times, as history: shown, but no tab colour, sound or mention.
void tst_Ircv3Servers::sessionZncPlaybackIsHistory()
{
    InspircdServer inspircd;
    STEP(startInspircd(inspircd));
    ZncServer znc;
    znc.setUpstream(inspircd.host(), inspircd.port());
    znc.addChannel(QStringLiteral("#c"));
    QVERIFY2(znc.start(startTimeout), qPrintable(znc.log()));
    QVERIFY2(znc.waitUntilJoined(QStringLiteral("#c"), testTimeoutMs), qPrintable(znc.log()));

    RawClient other;
    QVERIFY(other.connectTo(inspircd.host(), inspircd.port()));
    QVERIFY(other.registerAs(QStringLiteral("other")));
    other.send(QStringLiteral("JOIN #c"));
    QVERIFY(!other.waitFor(QStringLiteral(" 366 other #c ")).isEmpty());
    const QDateTime before = QDateTime::currentDateTime();
    for (int i = 1; i <= 3; ++i)
        other.send(QStringLiteral("PRIVMSG #c :said %1 %2").arg(i).arg(ZncServer::nick()));
    QVERIFY(other.sync(QStringLiteral("said")));
    QVERIFY2(znc.waitUntilLogged(QStringLiteral("PRIVMSG #c :said 3"), testTimeoutMs), qPrintable(znc.log()));
    const QDateTime after = QDateTime::currentDateTime();
    QTRY_VERIFY(QDateTime::currentDateTime() > after);

    PluginClient client;
    std::unique_ptr<ChatTab> tab;
    std::unique_ptr<QSignalSpy> shown;
    connect(client.session, &MyIrcSession::bufferAdded, this, [&](MyIrcBuffer* buffer) {
        if (buffer->receiver() != QLatin1String("#c"))
            return;
        tab = std::make_unique<ChatTab>(ChannelTab, [] { return QString(); });
        tab->setBuffer(buffer);
        shown = std::make_unique<QSignalSpy>(tab.get(), &ChatTab::messageShown);
    });
    client.session->setServerPassword(ZncServer::serverPassword());
    QVERIFY2(client.logIn(znc.host(), znc.port(), ZncServer::nick()), qPrintable(znc.log()));
    QVERIFY(client.session->hasCapability(QStringLiteral("batch")));
    QVERIFY(client.session->hasCapability(QStringLiteral("server-time")));
    for (int i = 1; i <= 3; ++i) {
        const QString text = QStringLiteral("said %1 %2").arg(i).arg(ZncServer::nick());
        QVERIFY2(client.waitFor(QStringLiteral("#c"), [&](const BufferEvent& e) { return e.text == text; }),
                 qPrintable(znc.log()));
        const BufferEvent line = client.messages(QStringLiteral("#c"), text).value(0);
        QVERIFY(line.history);
        QVERIFY2(line.time >= before.addMSecs(-1) && line.time <= after,
                 qPrintable(line.time.toString(Qt::ISODateWithMs)));
        QCOMPARE(line.time.offsetFromUtc(), line.time.toLocalTime().offsetFromUtc());
    }
    QVERIFY(tab && shown);
    QVERIFY(tab->view()->toPlainText().contains(QStringLiteral("said 3")));
    QCOMPARE(shown->size(), 0); // nothing notified
    // A live line does notify: the spy would have seen the replayed ones.
    other.send(QStringLiteral("PRIVMSG #c :live now"));
    QVERIFY(shown->wait(testTimeoutMs) || shown->size() == 1);
    QCOMPARE(shown->size(), 1);
    QVERIFY(!client.messages(QStringLiteral("#c"), QStringLiteral("live now")).value(0).history);
}

// The page as watcher on InspIRCd with its monitor module (at most two
// nicks each): the list goes out with MONITOR, the third nick is said not
// to be watched, and a peer that comes and quits is told in Status and in
// its private tab, whose mark follows; a nick never seen is not told.
void tst_Ircv3Servers::pageWatchesWithMonitor()
{
    InspircdServer server;
    server.addConfig(QStringLiteral("<module name=\"monitor\">\n<monitor maxentries=\"2\">\n"));
    STEP(startInspircd(server));
    HostedPlugin::writeSettings({{Settings::serverKey, server.host()},
                                 {Settings::portKey, QString::number(server.port())},
                                 {Settings::autoConnectKey, true},
                                 {Settings::nickKey, QStringLiteral("watcher")},
                                 {Settings::notifyNicksKey, QStringList{"peer", "absent", "third"}}});
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    QVERIFY(host.waitLine(QStringLiteral("Status"), "== Not watched, the server watches at most 2 nicks: third",
                          startTimeout));
    host.enter(QStringLiteral("/query peer"));
    ChatTab* query = host.tab(QStringLiteral("peer"));
    QVERIFY(query);
    TabWidget* tabs = host.chat->tabWidget();
    QTRY_COMPARE_WITH_TIMEOUT(tabs->tabPresence(query), TabPresence::Offline, testTimeoutMs); // not there yet

    IrcPeer peer;
    peer.connectTo(server.host(), server.port(), QStringLiteral("peer"));
    QVERIFY(peer.waitRegistered(testTimeoutMs));
    QVERIFY(host.waitLine(QStringLiteral("Status"), QStringLiteral("== peer is online"), testTimeoutMs));
    QVERIFY(host.waitLine(QStringLiteral("peer"), QStringLiteral("== peer is online"), testTimeoutMs));
    QCOMPARE(tabs->tabPresence(query), TabPresence::Online);
    peer.quit();
    QVERIFY(host.waitLine(QStringLiteral("Status"), QStringLiteral("== peer went offline"), testTimeoutMs));
    QVERIFY(host.waitLine(QStringLiteral("peer"), QStringLiteral("== peer went offline"), testTimeoutMs));
    QCOMPARE(tabs->tabPresence(query), TabPresence::Offline);
    QVERIFY(host.lines(QStringLiteral("Status")).filter(QStringLiteral("absent")).isEmpty());
    QCOMPARE(host.chat->session()->presenceOf(QStringLiteral("absent")), MyIrcSession::Presence::Offline);
}

void tst_Ircv3Servers::startTypingChannel(HostedPlugin*& host, ManualClock& clock, QList<RawClient*> peers)
{
    STEP(startSharedInspircd());
    const InspircdServer& server = *sharedInspircd;
    HostServerTest::writePluginSettings(server.host(), QString::number(server.port()), QStringLiteral("typist"),
                                        {{Settings::commandsKey, QStringList{QStringLiteral("/join #typing")}}});
    host = new HostedPlugin;
    QVERIFY(host->waitHooked());
    host->chat->setClock(&clock);
    QVERIFY2(host->waitLine(QStringLiteral("#typing"), QStringLiteral("typist has joined #typing"), testTimeoutMs),
             qPrintable(server.log()));
    QVERIFY(host->chat->session()->canSendTyping());
    const QStringList nicks{QStringLiteral("bob"), QStringLiteral("carol")};
    for (int i = 0; i < peers.size(); ++i) {
        RawClient* peer = peers.at(i);
        QVERIFY(peer->connectTo(server.host(), server.port()));
        QVERIFY(peer->registerAs(nicks.value(i), {QStringLiteral("message-tags")}));
        peer->send(QStringLiteral("JOIN #typing"));
        QVERIFY(!peer->waitFor(QStringLiteral(" 366 %1 #typing ").arg(nicks.value(i))).isEmpty());
        QVERIFY(host->waitLine(QStringLiteral("#typing"), nicks.value(i) + QStringLiteral(" has joined #typing"),
                               testTimeoutMs));
    }
}

// Others' typing notices through a real server: shown under the view until
// 6 seconds without news (on the page's clock), their "done" or their
// message; two typing at once are named together.
void tst_Ircv3Servers::pluginShowsWhoIsTyping()
{
    ManualClock clock; // outlives the host
    HostedPlugin* host = nullptr;
    RawClient bob;
    RawClient carol;
    startTypingChannel(host, clock, {&bob, &carol});
    const std::unique_ptr<HostedPlugin> hosted(host);
    if (QTest::currentTestFailed())
        return;
    ChatTab* tab = host->tab(QStringLiteral("#typing"));
    QVERIFY(tab);
    const auto label = [tab] { return tab->typingLabel() ? tab->typingLabel()->text() : QString(); };
    const QString bobTyping = QStringLiteral("bob is typing\u2026");

    bob.send(QStringLiteral("@+typing=active TAGMSG #typing"));
    QTRY_COMPARE_WITH_TIMEOUT(label(), bobTyping, testTimeoutMs);
    QVERIFY(tab->typingLabel()->isVisibleTo(tab));
    clock.advance(TypingWatch::expiryMs - 1);
    QCOMPARE(label(), bobTyping);
    clock.advance(1);
    QCOMPARE(label(), QString());
    QVERIFY(!tab->typingLabel()->isVisibleTo(tab));

    bob.send(QStringLiteral("@+typing=active TAGMSG #typing"));
    QTRY_COMPARE_WITH_TIMEOUT(label(), bobTyping, testTimeoutMs);
    bob.send(QStringLiteral("@+typing=done TAGMSG #typing"));
    QTRY_COMPARE_WITH_TIMEOUT(label(), QString(), testTimeoutMs);

    bob.send(QStringLiteral("@+typing=active TAGMSG #typing"));
    QTRY_COMPARE_WITH_TIMEOUT(label(), bobTyping, testTimeoutMs);
    bob.send(QStringLiteral("PRIVMSG #typing :done typing"));
    QTRY_COMPARE_WITH_TIMEOUT(label(), QString(), testTimeoutMs);
    QVERIFY(host->hasLine(QStringLiteral("#typing"), QStringLiteral("<bob> done typing")));

    bob.send(QStringLiteral("@+typing=active TAGMSG #typing"));
    QTRY_COMPARE_WITH_TIMEOUT(label(), bobTyping, testTimeoutMs);
    carol.send(QStringLiteral("@+typing=paused TAGMSG #typing"));
    QTRY_COMPARE_WITH_TIMEOUT(label(), QStringLiteral("bob and carol are typing\u2026"), testTimeoutMs);
    clock.advance(TypingWatch::expiryMs);
    QCOMPARE(label(), QString());
    QVERIFY(!tab->typingWatch()->isTimerActive());
}

// Our own notices, from what the host's input line holds for #typing:
// "active" once for a burst of keys, "done" when the line is sent, "paused"
// after 5 seconds without a key, nothing for a command line; nothing at all
// with the setting off.
void tst_Ircv3Servers::pluginTellsItsTyping()
{
    ManualClock clock; // outlives the host
    HostedPlugin* host = nullptr;
    RawClient bob;
    startTypingChannel(host, clock, {&bob});
    const std::unique_ptr<HostedPlugin> hosted(host);
    if (QTest::currentTestFailed())
        return;
    host->chat->selectTab(QStringLiteral("#typing"));
    host->window.show();
    QApplication::setActiveWindow(&host->window);
    ChatLineEdit* line = host->window.inputLine();
    line->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(line->hasFocus(), testTimeoutMs);
    clock.advance(10000); // the send queue's allowance whole again
    // InspIRCd passes the target on as a trailing parameter (":#typing").
    const QString notice = QStringLiteral("^@\\S*\\+typing=%1\\S* :typist!\\S+ TAGMSG :?#typing$");
    // What bob got since the last look: every TAGMSG and message.
    int seen = bob.all().size();
    const auto news = [&bob, &seen](const QString& token) {
        bob.sync(token);
        const QStringList all = bob.all();
        QStringList fresh;
        for (int i = seen; i < all.size(); ++i) {
            if (all.at(i).contains(QLatin1String(" TAGMSG ")) || all.at(i).contains(QLatin1String(" PRIVMSG ")))
                fresh << all.at(i);
        }
        seen = all.size();
        return fresh;
    };

    QTest::keyClicks(line, QStringLiteral("hel"));
    QVERIFY(!bob.waitFor(notice.arg(QStringLiteral("active"))).isEmpty());
    QTest::keyClicks(line, QStringLiteral("lo"));
    line->pressReturn();
    QVERIFY(!bob.waitFor(notice.arg(QStringLiteral("done"))).isEmpty());
    QStringList got = news(QStringLiteral("sent"));
    QCOMPARE(got.size(), 3);
    QVERIFY2(got.at(0).contains(QLatin1String("+typing=active")), qPrintable(got.join('\n')));
    QVERIFY2(got.at(1).endsWith(QLatin1String(" PRIVMSG #typing :hello")), qPrintable(got.join('\n')));
    QVERIFY2(got.at(2).contains(QLatin1String("+typing=done")), qPrintable(got.join('\n')));

    QTest::keyClicks(line, QStringLiteral("wait"));
    QVERIFY(!bob.waitFor(notice.arg(QStringLiteral("active"))).isEmpty());
    clock.advance(TypingSender::pausedAfterMs);
    QVERIFY(!bob.waitFor(notice.arg(QStringLiteral("paused"))).isEmpty());
    line->clear();
    QVERIFY(!bob.waitFor(notice.arg(QStringLiteral("done"))).isEmpty());
    QCOMPARE(news(QStringLiteral("paused")).size(), 3);

    // A command line is no typing to the channel.
    clock.advance(10000);
    QTest::keyClicks(line, QStringLiteral("/whois bob"));
    line->pressReturn();
    // (labeled-response: the answer comes to the tab the command was typed in)
    QVERIFY(host->waitLine(QStringLiteral("#typing"), QStringLiteral("End of /WHOIS list."), testTimeoutMs));
    QCOMPARE(news(QStringLiteral("command")), QStringList());

    // Switched off in the settings: the line's text is told to nobody.
    {
        QSettings file(Settings::fileName(), QSettings::IniFormat);
        file.setValue(Settings::sendTypingKey, false);
    }
    Settings::storeChanged();
    clock.advance(10000);
    host->chat->selectTab(QStringLiteral("#typing"));
    QTest::keyClicks(line, QStringLiteral("quiet"));
    line->pressReturn();
    QVERIFY(!bob.waitFor(QStringLiteral(" PRIVMSG #typing :quiet$")).isEmpty());
    got = news(QStringLiteral("off"));
    QVERIFY2(got.size() == 1 && got.at(0).endsWith(QLatin1String(" PRIVMSG #typing :quiet")),
             qPrintable(got.join('\n')));
}

IRC_TEST_MAIN(tst_Ircv3Servers)

#include "tst_ircv3servers.moc"

// The main paths against a real server (ngircd) with a second real client:
// what the scripted server cannot prove is that real servers talk this way.
#include "tst_irc.h"

#include "ircpeer.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "recorder.h"

namespace {

// Returns everything after the second '|' of the first "names" event recorded for the channel,
// e.g. "#names|names|@bob2,alice2" gives "@bob2,alice2". Later names events for the same channel
// are ignored.
QString namesShown(const Recorder& recorder, const QString& channel)
{
    // The trailing '|' in the test keeps "#names" from matching an event of a longer channel name
    // such as "#namesx".
    for (const QString& event : recorder.only(QStringLiteral("names"))) {
        if (event.startsWith(channel + QLatin1Char('|')))
            return event.section(QLatin1Char('|'), 2);
    }
    // An empty result means no names were shown yet, so callers poll it with QTRY until it is
    // non-empty.
    return QString();
}

} // namespace

// Skips the test where ngircd is not installed; fails it where ngircd does not start.
#define REQUIRE_NGIRCD()                                                                                               \
    do {                                                                                                               \
        if (!NgircdServer::isAvailable())                                                                              \
            QSKIP("ngircd is not installed");                                                                          \
        STEP(startRealServer());                                                                                       \
    } while (false)

// One server for all tests, started by the first that needs it.
void tst_Irc::startRealServer()
{
    // The server is kept in the fixture between tests, so only the first caller pays for the
    // start-up.
    if (ngircd)
        return;
    // The server is held in a local until start() succeeds. When QVERIFY2 fails it returns here,
    // the local is destroyed and ngircd stays null, so the next test tries a fresh start.
    auto started = std::make_unique<NgircdServer>();
    QVERIFY2(started->start(testTimeoutMs), qPrintable(started->log()));
    ngircd = std::move(started);
}

// Logs the session in as me, lets the peer open the channel (so it is the
// operator) and then joins it with the session; events cleared afterwards.
void tst_Irc::joinRoomWithPeer(const QString& channel, const QString& me, IrcPeer& peer)
{
    // The peer's nick is the session's with "_peer" added, e.g. alice3 gives alice3_peer, which is
    // the sender the tests expect in their events.
    peer.connectTo(ngircd->host(), ngircd->port(), me + QStringLiteral("_peer"));
    QVERIFY(peer.waitRegistered(testTimeoutMs));
    peer.join(channel);
    // The peer must see its own JOIN echoed before the session joins. Otherwise the session could
    // create the channel first and become its operator.
    QVERIFY(peer.waitForLine(QStringLiteral(" JOIN :") + channel, testTimeoutMs));

    session->setNick(me);
    session->setIdent(me);
    session->setRealName(QStringLiteral("Session under test"));
    session->connectToServer(ngircd->host(), ngircd->port());
    // A motd event marks registration as finished, so the JOIN below is not sent before the server
    // accepts commands.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->only(QStringLiteral("motd")).isEmpty(), testTimeoutMs);
    QVERIFY(session->join(channel, QString()));
    // The names list is the last sign that the join is done. Clearing afterwards leaves the
    // callers only the events of their own steps.
    QTRY_VERIFY_WITH_TIMEOUT(!namesShown(*recorder, channel).isEmpty(), testTimeoutMs);
    recorder->events.clear();
}

void tst_Irc::realServerConnects()
{
    // The test may be skipped inside the macro, so nothing before it touches the server.
    REQUIRE_NGIRCD();
    session->setNick(QStringLiteral("alice1"));
    session->setIdent(QStringLiteral("alice"));
    session->setRealName(QStringLiteral("Alice"));
    session->connectToServer(ngircd->host(), ngircd->port());
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->only(QStringLiteral("motd")).isEmpty(), testTimeoutMs);

    // Until the server names itself, the server buffer is added, and the connection reported,
    // under the address connected to.
    QCOMPARE(
        recorder->events.mid(0, 2),
        (QStringList{QStringLiteral("session|bufferAdded|127.0.0.1"), QStringLiteral("session|connected|127.0.0.1")}));
    QCOMPARE(recorder->only(QStringLiteral("receiverChanged")),
             QStringList{QStringLiteral("irc.test.local|receiverChanged|irc.test.local")});
    // The MOTD event is expected to hold each configured line with "- " in front, all in one event
    // and joined by commas.
    QStringList motd;
    for (const QString& line : NgircdServer::motdLines())
        motd << QStringLiteral("- ") + line;
    QCOMPARE(recorder->only(QStringLiteral("motd")),
             QStringList{QStringLiteral("irc.test.local|motd|") + motd.join(QLatin1Char(','))});
    QCOMPARE(session->nick(), QStringLiteral("alice1"));
    // The default buffer is still found under the address it was created with, after its receiver
    // changed to the server's name.
    QCOMPARE(session->defaultBuffer(), session->findBuffer(QStringLiteral("127.0.0.1")));
}

void tst_Irc::realServerJoinShowsNames()
{
    REQUIRE_NGIRCD();
    IrcPeer peer;
    const QString channel = QStringLiteral("#names");
    // Not through the helper: the join's own events are the point here.
    peer.connectTo(ngircd->host(), ngircd->port(), QStringLiteral("bob2"));
    QVERIFY(peer.waitRegistered(testTimeoutMs));
    peer.join(channel);
    QVERIFY(peer.waitForLine(QStringLiteral(" JOIN :") + channel, testTimeoutMs));
    session->setNick(QStringLiteral("alice2"));
    session->connectToServer(ngircd->host(), ngircd->port());
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->only(QStringLiteral("motd")).isEmpty(), testTimeoutMs);
    // Cleared after login so that the events of the join come first in the list.
    recorder->events.clear();

    QVERIFY(session->join(channel, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(!namesShown(*recorder, channel).isEmpty(), testTimeoutMs);
    // The channel buffer is added before the join by the session's own nick is reported.
    QCOMPARE(recorder->events.mid(0, 2),
             (QStringList{QStringLiteral("session|bufferAdded|#names"), QStringLiteral("#names|joined|alice2")}));
    QStringList names = namesShown(*recorder, channel).split(QLatin1Char(','));
    // The order of names in the reply is not fixed, so the list is sorted. "@bob2" sorts first
    // because '@' (0x40) is below 'a' (0x61).
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("@bob2"), QStringLiteral("alice2")}));
    // No ident was set in this test, so the expected user part is the nick, alice2, behind "~".
    QVERIFY(peer.waitForLine(QStringLiteral("alice2!~alice2@127.0.0.1 JOIN :#names"), testTimeoutMs));
}

void tst_Irc::realServerChannelMessages()
{
    REQUIRE_NGIRCD();
    IrcPeer peer;
    STEP(joinRoomWithPeer(QStringLiteral("#talk"), QStringLiteral("alice3"), peer));

    peer.sendRaw("PRIVMSG #talk :hello alice");
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains(QStringLiteral("#talk|messageReceived|alice3_peer|hello alice")),
                             testTimeoutMs);

    // The "\n" splits the text into two PRIVMSG lines. Waiting for the second means the first has
    // arrived too, so it is read from lines() in full, with its prefix.
    QVERIFY(session->message(QStringLiteral("#talk"), QStringLiteral("hi peer\nsecond line")));
    QVERIFY(peer.waitForLine(QStringLiteral("alice3!~alice3@127.0.0.1 PRIVMSG #talk :second line"), testTimeoutMs));
    QVERIFY(peer.lines().contains(QStringLiteral(":alice3!~alice3@127.0.0.1 PRIVMSG #talk :hi peer")));

    // A private message to the session's nick is expected in a buffer named after the sender. That
    // buffer is new, hence the bufferAdded check once the message is in.
    peer.sendRaw("PRIVMSG alice3 :psst");
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains(QStringLiteral("alice3_peer|messageReceived|alice3_peer|psst")),
                             testTimeoutMs);
    QVERIFY(recorder->events.contains(QStringLiteral("session|bufferAdded|alice3_peer")));
}

void tst_Irc::realServerPeerNickChange()
{
    REQUIRE_NGIRCD();
    IrcPeer peer;
    STEP(joinRoomWithPeer(QStringLiteral("#nicks"), QStringLiteral("alice4"), peer));

    peer.sendRaw("NICK robert4");
    // The nick change is reported once, in the channel buffer, with the old and the new nick.
    QTRY_COMPARE_WITH_TIMEOUT(recorder->only(QStringLiteral("nickChanged")),
                              QStringList{QStringLiteral("#nicks|nickChanged|alice4_peer|robert4")}, testTimeoutMs);
    MyIrcBuffer* channel = session->findBuffer(QStringLiteral("#nicks"));
    // The operator mark the peer had as alice4_peer must follow it to the new nick.
    QCOMPARE(channel->visualMode(QStringLiteral("robert4")), QStringLiteral("@"));
}

void tst_Irc::realServerOpMode()
{
    REQUIRE_NGIRCD();
    IrcPeer peer;
    STEP(joinRoomWithPeer(QStringLiteral("#modes"), QStringLiteral("alice5"), peer));
    MyIrcBuffer* channel = session->findBuffer(QStringLiteral("#modes"));
    // The session joined after the peer created the channel, so it starts with no mode while the
    // peer is "@".
    QCOMPARE(channel->visualMode(QStringLiteral("alice5")), QString());
    QCOMPARE(channel->visualMode(QStringLiteral("alice5_peer")), QStringLiteral("@"));

    peer.sendRaw("MODE #modes +o alice5");
    // The event names the nick that set the mode, the mode and its target.
    QTRY_COMPARE_WITH_TIMEOUT(recorder->only(QStringLiteral("modeChanged")),
                              QStringList{QStringLiteral("#modes|modeChanged|alice5_peer|+o|alice5")}, testTimeoutMs);
    QCOMPARE(channel->visualMode(QStringLiteral("alice5")), QStringLiteral("@"));
}

void tst_Irc::realServerRestartReconnects()
{
    REQUIRE_NGIRCD();
    session->setNick(QStringLiteral("alice6"));
    // A one-second delay keeps the real wait short, since no manual clock drives this test.
    session->setAutoReconnectDelay(1);
    session->connectToServer(ngircd->host(), ngircd->port());
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->only(QStringLiteral("motd")).isEmpty(), testTimeoutMs);
    // Kept so the reconnect can be shown to reuse the same buffer object.
    MyIrcBuffer* serverBuffer = session->defaultBuffer();
    recorder->events.clear();

    QVERIFY2(ngircd->restart(testTimeoutMs), qPrintable(ngircd->log()));
    // A second motd event means the automatic reconnect got through login again.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->only(QStringLiteral("motd")).isEmpty(), testTimeoutMs);
    QCOMPARE(recorder->only(QStringLiteral("disconnected")), QStringList{QStringLiteral("session|disconnected")});
    QCOMPARE(recorder->only(QStringLiteral("connected")),
             QStringList{QStringLiteral("session|connected|irc.test.local")});
    // No buffer may be added by the reconnect: the existing server buffer is reused.
    QCOMPARE(recorder->only(QStringLiteral("bufferAdded")), QStringList());
    QCOMPARE(session->defaultBuffer(), serverBuffer);
    QCOMPARE(session->port(), ngircd->port());
}

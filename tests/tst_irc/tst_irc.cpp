/*
 * Drives a MyIrcSession against a local FixtureServer and checks what it does through a Recorder,
 * the session's parent, which turns every signal into one text line. init() builds a fresh server,
 * recorder and session for each test, and cleanup() tears them down again. Helpers log in over the
 * fixture server and synchronise with it. mark() sends a numeric and waits for the recorder to
 * count it, so every line the server sent before it has been routed. markWire() sends a numbered
 * WHOIS and waits for the server to read it, so every line the session wrote before it has
 * arrived, and wireLines() strips those markers again. The tests cover registration, nick
 * bookkeeping, reconnect delays, line splitting, channel modes, buffer lifetimes and the HTML and
 * plain-text rendering of formatted text.
 */
#include "tst_irc.h"

#include "clock.h"
#include "fixtureserver.h"
#include "ircformat.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "recorder.h"

// Releases the ngircd member once, after the whole test case, unlike the fixture server, recorder
// and session, which init() and cleanup() renew for every test.
void tst_Irc::cleanupTestCase()
{
    ngircd.reset();
}

void tst_Irc::init()
{
    // A fresh fixture server for each test keeps received lines and connection counts from leaking
    // between tests; connectionCount() starting anew is what lets tests wait for exactly 2 after
    // one reconnect.
    server = std::make_unique<FixtureServer>();
    QVERIFY(server->port() != 0);
    recorder = std::make_unique<Recorder>();
    // The session is created as the recorder's child, so the recorder's on_* slots pick up its
    // signals and the session dies with the recorder.
    session = new MyIrcSession(recorder.get());
    // These two signals are connected by hand, so their lines appear with "session" as the place
    // and can be counted through only("errorReply") and only("serverError").
    connect(session, &MyIrcSession::errorReplyReceived, recorder.get(), &Recorder::on_errorReplyReceived);
    connect(session, &MyIrcSession::serverErrorReceived, recorder.get(), &Recorder::on_serverErrorReceived);
    // Restarting the counter makes each test's first wire marker "mark1"; markWire() relies on the
    // numbers being unique within one test.
    wireMarks = 0;
}

void tst_Irc::cleanup()
{
    // The recorder must go before the clock: the session may hold the raw pointer that
    // useManualClock() gave it, and that pointer has to stay valid until the session is destroyed
    // along with the recorder.
    recorder.reset(); // takes the session with it
    manualClock.reset();
    server.reset();
}

ManualClock* tst_Irc::useManualClock()
{
    // The clock is created once per test and reused by later calls; each call hands the same clock
    // to the session again, so timers started afterwards run on manual time.
    if (!manualClock)
        manualClock = std::make_unique<ManualClock>();
    session->setClock(manualClock.get());
    return manualClock.get();
}

void tst_Irc::logInBare(const QByteArray& isupport)
{
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    // The server answers only after the USER line, which comes last in the client's registration
    // burst; otherwise the welcome could arrive before the session has finished registering.
    QVERIFY(server->waitForClient(testTimeoutMs));
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    // in one burst, as servers send it
    server->send(":irc.fixture.test 001 me :Welcome to the fixture network me\n"
                 + (isupport.isEmpty() ? QByteArray() : ":irc.fixture.test 005 me " + isupport + " :are supported\n")
                 + ":irc.fixture.test 422 me :MOTD File is missing");
    // Sending the mark after the burst means the caller only goes on once the 001, the 005 and the
    // 422 have all been delivered to the views.
    STEP(mark());
}

// Connects as nick to the fixture server and completes the registration.
void tst_Irc::logIn(const QByteArray& nick)
{
    session->setNick(QString::fromUtf8(nick));
    // Unlike logInBare(), this sets an ident and a real name, so the USER line carries known
    // values.
    session->setIdent(QStringLiteral("ident"));
    session->setRealName(QStringLiteral("Real Name"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForClient(testTimeoutMs));
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->welcome(nick);
    // Without this mark the caller could clear the events or send more lines while parts of the
    // welcome are still unrouted, and the order of recorded events would shift.
    STEP(mark());
}

// Logs in as "me" on the fixture server, which offers the capabilities of
// offer (separated by spaces) and acknowledges the request of all of them.
void tst_Irc::logInOffering(const QByteArray& offer)
{
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForClient(testTimeoutMs));
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    // The capability offer comes unprompted, after USER. The session must request exactly the
    // offered text, and it may send CAP END only after the ACK, so the three waits fail if it
    // skips or reorders a step.
    server->send(":irc.fixture.test CAP * LS :" + offer);
    QVERIFY(server->waitForLine("CAP REQ :" + offer, testTimeoutMs));
    server->send(":irc.fixture.test CAP me ACK :" + offer);
    QVERIFY(server->waitForLine("CAP END", testTimeoutMs));
    // No mark follows the welcome here, so callers have to mark() before they inspect events.
    server->welcome("me");
}

// #chan with ourselves, an operator, a voiced nick and bob; events cleared.
void tst_Irc::joinChannel()
{
    // Our own JOIN, recognised by the "me" prefix, creates the #chan buffer. The 353 line carries
    // the mode prefixes, which the names event shows again through visualMode(); for example "@op"
    // means visualMode("op") is "@". The 366 ends the listing.
    server->send(
        ":me!ident@client.test JOIN #chan\n"
        ":irc.fixture.test 353 me = #chan :me @op +voice bob\n"
        ":irc.fixture.test 366 me #chan :End of NAMES list");
    STEP(mark());
    QCOMPARE(recorder->only(QStringLiteral("names")), QStringList{QStringLiteral("#chan|names|me,@op,+voice,bob")});
    // Clearing here lets the tests compare recorder->events against only what they themselves
    // caused.
    recorder->events.clear();
}

// Waits until everything the server sent so far has been routed.
void tst_Irc::mark()
{
    // The target is computed before sending, so a count that is already up to date cannot satisfy
    // the wait. Because the server sends in order and the session routes in order, reaching the
    // 999 proves that everything sent earlier has been handled.
    const int expected = recorder->marks + 1;
    server->send(":irc.fixture.test 999 me :mark");
    QTRY_COMPARE_WITH_TIMEOUT(recorder->marks, expected, testTimeoutMs);
}

// Waits until everything the session sent so far has reached the server.
void tst_Irc::markWire()
{
    // The pre-increment gives "mark1", "mark2" and so on, so waitForLine() cannot be satisfied by
    // an earlier marker. Since the session writes its lines in order, the WHOIS arriving proves
    // that every line it wrote before has arrived too.
    const QString marker = QStringLiteral("mark%1").arg(++wireMarks);
    QVERIFY(session->whois(marker));
    QVERIFY(server->waitForLine("WHOIS " + marker.toUtf8(), testTimeoutMs));
}

// The lines received since the last clear(), without the wire markers.
QStringList tst_Irc::wireLines() const
{
    QStringList lines;
    for (const QByteArray& line : server->receivedLines()) {
        // Any WHOIS whose target starts with "mark" is dropped, not only the markers made by
        // markWire().
        if (!line.startsWith("WHOIS mark"))
            lines << QString::fromUtf8(line);
    }
    return lines;
}

void tst_Irc::registration_data()
{
    QTest::addColumn<QByteArray>("beforeWelcome");
    QTest::addColumn<QStringList>("expected"); // events up to the 001 numeric

    const QString added = QStringLiteral("session|bufferAdded|127.0.0.1");
    const QString connected = QStringLiteral("session|connected|127.0.0.1");
    // The place field already shows the new name, because it is the buffer's receiver at the
    // moment the signal is emitted.
    const QString renamed = QStringLiteral("irc.fixture.test|receiverChanged|irc.fixture.test");
    const QString welcome = QStringLiteral(
        "irc.fixture.test|numericMessageReceived|irc.fixture.test|1|me,Welcome to the fixture network me");

    QTest::newRow("welcome renames") << QByteArray() << QStringList{added, connected, renamed, welcome};
    QTest::newRow("server notice renames first")
        << QByteArray(":irc.fixture.test NOTICE * :*** Looking up your hostname")
        << QStringList{added, connected, renamed,
                       QStringLiteral("irc.fixture.test|noticeReceived|irc.fixture.test|*** Looking up your hostname"),
                       welcome};
    QTest::newRow("notice without prefix")
        << QByteArray("NOTICE AUTH :*** Checking ident")
        << QStringList{added, connected, QStringLiteral("127.0.0.1|noticeReceived||*** Checking ident"), renamed,
                       welcome};
    QTest::newRow("other server name, then the welcome's")
        << QByteArray(":hub.fixture.test NOTICE me :hello")
        << QStringList{added,
                       connected,
                       QStringLiteral("hub.fixture.test|receiverChanged|hub.fixture.test"),
                       QStringLiteral("hub.fixture.test|noticeReceived|hub.fixture.test|hello"),
                       renamed,
                       welcome};
}

void tst_Irc::registration()
{
    QFETCH(QByteArray, beforeWelcome);
    QFETCH(QStringList, expected);

    session->setNick(QStringLiteral("me"));
    // An ident with blanks and a real name carrying CR LF and a second command. The checks below
    // expect only the first word of the ident, only "Real Name" from the real name, and no QUIT
    // line on the wire.
    session->setIdent(QStringLiteral("ident more words"));
    session->setRealName(QStringLiteral("Real Name\r\nQUIT :x"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    QVERIFY(server->receivedLines().contains("NICK me"));
    // The USER line is taken as the latest line the server received, since waitForLine() has just
    // returned on it.
    const QByteArray user = server->receivedLines().last();
    QVERIFY2(user.startsWith("USER ident ") && user.endsWith(" :Real Name"), user.constData());
    // A zero timeout looks only at lines already received, and the USER line came after the
    // embedded text would have been written.
    QVERIFY(!server->waitForLine("QUIT", 0));

    server->send(beforeWelcome);
    server->welcome("me");
    STEP(mark());
    // Only the first expected.size() events are compared, because welcome() goes on past the 001
    // and the lines after it are checked separately below.
    QCOMPARE(recorder->events.mid(0, expected.size()), expected);

    MyIrcBuffer* serverBuffer = session->defaultBuffer();
    QVERIFY(serverBuffer);
    QCOMPARE(serverBuffer->receiver(), QStringLiteral("irc.fixture.test"));
    // After the rename the buffer is still found under the host name, and under the server name in
    // any letter case.
    QCOMPARE(session->findBuffer(QStringLiteral("127.0.0.1")), serverBuffer);
    QCOMPARE(session->findBuffer(QStringLiteral("IRC.fixture.TEST")), serverBuffer);
    QCOMPARE(session->buffers(), QList<MyIrcBuffer*>{serverBuffer});
    QVERIFY(session->isSocketConnected());

    // The MOTD is shown before the 376 numeric (which triggers the startup commands).
    const QString motd = QStringLiteral("irc.fixture.test|motd|- Fixture line one,- Fixture line two");
    // The MOTD arrives as one event, and it must come just before the 376 numeric event, so that
    // views have shown the MOTD before whatever the 376 starts.
    const int motdAt = recorder->events.indexOf(motd);
    const int endAt = recorder->events.indexOf(
        QStringLiteral("irc.fixture.test|numericMessageReceived|irc.fixture.test|376|me,End of MOTD command"));
    QVERIFY(motdAt >= 0);
    QCOMPARE(endAt, motdAt + 1);
}

void tst_Irc::nickFollowsRegistrationAndServer()
{
    session->setNick(QStringLiteral("first"));
    QCOMPARE(session->nick(), QStringLiteral("first"));
    STEP(logIn("first"));
    QVERIFY(server->receivedLines().contains("NICK first"));

    // A 001 addressed to "first_" makes the session take that nick, even though it asked for
    // "first".
    server->send(":irc.fixture.test 001 first_ :Welcome, you are first_ here");
    STEP(mark());
    QCOMPARE(session->nick(), QStringLiteral("first_")); // the server's word counts

    server->clear();
    session->setNick(QStringLiteral("second"));
    // While connected, setNick() only sends a NICK line: nick() changes on the server's NICK echo,
    // and requestedNick() holds what was asked for until then.
    QCOMPARE(session->nick(), QStringLiteral("first_")); // asked for, not confirmed yet
    QCOMPARE(session->requestedNick(), QStringLiteral("second"));
    STEP(markWire());
    QCOMPARE(wireLines(), QStringList{QStringLiteral("NICK second")});

    server->send(":first_!ident@client.test NICK second");
    STEP(mark());
    QCOMPARE(session->nick(), QStringLiteral("second"));

    // A nick collision is left to the views: no automatic retry.
    server->clear();
    session->setNick(QStringLiteral("fourth"));
    server->send(":irc.fixture.test 433 second fourth :Nickname is already in use");
    STEP(mark());
    // The mark makes sure the 433 has been handled; the wire mark then makes sure that any retry
    // the session might send is on the wire before wireLines() is read, so the single NICK line
    // proves there was no retry.
    STEP(markWire());
    QCOMPARE(wireLines(), QStringList{QStringLiteral("NICK fourth")});
    QCOMPARE(
        recorder->only(QStringLiteral("numericMessageReceived")).last(),
        QStringLiteral(
            "irc.fixture.test|numericMessageReceived|irc.fixture.test|433|second,fourth,Nickname is already in use"));
    QCOMPARE(session->nick(), QStringLiteral("second"));

    // a new login asks for the nick we had, not the refused one
    session->setAutoReconnectDelay(1);
    server->clear();
    server->dropClient();
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    QVERIFY(server->receivedLines().contains("NICK second"));
    QCOMPARE(session->nick(), QStringLiteral("second")); // until the new welcome
}

void tst_Irc::nickChangedWhileConnecting()
{
    session->setNick(QStringLiteral("early"));
    session->setIdent(QStringLiteral("ident"));
    session->setRealName(QStringLiteral("Real Name"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    // connectToServer() returns before the socket connects, so a nick set in this window still
    // goes into the NICK line of this same registration, and "early" is never sent.
    QVERIFY(!session->isSocketConnected());
    session->setNick(QStringLiteral("late"));
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    QVERIFY(server->receivedLines().contains("NICK late"));
    QVERIFY(!server->receivedLines().contains("NICK early"));
    QCOMPARE(session->nick(), QStringLiteral("late"));
}

void tst_Irc::autoReconnectDelay_data()
{
    // Every value of zero or below reads back as -1 (never) and a positive value is kept; for
    // example, -5 and 0 both read -1, while 60 stays 60.
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("read");
    QTest::newRow("never") << -1 << -1;
    QTest::newRow("below never") << -5 << -1;
    QTest::newRow("zero means never") << 0 << -1;
    QTest::newRow("one second") << 1 << 1;
    QTest::newRow("a minute") << 60 << 60;
}

void tst_Irc::autoReconnectDelay()
{
    QFETCH(int, written);
    QFETCH(int, read);
    // A new session starts without automatic reconnection.
    QCOMPARE(session->autoReconnectDelay(), -1);
    session->setAutoReconnectDelay(written);
    QCOMPARE(session->autoReconnectDelay(), read);
}

void tst_Irc::reconnectKeepsDefaultBuffer()
{
    session->setAutoReconnectDelay(1);
    STEP(logIn());
    MyIrcBuffer* serverBuffer = session->defaultBuffer();
    recorder->events.clear();
    server->clear();

    server->dropClient();
    // The longer timeout leaves room for the one-second reconnect delay, which runs on the real
    // clock here because useManualClock() is not called.
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, 10000);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->welcome("me");
    STEP(mark());

    // The reconnect reports disconnected and then connected, named after the server and not after
    // 127.0.0.1. No buffer is added and no rename happens, because the default buffer already has
    // the server's name.
    QCOMPARE(
        recorder->events.mid(0, 2),
        (QStringList{QStringLiteral("session|disconnected"), QStringLiteral("session|connected|irc.fixture.test")}));
    QCOMPARE(recorder->only(QStringLiteral("bufferAdded")), QStringList());
    QCOMPARE(recorder->only(QStringLiteral("receiverChanged")), QStringList());
    QCOMPARE(session->defaultBuffer(), serverBuffer);
    // Only the second login's MOTD is counted, since the events were cleared after the first one.
    QCOMPARE(recorder->only(QStringLiteral("motd")).size(), 1);
}

void tst_Irc::destroyingConnectedSession()
{
    STEP(logIn());
    recorder->events.clear();
    // The disconnected event is recorded during the delete itself, so the session reports it
    // synchronously while being destroyed. The recorder's later reset in cleanup() no longer finds
    // the session among its children.
    delete session.data();
    QCOMPARE(recorder->events, QStringList{QStringLiteral("session|disconnected")});
    QTRY_VERIFY_WITH_TIMEOUT(!server->hasClient(), testTimeoutMs);
}

// The rows run after joinChannel(), which leaves "me", "@op", "+voice" and "bob" in the channel.
// Each row sends lines and checks the highest prefix shown for one nick. The mode letters b, k and
// +l use up an argument, while -l and plain flags do not; so in "+b-o *!*@bad op" the o takes
// "op", and in "+ov dave bob" o takes dave and v takes bob.
void tst_Irc::modesUpdateVisualMode_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("visual");

    QTest::newRow("op given") << QByteArray(":op!o@h MODE #chan +o bob") << "bob"
                              << "@";
    QTest::newRow("op taken") << QByteArray(":op!o@h MODE #chan -o op") << "op"
                              << "";
    QTest::newRow("voice given") << QByteArray(":op!o@h MODE #chan +v bob") << "bob"
                                 << "+";
    QTest::newRow("voice taken") << QByteArray(":op!o@h MODE #chan -v voice") << "voice"
                                 << "";
    // Giving voice to an operator adds the mode, but visualMode() shows only the highest one, "@".
    QTest::newRow("op wins over voice") << QByteArray(":op!o@h MODE #chan +v op") << "op"
                                        << "@";
    // op holds both modes after +v, so taking o away leaves "+".
    QTest::newRow("voice left after op taken") << QByteArray(":op!o@h MODE #chan +v-o op op") << "op"
                                               << "+";
    QTest::newRow("second argument") << QByteArray(":op!o@h MODE #chan +ov dave bob") << "bob"
                                     << "+";
    QTest::newRow("ban mask takes an argument") << QByteArray(":op!o@h MODE #chan +b-o *!*@bad op") << "op"
                                                << "";
    QTest::newRow("key takes an argument") << QByteArray(":op!o@h MODE #chan +k-o secret op") << "op"
                                           << "";
    QTest::newRow("limit set takes an argument") << QByteArray(":op!o@h MODE #chan +l-o 10 op") << "op"
                                                 << "";
    QTest::newRow("limit removed takes none") << QByteArray(":op!o@h MODE #chan -l+o bob") << "bob"
                                              << "@";
    QTest::newRow("flags take none") << QByteArray(":op!o@h MODE #chan +nt-o op") << "op"
                                     << "";
    // The argument "BOB" in the mode line matches the listed nick "bob", and the lookup "Bob"
    // matches as well.
    QTest::newRow("nick compared without case") << QByteArray(":op!o@h MODE #chan +o BOB") << "Bob"
                                                << "@";
    // After the rename, "boss" keeps op's "@"; the MODE line that follows changes only "voice".
    QTest::newRow("modes kept over a nick change")
        << QByteArray(":op!o@h NICK boss\n:boss!o@h MODE #chan +v voice") << "boss"
        << "@";
    // A second 353/366 listing replaces the first one, so op, listed without a prefix, shows
    // nothing.
    QTest::newRow("names listing replaced")
        << QByteArray(":irc.fixture.test 353 me = #chan :me op +bob\n:irc.fixture.test 366 me #chan :End") << "op"
        << "";
    // With both prefixes on one name, "+@bob", the higher mode "@" is shown.
    QTest::newRow("several prefixes") << QByteArray(
        ":irc.fixture.test 353 me = #chan :me +@bob\n:irc.fixture.test 366 me #chan :End")
                                      << "bob"
                                      << "@";
    QTest::newRow("voice taken, op given to the same nick")
        << QByteArray(":op!o@h MODE #chan -v+o voice voice") << "voice"
        << "@";
    QTest::newRow("op taken, voice given to the same nick") << QByteArray(":op!o@h MODE #chan -o+v op op") << "op"
                                                            << "+";
    // the server's own prefixes, highest first
    const QByteArray prefixes(":irc.fixture.test 005 me PREFIX=(qaohv)~&@%+ :are supported\n");
    QTest::newRow("half-op") << prefixes + ":op!o@h MODE #chan +h bob"
                             << "bob"
                             << "%";
    QTest::newRow("owner over op") << prefixes + ":op!o@h MODE #chan +q op"
                                   << "op"
                                   << "~";
    QTest::newRow("admin over voice") << prefixes + ":op!o@h MODE #chan +a voice"
                                      << "voice"
                                      << "&";
    QTest::newRow("half-op under op") << prefixes + ":op!o@h MODE #chan +h op"
                                      << "op"
                                      << "@";
    QTest::newRow("names with every prefix")
        << prefixes + ":irc.fixture.test 353 me = #chan :me ~&q &a %h\n:irc.fixture.test 366 me #chan :End"
        << "q"
        << "~";
}

// A refused nick change leaves the nick the server confirmed: routing and
// our own part still know who we are.
void tst_Irc::refusedNickKeepsConfirmedNick_data()
{
    // Five of the refusals name the wanted nick; the 484 names none, and must still count as a
    // refusal.
    QTest::addColumn<QByteArray>("refusal");
    QTest::newRow("432 erroneous") << QByteArray(":irc.fixture.test 432 me wanted :Erroneous nickname");
    QTest::newRow("433 in use") << QByteArray(":irc.fixture.test 433 me wanted :Nickname is already in use");
    QTest::newRow("436 collision") << QByteArray(":irc.fixture.test 436 me wanted :Nickname collision KILL");
    QTest::newRow("437 unavailable") << QByteArray(
        ":irc.fixture.test 437 me wanted :Nick/channel is temporarily unavailable");
    QTest::newRow("438 too fast") << QByteArray(":irc.fixture.test 438 me wanted :Nick change too fast");
    QTest::newRow("484 restricted") << QByteArray(":irc.fixture.test 484 me :Your connection is restricted!");
}

void tst_Irc::refusedNickKeepsConfirmedNick()
{
    QFETCH(QByteArray, refusal);
    STEP(logIn());
    STEP(joinChannel());
    session->setNick(QStringLiteral("wanted"));
    QVERIFY(server->waitForLine("NICK wanted", testTimeoutMs));
    QSignalSpy refused(session, &MyIrcSession::nickRefused);
    server->send(refusal);
    STEP(mark());
    QCOMPARE(session->nick(), QStringLiteral("me"));
    // requestedNick() falls back to the confirmed nick, so a later login asks for "me" again.
    QCOMPARE(session->requestedNick(), QStringLiteral("me")); // the next login asks for it again
    QCOMPARE(refused.size(), 1); // told once, as a refused nick and not as an error reply besides
    QCOMPARE(recorder->only(QStringLiteral("errorReply")).size(), 0);

    recorder->events.clear();
    // Both lines work only if the session still takes "me" as its own nick: the private message
    // opens a bob buffer, and our own PART removes #chan.
    server->send(":bob!b@h PRIVMSG me :still you?\n:me!ident@client.test PART #chan");
    STEP(mark());
    QCOMPARE(
        recorder->events,
        (QStringList{QStringLiteral("session|bufferAdded|bob"), QStringLiteral("bob|messageReceived|bob|still you?"),
                     QStringLiteral("session|bufferRemoved|#chan")}));
    QVERIFY(session->message(QStringLiteral("bob"), QStringLiteral("yes")));
    // message() echoes what we send as a messageReceived event on the target buffer, with our own
    // nick as the origin.
    QCOMPARE(recorder->events.last(), QStringLiteral("bob|messageReceived|me|yes"));
}

// A server that closes the link with ERROR is tried again later each time:
// the set delay, then doubling, until a login succeeds.
void tst_Irc::serverErrorGrowsReconnectDelay()
{
    ManualClock* clock = useManualClock();
    session->setAutoReconnectDelay(1);
    STEP(logIn());
    const QString disconnected = QStringLiteral("session|disconnected");
    // After a successful login the first attempt waits for the set delay; each further ERROR
    // without a welcome in between doubles it, giving 1, 2, then 4 seconds.
    for (const int expected : {1, 2, 4}) {
        const int connections = server->connectionCount();
        const int disconnections = recorder->events.count(disconnected);
        server->send("ERROR :Closing Link: me (K-lined)");
        server->dropClient();
        QTRY_COMPARE_WITH_TIMEOUT(session->autoReconnectDelay(), expected, testTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(recorder->events.count(disconnected), disconnections + 1, testTimeoutMs);
        // One millisecond short of the delay: for expected 2 the clock is moved 1999 ms, the retry
        // timer is still pending and no connection is made; the next millisecond, at 2000, starts
        // the attempt.
        clock->advance(expected * 1000 - 1);
        QCOMPARE(clock->activeTimers(), 1); // the next attempt is not due yet
        QCOMPARE(server->connectionCount(), connections);
        clock->advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), connections + 1, testTimeoutMs);
        QVERIFY(server->waitForLine("USER ", testTimeoutMs));
        server->clear();
    }
    QCOMPARE(recorder->only(QStringLiteral("serverError")).size(), 3);
    server->welcome("me");
    STEP(mark());
    // A completed welcome puts the delay back to the value last set, 1.
    QCOMPARE(session->autoReconnectDelay(), 1);

    // doubling stops at five minutes
    session->setAutoReconnectDelay(200);
    server->send("ERROR :one");
    STEP(mark());
    // The first ERROR uses the set delay of 200 unchanged. The second doubles it to 400, which the
    // limit of five minutes brings down to 300.
    QCOMPARE(session->autoReconnectDelay(), 200);
    server->send("ERROR :two");
    STEP(mark());
    QCOMPARE(session->autoReconnectDelay(), 300);
}

void tst_Irc::linesBeforeTheCloseAreHandledInOrder_data()
{
    // With 0 the burst is 3,000 plain channel lines. Otherwise one line is padded with 'x' so that
    // the text ":mallory!m@h PRIVMSG me :SPOOFED" starts exactly at that byte offset of the burst.
    QTest::addColumn<int>("spoofAt"); // where in the burst a channel message is padded to carry a line; 0: none

    QTest::newRow("3,000 lines") << 0;
    // a reader that went on mid-line after losing its place would take this for a line
    QTest::newRow("line text at byte 16384") << 16384;
}

// One write of a burst, the ERROR line and the server's close: every line is
// handled, in order, before the disconnection; nothing comes from mid-line.
void tst_Irc::linesBeforeTheCloseAreHandledInOrder()
{
    // Everything goes out in one write followed by the close, so the session sees the data and the
    // end of the connection together, and still has to deliver every line before it reports the
    // disconnection.
    QFETCH(int, spoofAt);
    STEP(logIn());
    server->send(":me!ident@client.test JOIN #c");
    STEP(mark());
    recorder->events.clear();

    const QByteArray spoof = ":mallory!m@h PRIVMSG me :SPOOFED";
    QByteArray burst;
    QStringList expected;
    for (int n = 1; n <= 3000; ++n) {
        // The head is 23 bytes long.
        const QByteArray head = ":alice!u@h PRIVMSG #c :";
        QByteArray text = 'm' + QByteArray::number(n);
        // Only the first line that starts at most 300 bytes before spoofAt gets padded; once it is
        // padded, the burst already reaches past spoofAt, so no later line qualifies. For example,
        // a line starting at byte 16300 with the text "m553 " gets 16384 − 16300 − 23 − 5 = 56 'x'
        // bytes.
        if (spoofAt > 0 && burst.size() < spoofAt && burst.size() + 300 >= spoofAt) {
            text += ' ';
            text += QByteArray(spoofAt - burst.size() - head.size() - text.size(), 'x') + spoof;
            QCOMPARE(burst.size() + head.size() + text.indexOf(spoof), spoofAt);
        }
        burst += head + text + "\r\n";
        // The expected events keep the padding and the spoof text, since that line is an ordinary
        // channel message from alice.
        expected << "#c|messageReceived|alice|" + QString::fromUtf8(text);
    }
    // CR LF endings, with the NOTICE and the ERROR last, so the order check below can prove that
    // nothing was dropped or reordered at the tail.
    burst += ":srv NOTICE me :last notice\r\nERROR :Closing Link\r\n";
    server->sendRaw(burst);
    server->closeClient();
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("session|disconnected"), testTimeoutMs);

    // A read pass left over from the closed connection would show now.
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->welcome("me");
    STEP(mark());

    const QStringList events = recorder->events;
    QCOMPARE(recorder->only("messageReceived"), expected);
    const int lastMessage = events.indexOf(expected.last());
    // A regular expression is used because the buffer that receives the notice is not fixed here,
    // only its origin and text.
    const int notice = events.indexOf(QRegularExpression(".*\\|noticeReceived\\|srv\\|last notice"));
    const int error = events.indexOf("session|serverError|Closing Link");
    const int closed = events.indexOf("session|disconnected");
    QVERIFY2(lastMessage >= 0 && lastMessage < notice && notice < error && error < closed,
             qPrintable(events.mid(qMax(0, lastMessage - 2)).join('\n')));
    // The spoof must never be parsed as a line of its own: no mallory buffer appears, and SPOOFED
    // occurs only inside alice's channel message.
    QVERIFY(!session->findBuffer("mallory"));
    for (const QString& event : events)
        QVERIFY2(!event.contains("SPOOFED") || event.startsWith("#c|messageReceived|alice|"), qPrintable(event));
}

void tst_Irc::whoisOfAMissingNickEnds_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error"); // the error reply as the views get it

    // All replies name "nosuch". A 402 is reported as "No such nick", because after "WHOIS nosuch"
    // it concerns the nick that was asked about; a 401 keeps the server's own text.
    const QByteArray s = ":irc.fixture.test ";
    const QByteArray end = s + "318 me nosuch :End of /WHOIS list.";
    const QString noSuchNick = QStringLiteral("session|errorReply|nosuch|No such nick");
    QTest::newRow("401 and 318") << s + "401 me nosuch :No such nick/channel\n" + end
                                 << "session|errorReply|nosuch|No such nick/channel";
    // "WHOIS nosuch nosuch" asks server nosuch about nick nosuch
    QTest::newRow("402 and 318") << s + "402 me nosuch :No such server\n" + end << noSuchNick;
    QTest::newRow("402 alone") << s + "402 me nosuch :No such server" << noSuchNick;
}

// The user hears that the nick does not exist, and no (empty) whois answer
// comes of it, whichever way the server answers.
void tst_Irc::whoisOfAMissingNickEnds()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    STEP(logIn());
    QVERIFY(session->whois("nosuch"));
    server->send(answer);
    STEP(mark());
    QCOMPARE(recorder->only("errorReply"), QStringList{error});
    QCOMPARE(recorder->only("whois"), QStringList());

    // a nick that exists later is answered in full
    recorder->events.clear();
    QVERIFY(session->whois("nosuch"));
    server->send(":irc.fixture.test 311 me nosuch u h * :Real\n:irc.fixture.test 318 me nosuch :End of /WHOIS list.");
    STEP(mark());
    // The whois answer lists each 311-style reply's parameters, with our nick first and the real
    // name last.
    QCOMPARE(recorder->only("whois"), QStringList{"irc.fixture.test|whois|[me,nosuch,u,h,*,Real]"});
    QCOMPARE(recorder->only("errorReply"), QStringList());

    // a 402 about a server we did not ask as a whois is told as it is
    recorder->events.clear();
    // A 402 naming a server we did not query through WHOIS reaches the views with the server's own
    // text.
    server->send(":irc.fixture.test 402 me hub.example :No such server");
    STEP(mark());
    QCOMPARE(recorder->only("errorReply"), QStringList{"session|errorReply|hub.example|No such server"});
    QCOMPARE(recorder->only("whois"), QStringList());
}

void tst_Irc::longTextsGoOutInParts_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("parts"); // as echoed, and sent in this order
    // A null glue marks rows whose parts are not joined by one separator, as when both blanks and
    // newlines split the text.
    QTest::addColumn<QString>("glue");      // what joins the parts into the typed text; null: not one glue

    // One hundred "word" separated by blanks: 100 × 4 + 99 = 499 bytes. left(399) ends after the
    // 80th word, the blank at index 399 is dropped, and mid(400) keeps the last 20 words, 99
    // bytes.
    const QString words = QString("word ").repeated(100).trimmed(); // 499 bytes
    QTest::newRow("short") << "message"
                           << "hi" << QStringList{"hi"} << "";
    QTest::newRow("exactly 400 bytes") << "message" << QString(400, 'x') << QStringList{QString(400, 'x')} << "";
    // the blank at the split goes: no part starts or ends with it
    QTest::newRow("at the last space") << "message" << words << QStringList{words.left(399), words.mid(400)} << " ";
    QTest::newRow("a space just past the limit")
        << "message" << QString(400, 'a') + " b" << QStringList{QString(400, 'a'), "b"} << " ";
    // Only the blank at the split is dropped: the second blank stays, and the part becomes " b".
    QTest::newRow("only the one blank goes")
        << "message" << QString(399, 'a') + "  b" << QStringList{QString(399, 'a'), " b"} << " ";
    QTest::newRow("no space: between characters")
        << "message" << QString(401, 'y') << QStringList{QString(400, 'y'), "y"} << "";
    // 250 characters of two bytes each: the first part holds 200 characters, 400 bytes.
    const QString accents = QString(QChar(0xE9)).repeated(250); // two bytes each
    QTest::newRow("never inside a character")
        << "message" << accents << QStringList{accents.left(200), accents.mid(200)} << "";
    // 101 four-byte characters: 100 of them fill 400 bytes, which is 200 QChars, so the split
    // falls between the two halves of no pair.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(101); // four bytes, two QChars each
    QTest::newRow("never inside a pair") << "message" << emoji << QStringList{emoji.left(200), emoji.mid(200)} << "";
    // Each line of the text is split on its own, so the newline yields a part of its own, "end",
    // after "z".
    QTest::newRow("each line on its own")
        << "message" << QString(401, 'z') + "\nend" << QStringList{QString(400, 'z'), "z", "end"} << QString();
    QTest::newRow("action") << "action" << words << QStringList{words.left(399), words.mid(400)} << " ";
}

void tst_Irc::longTextsGoOutInParts()
{
    QFETCH(QString, request);
    QFETCH(QString, text);
    QFETCH(QStringList, parts);
    QFETCH(QString, glue);
    STEP(logIn());
    STEP(joinChannel());
    server->clear();
    const bool action = request == QLatin1String("action");
    QVERIFY(action ? session->action(QStringLiteral("#chan"), text) : session->message(QStringLiteral("#chan"), text));
    STEP(markWire());
    QStringList echoed;
    // After joinChannel() cleared the events, only the local echoes remain; section() from field 3
    // onward is the echoed text.
    for (const QString& event : recorder->events)
        echoed << event.section(QLatin1Char('|'), 3);
    QCOMPARE(echoed, parts);
    QStringList expectedWire;
    for (const QString& part : parts)
        expectedWire << "PRIVMSG #chan :"
                + (action ? "\x01"
                            "ACTION "
                           + part + "\x01"
                          : part);
    QCOMPARE(wireLines(), expectedWire);
    QStringList sentTexts;
    for (const QByteArray& line : server->receivedLines()) {
        // The check covers every received line, including the wire marker: each one plus its CR LF
        // must fit into 512 bytes.
        QVERIFY(line.size() + 2 <= 512);
        if (line.startsWith("PRIVMSG #chan :")) {
            // 15 is the length of "PRIVMSG #chan :". For an action, mid(8) drops \x01 and "ACTION
            // ", and chopped(1) drops the closing \x01.
            const QString sent = QString::fromUtf8(line.mid(15));
            sentTexts << (action ? sent.mid(8).chopped(1) : sent); // without \1ACTION and \1
        }
    }
    if (!glue.isNull())
        QCOMPARE(sentTexts.join(glue), text); // what peers see, put together, is what was typed
}

// A long target leaves less room for the text: no line is longer than 512 bytes.
void tst_Irc::longTargetShortensTheParts()
{
    // "PRIVMSG " plus a 200-byte target plus " :" plus CR LF takes 212 bytes, leaving 300 for
    // text. So 400 'x' go out as 300 and 100, and the first line is exactly 512 bytes.
    STEP(logIn());
    const QString target = QString(200, 'n');
    server->clear();
    QVERIFY(session->message(target, QString(400, 'x')));
    STEP(markWire());
    const QStringList lines = wireLines();
    QCOMPARE(lines.size(), 2);
    for (const QString& line : lines)
        QVERIFY2(line.toUtf8().size() + 2 <= 512, qPrintable(QString::number(line.size())));
    QCOMPARE(lines.at(0).toUtf8().size() + 2, 512);

    // a target that leaves no room at all: refused, nothing on the wire
    server->clear();
    // A 600-byte target cannot fit any text into 512 bytes, so message() returns false and writes
    // nothing.
    QVERIFY(!session->message(QString(600, 'n'), QStringLiteral("hi")));
    STEP(markWire());
    QCOMPARE(wireLines(), QStringList());
}

void tst_Irc::modesUpdateVisualMode()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, nick);
    QFETCH(QString, visual);
    STEP(logIn());
    STEP(joinChannel());
    server->send(lines);
    STEP(mark());
    // The buffer's visualMode() is asked directly, after the mark has made sure that the row's
    // lines were routed.
    QCOMPARE(session->findBuffer(QStringLiteral("#chan"))->visualMode(nick), visual);
}

void tst_Irc::ownPartRemovesAndDeletesBuffer()
{
    STEP(logIn());
    STEP(joinChannel());
    // A guarded pointer, because the buffer is expected to be deleted later and the test waits for
    // it to become null.
    QPointer<MyIrcBuffer> channel = session->findBuffer(QStringLiteral("#chan"));
    server->clear();

    QVERIFY(session->part(QStringLiteral("#chan"), QStringLiteral("bye")));
    QVERIFY(server->waitForLine("PART #chan :bye", testTimeoutMs));
    // Sending PART leaves the buffer in place; only the server's echo removes it.
    QCOMPARE(session->findBuffer(QStringLiteral("#chan")), channel.data()); // until the server confirms

    // The echo spells the channel "#CHAN", and it must still match the "#chan" buffer.
    server->send(":me!ident@client.test PART #CHAN :bye");
    STEP(mark());
    QCOMPARE(recorder->events, QStringList{QStringLiteral("session|bufferRemoved|#chan")});
    QVERIFY(!session->findBuffer(QStringLiteral("#chan")));
    QVERIFY(!session->buffers().contains(channel.data()));
    // The deletion is deferred: the buffer is gone from the session at once, but the object itself
    // is destroyed only once the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(channel.isNull(), testTimeoutMs);
}

void tst_Irc::ownKickKeepsBuffer()
{
    STEP(logIn());
    STEP(joinChannel());
    MyIrcBuffer* channel = session->findBuffer(QStringLiteral("#chan"));
    QSignalSpy destroyed(channel, &QObject::destroyed);
    server->send(":op!o@h KICK #chan me :out");
    STEP(mark());
    QCOMPARE(recorder->events, QStringList{QStringLiteral("#chan|kicked|op|me|out")});
    // Flushing any pending deferred deletions means that a count of zero proves the buffer was not
    // scheduled for deletion at all.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(destroyed.count(), 0);
    QCOMPARE(session->findBuffer(QStringLiteral("#chan")), channel);
    // The buffer keeps its nick list after the kick, so op's mode is still known.
    QCOMPARE(channel->visualMode(QStringLiteral("op")), QStringLiteral("@"));
}

// A buffer added while a server message is delivered is the server's; one
// that our own request makes is ours, also when it is made during delivery
// (a startup command after the MOTD).
void tst_Irc::buffersTellWhetherTheServerMadeThem()
{
    STEP(logIn());
    QStringList added;
    // isReceiving() is read at the moment each buffer is added, which shows whether a server line
    // was being delivered at that time.
    connect(session, &MyIrcSession::bufferAdded, this, [this, &added](MyIrcBuffer* buffer) {
        added << buffer->receiver() + (session->isReceiving() ? ":server" : ":ours");
    });
    // Answering the 376 from inside its own delivery makes "erin" a buffer created while
    // receiving; the session must still count it as ours, because our own request made it.
    connect(session->defaultBuffer(), &MyIrcBuffer::numericMessageReceived, this, [this](const QString&, uint code) {
        if (code == 376)
            session->message(QStringLiteral("erin"), QString());
    });
    server->send(
        ":bob!b@h PRIVMSG me :hi\n"
        ":irc.fixture.test 376 me :End of MOTD command\n"
        ":dave!d@h NOTICE me :psst");
    STEP(mark());
    session->message(QStringLiteral("carol"), QString());
    QVERIFY(!session->isReceiving());
    QCOMPARE(added, (QStringList{"bob:server", "erin:ours", "dave:server", "carol:ours"}));
}

void tst_Irc::removeBuffer()
{
    STEP(logIn());
    STEP(joinChannel());
    QPointer<MyIrcBuffer> channel = session->findBuffer(QStringLiteral("#chan"));
    QSignalSpy heard(channel.data(), &MyIrcBuffer::messageReceived);
    QSignalSpy quits(channel.data(), &MyIrcBuffer::quit);

    session->removeBuffer(channel);
    // A second removal of a buffer that is no longer listed adds no event.
    session->removeBuffer(channel); // not there any more: nothing happens
    QCOMPARE(recorder->events, QStringList{QStringLiteral("session|bufferRemoved|#chan")});
    QVERIFY(!session->findBuffer(QStringLiteral("#chan")));
    QVERIFY(!session->buffers().contains(channel.data()));

    // Until the server confirms that we left, the channel's lines are dropped:
    // no new buffer (and so no new tab) for a conversation the user closed.
    QVERIFY(session->isLeaving(QStringLiteral("#CHAN")));
    // A message, a mode change and a quit by a member: while the channel is leaving, none of them
    // reaches the removed buffer or brings a new buffer into being.
    server->send(":bob!b@h PRIVMSG #chan :still there?\n:op!o@h MODE #chan +v bob\n:bob!b@h QUIT :bye");
    STEP(mark());
    QCOMPARE(heard.count(), 0);
    QCOMPARE(quits.count(), 0);
    QVERIFY(channel); // taken out, not deleted
    // A removed buffer stays a child of the session; it is not deleted.
    QCOMPARE(channel->parent(), session.data());
    QCOMPARE(recorder->events, QStringList{QStringLiteral("session|bufferRemoved|#chan")});
    QVERIFY(!session->findBuffer(QStringLiteral("#chan")));

    // Confirmed: a later line for it is someone else's business again.
    server->send(":me!ident@client.test PART #chan\n:dave!d@h PRIVMSG #chan :late");
    STEP(mark());
    QVERIFY(!session->isLeaving(QStringLiteral("#chan")));
    // After our PART the leaving mark is gone, and a later line for #chan, with no buffer to take
    // it, is reported as stray on the server buffer; mid(1) skips the earlier bufferRemoved event.
    QCOMPARE(recorder->events.mid(1),
             QStringList{QStringLiteral("irc.fixture.test|strayMessageReceived|dave|#chan|late")});
}

namespace {
// Collects the text of every message above the debug and info levels, so a test can prove that
// nothing was warned about.
QStringList capturedWarnings;
void captureWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        capturedWarnings << text;
}
} // namespace

void tst_Irc::connectBufferSignalsByName()
{
    // PartialReceiver has only some of the slots, so a connection by name that were loose about
    // names or signatures would show up in seen.
    PartialReceiver receiver;
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    // This parent has none of the session's slots, and the handler installed just before checks
    // that creating the session logs no warning.
    auto* lone = new MyIrcSession(&receiver); // the parent has none of the session slots
    // Messaging "pal" creates the buffer that findBuffer() returns next.
    lone->message(QStringLiteral("pal"), QString());
    MyIrcBuffer* buffer = lone->findBuffer(QStringLiteral("pal"));
    connectBufferSignals(buffer, &receiver);
    // Connecting twice must not deliver twice: seen would hold each entry two times.
    connectBufferSignals(buffer, &receiver); // no double delivery
    qInstallMessageHandler(previous);
    QCOMPARE(capturedWarnings, QStringList());

    emit buffer->topic(QStringLiteral("t"));
    emit buffer->joined(QStringLiteral("j"));
    emit buffer->motdReceived({QStringLiteral("a"), QStringLiteral("b")});
    emit buffer->whoisReceived({{QStringLiteral("1")}, {QStringLiteral("2")}});
    emit buffer->quit(QStringLiteral("o"), QStringLiteral("m"));
    emit buffer->numericMessageReceived(QStringLiteral("srv"), 7, {QStringLiteral("p")});
    // joined and quit are absent: on_joined takes an int and on_quit is not a slot, so neither may
    // be connected.
    QCOMPARE(receiver.seen,
             (QStringList{QStringLiteral("topic:t"), QStringLiteral("motd:a,b"), QStringLiteral("whois:2"),
                          QStringLiteral("numeric:srv,7,p")}));
}

// The rows fix the rules for rendering: markup characters are escaped, and links are made only for
// http, https, ftp, www, a domain with a path and mail addresses. Other schemes stay plain text, a
// quote in a link target is percent-encoded, and trailing punctuation stays outside the link.
// Control characters are dropped, while colour and style codes become nested spans.
void tst_Irc::messageToHtml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    QTest::newRow("plain") << "hello"
                           << "hello";
    QTest::newRow("escaped") << "a < b > c & d"
                             << "a &lt; b &gt; c &amp; d";
    QTest::newRow("markup typed as text") << "<b>x</b>"
                                          << "&lt;b&gt;x&lt;/b&gt;";
    QTest::newRow("bold") << "\x02"
                             "bold\x0f text"
                          << "<span style='font-weight: bold'>bold</span> text";
    QTest::newRow("colours") << "\x03"
                                "4,2red\x03 x"
                             << "<span style='color: red; background-color: blue'>red</span> x";
    QTest::newRow("http") << "see http://example.org/a?b=1&c=2 now"
                          << "see <a href='http://example.org/a?b=1&c=2'>http://example.org/a?b=1&amp;c=2</a> now";
    QTest::newRow("https") << "https://example.org/"
                           << "<a href='https://example.org/'>https://example.org/</a>";
    QTest::newRow("ftp") << "ftp://ftp.example.org/pub"
                         << "<a href='ftp://ftp.example.org/pub'>ftp://ftp.example.org/pub</a>";
    QTest::newRow("www") << "www.example.com"
                         << "<a href='http://www.example.com'>www.example.com</a>";
    QTest::newRow("domain with a path") << "see example.org/ab."
                                        << "see <a href='http://example.org/ab'>example.org/ab</a>.";
    QTest::newRow("upper-case www") << "WWW.EXAMPLE.COM"
                                    << "<a href='http://www.example.com'>WWW.EXAMPLE.COM</a>";
    // The "www" test ignores case and needs no dot, and the target is lowercased; "FTpserver" in
    // the next row is not linked.
    QTest::newRow("www without a dot") << "see WwWhome"
                                       << "see <a href='http://wwwhome'>WwWhome</a>";
    QTest::newRow("ftp without a dot") << "get FTpserver"
                                       << "get FTpserver";
    QTest::newRow("sentences, no link") << "a. b, c: d/e @ f"
                                        << "a. b, c: d/e @ f";
    QTest::newRow("mail") << "to bob@example.com"
                          << "to <a href='mailto:bob@example.com'>bob@example.com</a>";
    QTest::newRow("quote in a link") << "http://x.example/a'b"
                                     << "<a href='http://x.example/a%27b'>http://x.example/a'b</a>";
    QTest::newRow("link in brackets") << "<http://a.example/c>"
                                      << "&lt;<a href='http://a.example/c'>http://a.example/c</a>&gt;";
    QTest::newRow("file not linked") << "file:///etc/passwd"
                                     << "file:///etc/passwd";
    QTest::newRow("irc not linked") << "irc://srv.example/#chan"
                                    << "irc://srv.example/#chan";
    QTest::newRow("smb not linked") << "smb://host/share"
                                    << "smb://host/share";
    QTest::newRow("escaped text of a dropped link") << "file:///a&b>c"
                                                    << "file:///a&amp;b&gt;c";
    QTest::newRow("dropped then kept") << "file:///x or http://ok.example/"
                                       << "file:///x or <a href='http://ok.example/'>http://ok.example/</a>";
    QTest::newRow("link inside bold")
        << "\x02"
           "see http://a.example/\x02 x"
        << "<span style='font-weight: bold'>see <a href='http://a.example/'>http://a.example/</a></span> x";
    QTest::newRow("two links")
        << "http://a.example/ www.b.example"
        << "<a href='http://a.example/'>http://a.example/</a> <a href='http://www.b.example'>www.b.example</a>";
    QTest::newRow("mail, long top-level domain") << "x@ok.example."
                                                 << "<a href='mailto:x@ok.example'>x@ok.example</a>.";
    QTest::newRow("mail, short top-level domain") << "x@ok.de"
                                                  << "<a href='mailto:x@ok.de'>x@ok.de</a>";
    // Characters from the C0 and C1 ranges and DEL are removed, while the "[0m" after the ESC
    // stays as text.
    QTest::newRow("control characters not shown") << QString(
                                                         "a\x01"
                                                         "b\x07"
                                                         "c\x1b[0md\x7f"
                                                         "e")
            + QChar(0x85) + "f"
                                                  << "abc[0mdef";
    // Blanks: a run keeps its width (no-break spaces but the last, where the
    // line may wrap), a tab reaches the next stop of eight.
    QTest::newRow("lone blanks") << "a b c"
                                 << "a b c";
    QTest::newRow("blank at either end") << " a b "
                                         << " a b ";
    // Text with nothing to format is its own HTML; one character of another
    // kind is enough to make it go through the formatting.
    QTest::newRow("text of other scripts")
        << QString("Gr\u00fc\u00dfe, \u4e16\u754c") << QString("Gr\u00fc\u00dfe, \u4e16\u754c");
    QTest::newRow("one character to escape") << "x>y"
                                             << "x&gt;y";
    QTest::newRow("one C1 control") << QString("a") + QChar(0x9f) + "b"
                                    << "ab";
    QTest::newRow("run of blanks") << "a   b" << QString("a\u00a0\u00a0 b");
    // A tab fills up to the next multiple of eight: after "a" at column 0 it covers columns 1 to
    // 7, seven blanks, which become six no-break spaces and one space.
    QTest::newRow("tab to the next stop") << "a\tb" << QString("a\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0 b");
    // "abc" takes columns 0 to 2, the blank column 3, the first tab columns 4 to 7 and the second
    // one columns 8 to 15: 13 blanks, shown as 12 no-break spaces and a final space.
    QTest::newRow("tabs and blanks") << "abc \t\tx" << QString("abc") + QString(12, QChar(0xa0)) + " x";
    // A run of two blanks keeps its width as one no-break space and one space.
    QTest::newRow("leading run") << "  x" << QString("\u00a0 x");
    QTest::newRow("blanks on both sides of a code")
        << "a \x02 b\x02" << QString("a <span style='font-weight: bold'>\u00a0b</span>");
    QTest::newRow("table of a bouncer") << "| #chan  | 12 |" << QString("| #chan\u00a0 | 12 |");
    QTest::newRow("run around a link") << "see  http://a.example/  now"
                                       << QString(
                                              "see\u00a0 <a href='http://a.example/'>http://a.example/</a>\u00a0 now");
    QTest::newRow("markup in a run") << "<  >" << QString("&lt;\u00a0 &gt;");
    // Hex colours: six checked digits for the text, six more for the
    // background; anything else is no colour and stays text.
    QTest::newRow("hex colours") << "\x04"
                                    "ff0000red\x04 and \x04"
                                    "00FF00,0000ffgreen"
                                 << "<span style='color: #ff0000'>red</span> and "
                                    "<span style='color: #00ff00; background-color: #0000ff'>green</span>";
    QTest::newRow("short hex colour is text") << "\x04"
                                                 "ff00x"
                                              << "ff00x";
    // Without six valid hex digits after the comma, only the text colour applies, and ",zz" stays
    // as text inside its span.
    QTest::newRow("hex colour, bad background") << "\x04"
                                                   "ff0000,zz"
                                                << "<span style='color: #ff0000'>,zz</span>";
    // Whatever follows the six digits is ordinary text and is escaped, so it never ends up inside
    // the style attribute.
    QTest::newRow("style in a hex colour") << "\x04"
                                              "ff0000;background:url(x)'> \x04'onclick=x"
                                           << "<span style='color: #ff0000'>;background:url(x)'&gt; </span>'onclick=x";
    QTest::newRow("hex colour, then a numbered one") << "\x04"
                                                        "ff0000a\x03"
                                                        "12b"
                                                     << "<span style='color: #ff0000'>a</span>"
                                                        "<span style='color: lightblue'>b</span>";
    // A bare \x04 with no digits ends the colour opened by \x03.
    QTest::newRow("bare hex colour code ends a colour") << "\x03"
                                                           "4red\x04 plain"
                                                        << "<span style='color: red'>red</span> plain";
    QTest::newRow("link after hex digits") << "\x04"
                                              "ff0000www.b.example"
                                           << "<span style='color: #ff0000'>"
                                              "<a href='http://www.b.example'>www.b.example</a></span>";
    // Reverse swaps the colours (white on black where none is set).
    QTest::newRow("reverse") << "\x16"
                                "rev\x16 x"
                             << "<span style='color: white; background-color: black'>rev</span> x";
    QTest::newRow("reverse of colours") << "\x03"
                                           "4,2a\x16"
                                           "b\x16"
                                           "c"
                                        << "<span style='color: red; background-color: blue'>a</span>"
                                           "<span style='color: blue; background-color: red'>b</span>"
                                           "<span style='color: red; background-color: blue'>c</span>";
    QTest::newRow("reverse of a text colour") << "\x03"
                                                 "4a\x16"
                                                 "b"
                                              << "<span style='color: red'>a</span>"
                                                 "<span style='color: white; background-color: red'>b</span>";
    // \x0f ends every style, reverse included.
    QTest::newRow("reset ends reverse") << "\x16"
                                           "a\x0f"
                                           "b"
                                        << "<span style='color: white; background-color: black'>a</span>b";
    QTest::newRow("strike-through and monospace")
        << "\x1e"
           "s\x1e \x11"
           "m\x11 \x1f\x1e"
           "both"
        << "<span style='text-decoration: line-through'>s</span> <span style='font-family: monospace'>m</span> "
           "<span style='text-decoration: underline'><span style='text-decoration: line-through'>both</span></span>";
    QTest::newRow("formatting codes kept")
        << "\x1d"
           "it\x1d \x1f"
           "un\x1f"
        << "<span style='font-style: italic'>it</span> <span style='text-decoration: underline'>un</span>";
    QTest::newRow("marks typed as text") << "\x01"
                                            "0\x01 www.d.example"
                                         << "0 <a href='http://www.d.example'>www.d.example</a>";
    QTest::newRow("link right after a bare colour code") << "x\x03"
                                                            "www.b.example"
                                                         << "x<a href='http://www.b.example'>www.b.example</a>";
    // Colour numbers are read only right after the code, so a blank right after it means no
    // colour, and the later "12" is text.
    QTest::newRow("colour numbers only right after the code") << "\x03 y 12 z"
                                                              << " y 12 z";
    QTest::newRow("coloured link") << "\x03"
                                      "4,2www.b.example"
                                   << "<span style='color: red; background-color: blue'>"
                                      "<a href='http://www.b.example'>www.b.example</a></span>";
    QTest::newRow("text colour changed, background kept")
        << "\x03"
           "4,2a\x03"
           "6b"
        << "<span style='color: red; background-color: blue'>a</span>"
           "<span style='color: purple; background-color: blue'>b</span>";
    // Spans are closed and reopened so that each style ends where its own code says: here italic
    // goes on after the bold ends.
    QTest::newRow("overlapping styles end where their codes say")
        << "\x02"
           "a\x1d"
           "b\x02"
           "c"
        << "<span style='font-weight: bold'>a<span style='font-style: italic'>b</span></span>"
           "<span style='font-style: italic'>c</span>";
    QTest::newRow("private-use text") << QString("\uE000\uF8FF www.c.example >")
                                      << QString("\uE000\uF8FF <a href='http://www.c.example'>www.c.example</a> &gt;");
}

void tst_Irc::messageToHtml()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(MyIrcSession::messageToHtml(text), html);
}

void tst_Irc::plainTextHasNoCodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("plain");
    // Blanks and tabs are kept as they are, unlike the HTML rendering.
    QTest::newRow("plain") << "a  b\tc"
                           << "a  b\tc";
    QTest::newRow("styles") << "\x02"
                               "b\x02\x1d"
                               "i\x1d\x1fu\x1f\x1es\x1e\x11m\x11\x16r\x16\x0f."
                            << "biusmr.";
    QTest::newRow("colours") << "\x03"
                                "4,12x\x03 \x03"
                                "7y"
                             << "x y";
    // "12" after a bare \x04 is not six hex digits, so it stays as text, giving "y12z".
    QTest::newRow("hex colours") << "\x04"
                                    "ff0000,00ff00x\x04 \x04"
                                    "AABBCCy\x04"
                                    "12z"
                                 << "x y12z";
    // Only formatting codes are removed; other control characters such as \x07 pass through.
    QTest::newRow("other controls stay") << "a\x07"
                                            "b"
                                         << "a\x07"
                                            "b";
}

// Where text shows without styles (the channel list's topics).
void tst_Irc::plainTextHasNoCodes()
{
    QFETCH(QString, text);
    QFETCH(QString, plain);
    QCOMPARE(IrcFormat::toPlainText(text), plain);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI objects.
QTEST_GUILESS_MAIN(tst_Irc)

// Requests of the views and exactly what reaches the server: CR/LF never
// starts a second command, unsafe parameters send nothing, nothing is queued
// while the socket is down, and CTCP requests get no automatic answer.
#include "tst_irc.h"

#include "fixtureserver.h"
#include "myircsession.h"
#include "recorder.h"
#include "replydesk.h"

namespace {

// Runs one request by name; setNick has no result, its "result" is whether
// the nick was taken.
bool runRequest(MyIrcSession* session, const QString& request, const QString& first, const QString& second)
{
    // Dispatches on the row's request name. Any name not listed here falls through to the nick
    // change at the end.
    if (request == QLatin1String("message"))
        return session->message(first, second);
    if (request == QLatin1String("join"))
        return session->join(first, second);
    if (request == QLatin1String("part"))
        return session->part(first, second);
    // For example "#a|#k1=one" becomes ("#a", "") and ("#k1", "one"); a piece without '=' gets an
    // empty key from section(..., 1).
    if (request == QLatin1String("join all")) { // first: "name" or "name=key", separated by '|'
        QList<QPair<QString, QString>> channels;
        for (const QString& each : first.split(QLatin1Char('|')))
            channels.append({each.section(QLatin1Char('='), 0, 0), each.section(QLatin1Char('='), 1)});
        // True only when joinAll() accepts every pair. In the "refused" row 2 of 3 are accepted,
        // so the result is false.
        return session->joinAll(channels) == channels.size();
    }
    if (request == QLatin1String("whois"))
        return session->whois(first);
    // findBuffer()'s result is used directly, so the row's buffer must already exist when the
    // request runs.
    if (request == QLatin1String("buffer message"))
        return session->findBuffer(first)->message(second);
    // requestedNick() equals first only when setNick() took it. For "new me" it does not, so the
    // result is false.
    session->setNick(first);
    return session->requestedNick() == first;
}

// The values are streamed in the column order of requests_data(). events defaults to empty, so a
// refused row expects no events at all.
void row(const char* name, const char* request, const QString& first, const QString& second, const QStringList& wire,
         bool result, const QStringList& events = {})
{
    QTest::newRow(name) << request << first << second << wire << result << events;
}

// Builds the event an own message is expected to produce: shown in its buffer as received from
// "me".
QString echo(const QString& buffer, const QString& text)
{
    return buffer + QStringLiteral("|messageReceived|me|") + text;
}

// Messaging bob first opens a buffer for him. Channel rows lack this event because #chan already
// has one.
const QString bobAdded = QStringLiteral("session|bufferAdded|bob");

void addMessageRows()
{
    row("message", "message", "bob", "hello", {"PRIVMSG bob :hello"}, true, {bobAdded, echo("bob", "hello")});
    row("message to the channel", "message", "#chan", "hi all", {"PRIVMSG #chan :hi all"}, true,
        {echo("#chan", "hi all")});
    row("message through the buffer", "buffer message", "#chan", "hi", {"PRIVMSG #chan :hi"}, true,
        {echo("#chan", "hi")});
    // The CR LF only splits the text, so "QUIT :x" goes out as the text of a second PRIVMSG and
    // never as a command.
    row("message with an injected command", "message", "bob", "hello\r\nQUIT :x",
        {"PRIVMSG bob :hello", "PRIVMSG bob :QUIT :x"}, true, {bobAdded, echo("bob", "hello"), echo("bob", "QUIT :x")});
    // Empty pieces are dropped: "\none\n\n\r\ntwo\r" gives only "one" and "two", one line each.
    row("message with runs of line breaks", "message", "bob", "\none\n\n\r\ntwo\r",
        {"PRIVMSG bob :one", "PRIVMSG bob :two"}, true, {bobAdded, echo("bob", "one"), echo("bob", "two")});
    // The NUL character is removed, joining "nul" and "byte" into "nulbyte".
    row("message with NUL", "message", "bob", QStringLiteral("nul") + QChar() + QStringLiteral("byte"),
        {"PRIVMSG bob :nulbyte"}, true, {bobAdded, echo("bob", "nulbyte")});
    // Nothing reaches the server, yet the query buffer is opened and an empty echo is shown.
    row("empty message opens the query only", "message", "bob", "", {}, true, {bobAdded, echo("bob", "")});
    row("line breaks only", "message", "bob", "\r\n", {}, true, {bobAdded, echo("bob", "")});
    // a receiver that can never be written to gets no buffer (no tab) and no echo
    row("target with a space", "message", "bob whispers", "hi", {}, false);
    row("target with a space, empty text", "message", "bob whispers", "", {}, false);
    row("target with CR LF", "message", "bob\r\nQUIT", "hi", {}, false);
    // A parameter starting with ':' would be read by IRC as the trailing parameter, so such a
    // target is refused.
    row("target starting with a colon", "message", ":bob", "hi", {}, false);
    // '@' is the operator mark of names lists, not part of a nick, so it is refused as a target.
    row("target with a nick prefix", "message", "@bob", "hi", {}, false);
    row("empty target", "message", "", "hi", {}, false);
}

void addChannelRows()
{
    row("join", "join", "#new", "", {"JOIN #new"}, true);
    // The key is a separate middle parameter, sent without a colon.
    row("join with key", "join", "#new", "sesame", {"JOIN #new sesame"}, true);
    row("join, channel with CR LF", "join", "#chan\r\nQUIT", "", {}, false);
    row("join, channel with a space", "join", "#a b", "", {}, false);
    row("join, empty channel", "join", "", "", {}, false);
    // A space would split the key into two parameters and a leading colon would make it trailing,
    // so both are refused. Nothing is sent and nothing is echoed.
    row("join, key with a space", "join", "#new", "open sesame", {}, false);
    row("join, key starting with a colon", "join", "#new", ":k", {}, false);
    row("join, key with NUL", "join", "#new", QStringLiteral("k") + QChar(), {}, false);
    // Several channels to a line, the keyed ones first (the keys go by place).
    row("join all", "join all", "#a|#k1=one|#b|#k2=two", "", {"JOIN #k1,#k2,#a,#b one,two"}, true);
    row("join all, one", "join all", "#a", "", {"JOIN #a"}, true);
    // The refused channel is skipped and the other two still go out, each on its own line.
    row("join all, a channel the link refuses", "join all", "#a|#x\r\nQUIT|#b", "", {"JOIN #a", "JOIN #b"}, false);
    {
        QStringList many, lines;
        QString line;
        // The expected lines follow the 400-byte rule. A line of n names is 12n - 1 bytes, so the
        // 34th name (395 + 12 > 400) starts a second line: 33 names, then 27.
        for (int i = 0; i < 60; ++i) { // 60 channels of 12 bytes and their commas: two lines of at most 400
            const QString name = QStringLiteral("#channel%1").arg(i, 3, 10, QLatin1Char('0'));
            many.append(name);
            // The check counts a comma even for a line's first name; with these sizes that never
            // changes where a line breaks.
            if (line.size() + name.size() + 1 > 400) {
                lines.append(QStringLiteral("JOIN ") + line);
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(",")) + name;
        }
        lines.append(QStringLiteral("JOIN ") + line);
        // The names are joined with '|' and carry no '=', so runRequest() reads them all as
        // keyless channels.
        QTest::newRow("join all, more than a line fits")
            << "join all" << many.join(QLatin1Char('|')) << QString() << lines << true << QStringList();
    }
    row("part", "part", "#chan", "", {"PART #chan"}, true);
    row("part with reason", "part", "#chan", "see you", {"PART #chan :see you"}, true);
    // Unlike a message, a part reason is cut at the first line break and the rest is dropped, so
    // no QUIT is sent.
    row("part, reason with an injected command", "part", "#chan", "bye\r\nQUIT :x", {"PART #chan :bye"}, true);
    row("part, channel with CR LF", "part", "#chan\r\n", "", {}, false);
}

void addNickRows()
{
    // The nick is expected twice, as the server to ask and as the nick asked about.
    row("whois", "whois", "bob", "", {"WHOIS bob bob"}, true);
    row("whois, empty nick", "whois", "", "", {}, false);
    row("whois, two words", "whois", "bob whispers", "", {}, false);
    row("nick", "nick", "newme", "", {"NICK newme"}, true);
    // A refused nick sends nothing and leaves requestedNick() as it was, so runRequest() returns
    // false.
    row("nick, empty", "nick", "", "", {}, false);
    row("nick, two words", "nick", "new me", "", {}, false);
    row("nick with CR LF", "nick", "new\r\nQUIT", "", {}, false);
}

} // namespace

void tst_Irc::requests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("events");
    // Each helper streams rows in the column order declared above.
    addMessageRows();
    addChannelRows();
    addNickRows();
}

void tst_Irc::requests()
{
    QFETCH(QString, request);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, wire);
    QFETCH(bool, result);
    QFETCH(QStringList, events);

    // Login and the channel join happen before the wire is cleared, so only the request's own
    // lines are compared.
    STEP(logIn());
    STEP(joinChannel());
    server->clear();
    QCOMPARE(runRequest(session, request, first, second), result);
    QCOMPARE(recorder->events, events);
    // Any line the request wrote comes before markWire()'s own traffic, so after it an empty list
    // proves that nothing was sent.
    STEP(markWire());
    QCOMPARE(wireLines(), wire);
}

void tst_Irc::quitReasonStaysOneLine()
{
    STEP(logIn());
    server->clear();
    // The reason is cut at the CR LF, so "JOIN #evil" must never reach the server.
    QVERIFY(session->quit(QStringLiteral("bye\r\nJOIN #evil")));
    QVERIFY(server->waitForLine("QUIT", testTimeoutMs));
    QCOMPARE(wireLines(), QStringList{QStringLiteral("QUIT :bye")});
}

void tst_Irc::nothingSentOrQueuedWhileNotConnected_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("never connected") << "never connected";
    QTest::newRow("connection under way") << "connecting";
    QTest::newRow("after a disconnection") << "disconnected";
}

void tst_Irc::nothingSentOrQueuedWhileNotConnected()
{
    QFETCH(QString, phase);
    session->setNick(QStringLiteral("me"));
    session->setIdent(QStringLiteral("ident"));
    session->setRealName(QStringLiteral("Real Name"));
    // After a real login and disconnect the socket must already be down before any request is
    // tried.
    if (phase == QLatin1String("disconnected")) {
        STEP(logIn());
        session->disconnectFromServer();
        QVERIFY(!session->isSocketConnected());
    } else if (phase == QLatin1String("connecting")) {
        session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
        // The test relies on the socket not being connected yet right after connectToServer().
        QVERIFY(!session->isSocketConnected());
    }
    recorder->events.clear();

    // Every request must report failure in each phase.
    QVERIFY(!session->message(QStringLiteral("bob"), QStringLiteral("early")));
    QVERIFY(!session->join(QStringLiteral("#early"), QString()));
    QVERIFY(!session->part(QStringLiteral("#early"), QStringLiteral("early")));
    QVERIFY(!session->whois(QStringLiteral("early")));
    QVERIFY(!session->quit(QStringLiteral("early")));
    // Even refused, the message still opens bob's buffer and shows the local echo; only the first
    // two events are compared.
    QCOMPARE(recorder->events.mid(0, 2),
             (QStringList{QStringLiteral("session|bufferAdded|bob"), QStringLiteral("bob|messageReceived|me|early")}));

    // quit() gave up a connection under way; connectToServer() does nothing
    // while one is still active.
    server->clear();
    // A fresh connection and login follow. If any request had been queued, its "early" text would
    // show up among the lines received below.
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->welcome("me");
    STEP(mark());
    STEP(markWire());
    for (const QByteArray& line : server->receivedLines())
        QVERIFY2(!line.contains("early"), line.constData());
}

void tst_Irc::noCtcpReplies_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("version") << QByteArray("VERSION");
    QTest::newRow("ping") << QByteArray("PING 1700000000");
    QTest::newRow("time") << QByteArray("TIME");
    QTest::newRow("clientinfo") << QByteArray("CLIENTINFO");
    QTest::newRow("source") << QByteArray("SOURCE");
}

void tst_Irc::noCtcpReplies()
{
    QFETCH(QByteArray, request);
    STEP(logIn());
    server->clear();
    // A CTCP request is the PRIVMSG text wrapped in \x01 bytes.
    server->send(":bob!b@h PRIVMSG me :\x01" + request + '\x01');
    STEP(mark());
    // The event carries the whole request text, arguments included, e.g. "PING 1700000000".
    QCOMPARE(recorder->only(QStringLiteral("ctcpRequestReceived")),
             QStringList{QStringLiteral("irc.fixture.test|ctcpRequestReceived|bob|") + QString::fromUtf8(request)});
    STEP(markWire()); // an answer would have been written before this
    QCOMPARE(wireLines(), QStringList());
}

// What the reply desk makes of one numeric reply after the router had it:
// a line of its table (place, channel, text), the text as sent in Status
// for a code it does not know, an error reply for the KNOCK refusals, or
// nothing for what the router tells itself or the plug-in consumes.
void tst_Irc::replyDeskTellsNumericsOnce_data()
{
    // The text after the server prefix. A multi-line row puts each further full line, with its own
    // prefix, after a "\n".
    QTest::addColumn<QByteArray>("reply"); // after ":irc.fixture.test "
    QTest::addColumn<QStringList>("told");

    using L = QStringList;
    // A known reply is shown in Status with an empty channel.
    QTest::newRow("lusers") << QByteArray("251 me :There are 3 users and 0 services on 1 servers")
                            << L{"Status||There are 3 users and 0 services on 1 servers"};
    // For an unknown code the parameters after our nick are joined by spaces, the trailing one
    // included.
    QTest::newRow("made up, middle and trailing")
        << QByteArray("799 me alpha beta :the rest") << L{"Status||alpha beta the rest"};
    QTest::newRow("made up, nothing after our nick") << QByteArray("798 me") << L{};
    QTest::newRow("too many knocks") << QByteArray("712 me #chan :Too many KNOCKs (channel)")
                                     << L{"error|#chan|Too many KNOCKs (channel)"};
    QTest::newRow("channel is open") << QByteArray("713 me #chan :Channel is open") << L{"error|#chan|Channel is open"};
    QTest::newRow("already on it") << QByteArray("714 me #chan :You are already on that channel")
                                   << L{"error|#chan|You are already on that channel"};
    // The router already turns 401 into an error reply, so the desk must add nothing of its own.
    QTest::newRow("an error reply, the router's")
        << QByteArray("401 me nobody :No such nick") << L{"error|nobody|No such nick"};
    QTest::newRow("channel modes") << QByteArray("324 me #chan +nt") << L{"ChannelTab|#chan|Mode of #chan: +nt"};
    // The timestamp is shown as sent, and only the nick of the setter's mask is kept.
    QTest::newRow("topic setter, no date words")
        << QByteArray("333 me #chan bob!b@h 1700000000") << L{"ChannelTab|#chan|Topic set by bob on 1700000000"};
    // With too few parameters for the table line, nothing is shown.
    QTest::newRow("topic setter, too few") << QByteArray("333 me #chan bob") << L{};
    QTest::newRow("ban, short form") << QByteArray("367 me #chan a!*@*") << L{"ChannelTab|#chan|Ban on #chan: a!*@*"};
    // A topic for a channel the session is not in goes to the front tab.
    QTest::newRow("topic of a channel we are not in")
        << QByteArray("332 me #else :hi there") << L{"FrontTab|#else|Topic of #else: hi there"};
    QTest::newRow("invited, shown in the channel's tab")
        << QByteArray("341 me bob #chan") << L{"ChannelTab|#chan|bob has been invited to #chan"};
    QTest::newRow("welcome's data") << QByteArray("004 me irc.fixture.test fixture-1 iow ntk") << L{};
    QTest::newRow("end of who") << QByteArray("315 me #chan :End of WHO list") << L{};
    QTest::newRow("login outside a login") << QByteArray("900 me me!u@h me :You are now logged in as me") << L{};
    // The router consumes these WHOIS replies, so the desk must show none of them.
    QTest::newRow("whois, the router's") << QByteArray(
        "311 me bob b h * :Bob\n"
        ":irc.fixture.test 312 me bob irc.fixture.test :Fixture\n"
        ":irc.fixture.test 318 me bob :End of /WHOIS list.")
                                         << L{};
    QTest::newRow("names not asked") << QByteArray(
        "353 me = #other :a b\n"
        ":irc.fixture.test 366 me #other :End of NAMES list")
                                     << L{};
    QTest::newRow("list not asked ends nothing") << QByteArray("323 me :End of LIST") << L{};
}

void tst_Irc::replyDeskTellsNumericsOnce()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, told);
    STEP(logIn());
    QStringList seen;
    // line.place is used as an index into this table.
    static const char* const places[] = {"ChannelTab", "FrontTab", "Status"};
    connect(session->replies(), &ReplyDesk::replyShown, this, [&seen](const ReplyLine& line) {
        // Lines whose text is "mark" are skipped so that mark()'s own traffic stays out of the
        // comparison.
        if (line.text != QLatin1String("mark")) // the marks of mark()
            seen << QStringLiteral("%1|%2|%3").arg(QLatin1String(places[line.place]), line.channel, line.text);
    });
    connect(session, &MyIrcSession::errorReplyReceived, this, [&seen](const QString& subject, const QString& text) {
        seen << QStringLiteral("error|%1|%2").arg(subject, text);
    });
    server->send(":irc.fixture.test " + reply);
    STEP(mark());
    QCOMPARE(seen, told);
    // Both lambdas capture the local list by reference, so they are disconnected before it goes
    // out of scope.
    session->replies()->disconnect(this);
    session->disconnect(this);
}

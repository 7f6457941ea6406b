// Labeled replies (labeled-response) and their bounds, standard replies,
// WHOX on join, the tags that tell about a message's sender, SETNAME and
// UTF8ONLY, against the scripted server.
#include "tst_irc.h"

#include "myircbuffer.h"
#include "myircsession.h"
#include "replydesk.h"

namespace {

// Each test logs in to the scripted server, drives the session, then checks what the server
// received or what the reply desk showed. The helpers work together: sendModes sets an origin on
// the desk, sends one MODE per target and waits until the server holds them. labelOf pulls the
// label back out of those received lines so a test can echo it in a scripted reply. watchOrigins
// records, for each shown reply, whether the desk routed it to that origin. STEP(mark()) is the
// fence: its own reply is left out of every record, and the checks follow it. labelCaps offers
// both capabilities, since the labeled rows need both.
const QByteArray labelCaps = "batch labeled-response";

// "@label=L1 MODE #chan" -> "L1"; empty for a line without a label.
QByteArray labelOf(const QByteArray& line)
{
    // Only a label written as the first tag is found. For "@label=L1 MODE #chan", the head has
    // size 7 and the first space is at 9, so mid(7, 2) gives "L1".
    const QByteArray head = "@label=";
    return line.startsWith(head) ? line.mid(head.size(), line.indexOf(' ') - head.size()) : QByteArray();
}

// The lines the server got whose command (after any tags) starts with command.
QList<QByteArray> requestLines(const FixtureServer& server, const QByteArray& command)
{
    QList<QByteArray> found;
    for (const QByteArray& line : server.receivedLines()) {
        // The tags are dropped through the first space, so "@label=L1 MODE #c0" is matched as
        // "MODE #c0". Callers pass "MODE " with its space so that only the MODE command matches.
        const QByteArray bare = line.startsWith('@') ? line.mid(line.indexOf(' ') + 1) : line;
        if (bare.startsWith(command))
            found << line;
    }
    return found;
}

// Each reply the desk tells: 'O' when it is routed with origin as the
// origin of its request, '-' when it goes where it would without a label.
QString* watchOrigins(ReplyDesk* desk, QObject* origin)
{
    // seen is on the heap because the lambda outlives this call. It is freed when origin is
    // destroyed, and the connection uses origin as its context, so it ends at the same time.
    auto* seen = new QString;
    QObject::connect(desk, &ReplyDesk::replyShown, origin, [desk, origin, seen](const ReplyLine& line) {
        // Skipping mark()'s reply leaves only the replies to the scripted lines in seen.
        if (line.text != QLatin1String("mark")) // tst_Irc::mark()'s
            *seen += desk->replyOrigin() == origin ? QLatin1Char('O') : QLatin1Char('-');
    });
    QObject::connect(origin, &QObject::destroyed, [seen] { delete seen; });
    return seen;
}

// MODE for each target, sent as requests from origin; the lines the server
// got for them, in order.
QList<QByteArray> sendModes(MyIrcSession* session, const FixtureServer& server, QObject* origin,
                            const QStringList& targets)
{
    ReplyDesk* desk = session->replies();
    // The origin is set only around these MODE calls and cleared afterwards, so requests sent
    // later are not tied to origin.
    desk->setRequestOrigin(origin);
    for (const QString& target : targets) {
        // A refused MODE yields an empty list, which the callers' size checks catch.
        if (!session->mode(target, {}))
            return {};
    }
    desk->setRequestOrigin(nullptr);
    // Callers clear the server first, so only these MODE lines count. On time-out, whatever
    // arrived is returned and the size check fails.
    QTest::qWaitFor([&] { return requestLines(server, "MODE ").size() >= targets.size(); }, testTimeoutMs);
    return requestLines(server, "MODE ");
}

} // namespace

void tst_Irc::labeledReplies_data()
{
    QTest::addColumn<QByteArray>("offer");
    QTest::addColumn<qint64>("waitMs");    // the session's clock moves this far before the reply
    QTest::addColumn<QByteArray>("reply"); // {L}: the label of the request
    QTest::addColumn<QString>("origins");  // see watchOrigins()

    // {L} is replaced with the label the request carried.
    const QByteArray reply = "@label={L} :irc.fixture.test 324 me #chan +nt";
    const QByteArray batch
        = "@label={L} :irc.fixture.test BATCH +b1 labeled-response\n"
          "@batch=b1 :irc.fixture.test 324 me #chan +nt\n"
          "@batch=b1 :irc.fixture.test 329 me #chan 1700000000\n"
          ":irc.fixture.test BATCH -b1";
    // The batch rows show two replies, 324 and 329. The BATCH lines themselves are not shown.
    QTest::newRow("one labeled reply") << labelCaps << qint64(0) << reply << "O";
    QTest::newRow("a labeled batch") << labelCaps << qint64(0) << batch << "OO";
    // Once answered, the label is released, so a second reply with the same label goes where it
    // would without one.
    QTest::newRow("answered, then forgotten") << labelCaps << qint64(0) << reply + "\n" + reply << "O-";
    QTest::newRow("its batch over, then forgotten") << labelCaps << qint64(0) << batch + "\n" + reply << "OO-";
    // ACK ends the label without showing anything, so the reply that follows is unrouted.
    QTest::newRow("acknowledged, shown nowhere")
        << labelCaps << qint64(0) << "@label={L} :irc.fixture.test ACK\n" + reply << "-";
    QTest::newRow("a label not ours") << labelCaps << qint64(0)
                                      << QByteArray("@label=x1 :irc.fixture.test 324 me #chan +nt") << "-";
    // The clock moves one past the time-out, so the label has expired when the reply comes.
    QTest::newRow("past the time-out") << labelCaps << ReplyDesk::labelTimeoutMs + 1 << reply << "-";
    QTest::newRow("without the capability") << QByteArray("batch") << qint64(0) << reply << "-";
}

// A request sent while an origin is set carries a label when the server
// labels replies, and only the replies that answer it are routed with it.
void tst_Irc::labeledReplies()
{
    QFETCH(QByteArray, offer);
    QFETCH(qint64, waitMs);
    QFETCH(QByteArray, reply);
    QFETCH(QString, origins);
    // A manual clock lets the time-out row move time without a real wait.
    ManualClock* clock = useManualClock();
    STEP(logInOffering(offer));
    STEP(mark());
    QObject origin;
    const QString* seen = watchOrigins(session->replies(), &origin);
    server->clear();
    const QList<QByteArray> sent = sendModes(session, *server, &origin, {QStringLiteral("#chan")});
    QCOMPARE(sent.size(), 1);
    const QByteArray label = labelOf(sent.constFirst());
    // A label is present exactly when labeled-response was offered.
    QCOMPARE(label.isEmpty(), !offer.contains("labeled-response"));
    clock->advance(waitMs);
    // With no label sent, "L1" is used, so the reply still carries a label that is not ours.
    server->send(QByteArray(reply).replace("{L}", label.isEmpty() ? QByteArray("L1") : label));
    STEP(mark());
    QCOMPARE(*seen, origins);
    QVERIFY2(recorder->only(QStringLiteral("unknownMessageReceived")).isEmpty(),
             qPrintable(recorder->events.join('\n'))); // an ACK is no line of its own
}

// The oldest label is forgotten once more than maxLabels are out.
void tst_Irc::labelsAreBounded()
{
    STEP(logInOffering(labelCaps));
    STEP(mark());
    QObject origin;
    const QString* seen = watchOrigins(session->replies(), &origin);
    server->clear();
    QStringList channels;
    // The loop runs from 0 to maxLabels inclusive, giving maxLabels + 1 requests. If maxLabels
    // were 3, the channels would be #c0 to #c3, four requests.
    for (int i = 0; i <= ReplyDesk::maxLabels; ++i)
        channels << QStringLiteral("#c%1").arg(i);
    const QList<QByteArray> sent = sendModes(session, *server, &origin, channels);
    QCOMPARE(sent.size(), ReplyDesk::maxLabels + 1);
    // Both replies name #c0, since only the label decides routing. The first label was pushed out,
    // giving '-'; the last is still held, giving 'O'.
    for (const QByteArray& line : {sent.constFirst(), sent.constLast()})
        server->send("@label=" + labelOf(line) + " :irc.fixture.test 324 me #c0 +nt");
    STEP(mark());
    QCOMPARE(*seen, QStringLiteral("-O"));
}

void tst_Irc::standardReplies_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("tone"); // ReplyLine::Tone; -1: nothing told
    QTest::addColumn<QString>("text");

    // The shown text is "<type> <command>: <description>". The code (MESSAGE_ERROR) and the
    // context (#chan) are dropped.
    QTest::newRow("fail") << QByteArray(
        ":irc.fixture.test FAIL CHATHISTORY MESSAGE_ERROR #chan :Messages could "
        "not be retrieved")
                          << int(ReplyLine::Failure) << "FAIL CHATHISTORY: Messages could not be retrieved";
    QTest::newRow("warn, no context") << QByteArray(
        ":irc.fixture.test WARN REHASH CERTS_EXPIRED :Certificate has "
        "expired") << int(ReplyLine::Warning)
                                      << "WARN REHASH: Certificate has expired";
    // The command "*" is kept as-is, and the description passes through without markup handling.
    QTest::newRow("note, any command") << QByteArray(":irc.fixture.test NOTE * OPER_MESSAGE :<b>The</b> message")
                                       << int(ReplyLine::Note) << "NOTE *: <b>The</b> message";
    // A line with no description shows nothing at all.
    QTest::newRow("no description") << QByteArray(":irc.fixture.test FAIL BOX") << -1 << "";
}

void tst_Irc::standardReplies()
{
    QFETCH(QByteArray, line);
    QFETCH(int, tone);
    QFETCH(QString, text);
    STEP(logIn());
    QList<ReplyLine> told;
    connect(session->replies(), &ReplyDesk::replyShown, this, [&told](const ReplyLine& line) {
        if (line.text != QLatin1String("mark")) // mark()'s
            told << line;
    });
    server->send(line);
    STEP(mark());
    QCOMPARE(told.size(), tone < 0 ? 0 : 1);
    if (tone < 0)
        return;
    const ReplyLine& shown = told.constFirst();
    QCOMPARE(int(shown.tone), tone);
    QCOMPARE(shown.text, text);
    // Standard replies are always placed in the front tab.
    QCOMPARE(shown.place, ReplyLine::FrontTab);
}

void tst_Irc::senderTagsFillTheNickList_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("realName");
    QTest::addColumn<bool>("bot");

    QTest::newRow("account tag") << QByteArray("@account=bobsacct :bob!b@h PRIVMSG #chan :hi") << "bobsacct"
                                 << "" << false;
    QTest::newRow("bot tag") << QByteArray("@bot :bob!b@h PRIVMSG #chan :hi") << ""
                             << "" << true;
    // A vendor-prefixed bot tag counts the same as the plain bot tag.
    QTest::newRow("the vendor's bot tag") << QByteArray("@inspircd.org/bot :bob!b@h NOTICE #chan :hi") << ""
                                          << "" << true;
    // Tags that say nothing about the sender leave account, real name and bot at their defaults.
    QTest::newRow("other tags only") << QByteArray("@msgid=12 :bob!b@h PRIVMSG #chan :hi") << ""
                                     << "" << false;
    // SETNAME fills the real name from the line's trailing text, without any tag.
    QTest::newRow("setname") << QByteArray(":bob!b@h SETNAME :Bob Newname") << ""
                             << "Bob Newname" << false;
}

void tst_Irc::senderTagsFillTheNickList()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, account);
    QFETCH(QString, realName);
    QFETCH(bool, bot);
    STEP(logInOffering("message-tags setname account-tag"));
    STEP(joinChannel());
    server->send(line);
    STEP(mark());
    // bob's entry in #chan's nick list shows what the line filled in.
    const NickInfo info = session->findBuffer(QStringLiteral("#chan"))->nickInfo(QStringLiteral("bob"));
    QCOMPARE(info.account, account);
    QCOMPARE(info.realName, realName);
    QCOMPARE(info.bot, bot);
}

// With WHOX, each channel we join is asked about once, one at a time; the
// answers fill its list. Without WHOX nothing is asked.
void tst_Irc::whoxFillsTheNickList()
{
    STEP(logInBare("WHOX BOT=B"));
    server->clear();
    server->send(
        ":me!ident@client.test JOIN #a\n"
        ":irc.fixture.test 353 me = #a :me bob carol\n"
        ":irc.fixture.test 366 me #a :End of NAMES list\n"
        ":me!ident@client.test JOIN #b\n"
        ":irc.fixture.test 353 me = #b :me dave\n"
        ":irc.fixture.test 366 me #b :End of NAMES list");
    // The "152" after the field list is a token. The server echoes it as the second field of each
    // 354 reply.
    QVERIFY(server->waitForLine("WHO #a %tcuhnfar,152", testTimeoutMs));
    STEP(markWire());
    // #b is asked about only after #a's 315 arrives, so there is one WHO at a time.
    QVERIFY(requestLines(*server, "WHO #b").isEmpty()); // not before #a is answered
    server->send(
        ":irc.fixture.test 354 me 152 #a ~b bob.host bob H 0 :Bob Real\n"
        ":irc.fixture.test 354 me 152 #a ~c carol.host carol GB carolsacct :Carol Real\n"
        ":irc.fixture.test 315 me #a :End of /WHO list.");
    QVERIFY(server->waitForLine("WHO #b %tcuhnfar,152", testTimeoutMs));
    // A channel past the bound is not asked about.
    QByteArray big = ":me!ident@client.test JOIN #big\n";
    for (int line = 0; line <= MyIrcSession::maxWhoxNicks / 50; ++line) { // lines of 50 nicks stay short
        big += ":irc.fixture.test 353 me = #big :";
        for (int i = 0; i < 50; ++i)
            big += "n" + QByteArray::number(line * 50 + i) + ' ';
        big += '\n';
    }
    // #b's 315 is sent after #big is joined, so #big is the next in line and is still not asked
    // about.
    server->send(big + ":irc.fixture.test 366 me #big :End of NAMES list\n"
                 + ":irc.fixture.test 315 me #b :End of /WHO list.");
    STEP(mark());
    STEP(markWire());
    QVERIFY(requestLines(*server, "WHO #big").isEmpty());
    // The nick list of the channel that was not asked about is still filled from NAMES.
    QVERIFY(session->findBuffer(QStringLiteral("#big"))->hasNick(QStringLiteral("n5000")));
    MyIrcBuffer* a = session->findBuffer(QStringLiteral("#a"));
    const NickInfo bob = a->nickInfo(QStringLiteral("bob"));
    QCOMPARE(bob.userHost, QStringLiteral("~b@bob.host"));
    QCOMPARE(bob.realName, QStringLiteral("Bob Real"));
    QVERIFY(bob.account.isEmpty());
    QVERIFY(!bob.away && !bob.bot);
    const NickInfo carol = a->nickInfo(QStringLiteral("carol"));
    QCOMPARE(carol.account, QStringLiteral("carolsacct"));
    QVERIFY(carol.away && carol.bot);

    // A server without WHOX is asked nothing.
    cleanup();
    init();
    STEP(logInBare("BOT=B"));
    server->clear();
    server->send(
        ":me!ident@client.test JOIN #a\n"
        ":irc.fixture.test 366 me #a :End of NAMES list");
    STEP(mark());
    STEP(markWire());
    // Nothing is sent after the join when WHOX is not advertised.
    QCOMPARE(wireLines(), QStringList());
}

// SETNAME goes out only where the server can take it.
void tst_Irc::setNameNeedsTheCapability()
{
    STEP(logIn());
    server->clear();
    // Without the setname capability, the call is refused and nothing goes out.
    QVERIFY(!session->changeRealName(QStringLiteral("New Name")));
    STEP(markWire());
    QCOMPARE(wireLines(), QStringList());
    cleanup();
    init();
    STEP(logInOffering("setname"));
    // The text holds a CR LF and a second command. The server sees the SETNAME with the text up to
    // the break, the double space kept, and no PRIVMSG.
    QVERIFY(session->changeRealName(QStringLiteral("New  Name\r\nPRIVMSG x :y")));
    QVERIFY(server->waitForLine("SETNAME :New  Name", testTimeoutMs));
    QVERIFY(requestLines(*server, "PRIVMSG").isEmpty());
}

void tst_Irc::utf8OnlyRefusesWhatUtf8CannotCarry_data()
{
    QTest::addColumn<QByteArray>("isupport");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");

    // 0xD800 alone is an unpaired high surrogate, which UTF-8 cannot encode. The pair in the next
    // line is a valid high-low pair.
    const QString lone = QStringLiteral("ab") + QChar(0xD800) + QStringLiteral("cd");
    const QString pair = QStringLiteral("ab") + QChar(0xD83D) + QChar(0xDE00) + QStringLiteral("cd");
    QTest::newRow("UTF8ONLY, a lone surrogate") << QByteArray("UTF8ONLY") << lone << false;
    QTest::newRow("UTF8ONLY, a pair") << QByteArray("UTF8ONLY") << pair << true;
    QTest::newRow("UTF8ONLY, a lone low surrogate at the end")
        << QByteArray("UTF8ONLY") << QStringLiteral("ab") + QChar(0xDC00) << false;
    // Without UTF8ONLY, the same lone surrogate is sent.
    QTest::newRow("no UTF8ONLY, a lone surrogate") << QByteArray("NETWORK=x") << lone << true;
}

void tst_Irc::utf8OnlyRefusesWhatUtf8CannotCarry()
{
    QFETCH(QByteArray, isupport);
    QFETCH(QString, text);
    QFETCH(bool, sent);
    STEP(logInBare(isupport));
    server->clear();
    // canSend, message and topic all give the same answer. A refused call sends nothing, as the
    // line counts below check.
    QCOMPARE(session->canSend(text), sent);
    QCOMPARE(session->message(QStringLiteral("bob"), text), sent);
    QCOMPARE(session->topic(QStringLiteral("#chan"), text), sent);
    STEP(markWire());
    QCOMPARE(requestLines(*server, "PRIVMSG bob").size(), sent ? 1 : 0);
    QCOMPARE(requestLines(*server, "TOPIC #chan").size(), sent ? 1 : 0);
}

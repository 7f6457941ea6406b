// Server lines in, buffer signals out: one row per case, starting logged in
// as "me" on irc.fixture.test, in #chan with "me @op +voice bob".
#include "tst_irc.h"

#include "fixtureserver.h"
#include "myircsession.h"
#include "recorder.h"

namespace {

// Shorthands for the expected events.
const QString server = QStringLiteral("irc.fixture.test");

// Builds the expected event for a numeric reply: the server's buffer, the signal, the prefix, the
// code, then the parameters after the code joined by commas with the trailing one included. For
// example, numeric(332, "me,#chan,Hello world") gives
// "irc.fixture.test|numericMessageReceived|irc.fixture.test|332|me,#chan,Hello world".
QString numeric(int code, const QString& params)
{
    return QStringLiteral("irc.fixture.test|numericMessageReceived|irc.fixture.test|%1|%2").arg(code).arg(params);
}

// Prefixes the server's buffer name, for events that land in the server's own buffer rather than a
// channel or query buffer.
QString onServer(const QString& signalAndArgs)
{
    return server + QLatin1Char('|') + signalAndArgs;
}

// lines holds raw server lines separated by "\n". expected holds "buffer|signal|arguments" events
// in the order they must be recorded, because the test compares whole lists.
void row(const char* name, const QByteArray& lines, const QStringList& expected)
{
    QTest::newRow(name) << lines << expected;
}

// Rows for numeric replies. Each numeric yields its own numericMessageReceived event. Some replies
// are also gathered into one buffer event, which is recorded before the numeric that completes or
// ends them.
void addReplyRows()
{
    // The channel's topic event comes before the numeric event of the same line.
    row("topic", ":irc.fixture.test 332 me #chan :Hello world",
        {"#chan|topic|Hello world", numeric(332, "me,#chan,Hello world")});
    row("topic setter cut to the nick", ":irc.fixture.test 333 me #chan op!o@example.org 1700000000",
        {numeric(333, "me,#chan,op,1700000000")});
    // Both 353 lines are gathered and one names event goes out at 366, before that line's numeric.
    // Only the first prefix of "@+both" is kept, so it appears as "@both".
    row("names over two lines",
        ":irc.fixture.test 353 me = #chan :me @op\n:irc.fixture.test 353 me = #chan :+voice @+both dave\n"
        ":irc.fixture.test 366 me #chan :End of NAMES list",
        {numeric(353, "me,=,#chan,me @op"), numeric(353, "me,=,#chan,+voice @+both dave"),
         "#chan|names|me,@op,+voice,@both,dave", numeric(366, "me,#chan,End of NAMES list")});
    // A 366 for "*" still closes the list gathered for #chan.
    row("names of every channel end with *",
        ":irc.fixture.test 353 me = #chan :me bob\n:irc.fixture.test 366 me * :End of NAMES list",
        {numeric(353, "me,=,#chan,me bob"), "#chan|names|me,bob", numeric(366, "me,*,End of NAMES list")});
    // The 372 lines are collected without the 375 header, and the motd event comes before 376's
    // numeric.
    row("motd before its end numeric",
        ":irc.fixture.test 375 me :- motd -\n:irc.fixture.test 372 me :- one\n:irc.fixture.test 372 me :- two\n"
        ":irc.fixture.test 376 me :End",
        {numeric(375, "me,- motd -"), numeric(372, "me,- one"), numeric(372, "me,- two"), onServer("motd|- one,- two"),
         numeric(376, "me,End")});
    // Each gathered whois line shows as its comma-joined parameters in brackets. The joined whois
    // event goes out just before the numeric of 318.
    row("whois entries up to 318",
        ":irc.fixture.test 311 me bob ~bob host.example * :Bob B\n:irc.fixture.test 319 me bob :@#chan\n"
        ":irc.fixture.test 312 me bob irc.fixture.test :Fixture\n:irc.fixture.test 318 me bob :End of WHOIS",
        {numeric(311, "me,bob,~bob,host.example,*,Bob B"), numeric(319, "me,bob,@#chan"),
         numeric(312, "me,bob,irc.fixture.test,Fixture"),
         onServer("whois|[me,bob,~bob,host.example,*,Bob B][me,bob,@#chan][me,bob,irc.fixture.test,Fixture]"),
         numeric(318, "me,bob,End of WHOIS")});
    // A 401 in the middle of a whois gives an error reply. With no entries gathered, 318 then
    // sends no whois event.
    row("whois of an unknown nick makes no answer",
        ":irc.fixture.test 401 me zed :No such nick\n:irc.fixture.test 318 me zed :End of WHOIS",
        {"session|errorReply|zed|No such nick", numeric(401, "me,zed,No such nick"),
         numeric(318, "me,zed,End of WHOIS")});
    // A 301 that arrives between 311 and 318 is gathered as one more whois entry.
    row("away text within a whois is part of it",
        ":irc.fixture.test 311 me bob ~bob host.example * :Bob B\n:irc.fixture.test 301 me bob :gone fishing\n"
        ":irc.fixture.test 318 me bob :End of WHOIS",
        {numeric(311, "me,bob,~bob,host.example,*,Bob B"), numeric(301, "me,bob,gone fishing"),
         onServer("whois|[me,bob,~bob,host.example,*,Bob B][me,bob,gone fishing]"),
         numeric(318, "me,bob,End of WHOIS")});
    // 324 gives only its numeric event and no separate channel event.
    row("channel modes reply not doubled", ":irc.fixture.test 324 me #chan +nt", {numeric(324, "me,#chan,+nt")});
    // a refused nick or join is told by its own signal only (tst_irc_events)
    row("nick in use after the login is no error reply", ":irc.fixture.test 433 me taken :Nickname is already in use",
        {numeric(433, "me,taken,Nickname is already in use")});
    // Unlike 433 above, 437 gives an error reply whose subject is the channel.
    row("437 about a channel is an error reply",
        ":irc.fixture.test 437 me #held :Nick/channel is temporarily unavailable",
        {"session|errorReply|#held|Nick/channel is temporarily unavailable",
         numeric(437, "me,#held,Nick/channel is temporarily unavailable")});
    // A refused join neither adds a buffer nor sends an error reply.
    row("join refused makes no buffer", ":irc.fixture.test 474 me #closed :Cannot join channel (+b)",
        {numeric(474, "me,#closed,Cannot join channel (+b)")});
}

// Error replies: "subject" is the parameter after our nick, the text the last one.
void addErrorRows()
{
    // The subject here is "bob", the parameter right after our nick.
    row("error with a subject", ":irc.fixture.test 401 me bob :No such nick/channel",
        {"session|errorReply|bob|No such nick/channel", numeric(401, "me,bob,No such nick/channel")});
    // The errorReply keeps only the first parameter after the nick ("bob") and the text. "#chan"
    // appears only in the numeric event.
    row("error with two more parameters", ":irc.fixture.test 441 me bob #chan :They aren't on that channel",
        {"session|errorReply|bob|They aren't on that channel",
         numeric(441, "me,bob,#chan,They aren't on that channel")});
    // With no parameter between the nick and the text, the subject is empty, which gives the
    // doubled "|".
    row("error with only a text", ":irc.fixture.test 451 me :You have not registered",
        {"session|errorReply||You have not registered", numeric(451, "me,You have not registered")});
    // 599 is inside the error range, and the next two rows show 399 and 600 are outside it.
    row("last error code", ":irc.fixture.test 599 me x :last",
        {"session|errorReply|x|last", numeric(599, "me,x,last")});
    row("not an error below 400", ":irc.fixture.test 399 me x :no", {numeric(399, "me,x,no")});
    row("not an error above 599", ":irc.fixture.test 600 me x :no", {numeric(600, "me,x,no")});
    // Like 474, 475 is a join refusal and gets no error reply.
    row("wrong key keeps its own line", ":irc.fixture.test 475 me #k :Cannot join channel (+k)",
        {numeric(475, "me,#k,Cannot join channel (+k)")});
    // A line with no prefix gives an empty sender field in the unknown-message event. ERROR is
    // recorded both as serverError and as an unknown message.
    row("server closes the link", "ERROR :Closing Link: me (K-lined)",
        {"session|serverError|Closing Link: me (K-lined)",
         onServer("unknownMessageReceived||Closing Link: me (K-lined)")});
}

// Rows for joins, parts, quits, nick changes, kicks and invites, checked against who is in #chan.
void addMembershipRows()
{
    row("joined", ":dave!d@h JOIN #chan", {"#chan|joined|dave"});
    // The channel name is matched regardless of case, and the event carries the buffer's own
    // spelling "#chan".
    row("joined, channel in other case", ":dave!d@h JOIN #CHAN", {"#chan|joined|dave"});
    // Our own join adds the buffer first, so the joined event has somewhere to go.
    row("own join makes the buffer first", ":me!i@h JOIN #new", {"session|bufferAdded|#new", "#new|joined|me"});
    row("parted", ":bob!b@h PART #chan :bye", {"#chan|parted|bob|bye"});
    // Once bob has parted he is in none of our buffers, so his QUIT records nothing. The part with
    // no reason ends in an empty field.
    row("parted nick gets no quit", ":bob!b@h PART #chan\n:bob!b@h QUIT :x", {"#chan|parted|bob|"});
    row("quit", ":bob!b@h QUIT :gone", {"#chan|quit|bob|gone"});
    // A quit by a nick we share no buffer with records nothing at all, not even in the server
    // buffer.
    row("quit of a stranger", ":zed!z@h QUIT :gone", {});
    // A private message opens a query buffer named after the sender, and the sender's quit is then
    // recorded there too.
    row("quit reaches the partner's query", ":carol!c@h PRIVMSG me :hi\n:carol!c@h QUIT :bye",
        {"session|bufferAdded|carol", "carol|messageReceived|carol|hi", "carol|quit|carol|bye"});
    row("nickChanged", ":bob!b@h NICK robert", {"#chan|nickChanged|bob|robert"});
    // The query buffer takes the new nick first (receiverChanged), then records the change. The
    // later QUIT reaches the buffer under its new name.
    row("quit and nick of a query partner not in the channel",
        ":carol!c@h PRIVMSG me :hi\n:carol!c@h NICK caro\n:caro!c@h QUIT :bye",
        {"session|bufferAdded|carol", "carol|messageReceived|carol|hi", "caro|receiverChanged|caro",
         "caro|nickChanged|carol|caro", "caro|quit|caro|bye"});
    row("own nickChanged", ":me!i@h NICK me2", {"#chan|nickChanged|me|me2"});
    // bob is in #chan and has a query, so the channel's event comes first, then the query is
    // renamed. The next message from robert goes to that same buffer.
    row("query follows the partner's nick",
        ":bob!b@h PRIVMSG me :psst\n:bob!b@h NICK robert\n:robert!b@h PRIVMSG me :again",
        {"session|bufferAdded|bob", "bob|messageReceived|bob|psst", "#chan|nickChanged|bob|robert",
         "robert|receiverChanged|robert", "robert|nickChanged|bob|robert", "robert|messageReceived|robert|again"});
    // The arguments are the kicker, the kicked nick and the reason.
    row("kicked", ":op!o@h KICK #chan bob :behave", {"#chan|kicked|op|bob|behave"});
    row("kicked nick gets no quit", ":op!o@h KICK #chan bob :out\n:bob!b@h QUIT :x", {"#chan|kicked|op|bob|out"});
    // Invitations go to the server buffer with the inviter, the invited nick and the channel.
    row("invited", ":bob!b@h INVITE me :#secret", {onServer("invited|bob|me|#secret")});
    // only our own join makes a channel's buffer
    row("events of a channel we are not in",
        ":dave!d@h JOIN #other\n:dave!d@h PART #other :x\n"
        ":op!o@h MODE #other +o dave\n:op!o@h TOPIC #other :t\n:op!o@h KICK #other dave :x\n"
        ":irc.fixture.test 332 me #other :topic\n:irc.fixture.test 353 me = #other :@op dave\n"
        ":irc.fixture.test 366 me #other :End",
        {numeric(332, "me,#other,topic"), numeric(353, "me,=,#other,@op dave"), numeric(366, "me,#other,End")});
    // The bare "@" and "+" stand for empty nicks, and they are left out of the names event.
    row("empty nick in a names reply", ":irc.fixture.test 353 me = #chan :@ + bob\n:irc.fixture.test 366 me #chan :End",
        {numeric(353, "me,=,#chan,@ + bob"), "#chan|names|bob", numeric(366, "me,#chan,End")});
}

void addModeAndTopicRows()
{
    row("modeChanged", ":op!o@h MODE #chan +o bob", {"#chan|modeChanged|op|+o|bob"});
    // Several mode arguments are joined with a space into one field.
    row("modeChanged, several arguments", ":op!o@h MODE #chan +ov bob dave", {"#chan|modeChanged|op|+ov|bob dave"});
    row("modeChanged, no argument", ":op!o@h MODE #chan +m", {"#chan|modeChanged|op|+m|"});
    // A mode whose target is our nick goes to the server buffer, with an empty argument field.
    row("own user mode", ":me!i@h MODE me :+i", {onServer("modeChanged|me|+i|")});
    row("user mode set by the server", ":irc.fixture.test MODE me :+w", {onServer("modeChanged|irc.fixture.test|+w|")});
    // For a user prefix, only the nick part is kept as the setter.
    row("user mode set by services", ":NickServ!services@services.test.local MODE me :+r",
        {onServer("modeChanged|NickServ|+r|")});
    row("topicChanged", ":op!o@h TOPIC #chan :new topic", {"#chan|topicChanged|op|new topic"});
    // A cleared topic is still a topicChanged event, with empty text.
    row("topicChanged cleared", ":op!o@h TOPIC #chan :", {"#chan|topicChanged|op|"});
}

void addTextRows()
{
    row("messageReceived in the channel", ":bob!b@h PRIVMSG #chan :hello all", {"#chan|messageReceived|bob|hello all"});
    // A private message adds a buffer named after the sender, not after us.
    row("messageReceived privately", ":bob!b@h PRIVMSG me :psst",
        {"session|bufferAdded|bob", "bob|messageReceived|bob|psst"});
    // The target is matched against our nick regardless of case.
    row("messageReceived, own nick in other case", ":bob!b@h PRIVMSG ME :psst",
        {"session|bufferAdded|bob", "bob|messageReceived|bob|psst"});
    // a message for anyone else is no conversation of ours: the default
    // buffer gets it with its target, and no buffer is made for the name
    row("message to someone else", ":bob!b@h PRIVMSG someoneelse :psst",
        {onServer("strayMessageReceived|bob|someoneelse|psst")});
    // "Status" is treated like any other name that is neither us nor one of our channels.
    row("message to a Status", ":bob!b@h PRIVMSG Status :psst", {onServer("strayMessageReceived|bob|Status|psst")});
    row("message to a channel we are not in", ":bob!b@h PRIVMSG #other :psst",
        {onServer("strayMessageReceived|bob|#other|psst")});
    // The "@" in front of a channel name is stripped, so the message reaches the #chan buffer.
    row("message to the operators of our channel", ":bob!b@h PRIVMSG @#chan :ops only",
        {"#chan|messageReceived|bob|ops only"});
    row("notice to someone else", ":bob!b@h NOTICE someoneelse :note",
        {onServer("strayMessageReceived|bob|someoneelse|note")});
    // The string is split after \x01 because a hex escape takes every hex digit that follows.
    // Written as "\x01ACTION", the "A" would become part of the escape.
    row("action to someone else",
        ":bob!b@h PRIVMSG someoneelse :\x01"
        "ACTION waves\x01",
        {onServer("strayActionReceived|bob|someoneelse|waves")});
    row("server message to someone else", ":irc.fixture.test PRIVMSG other :x",
        {onServer("strayMessageReceived|irc.fixture.test|other|x")});
    row("noticeReceived in the channel", ":bob!b@h NOTICE #chan :note", {"#chan|noticeReceived|bob|note"});
    row("noticeReceived from the server", ":irc.fixture.test NOTICE me :server note",
        {onServer("noticeReceived|irc.fixture.test|server note")});
    // A target starting with "$" is a server mask, so the notice goes to the server buffer, not to
    // a stray event.
    row("noticeReceived to a mask", ":irc.fixture.test NOTICE $*.test :global note",
        {onServer("noticeReceived|irc.fixture.test|global note")});
    // "#*.test" holds a wildcard, so it is treated as a mask rather than as a channel we are not
    // in.
    row("noticeReceived to a host mask", ":irc.fixture.test NOTICE #*.test :host note",
        {onServer("noticeReceived|irc.fixture.test|host note")});
    row("noticeReceived to anyone", ":irc.fixture.test NOTICE * :*** early note",
        {onServer("noticeReceived|irc.fixture.test|*** early note")});
    // a bouncer's control nicks start with '*': nicks, not masks
    row("message from a nick starting with *", ":*status!znc@znc.in PRIVMSG me :hi",
        {"session|bufferAdded|*status", "*status|messageReceived|*status|hi"});
    row("message to a nick starting with *", ":bob!b@h PRIVMSG *status :psst",
        {onServer("strayMessageReceived|bob|*status|psst")});
    row("noticeReceived privately", ":bob!b@h NOTICE me :hey",
        {"session|bufferAdded|bob", "bob|noticeReceived|bob|hey"});
    // A CTCP request in a PRIVMSG to us goes to the server buffer without opening a query buffer.
    row("ctcpRequestReceived", ":bob!b@h PRIVMSG me :\x01VERSION\x01", {onServer("ctcpRequestReceived|bob|VERSION")});
    row("ctcpRequestReceived with argument", ":bob!b@h PRIVMSG me :\x01PING 12345\x01",
        {onServer("ctcpRequestReceived|bob|PING 12345")});
    // A CTCP inside a NOTICE counts as a reply.
    row("ctcpReplyReceived", ":bob!b@h NOTICE me :\x01VERSION Foo 1.0\x01",
        {onServer("ctcpReplyReceived|bob|VERSION Foo 1.0")});
    row("ctcpActionReceived in the channel",
        ":bob!b@h PRIVMSG #chan :\x01"
        "ACTION waves\x01",
        {"#chan|ctcpActionReceived|bob|waves"});
    row("ctcpActionReceived privately",
        ":bob!b@h PRIVMSG me :\x01"
        "ACTION waves\x01",
        {"session|bufferAdded|bob", "bob|ctcpActionReceived|bob|waves"});
    // The parameters of an unknown command are joined by commas, with the trailing one last.
    row("unknownMessageReceived", ":irc.fixture.test FOO a :b c",
        {onServer("unknownMessageReceived|irc.fixture.test|a,b c")});
    row("unknown from a user", ":bob!b@h WALLOPS :hear ye", {onServer("unknownMessageReceived|bob|hear ye")});
    // PONG has no route of its own and falls through to the unknown-message event.
    row("pong is unknown", ":irc.fixture.test PONG irc.fixture.test :x",
        {onServer("unknownMessageReceived|irc.fixture.test|irc.fixture.test,x")});
    // The ping records no event.
    row("ping is answered, not shown", "PING :abc", {});
}

// Typing notices (TAGMSG with the client-only tag "+typing") of others, in
// our channels and in conversations already open; other TAGMSGs stay unknown.
void addTypingRows()
{
    row("typing in the channel", "@+typing=active :bob!b@h TAGMSG #chan", {"#chan|typingReceived|bob|active"});
    // "paused" is reported as "active". The mixed-case channel name still finds #chan.
    row("paused is still typing", "@+typing=paused :bob!b@h TAGMSG #CHAN", {"#chan|typingReceived|bob|active"});
    row("done", "@+typing=done :bob!b@h TAGMSG #chan", {"#chan|typingReceived|bob|done"});
    // The typing tag is found among the other tags in any position.
    row("typing among other tags", "@msgid=x;+typing=active;time=2026-01-01T00:00:00.000Z :bob!b@h TAGMSG #chan",
        {"#chan|typingReceived|bob|active"});
    row("typing to us, the conversation open", ":bob!b@h PRIVMSG me :psst\n@+typing=active :bob!b@h TAGMSG me",
        {"session|bufferAdded|bob", "bob|messageReceived|bob|psst", "bob|typingReceived|bob|active"});
    // Typing to us with no open conversation records nothing and adds no buffer.
    row("typing to us opens no conversation", "@+typing=active :carol!c@h TAGMSG me", {});
    // Our own typing, echoed back by the server, records nothing.
    row("our own, echoed", "@+typing=active :me!ident@client.test TAGMSG #chan", {});
    row("typing in a channel we are not in", "@+typing=active :bob!b@h TAGMSG #other", {});
    // Typing values other than active, paused or done are dropped.
    row("a state of no meaning", "@+typing=thinking :bob!b@h TAGMSG #chan", {});
    // The unknown event gives the sender and the target; the tag itself is not shown.
    row("a TAGMSG without typing", "@+draft/react=x :bob!b@h TAGMSG #chan",
        {onServer("unknownMessageReceived|bob|#chan")});
}

} // namespace

void tst_Irc::bufferSignals_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QStringList>("expected");
    // The row groups are added in this order, and QTest runs the rows in the same order.
    addReplyRows();
    addErrorRows();
    addMembershipRows();
    addModeAndTopicRows();
    addTextRows();
    addTypingRows();
}

// The expected lists hold only the events of each row's own lines. So nothing from the login or
// the join may remain in recorder->events when they are compared.
void tst_Irc::bufferSignals()
{
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, expected);
    STEP(logIn());
    STEP(joinChannel());
    server->send(lines);
    STEP(mark());
    QCOMPARE(recorder->events, expected);
}

// The ignore masks drop messages, notices, CTCP, typing notices and invitations of matching
// senders before they are routed, and nothing else; each change of the
// masks holds from then on (maskChanges are applied in order).
void tst_Irc::ignoredSendersAreDropped_data()
{
    QTest::addColumn<QList<QStringList>>("maskChanges");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QStringList>("expected");
    // Bob's lines cover every kind the masks drop: channel text, notice, query text, CTCP request,
    // action, CTCP reply, invitation and typing. Dave's last line shows the lines after them were
    // still processed.
    const QByteArray textOfBob
        = ":bob!b@h PRIVMSG #chan :hello\n:bob!b@h NOTICE #chan :note\n"
          ":bob!b@h PRIVMSG me :psst\n:bob!b@h PRIVMSG me :\x01VERSION\x01\n"
          ":bob!b@h PRIVMSG #chan :\x01"
          "ACTION waves\x01\n:bob!b@h NOTICE me :\x01PING 1\x01\n"
          ":bob!b@h INVITE me :#secret\n@+typing=active :bob!b@h TAGMSG #chan\n"
          ":dave!d@h PRIVMSG #chan :still here";
    QTest::newRow("text and invitations of an ignored nick")
        << QList<QStringList>{{"bob"}} << textOfBob << QStringList{"#chan|messageReceived|dave|still here"};
    // An empty list removes the earlier mask, so bob's message arrives again.
    QTest::newRow("masks cleared again") << QList<QStringList>{{"bob"}, {}}
                                         << QByteArray(":bob!b@h PRIVMSG #chan :back")
                                         << QStringList{"#chan|messageReceived|bob|back"};
    // The second list replaces the first instead of adding to it, so dave is no longer ignored.
    // "BOB" still matches bob regardless of case.
    QTest::newRow("masks replaced") << QList<QStringList>{{"dave"}, {"BOB"}}
                                    << QByteArray(":bob!b@h PRIVMSG #chan :x\n:dave!d@h PRIVMSG #chan :y")
                                    << QStringList{"#chan|messageReceived|dave|y"};
    QTest::newRow("host mask, compared the server's way")
        << QList<QStringList>{{"*!*@Evil.Host"}}
        << QByteArray(":Bob!b@evil.host PRIVMSG #chan :x\n:bob!b@h PRIVMSG #chan :y")
        << QStringList{"#chan|messageReceived|bob|y"};
    // Topic, mode and part lines from an ignored nick are still routed.
    QTest::newRow("an ignored nick's other lines arrive")
        << QList<QStringList>{{"bob"}}
        << QByteArray(":bob!b@h TOPIC #chan :t\n:bob!b@h MODE #chan +v dave\n:bob!b@h PART #chan :bye")
        << QStringList{"#chan|topicChanged|bob|t", "#chan|modeChanged|bob|+v|dave", "#chan|parted|bob|bye"};
}

void tst_Irc::ignoredSendersAreDropped()
{
    QFETCH(QList<QStringList>, maskChanges);
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, expected);
    STEP(logIn());
    STEP(joinChannel());
    // Each list is applied in turn, so the last one is in force when the lines arrive.
    for (const QStringList& masks : maskChanges)
        session->setIgnoreMasks(masks);
    server->send(lines);
    STEP(mark());
    QCOMPARE(recorder->events, expected);
}

// A mask is compared the way the server compares names at the time of the
// message: "b[b" is "b{b" under rfc1459, and no more once the server says ascii.
void tst_Irc::ignoreMasksFollowTheCaseMapping()
{
    STEP(logIn());
    STEP(joinChannel());
    // The mask is set under the rfc1459 casemapping the session starts with.
    session->setIgnoreMasks({QStringLiteral("b[b")});
    // Under rfc1459, the first message from b{b matches "b[b" and is dropped. After the 005 line
    // switches to ascii, b{b no longer matches, while b[b still does and is dropped.
    server->send(
        ":b{b!x@h PRIVMSG #chan :rfc1459\n"
        ":irc.fixture.test 005 me CASEMAPPING=ascii :are supported\n"
        ":b{b!x@h PRIVMSG #chan :ascii\n:b[b!x@h PRIVMSG #chan :same nick");
    STEP(mark());
    // Only messageReceived events are compared, so the 005 numeric's own event doesn't matter
    // here.
    QCOMPARE(recorder->only(QStringLiteral("messageReceived")), QStringList{"#chan|messageReceived|b{b|ascii"});
}

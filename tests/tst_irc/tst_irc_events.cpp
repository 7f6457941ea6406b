// The event values the buffers deliver, the names the server announces
// (CHANTYPES, CASEMAPPING), the name list's row signals and the session's
// named signals in place of numeric replies.
#include "tst_irc.h"

#include "casemapping.h"
#include "clock.h"
#include "fixtureserver.h"
#include "myircsession.h"
#include "recorder.h"

namespace {

// Indexed directly by BufferEvent's kind in EventLog, so the names must keep the enum's order as
// well as its count.
const char* const kindNames[] = {
    "Message", "Notice", "Action",      "CtcpRequest",     "CtcpReply", "StrayMessage", "StrayAction", "Joined",
    "Parted",  "Quit",   "NickChanged", "ModeChanged",     "Topic",     "TopicChanged", "Invited",     "Kicked",
    "Names",   "Motd",   "Whois",       "ReceiverChanged", "Welcome",   "Numeric",      "Unknown",
};
// Only the count is checked, against Unknown + 1. A kind added to or dropped from the enum stops
// the build, but two names swapped in order would still compile.
static_assert(sizeof(kindNames) / sizeof(kindNames[0]) == BufferEvent::Unknown + 1, "a name per kind");

/// Writes down every event() of the session's buffers as
/// "<buffer>|<kind>[#code]|<origin>|<target>|<text>|<params>|own or -", and
/// the event itself; the end-of-step marker (999) is left out.
class EventLog : public QObject
{
public:
    // Hooks the buffers that exist now, and every later one through bufferAdded. That way a query
    // opened by an incoming line, such as "bob" in the "private message" row, is logged too. Each
    // connection uses this object as its context, so it ends when the log, a local in each test,
    // goes out of scope.
    explicit EventLog(MyIrcSession* session)
    {
        for (MyIrcBuffer* buffer : session->buffers())
            attach(buffer);
        connect(session, &MyIrcSession::bufferAdded, this, &EventLog::attach);
    }

    // One formatted line per event, in the order the events arrived across all buffers; the tests
    // compare it whole with the expected list.
    QStringList lines;
    // The raw values in the same order as lines, kept so a test can check fields the text leaves
    // out, such as time.
    QList<BufferEvent> events;

private:
    void attach(MyIrcBuffer* buffer)
    {
        // The lambda holds the buffer pointer and reads receiver() when the event arrives, not
        // when it attaches. In "query follows its partner" the renamed query therefore shows
        // "robert" on both its ReceiverChanged and NickChanged lines.
        connect(buffer, &MyIrcBuffer::event, this, [this, buffer](const BufferEvent& event) {
            // Dropping the marker that STEP(mark()) produces keeps each expected list down to the
            // replies under test.
            if (event.code == 999)
                return;
            // event.kind must lie in 0..Unknown, because it indexes kindNames with no bounds
            // check.
            QString kind = QLatin1String(kindNames[event.kind]);
            // A code of 0 means the event carries no numeric. A 002 reply becomes "Welcome#2",
            // because QString::number drops the leading zeros.
            if (event.code)
                kind += QLatin1Char('#') + QString::number(event.code);
            // Seven fields joined by '|', with params joined by ','. The MODE row gives
            // "#chan|ModeChanged|op|#chan|+ov|bob,dave|-", and an empty field leaves two bars side
            // by side, as in "hello||-".
            lines << QStringList{buffer->receiver(),
                                 kind,
                                 event.origin,
                                 event.target,
                                 event.text,
                                 event.params.join(QLatin1Char(',')),
                                 event.own ? QStringLiteral("own") : QStringLiteral("-")}
                         .join(QLatin1Char('|'));
            events << event;
        });
    }
};

/// The session's named signals, one line each.
class SessionLog : public QObject
{
public:
    // Each named signal of the session adds one line, whose fields are its arguments joined by
    // '|'. Lines accumulate until a test clears them.
    explicit SessionLog(MyIrcSession* session)
    {
        // registered and ready carry no arguments, so their lines are the bare names that the
        // registration tests compare against.
        connect(session, &MyIrcSession::registered, this, [this] { lines << QStringLiteral("registered"); });
        connect(session, &MyIrcSession::ready, this, [this] { lines << QStringLiteral("ready"); });
        connect(session, &MyIrcSession::nickRetry, this,
                [this](const QString& nick, const QString& refused, const QString& reason) {
                    // The nick tried next comes first, then the refused one and the server's
                    // words, as in "nickRetry|guest0|guest|Nickname is already in use".
                    lines << QStringLiteral("nickRetry|%1|%2|%3").arg(nick, refused, reason);
                });
        connect(session, &MyIrcSession::nickRetryExhausted, this,
                [this](const QString& refused, const QString& reason) {
                    lines << QStringLiteral("nickRetryExhausted|%1|%2").arg(refused, reason);
                });
        connect(session, &MyIrcSession::nickRefused, this, [this](const QString& nick, const QString& reason) {
            lines << QStringLiteral("nickRefused|%1|%2").arg(nick, reason);
        });
        connect(session, &MyIrcSession::joinRefused, this,
                [this](const QString& channel, const QString& reason, MyIrcSession::JoinRefusal why) {
                    // Indexed by the JoinRefusal value, so this order must follow the enum.
                    // namedReplies_data expects, for example, "banned" for 474 and "wrong key" for
                    // 475.
                    const char* const whys[] = {"full", "invite only", "banned", "wrong key", "needs account"};
                    lines << QStringLiteral("joinRefused|%1|%2|%3").arg(channel, reason, whys[int(why)]);
                });
    }

    QStringList lines;
};

/// The row signals of one buffer's name list, one line each; a reset lists
/// its rows sorted.
class RowLog : public QObject
{
public:
    // Logs only the row signals of the one buffer it is given, in the order they are emitted. A
    // listing that arrived before it was made does not show up.
    explicit RowLog(MyIrcBuffer* buffer)
    {
        connect(buffer, &MyIrcBuffer::nickAdded, this, [this](const QString& nick, const QString& prefix) {
            // The prefix is glued to the nick, so a plain join logs "added|dave" and a voiced one
            // would log "added|+dave".
            lines << QStringLiteral("added|") + prefix + nick;
        });
        connect(buffer, &MyIrcBuffer::nickRemoved, this,
                [this](const QString& nick) { lines << QStringLiteral("removed|") + nick; });
        connect(buffer, &MyIrcBuffer::nickRenamed, this, [this](const QString& oldNick, const QString& newNick) {
            lines << QStringLiteral("renamed|%1|%2").arg(oldNick, newNick);
        });
        connect(buffer, &MyIrcBuffer::nickPrefixChanged, this, [this](const QString& nick, const QString& prefix) {
            lines << QStringLiteral("prefix|%1|%2").arg(nick, prefix);
        });
        // A reset is written as its rows sorted, so the order inside the signal does not matter.
        // An empty list gives "reset|", as nickRowSignals expects after a disconnect.
        connect(buffer, &MyIrcBuffer::nicksReset, this, [this](const NickRows& rows) {
            lines << QStringLiteral("reset|") + shown(rows).join(QLatin1Char(','));
        });
    }

    /// The rows as "<prefix><nick>", sorted.
    static QStringList shown(const NickRows& rows)
    {
        // Static so a test can render channel->nickRows() and a spied reset the same way the log
        // does.
        QStringList shown;
        for (const NickRow& row : rows)
            shown << row.prefix + row.nick;
        // A plain QString sort by code unit puts '+' (0x2B) before '@' (0x40) and both before
        // letters, with capitals before small letters. That gives the order "+voice", "@op",
        // "Bob", "me".
        shown.sort();
        return shown;
    }

    QStringList lines;
};

// Lets each data row pass its expected lines as a braced list, which converts to the QStringList
// column.
void eventRow(const char* name, const QByteArray& lines, const QStringList& events)
{
    QTest::newRow(name) << lines << events;
}

} // namespace

void tst_Irc::eventValues_data()
{
    // Raw server lines, several joined by '\n', sent after logIn and joinChannel have run.
    QTest::addColumn<QByteArray>("lines");
    // The EventLog lines these lines must produce, in order; the first field also names the buffer
    // whose kind signal is expected.
    QTest::addColumn<QStringList>("events");

    eventRow("channel message", ":bob!b@h PRIVMSG #chan :hello", {"#chan|Message|bob|#chan|hello||-"});
    // A private message to our own nick goes to a query named after the sender, while the target
    // field keeps "me".
    eventRow("private message", ":bob!b@h PRIVMSG me :psst", {"bob|Message|bob|me|psst||-"});
    eventRow("action",
             ":bob!b@h PRIVMSG #chan :\x01"
             "ACTION waves\x01",
             {"#chan|Action|bob|#chan|waves||-"});
    eventRow("notice", ":bob!b@h NOTICE #chan :note", {"#chan|Notice|bob|#chan|note||-"});
    // The \x01 quoting is stripped from the text. A CTCP request lands in the buffer named after
    // the server, not in a query.
    eventRow("ctcp request", ":bob!b@h PRIVMSG me :\x01VERSION\x01",
             {"irc.fixture.test|CtcpRequest|bob|me|VERSION||-"});
    // A PRIVMSG addressed to someone who is neither us nor a joined channel is stray and goes to
    // the server's buffer.
    eventRow("stray message", ":bob!b@h PRIVMSG someoneelse :psst",
             {"irc.fixture.test|StrayMessage|bob|someoneelse|psst||-"});
    eventRow("join", ":dave!d@h JOIN #chan", {"#chan|Joined|dave|#chan|||-"});
    eventRow("own join", ":me!i@h JOIN #new", {"#new|Joined|me|#new|||own"});
    eventRow("part", ":bob!b@h PART #chan :bye", {"#chan|Parted|bob|#chan|bye||-"});
    // QUIT has no target. It is delivered to #chan, whose list after joinChannel holds bob, as
    // nickRowSignals' start shows.
    eventRow("quit", ":bob!b@h QUIT :gone", {"#chan|Quit|bob||gone||-"});
    eventRow("nick", ":bob!b@h NICK robert", {"#chan|NickChanged|bob||robert||-"});
    eventRow("own nick", ":me!i@h NICK me2", {"#chan|NickChanged|me||me2||own"});
    // Ownership is decided ignoring case, so "ME" counts as us, while origin keeps the spelling
    // the server sent.
    eventRow("own nick in other case", ":ME!i@h NICK me2", {"#chan|NickChanged|ME||me2||own"});
    // For MODE the flags go to text and the nicks they apply to go to params.
    eventRow("mode", ":op!o@h MODE #chan +ov bob dave", {"#chan|ModeChanged|op|#chan|+ov|bob,dave|-"});
    eventRow("own mode", ":me!i@h MODE #chan +m", {"#chan|ModeChanged|me|#chan|+m||own"});
    // For KICK the target is the kicked nick, not the channel.
    eventRow("kick", ":op!o@h KICK #chan bob :behave", {"#chan|Kicked|op|bob|behave||-"});
    // One reply yields two events: Topic in the channel's buffer, then the raw Numeric#332 in the
    // server's buffer with every parameter.
    eventRow("topic reply", ":irc.fixture.test 332 me #chan :Hello",
             {"#chan|Topic|irc.fixture.test|#chan|Hello||-",
              "irc.fixture.test|Numeric#332|irc.fixture.test|||me,#chan,Hello|-"});
    eventRow("topic change", ":op!o@h TOPIC #chan :new", {"#chan|TopicChanged|op|#chan|new||-"});
    eventRow("invite", ":bob!b@h INVITE me :#secret", {"irc.fixture.test|Invited|bob|me|#secret||-"});
    eventRow("welcome text", ":irc.fixture.test 002 me :Your host is x",
             {"irc.fixture.test|Welcome#2|irc.fixture.test||Your host is x|me,Your host is x|-"});
    // 003 with no trailing text is not treated as a welcome line, so it stays a plain Numeric.
    eventRow("welcome without text is a numeric", ":irc.fixture.test 003 me",
             {"irc.fixture.test|Numeric#3|irc.fixture.test|||me|-"});
    eventRow("error reply", ":irc.fixture.test 401 me zed :No such nick",
             {"irc.fixture.test|Numeric#401|irc.fixture.test|||me,zed,No such nick|-"});
    // An unknown command puts its name in text and its parameters in params, where the trailing "b
    // c" stays one parameter.
    eventRow("unknown", ":irc.fixture.test FOO a :b c", {"irc.fixture.test|Unknown|irc.fixture.test||FOO|a,b c|-"});
    // The NICK reaches #chan first, then the query. The query reports ReceiverChanged before
    // NickChanged, and both already show "robert" as the receiver.
    eventRow("query follows its partner", ":bob!b@h PRIVMSG me :psst\n:bob!b@h NICK robert",
             {"bob|Message|bob|me|psst||-", "#chan|NickChanged|bob||robert||-", "robert|ReceiverChanged|bob||robert||-",
              "robert|NickChanged|bob||robert||-"});
}

// Each event is one value with its kind, time and context; the signal of
// its kind still comes, once per event.
void tst_Irc::eventValues()
{
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, events);
    // With the manual clock every event time is exactly clock->now(), which is compared below.
    ManualClock* clock = useManualClock();
    STEP(logIn());
    STEP(joinChannel());
    // Moving 90 s past the setup ensures the time checked below cannot be one left over from login
    // or join.
    clock->advance(90 * 1000);
    EventLog log(session);
    server->send(lines);
    STEP(mark());
    QCOMPARE(log.lines, events);
    // Every logged event must carry the moment of receipt, one and the same because the clock does
    // not move during the step.
    for (const BufferEvent& event : qAsConst(log.events))
        QCOMPARE(event.time, clock->now());
    // The recorder's kind signals minus the session-wide ones must match the events one for one.
    // So each event's own signal still fires, and once.
    QStringList kindSignals = recorder->events;
    kindSignals.erase(std::remove_if(kindSignals.begin(), kindSignals.end(),
                                     [](const QString& e) { return e.startsWith(QLatin1String("session|")); }),
                      kindSignals.end());
    QCOMPARE(kindSignals.size(), events.size());
    // Only the first field, the buffer, is compared, because the recorder's lines and EventLog's
    // use different layouts after it.
    for (int i = 0; i < events.size(); ++i)
        QCOMPARE(kindSignals.at(i).section(QLatin1Char('|'), 0, 0), events.at(i).section(QLatin1Char('|'), 0, 0));
}

void tst_Irc::ownEchoIsAnEvent_data()
{
    QTest::addColumn<bool>("action");
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QStringList>("events");
    // The session's message and action calls are checked to produce the same event as a received
    // line, marked own.
    QTest::newRow("message") << false << "#chan" << QStringList{"#chan|Message|me|#chan|hi there||own"};
    QTest::newRow("action") << true << "#chan" << QStringList{"#chan|Action|me|#chan|hi there||own"};
    // Messaging a nick with no buffer opens a query, which EventLog catches through bufferAdded.
    QTest::newRow("new query") << false << "bob" << QStringList{"bob|Message|me|bob|hi there||own"};
}

// What we send is shown through the same path as what we receive.
void tst_Irc::ownEchoIsAnEvent()
{
    QFETCH(bool, action);
    QFETCH(QString, receiver);
    QFETCH(QStringList, events);
    ManualClock* clock = useManualClock();
    STEP(logIn());
    STEP(joinChannel());
    clock->advance(5000);
    EventLog log(session);
    const QString text = QStringLiteral("hi there");
    // No step runs between sending and comparing, so the echo event must be delivered before
    // message() or action() returns.
    QVERIFY(action ? session->action(receiver, text) : session->message(receiver, text));
    QCOMPARE(log.lines, events);
    // value(0) yields a default event when nothing was logged, so the comparison fails instead of
    // reading out of range.
    QCOMPARE(log.events.value(0).time, clock->now());
    const QString kindSignal = action ? "ctcpActionReceived" : "messageReceived";
    // The kind signal for the echo has origin "me" and the plain text, exactly once.
    QCOMPARE(recorder->only(kindSignal), QStringList{receiver + "|" + kindSignal + "|me|hi there"});
}

void tst_Irc::channelTypes_data()
{
    QTest::addColumn<QByteArray>("isupport"); // empty: none sent
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("channel");

    // With no ISUPPORT, '#' and '&' start channels, while '+' does not.
    QTest::newRow("# without ISUPPORT") << QByteArray() << "#x" << true;
    QTest::newRow("& without ISUPPORT") << QByteArray() << "&x" << true;
    QTest::newRow("+ without ISUPPORT") << QByteArray() << "+x" << false;
    QTest::newRow("nick without ISUPPORT") << QByteArray() << "bob" << false;
    // A status prefix in front of '#' does not make a channel name, and neither does an empty
    // string.
    QTest::newRow("status prefix is no channel") << QByteArray() << "@#x" << false;
    QTest::newRow("empty") << QByteArray() << "" << false;
    QTest::newRow("& announced") << QByteArray("CHANTYPES=#&") << "&x" << true;
    QTest::newRow("only # announced: & is a nick") << QByteArray("CHANTYPES=#") << "&x" << false;
    QTest::newRow("only # announced: #") << QByteArray("CHANTYPES=#") << "#x" << true;
    QTest::newRow("+ announced") << QByteArray("CHANTYPES=#+") << "+x" << true;
    // An empty CHANTYPES means no channel types at all, so even "#x" is not a channel.
    QTest::newRow("none announced") << QByteArray("CHANTYPES=") << "#x" << false;
    // Tokens other than CHANTYPES leave the default channel types in place.
    QTest::newRow("other tokens only") << QByteArray("NICKLEN=9 CHANMODES=b,k,l,imnpst") << "&x" << true;
    // This value ends the first 005 line itself and adds a second one with -CHANTYPES. Taking the
    // token back restores the defaults, so '&' is a channel again.
    QTest::newRow("announcement taken back")
        << QByteArray("CHANTYPES=# :are supported\n:irc.fixture.test 005 me -CHANTYPES") << "&x" << true;
}

void tst_Irc::channelTypes()
{
    QFETCH(QByteArray, isupport);
    QFETCH(QString, name);
    QFETCH(bool, channel);
    // Before any connection the default types already apply.
    QCOMPARE(session->isChannel(QStringLiteral("&x")), true); // before any connection
    STEP(logInBare(isupport));
    QCOMPARE(session->isChannel(name), channel);

    // a new connection starts from the defaults again
    session->disconnectFromServer();
    server->clear();
    STEP(logInBare());
    QCOMPARE(session->isChannel(QStringLiteral("&x")), true);
}

// A "&" channel the server puts us in is a channel: its names fill the
// list, and closing it is a part.
void tst_Irc::localChannelIsAChannel()
{
    STEP(logInBare());
    // The server places us in &local without our asking, then lists its names and sends a message
    // to it.
    server->send(
        ":me!i@h JOIN &local\n"
        ":irc.fixture.test 353 me = &local :me @bob\n"
        ":irc.fixture.test 366 me &local :End of NAMES list\n"
        ":bob!b@h PRIVMSG &local :hi");
    STEP(mark());
    QCOMPARE(recorder->only(QStringLiteral("names")), QStringList{QStringLiteral("&local|names|me,@bob")});
    QCOMPARE(recorder->only(QStringLiteral("messageReceived")),
             QStringList{QStringLiteral("&local|messageReceived|bob|hi")});
    MyIrcBuffer* local = session->findBuffer(QStringLiteral("&local"));
    QVERIFY(local);
    QVERIFY(local->hasNick(QStringLiteral("bob")));

    // Removing a channel's buffer starts leaving it, which isLeaving reports.
    session->removeBuffer(local);
    QVERIFY(session->isLeaving(QStringLiteral("&local")));
    // Clearing the wire first leaves only what part() sends below; the expected line is "PART
    // &local".
    server->clear();
    QVERIFY(session->part(QStringLiteral("&local"), QString()));
    STEP(markWire());
    QCOMPARE(wireLines(), QStringList{QStringLiteral("PART &local")});
}

void tst_Irc::caseMappingFolds_data()
{
    QTest::addColumn<QString>("mapping");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    // Each mapping, including an empty and an unknown name, gets three rows, so plain letters fold
    // and distinct nicks stay distinct under all of them.
    for (const char* mapping : {"rfc1459", "", "no-such-mapping", "strict-rfc1459", "ascii", "rfc7613"}) {
        const QByteArray tag = QByteArray(mapping) + ": ";
        QTest::newRow(tag + "letters") << mapping << "NiCk"
                                       << "nick" << true;
        QTest::newRow(tag + "different nicks") << mapping << "nick"
                                               << "nock" << false;
        QTest::newRow(tag + "one nick longer") << mapping << "Nick"
                                               << "nick_" << false;
    }
    QTest::newRow("rfc1459: brackets") << "rfc1459"
                                       << "[a]\\"
                                       << "{a}|" << true;
    QTest::newRow("rfc1459: tilde") << "rfc1459"
                                    << "a~"
                                    << "a^" << true;
    // rfc1459 folds no letters beyond ASCII, so É and é stay different.
    QTest::newRow("rfc1459: accented letters differ") << "rfc1459"
                                                      << "\u00C9"
                                                      << "\u00E9" << false;
    // An unknown name and an empty one both behave as rfc1459, including the ~ and ^ pair.
    QTest::newRow("unknown is rfc1459") << "no-such-mapping"
                                        << "a~["
                                        << "a^{" << true;
    QTest::newRow("none is rfc1459") << ""
                                     << "a~["
                                     << "a^{" << true;
    QTest::newRow("strict-rfc1459: brackets") << "strict-rfc1459"
                                              << "[a]\\"
                                              << "{a}|" << true;
    // strict-rfc1459 keeps the brackets pair but not ~ and ^.
    QTest::newRow("strict-rfc1459: tilde differs") << "strict-rfc1459"
                                                   << "a~"
                                                   << "a^" << false;
    QTest::newRow("ascii: brackets differ") << "ascii"
                                            << "[a]"
                                            << "{a}" << false;
    QTest::newRow("ascii: tilde differs") << "ascii"
                                          << "a~"
                                          << "a^" << false;
    QTest::newRow("ascii: accented letters differ") << "ascii"
                                                    << "\u00C9"
                                                    << "\u00E9" << false;
    QTest::newRow("rfc7613: accented letters") << "rfc7613"
                                               << "\u00C9"
                                               << "\u00E9" << true;
    // rfc7613 also normalizes, so 'e' followed by a combining acute matches the single code point
    // é.
    QTest::newRow("rfc7613: composed and decomposed") << "rfc7613"
                                                      << "e\u0301"
                                                      << "\u00E9" << true;
    QTest::newRow("rfc7613: brackets differ") << "rfc7613"
                                              << "[a]"
                                              << "{a}" << false;
}

void tst_Irc::caseMappingFolds()
{
    QFETCH(QString, mapping);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // The name from the data column is turned into a mapping, which each function below then
    // takes.
    const CaseMapping named = caseMappingNamed(mapping);
    // Four checks: equal folds, isSameName in both orders so it is symmetric, and folding an
    // already folded name changing nothing.
    QCOMPARE(foldCase(a, named) == foldCase(b, named), same);
    QCOMPARE(isSameName(a, b, named), same); // compared in place, as the fold does
    QCOMPARE(isSameName(b, a, named), same);
    QCOMPARE(foldCase(foldCase(a, named), named), foldCase(a, named)); // folding twice changes nothing
}

void tst_Irc::caseMappingFromTheServer_data()
{
    QTest::addColumn<QByteArray>("isupport");
    QTest::addColumn<bool>("bracketsFoldEqual");
    // With no CASEMAPPING the rfc1459 default applies, so brackets fold equal.
    QTest::newRow("none announced") << QByteArray() << true;
    QTest::newRow("rfc1459") << QByteArray("CASEMAPPING=rfc1459") << true;
    QTest::newRow("ascii") << QByteArray("CASEMAPPING=ascii") << false;
    // The second 005 takes CASEMAPPING back, returning to the default, so brackets fold equal
    // again.
    QTest::newRow("ascii taken back") << QByteArray("CASEMAPPING=ascii\n:irc.fixture.test 005 me -CASEMAPPING") << true;
}

// Buffers, keys and name lists compare names the way the server announced.
void tst_Irc::caseMappingFromTheServer()
{
    QFETCH(QByteArray, isupport);
    QFETCH(bool, bracketsFoldEqual);
    // Logging in bare sends no CASEMAPPING, so the query and key below are made under the default
    // mapping.
    STEP(logInBare());
    // made before the announcement: folded again when it comes
    QVERIFY(session->message(QStringLiteral("[dan]"), QString()));
    QVERIFY(session->join(QStringLiteral("#[x]"), QStringLiteral("key")));
    // An empty value sends no 005 at all, which leaves the default in force.
    if (!isupport.isEmpty())
        server->send(":irc.fixture.test 005 me " + isupport + " :are supported by this server");
    server->send(
        ":me!i@h JOIN #[x]\n"
        ":irc.fixture.test 353 me = #[x] :me [bob]\n"
        ":irc.fixture.test 366 me #[x] :End of NAMES list");
    STEP(mark());
    // Under ascii, "{dan}" no longer finds the "[dan]" query, while "[DAN]" still does, because
    // letters fold under every mapping.
    QCOMPARE(session->isSameName(QStringLiteral("[dan]"), QStringLiteral("{DAN}")), bracketsFoldEqual);
    QCOMPARE(session->findBuffer(QStringLiteral("{dan}")) != nullptr, bracketsFoldEqual);
    QVERIFY(session->findBuffer(QStringLiteral("[DAN]")));
    // The key stored for "#[x]" is found through "#{x}" only when brackets fold equal.
    QCOMPARE(session->channelKey(QStringLiteral("#{x}")).isEmpty(), !bracketsFoldEqual);
    QCOMPARE(session->channelKey(QStringLiteral("#[X]")), QStringLiteral("key"));
    MyIrcBuffer* channel = session->findBuffer(QStringLiteral("#[x]"));
    QVERIFY(channel);
    // The channel's name list follows the same mapping: "{BOB}" matches the listed "[bob]" only
    // under rfc1459.
    QCOMPARE(channel->hasNick(QStringLiteral("{BOB}")), bracketsFoldEqual);
    QVERIFY(channel->hasNick(QStringLiteral("[BOB]")));
}

void tst_Irc::nickRowSignals_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QStringList>("rows");  // the row signals of #chan
    QTest::addColumn<QStringList>("after"); // the list afterwards, as nicksReset() would give it

    // The #chan list after joinChannel, as RowLog::shown sorts it.
    const QStringList start{"+voice", "@op", "bob", "me"};
    QTest::newRow("join") << QByteArray(":dave!d@h JOIN #chan") << QStringList{"added|dave"}
                          << QStringList{"+voice", "@op", "bob", "dave", "me"};
    QTest::newRow("part") << QByteArray(":bob!b@h PART #chan") << QStringList{"removed|bob"}
                          << QStringList{"+voice", "@op", "me"};
    QTest::newRow("quit") << QByteArray(":bob!b@h QUIT :x") << QStringList{"removed|bob"}
                          << QStringList{"+voice", "@op", "me"};
    // The kick names "BOB", yet the removed row is reported with the listed spelling "bob".
    QTest::newRow("kick, nick in other case")
        << QByteArray(":op!o@h KICK #chan BOB :x") << QStringList{"removed|bob"} << QStringList{"+voice", "@op", "me"};
    QTest::newRow("rename keeps the prefix") << QByteArray(":op!o@h NICK boss") << QStringList{"renamed|op|boss"}
                                             << QStringList{"+voice", "@boss", "bob", "me"};
    QTest::newRow("rename in case only") << QByteArray(":bob!b@h NICK Bob") << QStringList{"renamed|bob|Bob"}
                                         << QStringList{"+voice", "@op", "Bob", "me"};
    // Renaming bob onto the listed "voice" first removes the old row with its '+', then renames.
    // One unprefixed "voice" row is left.
    QTest::newRow("rename onto a listed nick leaves one row")
        << QByteArray(":bob!b@h NICK voice") << QStringList{"removed|voice", "renamed|bob|voice"}
        << QStringList{"@op", "me", "voice"};
    QTest::newRow("op given") << QByteArray(":op!o@h MODE #chan +o bob") << QStringList{"prefix|bob|@"}
                              << QStringList{"+voice", "@bob", "@op", "me"};
    // Voice given to an op changes no shown prefix, because '@' already shows, so no signal comes.
    QTest::newRow("voice under op shows nothing") << QByteArray(":op!o@h MODE #chan +v op") << QStringList{} << start;
    QTest::newRow("op taken") << QByteArray(":op!o@h MODE #chan -o op") << QStringList{"prefix|op|"}
                              << QStringList{"+voice", "bob", "me", "op"};
    // A channel mode with no nick argument, and a quit by someone not listed, both leave the rows
    // alone.
    QTest::newRow("channel mode") << QByteArray(":op!o@h MODE #chan +nt") << QStringList{} << start;
    QTest::newRow("stranger leaves") << QByteArray(":zed!z@h QUIT :x") << QStringList{} << start;
    // Two 353 lines then a 366 give one reset with all rows, which replace the old list entirely:
    // "+voice" and "@op" are gone.
    QTest::newRow("a new listing") << QByteArray(
        ":irc.fixture.test 353 me = #chan :me @bob\n:irc.fixture.test 353 me = #chan :+carol\n"
        ":irc.fixture.test 366 me #chan :End")
                                   << QStringList{"reset|+carol,@bob,me"} << QStringList{"+carol", "@bob", "me"};
}

// The buffer holds the one name list and reports each change as a row.
void tst_Irc::nickRowSignals()
{
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, after);
    STEP(logIn());
    STEP(joinChannel());
    MyIrcBuffer* channel = session->findBuffer(QStringLiteral("#chan"));
    // Attached after the join, so the initial listing is not among the logged lines.
    RowLog log(channel);
    server->send(lines);
    STEP(mark());
    QCOMPARE(log.lines, rows);
    QCOMPARE(RowLog::shown(channel->nickRows()), after);

    // the end of the connection empties the list in one go
    log.lines.clear();
    // QTRY polls because the reset after a disconnect may come later, not during the call.
    session->disconnectFromServer();
    QTRY_COMPARE_WITH_TIMEOUT(log.lines, QStringList{"reset|"}, testTimeoutMs);
    QVERIFY(channel->nickRows().isEmpty());
}

// However many nicks a names reply lists, the list changes once, at its end.
void tst_Irc::namesReplyIsOneReset()
{
    STEP(logIn());
    server->send(":me!i@h JOIN #big");
    STEP(mark());
    MyIrcBuffer* channel = session->findBuffer(QStringLiteral("#big"));
    QVERIFY(channel);
    RowLog log(channel);
    // The spy keeps the reset's argument, so the rows can be checked as delivered.
    QSignalSpy resets(channel, &MyIrcBuffer::nicksReset);
    QByteArray reply;
    QStringList expected{"me"};
    for (int line = 0; line < 100; ++line) { // 5,000 nicks, 50 a line (a line holds 510 bytes)
        QByteArray nicks;
        for (int i = 0; i < 50; ++i) {
            // Names run from n0 to n4999.
            const QByteArray nick = "n" + QByteArray::number(line * 50 + i);
            nicks += (i ? " " : "") + nick;
            expected << QString::fromLatin1(nick);
        }
        reply += ":irc.fixture.test 353 me = #big :" + nicks + "\n";
    }
    // "me" is listed again on the last line, yet expected holds it once, so a repeated nick must
    // not add a second row.
    server->send(reply + ":irc.fixture.test 353 me = #big :me\n:irc.fixture.test 366 me #big :End of NAMES list");
    STEP(mark());
    // One reset, and nothing else on the row log, for all 101 names lines.
    QCOMPARE(resets.size(), 1);
    QCOMPARE(log.lines.size(), 1);
    // Sorted as shown() sorts, so "n10" comes before "n2".
    expected.sort();
    QCOMPARE(RowLog::shown(resets.at(0).at(0).value<NickRows>()), expected);
}

void tst_Irc::namedReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("named");
    // How many errorReply signals the reply must cause beside its named signal.
    QTest::addColumn<int>("errorReplies");

    QTest::newRow("banned") << QByteArray(":irc.fixture.test 474 me #c :Cannot join channel (+b)")
                            << QStringList{"joinRefused|#c|Cannot join channel (+b)|banned"} << 0;
    QTest::newRow("wrong key") << QByteArray(":irc.fixture.test 475 me #c :Cannot join channel (+k)")
                               << QStringList{"joinRefused|#c|Cannot join channel (+k)|wrong key"} << 0;
    QTest::newRow("full") << QByteArray(":irc.fixture.test 471 me #c :Cannot join channel (+l)")
                          << QStringList{"joinRefused|#c|Cannot join channel (+l)|full"} << 0;
    QTest::newRow("invite only") << QByteArray(":irc.fixture.test 473 me #c :Cannot join channel (+i)")
                                 << QStringList{"joinRefused|#c|Cannot join channel (+i)|invite only"} << 0;
    QTest::newRow("needs an account") << QByteArray(":irc.fixture.test 477 me #c :You need a registered nick")
                                      << QStringList{"joinRefused|#c|You need a registered nick|needs account"} << 0;
    QTest::newRow("nick in use") << QByteArray(":irc.fixture.test 433 me taken :Nickname is already in use")
                                 << QStringList{"nickRefused|taken|Nickname is already in use"} << 0;
    QTest::newRow("erroneous nick") << QByteArray(":irc.fixture.test 432 me b@d :Erroneous nickname")
                                    << QStringList{"nickRefused|b@d|Erroneous nickname"} << 0;
    QTest::newRow("nick too fast") << QByteArray(":irc.fixture.test 438 me newer :Nick change too fast")
                                   << QStringList{"nickRefused|newer|Nick change too fast"} << 0;
    // 484 names no nick, so the refusal reports our own, "me".
    QTest::newRow("restricted, no nick named") << QByteArray(":irc.fixture.test 484 me :Your connection is restricted!")
                                               << QStringList{"nickRefused|me|Your connection is restricted!"} << 0;
    QTest::newRow("nick held back") << QByteArray(
        ":irc.fixture.test 437 me newer :Nick/channel is temporarily unavailable")
                                    << QStringList{"nickRefused|newer|Nick/channel is temporarily unavailable"} << 0;
    // 437 naming a channel is no nick refusal: it gives an error reply and no named signal.
    QTest::newRow("channel held back") << QByteArray(
        ":irc.fixture.test 437 me #held :Nick/channel is temporarily unavailable")
                                       << QStringList{} << 1;
    QTest::newRow("other error") << QByteArray(":irc.fixture.test 401 me zed :No such nick") << QStringList{} << 1;
    // An end of MOTD after registration gives no second ready and no error reply.
    QTest::newRow("second MOTD") << QByteArray(":irc.fixture.test 376 me :End of MOTD command") << QStringList{} << 0;
}

// Replies the views act on come as named signals; the numeric itself is
// still delivered. A refusal is no error reply besides: told once.
void tst_Irc::namedReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, named);
    QFETCH(int, errorReplies);
    STEP(logIn());
    // Clearing here leaves only what the reply itself records.
    recorder->events.clear();
    SessionLog log(session);
    server->send(reply);
    STEP(mark());
    QCOMPARE(log.lines, named);
    QCOMPARE(recorder->only(QStringLiteral("errorReply")).size(), errorReplies);
    // Named or not, the reply also arrives exactly once as a numeric.
    QCOMPARE(recorder->only(QStringLiteral("numericMessageReceived")).size(), 1);
}

// While registering, a nick in use is retried by the session itself: a
// number onto the nick asked for last, the count never starting again.
void tst_Irc::nickRetryWhileRegistering()
{
    // Created before connecting so that registered and ready are caught.
    SessionLog log(session);
    session->setNick(QStringLiteral("guest"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    // The session has started registering once USER arrives; the clear then leaves only later
    // lines.
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->clear();
    server->send(":irc.fixture.test 433 * guest :Nickname is already in use");
    // The first retry appends "0" to the nick asked for.
    QVERIFY(server->waitForLine("NICK guest0", testTimeoutMs));
    server->send(":irc.fixture.test 433 * guest0 :Nickname is already in use");
    // The second appends to "guest0" and gives "guest01" rather than "guest1", so the count never
    // starts again.
    QVERIFY(server->waitForLine("NICK guest01", testTimeoutMs));
    QCOMPARE(log.lines,
             (QStringList{"nickRetry|guest0|guest|Nickname is already in use",
                          "nickRetry|guest01|guest0|Nickname is already in use"}));
    // A retry handled by the session produces no error reply.
    QCOMPARE(recorder->only(QStringLiteral("errorReply")), QStringList());

    server->welcome("guest01");
    STEP(mark());
    // mid(2) skips the two retry lines.
    QCOMPARE(log.lines.mid(2), (QStringList{"registered", "ready"}));
    QCOMPARE(session->nick(), QStringLiteral("guest01"));
}

void tst_Irc::nickRefusedWhileRegistering_data()
{
    QTest::addColumn<QByteArray>("reply"); // after ":irc.fixture.test ", sent twice
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("retries"); // a refusal that names no nick cannot be told from a new one
    // the servers' own words (InspIRCd with services, hybrid, irc2, ircu)
    QTest::newRow("432 held by services")
        << QByteArray("432 * guest :Services reserved nickname: Being held for registered user") << "guest"
        << "Services reserved nickname: Being held for registered user" << 1;
    QTest::newRow("433 in use") << QByteArray("433 * guest :Nickname is already in use") << "guest"
                                << "Nickname is already in use" << 1;
    QTest::newRow("436 collision") << QByteArray("436 * guest :Nickname collision KILL from u@h") << "guest"
                                   << "Nickname collision KILL from u@h" << 1;
    QTest::newRow("437 held back") << QByteArray("437 * guest :Nick/channel is temporarily unavailable") << "guest"
                                   << "Nick/channel is temporarily unavailable" << 1;
    // 484 names no nick, so its repeat cannot be told from a refusal of "guest0". It moves the
    // plan on to "guest01", hence two retries.
    QTest::newRow("484 names no nick") << QByteArray("484 * :Your connection is restricted!") << "guest"
                                       << "Your connection is restricted!" << 2;
}

// Whatever the reason, a nick refused while registering takes the next nick
// of the plan; the refusal repeated (two replies to one NICK) moves the plan
// no further. No error reply, no refusal of a nick change.
void tst_Irc::nickRefusedWhileRegistering()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, refused);
    QFETCH(QString, reason);
    QFETCH(int, retries);
    SessionLog log(session);
    session->setNick(QStringLiteral("guest"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->clear();
    // The same reply is sent twice, as if a server answered one NICK twice.
    server->send(":irc.fixture.test " + reply + "\n:irc.fixture.test " + reply);
    QVERIFY(server->waitForLine("NICK guest0", testTimeoutMs));
    STEP(mark());
    QStringList expected{QStringLiteral("nickRetry|guest0|%1|%2").arg(refused, reason)};
    // Only the nameless refusal takes a second step, refusing "guest0" with the same reason.
    if (retries == 2)
        expected << QStringLiteral("nickRetry|guest01|guest0|%1").arg(reason);
    QCOMPARE(log.lines, expected);
    STEP(markWire());
    // Counts NICK lines sent since the clear, one per step of the plan taken.
    QCOMPARE(server->receivedLinesWith("NICK ").size(), retries);
    QCOMPARE(recorder->only(QStringLiteral("errorReply")), QStringList());
    QCOMPARE(recorder->only(QStringLiteral("numericMessageReceived")).size(), 2); // both still shown as they came

    // The nick the session ends up asking for, which the welcome then confirms.
    const QByteArray last = retries == 2 ? "guest01" : "guest0";
    server->welcome(last);
    STEP(mark());
    // mid(retries) skips the retry lines before registered and ready.
    QCOMPARE(log.lines.mid(retries), (QStringList{"registered", "ready"}));
    QCOMPARE(session->nick(), QString::fromLatin1(last));
}

void tst_Irc::nickRetryStopsAtTheLength()
{
    SessionLog log(session);
    const QString longest(30, QLatin1Char('n')); // the length the server takes before it says otherwise
    session->setNick(longest);
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->clear();
    // Any digit added to 30 characters would pass the length, so the session gives up at once.
    server->send(":irc.fixture.test 433 * " + longest.toUtf8() + " :Nickname is already in use");
    STEP(mark());
    QCOMPARE(log.lines, QStringList{"nickRetryExhausted|" + longest + "|Nickname is already in use"});
    // The nick asked for stays the refused one.
    QCOMPARE(session->requestedNick(), longest);
    STEP(markWire());
    // Giving up sends nothing more to the server.
    QCOMPARE(wireLines(), QStringList());
}

void tst_Irc::readyOncePerRegistration_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::newRow("end of MOTD") << QByteArray(":irc.fixture.test 376 me :End of MOTD command");
    QTest::newRow("no MOTD") << QByteArray(":irc.fixture.test 422 me :MOTD File is missing");
}

void tst_Irc::readyOncePerRegistration()
{
    QFETCH(QByteArray, end);
    // The reconnect delay is set to 1 before the first of the two connections.
    session->setAutoReconnectDelay(1);
    SessionLog log(session);
    for (int connection = 1; connection <= 2; ++connection) {
        session->setNick(QStringLiteral("me"));
        session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
        // The count reaching this round's number shows each round opens a new connection to the
        // fixture.
        QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), connection, testTimeoutMs);
        QVERIFY(server->waitForLine("USER ", testTimeoutMs));
        // The end reply is sent twice after the welcome; ready must come once, on the first.
        server->send(":irc.fixture.test 001 me :Welcome\n" + end + "\n" + end); // a second one: /motd
        STEP(mark());
        // The same two lines come again on the second connection, so ready fires once per
        // registration, not once per session.
        QCOMPARE(log.lines, (QStringList{"registered", "ready"}));
        log.lines.clear();
        server->clear();
        session->disconnectFromServer();
    }
}

// The conversation as the user sees it: nothing the server says is dropped,
// nothing is shown that did not happen. Against a real IRC server (ngircd)
// with real peers; the scripted server only for what ngircd never sends.
#include "chattab.h"
#include "chatwidget.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "ircpeer.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "settings.h"
#include "sound.h"
#include "step.h"
#include "tabwidget.h"
#include "tabprobe.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QTabBar>
#include <QTextBrowser>

#include <algorithm>

namespace {

const QColor highlight(0, 117, 196);

// The text of a PRIVMSG line as a peer logged it (":prefix PRIVMSG target :text").
QString messageText(const QString& line)
{
    const int at = line.indexOf(QLatin1String(" :"));
    return at < 0 ? QString() : line.mid(at + 2);
}

// Everything the peer sent so far has been handled by the server.
bool syncPeer(IrcPeer* peer, const QByteArray& token)
{
    peer->sendRaw("PING :" + token);
    return peer->waitForLine(QString::fromLatin1(token), testTimeoutMs);
}

} // namespace

class tst_Conversation : public HostServerTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // nick list flags
    void ownFlagAsChannelCreator();
    void flagsFollowModes_data();
    void flagsFollowModes();
    void serverPrefixesInTheirOrder();
    // our own nick
    void refusedNickChangeKeepsTheNick_data();
    void refusedNickChangeKeepsTheNick();
    void nickRetryStopsAtTheServersLength();
    // tabs that must not appear
    void closedChannelStaysClosed();
    void closingAChannelWeAreNotInSendsNoPart_data();
    void closingAChannelWeAreNotInSendsNoPart();
    void partedChannelOpensAgain_data();
    void partedChannelOpensAgain();
    void hopKeepsTheKey_data();
    void hopKeepsTheKey();
    void strayMessagesOpenNoTab_data();
    void strayMessagesOpenNoTab();
    void joinPastTheTabLimitOpensItsTab();
    // queries
    void queryFollowsItsPartner();
    void queryRenamedOntoAnotherQuery_data();
    void queryRenamedOntoAnotherQuery();
    // errors
    void errorRepliesInTheirTab_data();
    void errorRepliesInTheirTab();
    void nickRefusalWhereTyped_data();
    void nickRefusalWhereTyped();
    void nickRefusedWhileRegisteringTriesTheNext_data();
    void nickRefusedWhileRegisteringTriesTheNext();
    void joinRefusalNamesTheChannel_data();
    void joinRefusalNamesTheChannel();
    void serverErrorInStatus();
    // actions
    void incomingActions();
    void ownActions_data();
    void ownActions();
    // reconnecting
    void reconnectRejoinsOpenChannels();
    void rejoinFollowsStartupCommandsOnce();
    // long lines
    void longLinesArriveWhole_data();
    void longLinesArriveWhole();

private:
    void startPlugin(const QString& nick, const QStringList& commands = {});
    void connectFixture(const QStringList& commands = {});
};

void tst_Conversation::initTestCase()
{
    QVERIFY2(NgircdServer::isAvailable(), "ngircd is not installed");
    captureSounds();
}

void tst_Conversation::cleanup()
{
    tearDown();
}

// The plug-in logged in to the real server as nick!~nick@127.0.0.1; the
// login is over once the MOTD is through.
void tst_Conversation::startPlugin(const QString& nick, const QStringList& commands)
{
    startPluginOnServer(nick, commands, {{Settings::userIdKey, nick}, {Settings::playSoundsKey, true}});
}

// The plug-in logged in as "me" to the scripted server, in #chan (in front).
void tst_Conversation::connectFixture(const QStringList& commands)
{
    STEP(startPluginOnFixture("me", commands));
    fixture->send(":me!u@h JOIN #chan");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("#chan"), testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(host->chat->currentTab(), host->tab("#chan"), testTimeoutMs);
    fixture->clear();
}

// Our own join lists us before the names reply says we opened the channel.
void tst_Conversation::ownFlagAsChannelCreator()
{
    STEP(startServer());
    startPlugin("alice", {"/join #own"});
    QVERIFY(waitLine("#own", "== alice has joined #own"));
    QTRY_COMPARE_WITH_TIMEOUT(nickRows(host->tab("#own")), QStringList{"@alice"}, testTimeoutMs);
}

void tst_Conversation::flagsFollowModes_data()
{
    QTest::addColumn<QByteArrayList>("modes"); // sent by opal, the channel's operator
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("op to the last name") << QByteArrayList{"+o zed"} << QStringList{"@opal", "@zed", "alice", "bob"};
    QTest::newRow("op to the first name") << QByteArrayList{"+o alice"} << QStringList{"@alice", "@opal", "bob", "zed"};
    QTest::newRow("voice") << QByteArrayList{"+v bob"} << QStringList{"@opal", "+bob", "alice", "zed"};
    QTest::newRow("op and voice at once")
        << QByteArrayList{"+ov zed bob"} << QStringList{"@opal", "@zed", "+bob", "alice"};
    QTest::newRow("op taken, voice given to one nick")
        << QByteArrayList{"+o alice", "-o+v alice alice"} << QStringList{"@opal", "+alice", "bob", "zed"};
    QTest::newRow("half-op between op and voice")
        << QByteArrayList{"+v alice", "+h zed"} << QStringList{"@opal", "%zed", "+alice", "bob"};
    QTest::newRow("op taken back") << QByteArrayList{"+o bob", "-o bob"} << QStringList{"@opal", "alice", "bob", "zed"};
}

void tst_Conversation::flagsFollowModes()
{
    QFETCH(QByteArrayList, modes);
    QFETCH(QStringList, rows);
    STEP(startServer());
    IrcPeer* opal = addPeer("opal", "#m");
    QVERIFY(opal);
    QVERIFY(addPeer("zed", "#m"));
    QVERIFY(addPeer("bob", "#m"));
    startPlugin("alice", {"/join #m"});
    QVERIFY(waitLine("#m", "== alice has joined #m"));
    QTRY_COMPARE_WITH_TIMEOUT(nickRows(host->tab("#m")), (QStringList{"@opal", "alice", "bob", "zed"}), testTimeoutMs);
    for (const QByteArray& mode : modes)
        opal->sendRaw("MODE #m " + mode);
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("#m").filter("opal sets mode:").size(), modes.size(), testTimeoutMs);
    QCOMPARE(nickRows(host->tab("#m")), rows);
}

// Prefixes ngircd does not hand out to a channel operator (~, &), and a
// names reply with an empty nick.
void tst_Conversation::serverPrefixesInTheirOrder()
{
    connectFixture();
    fixture->send(
        ":irc.fixture.test 005 me PREFIX=(qaohv)~&@%+ :are supported by this server\n"
        ":me!u@h JOIN #p\n"
        ":irc.fixture.test 353 me = #p :@op plain +voice me %half ~owner &admin @\n"
        ":irc.fixture.test 366 me #p :End of NAMES list");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("#p"), testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(nickRows(host->tab("#p")),
                              (QStringList{"~owner", "&admin", "@op", "%half", "+voice", "me", "plain"}),
                              testTimeoutMs);
    fixture->send(":owner!o@h MODE #p +q plain\n:owner!o@h MODE #p -a+h admin admin");
    QTRY_COMPARE_WITH_TIMEOUT(nickRows(host->tab("#p")),
                              (QStringList{"~owner", "~plain", "@op", "%admin", "%half", "+voice", "me"}),
                              testTimeoutMs);
}

void tst_Conversation::refusedNickChangeKeepsTheNick_data()
{
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("line");
    QTest::newRow("432 erroneous") << "1bad"
                                   << "== 1bad: Erroneous nickname";
    QTest::newRow("433 in use") << "bob"
                                << "== bob: Nickname already in use";
}

// A refused /nick after the login: a red line, no retry, and routing, our
// own part and the own-nick sound still know who we are.
void tst_Conversation::refusedNickChangeKeepsTheNick()
{
    QFETCH(QString, wanted);
    QFETCH(QString, line);
    STEP(startServer());
    IrcPeer* bob = addPeer("bob", "#r");
    QVERIFY(bob);
    startPlugin("alice", {"/join #r"});
    QVERIFY(waitLine("#r", "== alice has joined #r"));
    bob->sendRaw("PRIVMSG alice :hi alice");
    QVERIFY(waitLine("bob", "<bob> hi alice"));
    host->chat->selectTab("#r");
    host->enter("/nick " + wanted);
    QVERIFY(waitLine("#r", line));
    QCOMPARE(lineColour(host->tab("#r"), line.mid(3)), colourOfClass(13));
    QVERIFY(!hasLine("bob", line.mid(3))); // not in the conversation with whoever has the nick
    QCOMPARE(host->chat->session()->nick(), QStringLiteral("alice"));
    QVERIFY(host->lines("#r").filter("(trying").isEmpty());

    bob->sendRaw("PRIVMSG alice :still alice?");
    QVERIFY(waitLine("bob", "<bob> still alice?"));
    host->chat->selectTab("Status");
    sounds.clear();
    host->chat->selectTab("#r");
    host->enter("I am");
    QVERIFY(bob->waitForLine(" PRIVMSG #r :I am", testTimeoutMs));
    QVERIFY(sounds.contains("./sound/default/chat_message_outbound.wav"));
    QVERIFY(!sounds.contains("./sound/default/chat_message_inbound.wav")); // the echo is ours
    QPointer<MyIrcBuffer> channel = host->tab("#r")->buffer();
    host->enter("/part");
    QVERIFY(bob->waitForLine(":alice!~alice@127.0.0.1 PART #r", testTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(channel.isNull(), testTimeoutMs); // our part, confirmed
}

// The retry while registering never makes a nick longer than the server takes.
void tst_Conversation::nickRetryStopsAtTheServersLength()
{
    startFixture();
    const QByteArray nick(28, 'g');
    writePluginSettings("127.0.0.1", QString::number(fixture->port()), QString::fromLatin1(nick));
    STEP(startHostedPlugin());
    QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
    for (const QByteArray& tried : {nick, nick + "0", nick + "01"}) {
        QVERIFY(fixture->waitForLine("NICK " + tried, testTimeoutMs));
        fixture->send(":irc.fixture.test 433 * " + tried + " :Nickname is already in use");
    }
    QVERIFY(
        waitLine("Status", "== " + nick + "01: Nickname is already in use (no further tries; choose one with /nick)"));
    QVERIFY(syncFixture()); // the plug-in answers a PING only after the lines before it
    const QList<QByteArray> lines = fixture->receivedLines();
    QCOMPARE(
        std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray& line) { return line.startsWith("NICK"); }), 3);
    host->chat->selectTab("Status");
    host->enter("nick other");
    QVERIFY(fixture->waitForLine("NICK other", testTimeoutMs));
    fixture->welcome("other");
    QTRY_COMPARE_WITH_TIMEOUT(host->chat->session()->nick(), QStringLiteral("other"), testTimeoutMs);
}

// Between the closing of a channel's tab and the server's word that we left,
// the channel's lines go nowhere: no new tab, no focus taken.
void tst_Conversation::closedChannelStaysClosed()
{
    connectFixture();
    fixture->send(":me!u@h JOIN #other");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("#other"), testTimeoutMs);
    const int index = host->chat->findTabIndex("#chan");
    qobject_cast<QAbstractButton*>(host->chat->tabWidget()->tabBar()->tabButton(index, QTabBar::RightSide))->click();
    QVERIFY(fixture->waitForLine("PART #chan :powered by HV9/IRC", testTimeoutMs));
    host->chat->selectTab("#other");
    fixture->send(
        ":bob!b@h PRIVMSG #chan :are you there?\n"
        ":bob!b@h PRIVMSG #chan :\x01"
        "ACTION waves\x01\n"
        ":bob!b@h NOTICE #chan :note\n"
        ":dave!d@h JOIN #chan\n"
        ":op!o@h MODE #chan +o dave\n"
        ":op!o@h TOPIC #chan :new\n"
        ":op!o@h KICK #chan dave :out\n"
        ":me!u@h PART #chan :powered by HV9/IRC");
    QVERIFY(syncFixture());
    QCOMPARE(host->labels(), (QStringList{"Status", "#other"}));
    QCOMPARE(host->chat->currentTab(), host->tab("#other"));
    QVERIFY(!host->chat->session()->findBuffer("#chan"));
}

void tst_Conversation::closingAChannelWeAreNotInSendsNoPart_data()
{
    QTest::addColumn<bool>("reconnect"); // else kicked
    QTest::newRow("kicked") << false;
    QTest::newRow("rejoin refused") << true;
}

// A channel tab whose channel we were put out of, or never got back into,
// closes without a PART: the server would only answer that we are not there.
void tst_Conversation::closingAChannelWeAreNotInSendsNoPart()
{
    QFETCH(bool, reconnect);
    connectFixture();
    if (reconnect) {
        host->enter("/quit");
        QVERIFY(waitLine("#chan", "== Connection closed"));
        host->chat->connectAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(fixture->connectionCount() == 2 && fixture->hasClient(), testTimeoutMs);
        QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
        fixture->welcome("me");
        QVERIFY(fixture->waitForLine("JOIN #chan", testTimeoutMs));
        fixture->send(":irc.fixture.test 474 me #chan :Cannot join channel (+b)");
    } else {
        fixture->send(":op!o@h KICK #chan me :out");
        QVERIFY(waitLine("#chan", "== me was kicked from #chan by op [out]"));
    }
    QVERIFY(syncFixture());
    fixture->clear();
    host->chat->tabWidget()->emitCloseTab(host->chat->findTabIndex("#chan"));
    QTRY_VERIFY_WITH_TIMEOUT(!host->tab("#chan"), testTimeoutMs);
    QVERIFY(syncFixture());
    const QList<QByteArray> sent = fixture->receivedLines();
    QVERIFY(std::none_of(sent.begin(), sent.end(), [](const QByteArray& line) { return line.startsWith("PART"); }));
}

void tst_Conversation::partedChannelOpensAgain_data()
{
    QTest::addColumn<bool>("reconnect"); // parted while disconnected, else after a kick
    QTest::newRow("after a kick") << false;
    QTest::newRow("while disconnected") << true;
}

// /part closes the tab also when its PART could not go out or was refused:
// joining the channel again opens its tab again.
void tst_Conversation::partedChannelOpensAgain()
{
    QFETCH(bool, reconnect);
    connectFixture();
    if (reconnect) {
        host->enter("/quit");
        QVERIFY(waitLine("#chan", "== Connection closed"));
        host->enter("/part #chan");
        QTRY_VERIFY_WITH_TIMEOUT(!host->tab("#chan"), testTimeoutMs);
        host->chat->connectAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(fixture->connectionCount() == 2 && fixture->hasClient(), testTimeoutMs);
        QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
        fixture->welcome("me");
        QVERIFY(waitLine("Status", "== - Fixture line two"));
    } else {
        fixture->send(":op!o@h KICK #chan me :out");
        QVERIFY(waitLine("#chan", "== me was kicked from #chan by op [out]"));
        host->enter("/part #chan");
        QVERIFY(fixture->waitForLine("PART #chan", testTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(!host->tab("#chan"), testTimeoutMs);
        fixture->send(":irc.fixture.test 442 me #chan :You're not on that channel");
    }
    QVERIFY(syncFixture());
    host->enter("/join #chan");
    QVERIFY(fixture->waitForLine("JOIN #chan", testTimeoutMs));
    fixture->send(":me!u@h JOIN #chan\n:bob!b@h PRIVMSG #chan :welcome back");
    QVERIFY(waitLine("#chan", "<bob> welcome back"));
    QVERIFY(host->labels().contains("#chan"));
}

void tst_Conversation::hopKeepsTheKey_data()
{
    QTest::addColumn<bool>("kicked");
    QTest::newRow("in the channel") << false;
    QTest::newRow("after a kick") << true;
}

// /hop joins the channel again with the key it was joined with.
void tst_Conversation::hopKeepsTheKey()
{
    QFETCH(bool, kicked);
    connectFixture();
    host->enter("/join #k sesame");
    QVERIFY(fixture->waitForLine("JOIN #k sesame", testTimeoutMs));
    fixture->send(":me!u@h JOIN #k");
    QVERIFY(waitLine("#k", "== me has joined #k"));
    if (kicked) {
        fixture->send(":op!o@h KICK #k me :out");
        QVERIFY(waitLine("#k", "== me was kicked from #k by op [out]"));
    }
    QVERIFY(syncFixture());
    fixture->clear();
    host->chat->selectTab("#k");
    host->enter("/hop");
    QVERIFY(fixture->waitForLine("JOIN ", testTimeoutMs));
    QVERIFY(syncFixture());
    QList<QByteArray> joins = fixture->receivedLines();
    joins.erase(
        std::remove_if(joins.begin(), joins.end(), [](const QByteArray& line) { return !line.startsWith("JOIN"); }),
        joins.end());
    QCOMPARE(joins, QList<QByteArray>{"JOIN #k sesame"});
}

void tst_Conversation::strayMessagesOpenNoTab_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown"); // the newest line of the Status tab
    QTest::newRow("to Status") << QByteArray(":bob!b@h PRIVMSG Status :hi") << "<bob> (to Status) hi";
    QTest::newRow("to someone else") << QByteArray(":bob!b@h PRIVMSG someoneelse :hi") << "<bob> (to someoneelse) hi";
    QTest::newRow("notice to someone else")
        << QByteArray(":bob!b@h NOTICE someoneelse :hi") << "<bob> (to someoneelse) hi";
    QTest::newRow("to a channel we are not in") << QByteArray(":bob!b@h PRIVMSG #notin :hi") << "<bob> (to #notin) hi";
    QTest::newRow("action to someone else") << QByteArray(
        ":bob!b@h PRIVMSG someoneelse :\x01"
        "ACTION waves\x01") << "== * bob (to someoneelse) waves";
    QTest::newRow("from no one") << QByteArray(":!x@h PRIVMSG me :from nobody") << "== from nobody";
}

// Only we and the channels we are in have conversations; no one can make a
// tab called "Status", someone else's name or nothing.
void tst_Conversation::strayMessagesOpenNoTab()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);
    connectFixture();
    fixture->send(line);
    QVERIFY(syncFixture());
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan"}));
    QCOMPARE(host->chat->currentTab(), host->tab("#chan"));
    const QString newest = host->lines("Status").last().trimmed();
    QVERIFY2(newest.endsWith(shown), qPrintable(newest));
}

// (The server tells us of a nick change or a quit only when we share a channel.)
// The tab limit is for channels the server opens: with it reached, a server
// JOIN is left, a channel the user asked for is opened.
void tst_Conversation::joinPastTheTabLimitOpensItsTab()
{
    connectFixture();
    QByteArray burst;
    for (int i = 1; i < ChatWidget::maxServerTabs; ++i)
        burst += ":me!u@h JOIN #c" + QByteArray::number(i) + "\r\n";
    QVERIFY(syncFixture(burst));
    QTRY_COMPARE_WITH_TIMEOUT(host->labels().size(), 1 + ChatWidget::maxServerTabs, testTimeoutMs);

    fixture->send(":me!u@h JOIN #forced");
    QVERIFY(fixture->waitForLine("PART #forced", testTimeoutMs));
    fixture->clear();
    host->enter("/join #c100");
    QVERIFY(fixture->waitForLine("JOIN #c100", testTimeoutMs));
    fixture->send(":me!u@h JOIN #c100");
    QVERIFY(waitLine("#c100", "== me has joined #c100"));
    QVERIFY(syncFixture());
    QCOMPARE(host->labels().size(), 2 + ChatWidget::maxServerTabs);
    QCOMPARE(host->labels().last(), QString("#c100"));
    const QList<QByteArray> sent = fixture->receivedLines();
    QVERIFY(std::none_of(sent.begin(), sent.end(), [](const QByteArray& line) { return line.startsWith("PART"); }));
}

void tst_Conversation::queryFollowsItsPartner()
{
    STEP(startServer());
    IrcPeer* bob = addPeer("bob", "#q");
    QVERIFY(bob);
    startPlugin("alice", {"/join #q"});
    QVERIFY(waitLine("#q", "== alice has joined #q"));
    bob->sendRaw("PRIVMSG alice :psst");
    QVERIFY(waitLine("bob", "<bob> psst"));

    bob->sendRaw("NICK robert");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("robert"), testTimeoutMs);
    QCOMPARE(host->labels(), (QStringList{"Status", "#q", "robert"}));
    ChatTab* query = host->tab("robert");
    QVERIFY(waitLine("robert", "== bob has changed nick to robert"));
    QCOMPARE(query->receiver(), QStringLiteral("robert"));

    // the notification rule finds the tab under its new name
    host->chat->selectTab("Status");
    sounds.clear();
    bob->sendRaw("PRIVMSG alice :it is me");
    QVERIFY(waitLine("robert", "<robert> it is me"));
    QCOMPARE(host->tab("robert"), query);
    TabWidget* tabs = host->chat->tabWidget();
    // a private message is a mention
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOf(query)), ChatWidget::mentionColor);
    QCOMPARE(sounds, QStringList{"./sound/default/chat_message_inbound.wav"});

    host->chat->selectTab("robert");
    host->enter("hello robert");
    QVERIFY(bob->waitForLine("PRIVMSG robert :hello robert", testTimeoutMs));

    bob->quit("off now");
    QVERIFY(waitLine("robert", "== robert quit [\"off now\"]")); // the server quotes quit reasons
}

void tst_Conversation::queryRenamedOntoAnotherQuery_data()
{
    QTest::addColumn<QString>("newNick"); // bob's: carol's nick, as the server compares names
    QTest::addColumn<QString>("front");   // the tab in front when he takes it
    QTest::newRow("bob in front") << "carol"
                                  << "bob";
    QTest::newRow("carol in front") << "carol"
                                    << "carol";
    QTest::newRow("other case") << "CAROL"
                                << "bob";
}

// Queries with bob and carol are open, carol leaves, bob takes her nick:
// one tab of that name stays (carol's, where it was), with carol's lines,
// then a line saying so and bob's lines so far; it is in front if either
// was, and what is typed there goes to bob and shows there.
void tst_Conversation::queryRenamedOntoAnotherQuery()
{
    QFETCH(QString, newNick);
    QFETCH(QString, front);
    STEP(startServer());
    IrcPeer* bob = addPeer("bob", "#q");
    IrcPeer* carol = addPeer("carol", "#q"); // her quit reaches us through the channel
    QVERIFY(bob && carol);
    startPlugin("alice", {"/join #q"});
    QVERIFY(waitLine("#q", "== alice has joined #q"));
    carol->sendRaw("PRIVMSG alice :from carol");
    QVERIFY(waitLine("carol", "<carol> from carol"));
    bob->sendRaw("PRIVMSG alice :from bob");
    QVERIFY(waitLine("bob", "<bob> from bob"));
    ChatTab* carolTab = host->tab("carol");
    QPointer<ChatTab> bobTab = host->tab("bob");
    QVERIFY(carolTab && bobTab && carolTab != bobTab);
    carol->quit("gone");
    QVERIFY(waitLine("carol", "== carol quit [\"gone\"]"));
    host->chat->selectTab(front);

    bob->sendRaw("NICK " + newNick.toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(bobTab.isNull(), testTimeoutMs);
    QCOMPARE(host->labels(), (QStringList{"Status", "#q", newNick}));
    QCOMPARE(host->tab(newNick), carolTab);
    QCOMPARE(host->chat->currentTab(), carolTab);
    QVERIFY(waitLine(newNick, "== bob has changed nick to " + newNick));
    const QStringList lines = host->lines(newNick);
    const auto at = [&lines](const QString& ending) {
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).trimmed().endsWith(ending))
                return i;
        }
        return -1;
    };
    const QList<int> order{at("<carol> from carol"), at("== carol quit [\"gone\"]"),
                           at("== bob is now called " + newNick + ": the conversation with bob so far follows"),
                           at("<bob> from bob"), at("== bob has changed nick to " + newNick)};
    QVERIFY2(!order.contains(-1) && std::is_sorted(order.begin(), order.end()), qPrintable(lines.join('\n')));

    host->enter("still there?");
    QVERIFY(bob->waitForLine("PRIVMSG " + newNick + " :still there?", testTimeoutMs));
    QVERIFY(waitLine(newNick, "<alice> still there?"));
    bob->sendRaw("PRIVMSG alice :yes");
    QVERIFY(waitLine(newNick, "<" + newNick + "> yes"));
    QCOMPARE(host->labels(), (QStringList{"Status", "#q", newNick}));
}

void tst_Conversation::errorRepliesInTheirTab_data()
{
    QTest::addColumn<QByteArrayList>("opal"); // what the operator of the channels sends first
    QTest::addColumn<QStringList>("startup"); // our commands after login
    QTest::addColumn<QString>("front");       // the tab in front when typing
    QTest::addColumn<QString>("typed");       // "RAW ..." goes to the server as it is
    QTest::addColumn<QString>("tab");         // where the error line shows
    QTest::addColumn<QString>("line");
    using B = QByteArrayList;
    QTest::newRow("401 in the query") << B{} << QStringList() << "gone"
                                      << "still there?"
                                      << "gone"
                                      << "== gone: No such nick or channel name";
    QTest::newRow("403 in front") << B{} << QStringList() << "Status"
                                  << "/part #nosuch"
                                  << "Status"
                                  << "== #nosuch: No such channel";
    QTest::newRow("404 in the channel's tab") << B{"JOIN #quiet", "MODE #quiet +n"} << QStringList() << "Status"
                                              << "/msg #quiet anyone?"
                                              << "#quiet"
                                              << "== #quiet: Cannot send to channel";
    QTest::newRow("442 in front") << B{"JOIN #busy"} << QStringList{"/join #mine"} << "#mine"
                                  << "/part #busy"
                                  << "#mine"
                                  << "== #busy: You are not on that channel";
    QTest::newRow("482 in the channel's tab") << B{"JOIN #t", "MODE #t +t"} << QStringList{"/join #t"} << "Status"
                                              << "RAW TOPIC #t :mine now"
                                              << "#t"
                                              << "== #t: You are not channel operator";
}

// "SUBJECT: TEXT" in red, in the tab whose conversation it is about, else in
// the one in front.
void tst_Conversation::errorRepliesInTheirTab()
{
    QFETCH(QByteArrayList, opal);
    QFETCH(QStringList, startup);
    QFETCH(QString, front);
    QFETCH(QString, typed);
    QFETCH(QString, tab);
    QFETCH(QString, line);
    STEP(startServer());
    IrcPeer* op = addPeer("opal", "#lobby");
    QVERIFY(op);
    for (const QByteArray& command : opal)
        op->sendRaw(command);
    QVERIFY(syncPeer(op, "opal-ready"));
    IrcPeer* gone = addPeer("gone", "#lobby");
    QVERIFY(gone);
    startPlugin("alice", startup);
    for (const QString& command : startup)
        QVERIFY(waitLine(command.section(' ', 1), "alice has joined " + command.section(' ', 1)));
    gone->sendRaw("PRIVMSG alice :bye for now");
    QVERIFY(waitLine("gone", "<gone> bye for now"));
    gone->quit("bye");
    QVERIFY(op->waitForLine("gone!~gone@127.0.0.1 QUIT", testTimeoutMs));

    host->chat->selectTab(front);
    if (typed.startsWith("RAW ")) {
        QObject* connection = nullptr;
        for (QObject* child : host->chat->session()->children()) {
            if (child->inherits("IrcConnection"))
                connection = child;
        }
        QVERIFY(connection);
        QVERIFY(QMetaObject::invokeMethod(connection, "sendData", Q_ARG(QByteArray, typed.mid(4).toUtf8())));
    } else {
        host->enter(typed);
    }
    QVERIFY(waitLine(tab, line));
    QCOMPARE(lineColour(host->tab(tab), line.mid(3)), colourOfClass(13));
    if (!typed.startsWith('/') && !typed.startsWith("RAW ")) { // the refused line was shown before
        const QStringList lines = host->lines(tab);
        QVERIFY2(lines.at(lines.size() - 2).trimmed().endsWith("<alice> " + typed), qPrintable(lines.join('\n')));
    }
}

void tst_Conversation::nickRefusalWhereTyped_data()
{
    QTest::addColumn<QByteArray>("reply"); // after ":irc.fixture.test "
    QTest::addColumn<QString>("line");
    // the servers' own words (hybrid, InspIRCd, ngircd, irc2)
    QTest::newRow("432") << QByteArray("432 me peer2 :Erroneous Nickname") << "peer2: Erroneous Nickname";
    QTest::newRow("433") << QByteArray("433 me peer2 :Nickname is already in use")
                         << "peer2: Nickname is already in use";
    QTest::newRow("436") << QByteArray("436 me peer2 :Nickname collision KILL from u@h")
                         << "peer2: Nickname collision KILL from u@h";
    QTest::newRow("437") << QByteArray("437 me peer2 :Nick/channel is temporarily unavailable")
                         << "peer2: Nick/channel is temporarily unavailable";
    QTest::newRow("438") << QByteArray("438 me peer2 :Nick change too fast. Please wait 30 seconds")
                         << "peer2: Nick change too fast. Please wait 30 seconds";
    QTest::newRow("484 names our nick") << QByteArray("484 me :Your connection is restricted!")
                                        << "me: Your connection is restricted!";
}

// A refused /nick is told in red in the tab where it was typed: not in the
// conversation with whoever has that nick, nor in the tab in front when
// the reply comes.
void tst_Conversation::nickRefusalWhereTyped()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, line);
    connectFixture();
    fixture->send(":peer2!p@h PRIVMSG me :hello");
    QVERIFY(waitLine("peer2", "<peer2> hello"));
    host->chat->selectTab("#chan");
    host->enter("/nick peer2");
    QVERIFY(fixture->waitForLine("NICK peer2", testTimeoutMs));
    host->chat->selectTab("Status");
    fixture->send(":irc.fixture.test " + reply);
    QVERIFY(waitLine("#chan", "== " + line));
    QCOMPARE(lineColour(host->tab("#chan"), line), colourOfClass(13));
    QVERIFY(syncFixture());
    QVERIFY(!hasLine("peer2", line));
    QVERIFY(!hasLine("Status", line));
    QCOMPARE(host->chat->session()->nick(), QStringLiteral("me"));
}

void tst_Conversation::nickRefusedWhileRegisteringTriesTheNext_data()
{
    QTest::addColumn<QByteArray>("reply"); // after ":irc.fixture.test "
    QTest::addColumn<QString>("line");
    // the servers' own words at registration (InspIRCd, hybrid, irc2)
    QTest::newRow("432") << QByteArray("432 * me :Erroneous Nickname") << "me: Erroneous Nickname (trying me0)";
    QTest::newRow("433") << QByteArray("433 * me :Nickname is already in use")
                         << "me: Nickname is already in use (trying me0)";
    QTest::newRow("436") << QByteArray("436 * me :Nickname collision KILL from u@h")
                         << "me: Nickname collision KILL from u@h (trying me0)";
    QTest::newRow("437") << QByteArray("437 * me :Nick/channel is temporarily unavailable")
                         << "me: Nick/channel is temporarily unavailable (trying me0)";
    QTest::newRow("484 names no nick") << QByteArray("484 * :Your connection is restricted!")
                                       << "me: Your connection is restricted! (trying me0)";
}

// A nick refused while registering anew (/retry typed in a channel) takes
// the next nick at once, told in red in Status, not in the tab in front.
void tst_Conversation::nickRefusedWhileRegisteringTriesTheNext()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, line);
    connectFixture();
    host->enter("/retry");
    QTRY_COMPARE_WITH_TIMEOUT(fixture->connectionCount(), 2, testTimeoutMs);
    QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
    fixture->send(":irc.fixture.test " + reply);
    QVERIFY(fixture->waitForLine("NICK me0", testTimeoutMs));
    QVERIFY(waitLine("Status", "== " + line));
    QCOMPARE(lineColour(host->tab("Status"), line), colourOfClass(13));
    QCOMPARE(host->chat->currentTab(), host->tab("#chan"));
    const QString reason = line.section(QStringLiteral(": "), 1).section(QStringLiteral(" (trying"), 0, 0);
    QVERIFY(host->lines("#chan").filter(reason).isEmpty());
    fixture->welcome("me0");
    QTRY_COMPARE_WITH_TIMEOUT(host->chat->session()->nick(), QStringLiteral("me0"), testTimeoutMs);
    QVERIFY(fixture->waitForLine("JOIN #chan", testTimeoutMs)); // the registration went on to its end
}

void tst_Conversation::joinRefusalNamesTheChannel_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QByteArray>("reply"); // after ":irc.fixture.test 4NN me CHANNEL :"
    QTest::addColumn<QString>("tab");      // where the line shows
    // the servers' own words (hybrid, InspIRCd)
    QTest::newRow("474, the channel's tab")
        << "#chan" << QByteArray("474 me #chan :Cannot join channel (+b)") << "#chan";
    QTest::newRow("475, the channel's tab")
        << "#chan" << QByteArray("475 me #chan :Cannot join channel (+k)") << "#chan";
    QTest::newRow("474, no tab: in front")
        << "#other" << QByteArray("474 me #other :Cannot join channel (+b)") << "Status";
    QTest::newRow("475, no tab: in front")
        << "#other" << QByteArray("475 me #other :Cannot join channel (incorrect channel key)") << "Status";
    QTest::newRow("471") << "#other" << QByteArray("471 me #other :Cannot join channel (+l)") << "Status";
    QTest::newRow("473") << "#other" << QByteArray("473 me #other :Cannot join channel (+i)") << "Status";
    QTest::newRow("477") << "#other"
                         << QByteArray(
                                "477 me #other :You need to identify to a registered nick to join or speak in "
                                "that channel.")
                         << "Status";
}

// "#c: Cannot join channel (+b)" in red: in the channel's tab while it is
// open (here after a kick), else in the tab in front; in no other tab.
void tst_Conversation::joinRefusalNamesTheChannel()
{
    QFETCH(QString, channel);
    QFETCH(QByteArray, reply);
    QFETCH(QString, tab);
    connectFixture();
    fixture->send(":op!o@h KICK #chan me :out");
    QVERIFY(waitLine("#chan", "== me was kicked from #chan by op [out]"));
    host->enter("/join " + channel);
    QVERIFY(fixture->waitForLine("JOIN " + channel.toUtf8(), testTimeoutMs));
    host->chat->selectTab("Status");
    fixture->send(":irc.fixture.test " + reply);
    const QString line = channel + ": " + QString::fromUtf8(reply.mid(reply.indexOf(" :") + 2));
    QVERIFY(waitLine(tab, "== " + line));
    QCOMPARE(lineColour(host->tab(tab), line), colourOfClass(13));
    QVERIFY(syncFixture());
    for (const QString& label : host->labels())
        QCOMPARE(host->lines(label).filter(line).size(), label == tab ? 1 : 0);
    QVERIFY(!hasLine("Status", "Cannot join channel,"));
}

void tst_Conversation::serverErrorInStatus()
{
    connectFixture();
    fixture->send("ERROR :Closing Link: me (K-lined: go away)");
    fixture->dropClient();
    QVERIFY(waitLine("Status", "== Closing Link: me (K-lined: go away)"));
    QCOMPARE(lineColour(host->tab("Status"), "K-lined"), colourOfClass(13));
    QVERIFY(!hasLine("#chan", "K-lined"));
}

// An action shows as "* nick text" and asks for attention like a message.
void tst_Conversation::incomingActions()
{
    STEP(startServer());
    IrcPeer* bob = addPeer("bob", "#a");
    QVERIFY(bob);
    startPlugin("alice", {"/join #a"});
    QVERIFY(waitLine("#a", "== alice has joined #a"));
    host->chat->selectTab("Status");
    sounds.clear();

    bob->sendRaw(
        "PRIVMSG #a :\x01"
        "ACTION waves\x01");
    QVERIFY(waitLine("#a", "== * bob waves"));
    QCOMPARE(lineColour(host->tab("#a"), "* bob waves"), colourOfClass(2));
    TabWidget* tabs = host->chat->tabWidget();
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#a")), highlight);
    QCOMPARE(sounds, QStringList{"./sound/default/chat_message_inbound.wav"});

    bob->sendRaw(
        "PRIVMSG alice :\x01"
        "ACTION nods\x01");
    QVERIFY(waitLine("bob", "== * bob nods"));
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("bob")), ChatWidget::mentionColor); // private: a mention
    QCOMPARE(sounds.size(), 2);
}

void tst_Conversation::ownActions_data()
{
    QTest::addColumn<QString>("front");
    QTest::addColumn<QString>("wire"); // as bob receives it
    QTest::newRow("in a channel") << "#a"
                                  << "PRIVMSG #a :\x01"
                                     "ACTION dances\x01";
    QTest::newRow("in a query") << "bob"
                                << "PRIVMSG bob :\x01"
                                   "ACTION dances\x01";
}

void tst_Conversation::ownActions()
{
    QFETCH(QString, front);
    QFETCH(QString, wire);
    STEP(startServer());
    IrcPeer* bob = addPeer("bob", "#a");
    QVERIFY(bob);
    startPlugin("alice", {"/join #a"});
    QVERIFY(waitLine("#a", "== alice has joined #a"));
    bob->sendRaw("PRIVMSG alice :hi");
    QVERIFY(waitLine("bob", "<bob> hi"));
    host->chat->selectTab(front);
    sounds.clear();
    host->enter("/me dances");
    QVERIFY(bob->waitForLine(":alice!~alice@127.0.0.1 " + wire, testTimeoutMs));
    QVERIFY(waitLine(front, "== * alice dances"));
    QCOMPARE(sounds, QStringList{"./sound/default/chat_message_outbound.wav"});
}

// The server goes away and comes back: the open channel tabs are joined
// again with their keys; the closed one stays closed.
void tst_Conversation::reconnectRejoinsOpenChannels()
{
    STEP(startServer());
    IrcPeer* opal = addPeer("opal", "#keyed");
    QVERIFY(opal);
    opal->sendRaw("MODE #keyed +k sesame");
    QVERIFY(opal->waitForLine("MODE #keyed +k", testTimeoutMs));
    startPlugin("alice", {"/join #plain"});
    QVERIFY(waitLine("#plain", "== alice has joined #plain"));
    host->enter("/join #keyed sesame");
    QVERIFY(waitLine("#keyed", "== alice has joined #keyed"));
    host->enter("/join #closed");
    QVERIFY(waitLine("#closed", "== alice has joined #closed"));
    host->chat->tabWidget()->emitCloseTab(host->chat->findTabIndex("#closed"));
    QTRY_COMPARE_WITH_TIMEOUT(nickRows(host->tab("#keyed")), (QStringList{"@opal", "alice"}), testTimeoutMs);
    STEP(useManualClock()); // times the wait before the reconnection

    server->stop();
    QVERIFY(waitLine("#keyed", "== Connection closed"));
    QCOMPARE(nickRows(host->tab("#keyed")), QStringList()); // no one is known to be there now
    QCOMPARE(nickRows(host->tab("#plain")), QStringList());
    QVERIFY2(server->start(testTimeoutMs), qPrintable(server->log()));
    // the channel is opened again, with its key, before alice comes back
    qDeleteAll(peers);
    peers.clear();
    opal = addPeer("opal", "#keyed");
    QVERIFY(opal);
    opal->sendRaw("MODE #keyed +k sesame");
    QVERIFY(opal->waitForLine("MODE #keyed +k", testTimeoutMs));

    STEP(passReconnectDelay());
    QVERIFY(waitLine("#keyed", "== Connected"));
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("#keyed").filter("alice has joined #keyed").size(), 2, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("#plain").filter("alice has joined #plain").size(), 2, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(nickRows(host->tab("#keyed")), (QStringList{"@opal", "alice"}), testTimeoutMs);
    QCOMPARE(host->labels(), (QStringList{"Status", "#plain", "#keyed"}));
    QVERIFY(opal->waitForLine(":alice!~alice@127.0.0.1 JOIN :#keyed", testTimeoutMs));
}

// On the scripted server the wire shows it exactly: the startup commands
// first, then the open channels not joined by them, once, with their keys,
// in one JOIN line (the keyed ones first). A
// line the server refuses meanwhile shows its error after its echo.
void tst_Conversation::rejoinFollowsStartupCommandsOnce()
{
    connectFixture({"/join #a"});
    fixture->send(":me!u@h JOIN #a");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("#a"), testTimeoutMs);
    host->enter("/join #k sesame");
    QVERIFY(fixture->waitForLine("JOIN #k sesame", testTimeoutMs));
    fixture->send(":me!u@h JOIN #k");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("#k"), testTimeoutMs);
    STEP(useManualClock()); // times the wait before the reconnection

    fixture->dropClient();
    QVERIFY(waitLine("Status", "== Connection closed"));
    STEP(passReconnectDelay());
    QTRY_VERIFY_WITH_TIMEOUT(fixture->connectionCount() == 2 && fixture->hasClient(), testTimeoutMs);
    QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
    fixture->clear();
    fixture->welcome("me");
    QVERIFY(fixture->waitForLine("JOIN #k,#chan sesame", testTimeoutMs));
    QVERIFY(syncFixture());
    QStringList joins;
    for (const QByteArray& line : fixture->receivedLines()) {
        if (line.startsWith("JOIN"))
            joins << QString::fromUtf8(line);
    }
    QCOMPARE(joins, (QStringList{"JOIN #a", "JOIN #k,#chan sesame"}));

    host->chat->selectTab("#k");
    host->enter("too early");
    QVERIFY(fixture->waitForLine("PRIVMSG #k :too early", testTimeoutMs));
    fixture->send(":irc.fixture.test 404 me #k :Cannot send to channel");
    QVERIFY(waitLine("#k", "== #k: Cannot send to channel"));
    const QStringList lines = host->lines("#k");
    QVERIFY2(lines.at(lines.size() - 2).trimmed().endsWith("<me> too early"), qPrintable(lines.join('\n')));
}

void tst_Conversation::longLinesArriveWhole_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text"); // what bob must receive, put together
    QTest::addColumn<bool>("action");
    QTest::addColumn<QString>("glue"); // between two parts: the blank at which the text was split
    const QString words = QString("lorem ipsum dolor ").repeated(60).trimmed(); // 1079 bytes
    const QString accents = QString(QChar(0xE9)).repeated(300);                 // 600 bytes, no blank
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(150);
    QTest::newRow("words") << words << words << false << " ";
    QTest::newRow("no blank, two-byte characters") << accents << accents << false << "";
    QTest::newRow("four-byte characters") << emoji << emoji << false << "";
    QTest::newRow("action") << "/me " + words << words << true << " ";
}

// Measured on the receiving side: every part arrives, none cut by the
// server, none longer than 400 bytes, and each part was echoed. A part
// neither begins nor ends with the blank at which the text was split.
void tst_Conversation::longLinesArriveWhole()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(bool, action);
    QFETCH(QString, glue);
    STEP(startServer());
    IrcPeer* bob = addPeer("bob", "#long");
    QVERIFY(bob);
    startPlugin("alice", {"/join #long"});
    QVERIFY(waitLine("#long", "== alice has joined #long"));
    bob->clearLines();
    host->enter(typed);
    const QString prefix = ":alice!~alice@127.0.0.1 PRIVMSG #long :";
    QString received;
    QString blankAtEdge; // a part that begins or ends with a blank
    const auto whole = [&] {
        QStringList got;
        for (const QString& line : bob->lines()) {
            if (!line.startsWith(prefix))
                continue;
            QString part = messageText(line);
            if (action)
                part = part.mid(8).chopped(1); // "\1ACTION " ... "\1"
            if (part.startsWith(' ') || part.endsWith(' '))
                blankAtEdge = part;
            got << part;
        }
        received = got.join(glue);
        return received.size() >= text.size();
    };
    QVERIFY2(QTest::qWaitFor(whole, testTimeoutMs), qPrintable(received));
    QCOMPARE(received, text);
    QCOMPARE(blankAtEdge, QString());
    const QStringList parts = bob->lines().filter(prefix);
    QVERIFY(parts.size() >= 2);
    for (const QString& line : parts) {
        QVERIFY(messageText(line).toUtf8().size() <= 400 + (action ? 9 : 0));
        QVERIFY(line.toUtf8().size() + 2 <= 512);
    }
    const QString echo = action ? "== * alice " : "<alice> ";
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("#long").filter(echo).size(), parts.size(), testTimeoutMs);
    QVERIFY(host->chat->isConnected());
}

IRC_TEST_MAIN(tst_Conversation)
#include "tst_conversation.moc"

// The plug-in in the host window against a real IRC server, with a second
// real client as the other person: connecting, the command line, events,
// nick retries, reconnection and notifications.
#include "chattab.h"
#include "chatwidget.h"
#include "clock.h"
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

#include <QAction>
#include <QRegularExpression>
#include <QSettings>
#include <QTabBar>

// Each slot drives the hosted plug-in through host->enter and reads its tabs with waitLine and
// hasLine, while IrcPeer objects act as the other users and send raw IRC lines; the init, cleanup
// and initTestCase slots around them mean a test only sets up its own peers, nick and startup
// commands.
class tst_EndToEnd : public HostServerTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectsShowsMotdAndRunsStartupCommands();
    void peerEventsReachTheirTabs();
    void modesSetNickListFlags();
    void msgOpensACurrentQueryWithTheEcho();
    void whoisLines();
    void closingAChannelTabPartsWithTheReason();
    void quitSendsTheReason();
    void nickInUseTriesNumberedNicks();
    void serverDropAndAutomaticReconnect();
    void reconnectionKeepsTheTabInFront_data();
    void reconnectionKeepsTheTabInFront();
    void bannedAndWrongKeyJoins();
    void backgroundTabsTurnBlueAndSound();
    void noticesAndStatusLinesColourTheirTab();
    void notConnectedLineAndMissingSettings();

private:
    void startPlugin(const QString& nick, const QStringList& commands = {});
};

void tst_EndToEnd::initTestCase()
{
    // A failed check in initTestCase makes Qt Test skip every test of the class, so a machine
    // without ngircd fails once here instead of in each test.
    QVERIFY2(NgircdServer::isAvailable(), "ngircd is not installed");
    // From here on, played sounds are recorded in the sounds list, which the notification tests
    // compare.
    captureSounds();
}

// One ngircd for every test: each test's clients have left it when the test
// ends (their channels with them); a test that stopped it gets a fresh one.
void tst_EndToEnd::init()
{
    keepServer = true;
    reuseServer();
}

void tst_EndToEnd::cleanup()
{
    // tearDown runs after every test, failed ones too, so the shared server has no clients left
    // over from the test before.
    tearDown();
}

// "Connected" comes with the socket; the login is done once the MOTD is through.
void tst_EndToEnd::startPlugin(const QString& nick, const QStringList& commands)
{
    // Sounds are switched on for every plug-in started here, so sounds fills whenever the plug-in
    // would play one.
    STEP(startPluginOnServer(nick, commands, {{Settings::playSoundsKey, true}}));
    // Waiting for "== Connected" means each test starts with a finished login and can send at
    // once.
    QVERIFY(waitLine("Status", "== Connected"));
}

void tst_EndToEnd::connectsShowsMotdAndRunsStartupCommands()
{
    // The startup command has no leading slash; peerEventsReachTheirTabs passes "/join #room", so
    // both spellings are run as commands.
    startPlugin("alice", {"join #welcome"});
    // hasLine is enough: the "Trying to connect" line comes before "Connected", which startPlugin
    // has already waited for.
    QVERIFY(hasLine("Status", "== Trying to connect..."));
    QCOMPARE(lineColour(host->tab("Status"), "Connected"), colourOfClass(14));
    for (const QString& motd : NgircdServer::motdLines())
        QVERIFY(waitLine("Status", "== - " + motd)); // the server puts "- " in front
    // The MOTD lines are drawn in a different colour class from the "Connected" line.
    QCOMPARE(lineColour(host->tab("Status"), NgircdServer::motdLines().first()), colourOfClass(4));
    QVERIFY(waitLine("#welcome", "== alice has joined #welcome"));
    // The channel joined by a startup command is brought to the front.
    QCOMPARE(host->chat->currentTab(), host->tab("#welcome"));
    // The connect action also disconnects: its tooltip reads "Disconnect" while the session is up
    // and "Connect" after a quit by the user (see quitSendsTheReason).
    QCOMPARE(host->chat->connectAction()->toolTip(), QStringLiteral("Disconnect"));
    QVERIFY(host->chat->isConnected());
}

void tst_EndToEnd::peerEventsReachTheirTabs()
{
    startPlugin("alice", {"/join #room"});
    QVERIFY(waitLine("#room", "alice has joined #room"));
    // With a channel argument the peer joins it first; addPeer can return null, hence the check.
    IrcPeer* bob = addPeer("bob", "#room");
    QVERIFY(bob);
    QVERIFY(waitLine("#room", "== bob has joined #room"));
    QCOMPARE(lineColour(host->tab("#room"), "bob has joined"), colourOfClass(15));
    // The nick list is updated after the join line appears, so the check is retried until it
    // passes.
    QTRY_VERIFY(nickRows(host->tab("#room")).contains("bob"));

    bob->sendRaw("PRIVMSG #room :hello alice");
    QVERIFY(waitLine("#room", "<bob> hello alice"));
    QCOMPARE(lineColour(host->tab("#room"), "hello alice"), colourOfClass(19)); // names us: a mention
    bob->sendRaw("NOTICE #room :listen up");
    // A notice is shown as "<nick whispers>", unlike the "<nick>" of a message.
    QVERIFY(waitLine("#room", "<bob whispers> listen up"));
    QCOMPARE(lineColour(host->tab("#room"), "listen up"), colourOfClass(14));
    bob->sendRaw("TOPIC #room :fresh topic");
    QVERIFY(waitLine("#room", "== bob changed the topic of #room to: fresh topic"));
    bob->sendRaw("NICK bobby");
    QVERIFY(waitLine("#room", "== bob has changed nick to bobby"));
    QTRY_VERIFY(nickRows(host->tab("#room")).contains("bobby"));
    bob->sendRaw("INVITE alice #elsewhere");
    // An invitation is not about #room, so it goes to Status.
    QVERIFY(waitLine("Status", "== bobby invites you to join #elsewhere"));
    bob->sendRaw("QUIT :gone fishing");
    QVERIFY(waitLine("#room", "== bobby quit [\"gone fishing\"]")); // the server quotes quit reasons
    // After the quit the renamed nick has left the nick list as well.
    QTRY_VERIFY(!nickRows(host->tab("#room")).contains("bobby"));
}

void tst_EndToEnd::modesSetNickListFlags()
{
    IrcPeer* op = addPeer("opal", "#modes"); // first in: channel operator
    QVERIFY(op);
    startPlugin("alice", {"/join #modes"});
    QVERIFY(waitLine("#modes", "alice has joined #modes"));
    // The operator's row carries "@" and comes first; alice has no flag yet.
    QTRY_COMPARE(nickRows(host->tab("#modes")), (QStringList{"@opal", "alice"}));
    op->sendRaw("MODE #modes +v alice");
    QVERIFY(waitLine("#modes", "== opal sets mode: +v alice"));
    // A voice gives alice the "+" flag, while opal's "@" row stays first.
    QTRY_COMPARE(nickRows(host->tab("#modes")), (QStringList{"@opal", "+alice"}));
    op->sendRaw("MODE #modes +o alice");
    QVERIFY(waitLine("#modes", "== opal sets mode: +o alice"));
    // a flag change moves the row to its place: flag group, then name
    QTRY_COMPARE(nickRows(host->tab("#modes")), (QStringList{"@alice", "@opal"}));
    op->sendRaw("KICK #modes alice :enough");
    QVERIFY(waitLine("#modes", "== alice was kicked from #modes by opal [enough]"));
    // Being kicked is shown in the channel tab itself, in its own colour class.
    QCOMPARE(lineColour(host->tab("#modes"), "was kicked"), colourOfClass(13));
}

void tst_EndToEnd::msgOpensACurrentQueryWithTheEcho()
{
    IrcPeer* bob = addPeer("bob");
    QVERIFY(bob);
    startPlugin("alice");
    // The runs of blanks are collapsed: "hello   there" goes out and is echoed as "hello there".
    host->enter("/msg bob hello   there");
    QVERIFY(host->tab("bob"));
    QCOMPARE(host->chat->currentTab(), host->tab("bob"));
    QVERIFY(waitLine("bob", "<alice> hello there"));
    QVERIFY(bob->waitForLine("PRIVMSG bob :hello there", testTimeoutMs));
    bob->sendRaw("PRIVMSG alice :hi back");
    QVERIFY(waitLine("bob", "<bob> hi back"));
    // Text without a slash goes to the tab in front, here the query opened by /msg.
    host->enter("typed in the query");
    QVERIFY(bob->waitForLine("PRIVMSG bob :typed in the query", testTimeoutMs));
    QVERIFY(waitLine("bob", "<alice> typed in the query"));
}

// A whois answer names its nick and shows the away text, which belongs to
// the answer and not to the conversation with the nick; a nick that does
// not exist gets its error line and no empty answer.
void tst_EndToEnd::whoisLines()
{
    IrcPeer* bob = addPeer("bob");
    QVERIFY(bob);
    startPlugin("alice");
    bob->sendRaw("AWAY :gone fishing");
    // Waits for the server's confirmation (numeric 306) so the whois answer holds the away text.
    QVERIFY(bob->waitForLine(" 306 ", testTimeoutMs));
    bob->sendRaw("PRIVMSG alice :back soon");
    QVERIFY(waitLine("bob", "<bob> back soon"));
    host->enter("/whois bob");
    QVERIFY(waitLine("Status", "== End of /WHOIS list."));
    QVERIFY(hasLine("Status", "== - Whois of bob"));
    // ngircd: 311, 312, 301, 317 (idle and sign-on), 318; the entries indented by two blanks
    const QString lines = host->lines("Status").join('\n');
    // Both forms are accepted: the user name may or may not carry the "~" that ngircd adds.
    QVERIFY2(lines.contains("==   - user@host: ~bob@127.0.0.1") || lines.contains("==   - user@host: bob@127.0.0.1"),
             qPrintable(lines));
    QVERIFY2(lines.contains("==   - on server irc.test.local ("), qPrintable(lines));
    QVERIFY2(lines.contains("==   - away: gone fishing"), qPrintable(lines));
    // Example: the idle time shows as "idle 5 s" or, past a minute, as "idle 2 min 5 s".
    QVERIFY2(lines.contains(QRegularExpression("==   - idle (\\d+ min )?\\d+ s")), qPrintable(lines));
    QVERIFY2(lines.contains("==   - signed on "), qPrintable(lines));
    // The server's own "seconds idle" wording must not appear, only the shortened entry.
    QVERIFY2(!lines.contains("seconds idle"), qPrintable(lines));
    QVERIFY2(!host->lines("bob").join('\n').contains("away"), qPrintable(host->lines("bob").join('\n')));

    host->enter("/whois nosuchnick");
    host->enter("/whois bob"); // answered after the whole answer about nosuchnick
    // Two "End of /WHOIS" lines mean both answers are complete; they arrive asynchronously, so the
    // count is polled.
    QTRY_COMPARE(host->lines("Status").filter("== End of /WHOIS list.").size(), 2);
    QVERIFY(hasLine("Status", "== nosuchnick: No such nick"));
    const QStringList status = host->lines("Status");
    QCOMPARE(status.filter("== - Whois").size(), 2);
    QCOMPARE(status.filter("== - Whois of bob").size(), 2);
    // The name nosuchnick appears on a single line, its error, and not in a "Whois of" header.
    QVERIFY2(status.filter("nosuchnick").size() == 1, qPrintable(status.join('\n')));
}

void tst_EndToEnd::closingAChannelTabPartsWithTheReason()
{
    IrcPeer* bob = addPeer("bob", "#room");
    QVERIFY(bob);
    startPlugin("alice", {"/join #room"});
    QVERIFY(waitLine("#room", "alice has joined #room"));
    const int index = host->chat->findTabIndex("#room");
    auto* close
        = qobject_cast<QAbstractButton*>(host->chat->tabWidget()->tabBar()->tabButton(index, QTabBar::RightSide));
    QVERIFY(close);
    close->click();
    // The tab is gone as soon as the click returns.
    QCOMPARE(host->chat->findTab("#room"), nullptr);
    // As a member of #room, bob sees the PART with the fixed reason.
    QVERIFY(bob->waitForLine("PART #room :powered by HV9/IRC", testTimeoutMs));
    // the session forgot the channel: joining again gives a new tab
    host->chat->selectTab("Status");
    // The "#" is left out on purpose: "/join room" still joins #room.
    host->enter("/join room");
    QVERIFY(waitLine("#room", "alice has joined #room"));
}

void tst_EndToEnd::quitSendsTheReason()
{
    IrcPeer* bob = addPeer("bob", "#room");
    QVERIFY(bob);
    startPlugin("alice", {"/join #room"});
    QVERIFY(waitLine("#room", "alice has joined #room"));
    host->enter("/quit these words are the reason");
    // bob sees the typed reason in alice's QUIT.
    QVERIFY(bob->waitForLine("these words are the reason", testTimeoutMs));
    const QStringList quits = bob->lines().filter(" QUIT ");
    // Exactly one QUIT, from alice, with the typed reason in place of the default text.
    QCOMPARE(quits.size(), 1);
    QVERIFY2(quits.first().startsWith(":alice!") && !quits.first().contains("powered by HV9/IRC"),
             qPrintable(quits.first()));
    QVERIFY(waitLine("Status", "== Connection closed"));
    // A quit by the user sets the action back to "Connect", unlike the lost connection in
    // serverDropAndAutomaticReconnect.
    QCOMPARE(host->chat->connectAction()->toolTip(), QStringLiteral("Connect"));
    QVERIFY(!host->chat->isConnected());
}

void tst_EndToEnd::nickInUseTriesNumberedNicks()
{
    QVERIFY(addPeer("guest"));
    // Both the nick and its first numbered form are taken before the plug-in connects.
    QVERIFY(addPeer("guest0"));
    startPlugin("guest");
    QVERIFY(waitLine("Status", "== guest: Nickname already in use (trying guest0)"));
    // Example: each retry appends a digit to the nick just refused, guest to guest0 to guest01,
    // not guest1.
    QVERIFY(waitLine("Status", "== guest0: Nickname already in use (trying guest01)"));
    QCOMPARE(lineColour(host->tab("Status"), "trying guest01"), colourOfClass(13));
    // The session adopts the nick that the server finally accepted.
    QTRY_COMPARE_WITH_TIMEOUT(host->chat->session()->nick(), QStringLiteral("guest01"), testTimeoutMs);
    IrcPeer* check = addPeer("checker");
    QVERIFY(check);
    check->sendRaw("WHOIS guest01");
    // A third client's WHOIS reply (311) shows that the server knows guest01.
    QVERIFY(check->waitForLine("311", testTimeoutMs));
}

void tst_EndToEnd::serverDropAndAutomaticReconnect()
{
    startPlugin("alice", {"/join #back"});
    QVERIFY(waitLine("#back", "alice has joined #back"));
    STEP(useManualClock()); // times the wait before the reconnection
    server->stop();
    QVERIFY(waitLine("Status", "== Connection closed"));
    // The closed line appears in the channel tab as well as in Status.
    QVERIFY(waitLine("#back", "== Connection closed"));
    QCOMPARE(lineColour(host->tab("#back"), "Connection closed"), colourOfClass(13));
    QVERIFY(!host->chat->isConnected());
    QCOMPARE(host->chat->connectAction()->toolTip(),
             QStringLiteral("Disconnect")); // still "lost", not closed by the user

    // Joins are counted relative to what is already shown, since the old lines stay in the tab.
    const int joinsBefore = host->lines("#back").filter("alice has joined #back").size();
    QVERIFY2(server->restart(testTimeoutMs), qPrintable(server->log()));
    // Moves the manual clock past the wait before the automatic reconnection.
    STEP(passReconnectDelay());
    QTRY_VERIFY_WITH_TIMEOUT(host->chat->isConnected(), testTimeoutMs);
    QVERIFY(waitLine("#back", "== Connected"));
    // the startup commands ran again after the new login
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("#back").filter("alice has joined #back").size(), joinsBefore + 1,
                              testTimeoutMs);
    // The rejoin reuses the existing tab instead of adding a second #back.
    QCOMPARE(host->labels().filter("#back", Qt::CaseInsensitive).size(), 1);
}

void tst_EndToEnd::reconnectionKeepsTheTabInFront_data()
{
    QTest::addColumn<bool>("restart"); // else /retry
    QTest::addColumn<QString>("front");
    // Four rows: both ways of reconnecting, each with a channel or a query in front.
    QTest::newRow("retry, channel in front") << false << "#mine";
    QTest::newRow("retry, query in front") << false << "bob";
    QTest::newRow("server restart, channel in front") << true << "#mine";
    QTest::newRow("server restart, query in front") << true << "bob";
}

// The commands after login join #back and write to carol (each of which
// selects its tab when the user types it); #mine is joined again as an open
// tab. The tab in front before the reconnection stays in front.
void tst_EndToEnd::reconnectionKeepsTheTabInFront()
{
    QFETCH(bool, restart);
    QFETCH(QString, front);
    IrcPeer* carol = addPeer("carol");
    QVERIFY(carol);
    startPlugin("alice", {"/join #back", "/msg carol here again"});
    QVERIFY(waitLine("#back", "alice has joined #back"));
    QVERIFY(carol->waitForLine("PRIVMSG carol :here again", testTimeoutMs));
    host->enter("/join #mine");
    QVERIFY(waitLine("#mine", "alice has joined #mine"));
    // /query opens bob's tab without sending anything, so a query exists for the "bob" row.
    host->enter("/query bob");
    host->chat->selectTab(front);
    QCOMPARE(host->chat->currentTab(), host->tab(front));
    STEP(useManualClock()); // times the wait before the reconnection

    const int joinsBefore = host->lines("#mine").filter("alice has joined #mine").size();
    if (restart) {
        server->stop();
        QVERIFY(waitLine("Status", "== Connection closed"));
        QVERIFY2(server->restart(testTimeoutMs), qPrintable(server->log()));
        // carol was dropped with the old server, so a new carol joins to receive the repeated
        // /msg.
        carol = addPeer("carol");
        QVERIFY(carol);
        STEP(passReconnectDelay());
    } else {
        // /retry reconnects at once, so the manual clock is not advanced in this branch.
        host->enter("/retry");
    }
    QVERIFY(carol->waitForLine("PRIVMSG carol :here again", testTimeoutMs)); // the commands after login ran
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("#mine").filter("alice has joined #mine").size(), joinsBefore + 1,
                              testTimeoutMs);
    // Although the startup commands select #back and carol's query, the tab chosen before stays in
    // front.
    QCOMPARE(host->chat->currentTab(), host->tab(front));
}

void tst_EndToEnd::bannedAndWrongKeyJoins()
{
    IrcPeer* op = addPeer("opal", "#banned");
    QVERIFY(op);
    // The ban on alice is set before she connects.
    op->sendRaw("MODE #banned +b alice!*@*");
    QVERIFY(op->joinAndWait("#keyed", testTimeoutMs));
    op->sendRaw("MODE #keyed +k sesame");
    // The key is confirmed before alice tries to join, so her joins meet it.
    QVERIFY(op->waitForLine("MODE #keyed +k", testTimeoutMs));
    startPlugin("alice");
    host->enter("/join #banned");
    // ngircd's own words, named by the channel, in the tab in front
    QVERIFY(waitLine("Status", "== #banned: Cannot join channel (+b) -- You are banned"));
    QCOMPARE(lineColour(host->tab("Status"), "You are banned"), colourOfClass(13));
    // The key is the second argument of /join; a wrong one is refused like the ban.
    host->enter("/join #keyed wrong");
    QVERIFY(waitLine("Status", "== #keyed: Cannot join channel (+k) -- Wrong channel key"));
    QCOMPARE(lineColour(host->tab("Status"), "Wrong channel key"), colourOfClass(13));
    host->enter("/join #keyed sesame");
    // With the right key the join succeeds and opens the tab.
    QVERIFY(waitLine("#keyed", "alice has joined #keyed"));
}

void tst_EndToEnd::backgroundTabsTurnBlueAndSound()
{
    // The colour a background tab's label takes for new activity, compared by value.
    const QColor blue(0, 117, 196);
    IrcPeer* bob = addPeer("bob", "#one");
    QVERIFY(bob);
    QVERIFY(bob->joinAndWait("#two", testTimeoutMs));
    startPlugin("alice", {"/join #one", "/join #two"});
    QVERIFY(waitLine("#two", "alice has joined #two"));
    QTRY_COMPARE_WITH_TIMEOUT(host->chat->currentTab(), host->tab("#two"), testTimeoutMs);
    TabWidget* tabs = host->chat->tabWidget();

    bob->sendRaw("PRIVMSG #one :in the background");
    QVERIFY(waitLine("#one", "<bob> in the background"));
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#one")), blue);
    // One inbound sound for the message in the tab behind.
    QCOMPARE(sounds, QStringList{"./sound/default/chat_message_inbound.wav"});

    bob->sendRaw("PRIVMSG #two :in front");
    QVERIFY(waitLine("#two", "<bob> in front"));
    QVERIFY(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#two")) != blue);
    // A message in the tab in front neither colours it nor plays a sound; the count stays at one.
    QCOMPARE(sounds.size(), 1);

    host->window.showMinimized();
    QTRY_VERIFY(host->window.isMinimized());
    bob->sendRaw("PRIVMSG #two :while minimized");
    QVERIFY(waitLine("#two", "<bob> while minimized"));
    // While the window is minimized, even the tab in front counts as unseen: it turns blue and a
    // second sound plays.
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#two")), blue);
    QCOMPARE(sounds.size(), 2);
    host->window.showNormal();

    // typing plays the outbound sound; the echo of one's own line makes none
    sounds.clear();
    host->enter("my own line");
    QVERIFY(bob->waitForLine("PRIVMSG #two :my own line", testTimeoutMs));
    QCOMPARE(sounds, QStringList{"./sound/default/chat_message_outbound.wav"});

    tabs->setCurrentIndex(tabs->indexOfTab("#one"));
    // Selecting the tab marks it seen and sets its label back to black.
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#one")), QColor(0, 0, 0));
}

// bob's notices colour his query and the channel, as messages do; Status,
// behind, turns blue for what the server answers (whois), for what others do
// there (an invitation, a CTCP request), and for nothing of ours.
void tst_EndToEnd::noticesAndStatusLinesColourTheirTab()
{
    IrcPeer* bob = addPeer("bob", "#room");
    QVERIFY(bob);
    startPlugin("alice", {"/join #room"});
    QVERIFY(waitLine("#room", "alice has joined #room"));
    bob->sendRaw("PRIVMSG alice :hello");
    QVERIFY(waitLine("bob", "<bob> hello"));
    host->enter("/join #front");
    QVERIFY(waitLine("#front", "alice has joined #front"));
    host->chat->selectTab("#front");
    TabWidget* tabs = host->chat->tabWidget();
    // Reads the label colour of the tab with the given label.
    const auto colour = [tabs](const QString& label) { return tabs->tabBar()->tabTextColor(tabs->indexOfTab(label)); };
    const auto look = [this](const QString& label) { // seen: black again
        host->chat->selectTab(label);
        host->chat->selectTab("#front");
    };
    look("bob");
    look("#room");
    // All three tabs are marked seen first, so every colour checked below comes from this test's
    // lines.
    look("Status");
    QCOMPARE(colour("bob"), QColor(0, 0, 0));
    sounds.clear();

    bob->sendRaw("NOTICE alice :private note");
    QVERIFY(waitLine("bob", "<bob whispers> private note"));
    QCOMPARE(colour("bob"), ChatWidget::activityColor);
    bob->sendRaw("NOTICE #room :channel note");
    QVERIFY(waitLine("#room", "<bob whispers> channel note"));
    QCOMPARE(colour("#room"), ChatWidget::activityColor);
    bob->sendRaw("NOTICE alice :alice, look here");
    QVERIFY(waitLine("bob", "<bob whispers> alice, look here"));
    // A notice that names alice gives the mention colour rather than the activity colour.
    QCOMPARE(colour("bob"), ChatWidget::mentionColor);
    // One sound for each of bob's three notices.
    QCOMPARE(sounds.size(), 3);
    QCOMPARE(colour("Status"), QColor(0, 0, 0));

    host->enter("/whois bob");
    QVERIFY(waitLine("Status", "== End of /WHOIS list."));
    QCOMPARE(colour("Status"), ChatWidget::activityColor);
    look("Status");
    bob->sendRaw("INVITE alice #elsewhere");
    QVERIFY(waitLine("Status", "== bob invites you to join #elsewhere"));
    QCOMPARE(colour("Status"), ChatWidget::activityColor);
    look("Status");
    // The \x01 bytes wrap a CTCP VERSION request, which is shown in Status as a request.
    bob->sendRaw("PRIVMSG alice :\x01VERSION\x01");
    QVERIFY(waitLine("Status", "== bob asked for VERSION"));
    QCOMPARE(colour("Status"), ChatWidget::activityColor);
    QCOMPARE(sounds.size(), 3); // Status's lines ask for a look, not a sound
    look("Status");
    // A line the plug-in shows by itself in every tab leaves the seen Status label black.
    host->chat->showInAllTabs("Connected", LineColor::Progress); // a line of our own
    QCOMPARE(colour("Status"), QColor(0, 0, 0));
}

void tst_EndToEnd::notConnectedLineAndMissingSettings()
{
    startPlugin("alice", {"/join #room"});
    QVERIFY(waitLine("#room", "alice has joined #room"));
    // /quit without a reason closes the link; the channel tab stays open.
    host->enter("/quit");
    QVERIFY(waitLine("#room", "== Connection closed"));
    host->enter("anyone there?");
    // Text typed while disconnected is not sent; the notice appears in the tab in front.
    QVERIFY(waitLine("#room", "== Not connected"));
    // The same notice also goes to Status.
    QVERIFY(hasLine("Status", "== Not connected"));
    QCOMPARE(lineColour(host->tab("#room"), "Not connected"), colourOfClass(13));
}

IRC_TEST_MAIN(tst_EndToEnd)
#include "tst_e2e.moc"

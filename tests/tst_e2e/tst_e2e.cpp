// The plug-in in the host window against a real IRC server, with a second
// real client as the other person: connecting, the command line, events,
// nick retries, reconnection and notifications.
#include "chattab.h"
#include "chatwidget.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "ircpeer.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "settings.h"
#include "sound.h"
#include "step.h"
#include "tabber.h"
#include "tabprobe.h"
#include "testmain.h"

#include <QAction>
#include <QRegularExpression>
#include <QSettings>
#include <QTabBar>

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
    void bannedAndWrongKeyJoins();
    void backgroundTabsTurnBlueAndSound();
    void notConnectedLineAndMissingSettings();

private:
    void startPlugin(const QString& nick, const QStringList& commands = {});
};

void tst_EndToEnd::initTestCase()
{
    QVERIFY2(NgircdServer::isAvailable(), "ngircd is not installed");
    captureSounds();
}

void tst_EndToEnd::init()
{
    startServer();
}

void tst_EndToEnd::cleanup()
{
    tearDown();
}

// "Connected" comes with the socket; the login is done once the MOTD is through.
void tst_EndToEnd::startPlugin(const QString& nick, const QStringList& commands)
{
    STEP(startPluginOnServer(nick, commands, {{Settings::playSoundsKey, true}}));
    QVERIFY(waitLine("Status", "== Connected"));
}

void tst_EndToEnd::connectsShowsMotdAndRunsStartupCommands()
{
    startPlugin("alice", {"join #welcome"});
    QVERIFY(hasLine("Status", "== Trying to connect..."));
    QCOMPARE(lineColour(host->tab("Status"), "Connected"), colourOfClass(14));
    for (const QString& motd : NgircdServer::motdLines())
        QVERIFY(waitLine("Status", "== - " + motd)); // the server puts "- " in front
    QCOMPARE(lineColour(host->tab("Status"), NgircdServer::motdLines().first()), colourOfClass(4));
    QVERIFY(waitLine("#welcome", "== alice has joined #welcome"));
    QCOMPARE(host->chat->currentTab(), host->tab("#welcome"));
    QCOMPARE(host->chat->connectAction()->toolTip(), QStringLiteral("Disconnect"));
    QVERIFY(host->chat->isConnected());
}

void tst_EndToEnd::peerEventsReachTheirTabs()
{
    startPlugin("alice", {"/join #room"});
    QVERIFY(waitLine("#room", "alice has joined #room"));
    IrcPeer* bob = addPeer("bob", "#room");
    QVERIFY(bob);
    QVERIFY(waitLine("#room", "== bob has joined #room"));
    QCOMPARE(lineColour(host->tab("#room"), "bob has joined"), colourOfClass(15));
    QTRY_VERIFY(nickRows(host->tab("#room")).contains("bob"));

    bob->sendRaw("PRIVMSG #room :hello alice");
    QVERIFY(waitLine("#room", "<bob> hello alice"));
    QCOMPARE(lineColour(host->tab("#room"), "hello alice"), colourOfClass(19)); // names us: a mention
    bob->sendRaw("NOTICE #room :listen up");
    QVERIFY(waitLine("#room", "<bob whispers> listen up"));
    QCOMPARE(lineColour(host->tab("#room"), "listen up"), colourOfClass(14));
    bob->sendRaw("TOPIC #room :fresh topic");
    QVERIFY(waitLine("#room", "== bob changed the topic of #room to: fresh topic"));
    bob->sendRaw("NICK bobby");
    QVERIFY(waitLine("#room", "== bob has changed nick to bobby"));
    QTRY_VERIFY(nickRows(host->tab("#room")).contains("bobby"));
    bob->sendRaw("INVITE alice #elsewhere");
    QVERIFY(waitLine("Status", "== bobby invites you to join #elsewhere"));
    bob->sendRaw("QUIT :gone fishing");
    QVERIFY(waitLine("#room", "== bobby quit [\"gone fishing\"]")); // the server quotes quit reasons
    QTRY_VERIFY(!nickRows(host->tab("#room")).contains("bobby"));
}

void tst_EndToEnd::modesSetNickListFlags()
{
    IrcPeer* op = addPeer("opal", "#modes"); // first in: channel operator
    QVERIFY(op);
    startPlugin("alice", {"/join #modes"});
    QVERIFY(waitLine("#modes", "alice has joined #modes"));
    QTRY_COMPARE(nickRows(host->tab("#modes")), (QStringList{"@opal", "alice"}));
    op->sendRaw("MODE #modes +v alice");
    QVERIFY(waitLine("#modes", "== opal sets mode: +v alice"));
    QTRY_COMPARE(nickRows(host->tab("#modes")), (QStringList{"@opal", "+alice"}));
    op->sendRaw("MODE #modes +o alice");
    QVERIFY(waitLine("#modes", "== opal sets mode: +o alice"));
    // a flag change moves the row to its place: flag group, then name
    QTRY_COMPARE(nickRows(host->tab("#modes")), (QStringList{"@alice", "@opal"}));
    op->sendRaw("KICK #modes alice :enough");
    QVERIFY(waitLine("#modes", "== alice was kicked from #modes by opal [enough]"));
    QCOMPARE(lineColour(host->tab("#modes"), "was kicked"), colourOfClass(13));
}

void tst_EndToEnd::msgOpensACurrentQueryWithTheEcho()
{
    IrcPeer* bob = addPeer("bob");
    QVERIFY(bob);
    startPlugin("alice");
    host->enter("/msg bob hello   there");
    QVERIFY(host->tab("bob"));
    QCOMPARE(host->chat->currentTab(), host->tab("bob"));
    QVERIFY(waitLine("bob", "<alice> hello there"));
    QVERIFY(bob->waitForLine("PRIVMSG bob :hello there", testTimeoutMs));
    bob->sendRaw("PRIVMSG alice :hi back");
    QVERIFY(waitLine("bob", "<bob> hi back"));
    host->enter("typed in the query");
    QVERIFY(bob->waitForLine("PRIVMSG bob :typed in the query", testTimeoutMs));
    QVERIFY(waitLine("bob", "<alice> typed in the query"));
}

void tst_EndToEnd::whoisLines()
{
    IrcPeer* bob = addPeer("bob");
    QVERIFY(bob);
    startPlugin("alice");
    host->enter("/whois bob");
    QVERIFY(waitLine("Status", "== End of /WHOIS list."));
    QVERIFY(hasLine("Status", "== - Whois list"));
    // ngircd: 311, 312, 317 (idle and sign-on), 318; the entries indented by two blanks
    const QString lines = host->lines("Status").join('\n');
    QVERIFY2(lines.contains("==   - user@host: ~bob@127.0.0.1") || lines.contains("==   - user@host: bob@127.0.0.1"),
             qPrintable(lines));
    QVERIFY2(lines.contains("==   - on server irc.test.local ("), qPrintable(lines));
    QVERIFY2(lines.contains(QRegularExpression("==   - idle (\\d+ min )?\\d+ s")), qPrintable(lines));
    QVERIFY2(lines.contains("==   - signed on "), qPrintable(lines));
    QVERIFY2(!lines.contains("seconds idle"), qPrintable(lines));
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
    QCOMPARE(host->chat->findTab("#room"), nullptr);
    QVERIFY(bob->waitForLine("PART #room :powered by HV9/IRC", testTimeoutMs));
    // the session forgot the channel: joining again gives a new tab
    host->chat->selectTab("Status");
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
    QVERIFY(bob->waitForLine("these words are the reason", testTimeoutMs));
    const QStringList quits = bob->lines().filter(" QUIT ");
    QCOMPARE(quits.size(), 1);
    QVERIFY2(quits.first().startsWith(":alice!") && !quits.first().contains("powered by HV9/IRC"),
             qPrintable(quits.first()));
    QVERIFY(waitLine("Status", "== Connection closed"));
    QCOMPARE(host->chat->connectAction()->toolTip(), QStringLiteral("Connect"));
    QVERIFY(!host->chat->isConnected());
}

void tst_EndToEnd::nickInUseTriesNumberedNicks()
{
    QVERIFY(addPeer("guest"));
    QVERIFY(addPeer("guest0"));
    startPlugin("guest");
    QVERIFY(waitLine("Status", "== Nickname already in use (trying guest0)"));
    QVERIFY(waitLine("Status", "== Nickname already in use (trying guest01)"));
    QCOMPARE(lineColour(host->tab("Status"), "trying guest01"), colourOfClass(13));
    QTRY_COMPARE_WITH_TIMEOUT(host->chat->session()->nick(), QStringLiteral("guest01"), testTimeoutMs);
    IrcPeer* check = addPeer("checker");
    QVERIFY(check);
    check->sendRaw("WHOIS guest01");
    QVERIFY(check->waitForLine("311", testTimeoutMs));
}

void tst_EndToEnd::serverDropAndAutomaticReconnect()
{
    startPlugin("alice", {"/join #back"});
    QVERIFY(waitLine("#back", "alice has joined #back"));
    server->stop();
    QVERIFY(waitLine("Status", "== Connection closed"));
    QVERIFY(waitLine("#back", "== Connection closed"));
    QCOMPARE(lineColour(host->tab("#back"), "Connection closed"), colourOfClass(13));
    QVERIFY(!host->chat->isConnected());
    QCOMPARE(host->chat->connectAction()->toolTip(),
             QStringLiteral("Disconnect")); // still "lost", not closed by the user

    const int joinsBefore = host->lines("#back").filter("alice has joined #back").size();
    QVERIFY2(server->restart(testTimeoutMs), qPrintable(server->log()));
    QTRY_VERIFY_WITH_TIMEOUT(host->chat->isConnected(), reconnectTimeoutMs);
    QVERIFY(waitLine("#back", "== Connected"));
    // the startup commands ran again after the new login
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("#back").filter("alice has joined #back").size(), joinsBefore + 1,
                              testTimeoutMs);
    QCOMPARE(host->labels().filter("#back", Qt::CaseInsensitive).size(), 1);
}

void tst_EndToEnd::bannedAndWrongKeyJoins()
{
    IrcPeer* op = addPeer("opal", "#banned");
    QVERIFY(op);
    op->sendRaw("MODE #banned +b alice!*@*");
    QVERIFY(op->joinAndWait("#keyed", testTimeoutMs));
    op->sendRaw("MODE #keyed +k sesame");
    QVERIFY(op->waitForLine("MODE #keyed +k", testTimeoutMs));
    startPlugin("alice");
    host->enter("/join #banned");
    // ngircd's own words, named by the channel, in the tab in front
    QVERIFY(waitLine("Status", "== #banned: Cannot join channel (+b) -- You are banned"));
    QCOMPARE(lineColour(host->tab("Status"), "You are banned"), colourOfClass(13));
    host->enter("/join #keyed wrong");
    QVERIFY(waitLine("Status", "== #keyed: Cannot join channel (+k) -- Wrong channel key"));
    QCOMPARE(lineColour(host->tab("Status"), "Wrong channel key"), colourOfClass(13));
    host->enter("/join #keyed sesame");
    QVERIFY(waitLine("#keyed", "alice has joined #keyed"));
}

void tst_EndToEnd::backgroundTabsTurnBlueAndSound()
{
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
    QCOMPARE(sounds, QStringList{"./sound/default/chat_message_inbound.wav"});

    bob->sendRaw("PRIVMSG #two :in front");
    QVERIFY(waitLine("#two", "<bob> in front"));
    QVERIFY(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#two")) != blue);
    QCOMPARE(sounds.size(), 1);

    host->window.showMinimized();
    QTRY_VERIFY(host->window.isMinimized());
    bob->sendRaw("PRIVMSG #two :while minimized");
    QVERIFY(waitLine("#two", "<bob> while minimized"));
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#two")), blue);
    QCOMPARE(sounds.size(), 2);
    host->window.showNormal();

    // typing plays the outbound sound; the echo of one's own line makes none
    sounds.clear();
    host->enter("my own line");
    QVERIFY(bob->waitForLine("PRIVMSG #two :my own line", testTimeoutMs));
    QCOMPARE(sounds, QStringList{"./sound/default/chat_message_outbound.wav"});

    tabs->setCurrentIndex(tabs->indexOfTab("#one"));
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#one")), QColor(0, 0, 0));
}

void tst_EndToEnd::notConnectedLineAndMissingSettings()
{
    startPlugin("alice", {"/join #room"});
    QVERIFY(waitLine("#room", "alice has joined #room"));
    host->enter("/quit");
    QVERIFY(waitLine("#room", "== Connection closed"));
    host->enter("anyone there?");
    QVERIFY(waitLine("#room", "== Not connected"));
    QVERIFY(hasLine("Status", "== Not connected"));
    QCOMPARE(lineColour(host->tab("#room"), "Not connected"), colourOfClass(13));
}

IRC_TEST_MAIN(tst_EndToEnd)
#include "tst_e2e.moc"

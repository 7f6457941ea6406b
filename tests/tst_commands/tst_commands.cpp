// The command line: what a typed line puts on the wire and into the tabs,
// against a scripted server that records every line it receives.
#include "chattab.h"
#include "chatwidget.h"
#include "clock.h"
#include "config.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "myircsession.h"
#include "settings.h"
#include "stdoutcapture.h"
#include "step.h"
#include "tabprobe.h"
#include "tabwidget.h"
#include "testmain.h"
#include "testtimeout.h"

#include <QAbstractButton>
#include <QAction>
#include <QSettings>
#include <QTabBar>
#include <QTcpServer>

namespace {

// Stores the settings the plug-in needs to log in to the local fixture on its own: the fixture's
// port, auto-connect on, nick "me", and the given lines as the commands to run after login. It is
// called before a HostedPlugin is built, so the plug-in uses these values when it starts.
void writeSettings(quint16 port, const QStringList& commands)
{
    // The port is stored as a decimal string. missingSettingsOpenTheWizard overwrites single keys
    // afterwards with values that cannot be used.
    HostedPlugin::writeSettings({{Settings::serverKey, "127.0.0.1"},
                                 {Settings::portKey, QString::number(port)},
                                 {Settings::autoConnectKey, true},
                                 {Settings::nickKey, "me"},
                                 {Settings::commandsKey, commands}});
}

} // namespace

// Qt Test calls init before and cleanup after each test function, and after each data row of a
// data-driven one. So each row gets its own fixture server and its own plug-in. The helpers below
// bring the plug-in to a known point, then clear the server's record, so each check sees only what
// its own step sent.
class tst_Commands : public QObject
{
    Q_OBJECT

private slots:
    // A new server for each row keeps its received lines and connection count from leaking between
    // rows. Tests read the server's port from it, so the server has to exist before any settings
    // are written.
    void init();
    // The plug-in is deleted while the server it talks to still exists. Deleting a null pointer
    // does nothing, which covers a row that failed before building the plug-in. Nulling both
    // pointers lets the next row start clean.
    void cleanup();
    // Each _data function fills the rows that the test function of the same name then runs once
    // per row, reading the columns with QFETCH.
    void typedLines_data();
    void typedLines();
    void refusedArguments_data();
    void refusedArguments();
    void partAloneLeavesTheCurrentChannel_data();
    void partAloneLeavesTheCurrentChannel();
    void helpListsTheCommandsInYellow();
    void hopRejoinsOnlyInAChannel();
    void queryAloneOpensTheTab();
    void clearEmptiesTheTabInFront();
    void quitSendsTheReasonGiven_data();
    void quitSendsTheReasonGiven();
    void whoisOfAMissingNickSaysSoAndEnds_data();
    void whoisOfAMissingNickSaysSoAndEnds();
    void linesBelongToTheHostWhileItsPageIsCurrent();
    void startupCommandsRunAfterEveryLogin();
    void retryReconnectsAtOnce();
    void missingSettingsOpenTheWizard_data();
    void missingSettingsOpenTheWizard();
    void actionWhileConnectingTriesAgain();
    void actionDisconnectStopsTheReconnecting();
    void queryTabClosesAfterItsPartnerChangedNick();
    void anotherServerHostStaysInStatus();
    void actionDisconnectsWithQuitShutdownWithout();
    void notifyAddsListsAndRemoves();
    void watchedNicksGoOutWithinLimits_data();
    void watchedNicksGoOutWithinLimits();
    void presenceLinesAndTabMarkWithMonitor();
    void isonPollsOneLineAMinute();

private:
    // Brings the plug-in to a registered session as "me" with #chan open and in front, then clears
    // the server's record. A failed QVERIFY inside returns from this helper only, not from the
    // calling test.
    void connectPlugin(const QStringList& commands = {});
    /// The plug-in connected with this notify list, registered by a server
    /// whose ISUPPORT says support ("MONITOR=2"), without a MOTD.
    void connectWatching(const QStringList& watched, const QByteArray& support);
    QList<QByteArray> wireAfter(const QString& typed);
    /// What the server received since the last clear, up to a marker.
    QList<QByteArray> wireSoFar();

    // Made in init and deleted in cleanup, so it is valid in every test body.
    FixtureServer* server = nullptr;
    ManualClock clock; // outlives every page it was given to
    // Null until a test builds the plug-in; cleanup deletes whatever is here.
    HostedPlugin* host = nullptr;
};

void tst_Commands::init()
{
    server = new FixtureServer;
}

void tst_Commands::cleanup()
{
    delete host;
    host = nullptr;
    delete server;
    server = nullptr;
}

void tst_Commands::connectPlugin(const QStringList& commands)
{
    // The settings must be in place before the plug-in is constructed, so that its automatic
    // connection goes to this row's server port.
    writeSettings(server->port(), commands);
    host = new HostedPlugin;
    // Waits until the plug-in is hooked into its host window. Only then are the chat object and
    // its tabs there to query.
    QVERIFY(host->waitHooked());
    QVERIFY(server->waitForClient(testTimeoutMs));
    // The USER line shows that the client has sent its login. The welcome that follows therefore
    // answers a login that is in progress.
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->welcome("me");
    // Status shows a line of the fixture's welcome text only after the welcome has been read and
    // shown, so the session is past registration here.
    QTRY_VERIFY_WITH_TIMEOUT(host->lines("Status").join('\n').contains("Fixture line two"), testTimeoutMs);
    // An echoed JOIN carrying the client's own nick makes the client open a #chan tab. The next
    // two checks wait for that tab and for it to come to the front.
    server->send(":me!u@h JOIN #chan");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("#chan"), testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(host->chat->currentTab(), host->tab("#chan"), testTimeoutMs);
    // Everything from the login and the JOIN is dropped, so wireAfter in the tests returns only
    // what the typed line caused.
    server->clear();
}

// Unlike connectPlugin, this sends its own registration lines so that ISUPPORT carries exactly the
// given support token. It joins no channel. The record is cleared before registration, so the
// presence lines sent at login stay there for wireSoFar to read.
void tst_Commands::connectWatching(const QStringList& watched, const QByteArray& support)
{
    writeSettings(server->port(), {});
    // The notify list goes into the store after writeSettings and before the plug-in exists, so
    // the login already knows which nicks to watch.
    Settings::notifyNicksKey.write(*Settings::openStore(), watched);
    host = new HostedPlugin;
    QVERIFY(host->waitHooked());
    QVERIFY(server->waitForClient(testTimeoutMs));
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->clear();
    // One send holds three lines: 001, then 005 with the support token, then 422, which ends the
    // login without a message of the day.
    server->send(":irc.fixture.test 001 me :Welcome\n:irc.fixture.test 005 me " + support
                 + " :are supported by this server\n:irc.fixture.test 422 me :MOTD File is missing");
    // Registration is seen on the client side. The presence lines it triggers may still be in
    // transit; wireSoFar's marker waits for them.
    QTRY_VERIFY_WITH_TIMEOUT(host->chat->session()->isRegistered(), testTimeoutMs);
}

// Everything the server receives after typing, up to a marker whois that
// the test sends itself.
QList<QByteArray> tst_Commands::wireAfter(const QString& typed)
{
    // The text goes in as if typed into the plug-in's entry and entered, in whichever tab is in
    // front.
    host->enter(typed);
    return wireSoFar();
}

QList<QByteArray> tst_Commands::wireSoFar()
{
    // The marker goes out through the same session after anything the typed line sent. The
    // connection keeps the order, so once the marker arrives, everything sent before it has
    // arrived too.
    host->chat->session()->whois("marker");
    // If no marker comes, the single "(no marker)" line makes the caller's comparison fail
    // visibly. An empty list would pass for "nothing sent".
    if (!server->waitForLine("WHOIS marker", testTimeoutMs))
        return {"(no marker)"};
    QList<QByteArray> lines = server->receivedLines();
    // The marker is the last line received, so dropping the last line leaves only what came before
    // it.
    lines.removeLast();
    // Clearing here makes the next call start after this marker.
    server->clear();
    return lines;
}

// Each row names the tab to bring to the front, the text typed, the exact lines the server must
// receive in order, and the text the tab's newest line must end with. An empty line value skips
// that check.
void tst_Commands::typedLines_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<QByteArray>>("wire");
    QTest::addColumn<QString>("line"); // the newest line of the tab afterwards, if any

    using W = QList<QByteArray>;
    QTest::newRow("join") << "#chan"
                          << "/join #qt" << W{"JOIN #qt"} << "";
    // A channel name without a channel prefix gets "#" added, so "qt" becomes "#qt".
    QTest::newRow("join adds the hash") << "#chan"
                                        << "/join qt" << W{"JOIN #qt"} << "";
    // Command words are matched without regard to case, "J" is a short form of join, and a key
    // after the channel is passed on.
    QTest::newRow("case-blind short form, key") << "#chan"
                                                << "/J #qt key" << W{"JOIN #qt key"} << "";
    QTest::newRow("upper case") << "#chan"
                                << "/JOIN #qt" << W{"JOIN #qt"} << "";
    // A name starting with "&" already counts as a channel, so no "#" is put in front of it.
    QTest::newRow("join keeps a local channel's &") << "#chan"
                                                    << "/join &local" << W{"JOIN &local"} << "";
    QTest::newRow("part of a local channel") << "#chan"
                                             << "/part &local" << W{"PART &local :powered by HV9/IRC"} << "";
    // Without a reason, part sends the plug-in's default reason after the colon.
    QTest::newRow("part, the default reason") << "#chan"
                                              << "/part #qt" << W{"PART #qt :powered by HV9/IRC"} << "";
    // Reason words are joined again with single blanks: "because  so" goes out as "because so".
    QTest::newRow("part with a reason") << "#chan"
                                        << "/part #qt because  so" << W{"PART #qt :because so"} << "";
    // "bye" is not a channel, so part leaves the channel in front and takes all the words, "bye
    // all", as the reason.
    QTest::newRow("part of the channel in front, with a reason") << "#chan"
                                                                 << "/part bye all" << W{"PART #chan :bye all"} << "";
    // In Status there is no channel in front, so the first word is taken as the channel and given
    // "#": "qt bye" becomes "#qt" with reason "bye".
    QTest::newRow("part outside a channel adds the hash") << "Status"
                                                          << "/part qt bye" << W{"PART #qt :bye"} << "";
    QTest::newRow("close a channel") << "#chan"
                                     << "/close" << W{"PART #chan :powered by HV9/IRC"} << "";
    // Status refuses to close. Nothing is sent, and the refusal shows as the tab's newest line.
    QTest::newRow("close status") << "Status"
                                  << "/close" << W{} << "== The Status tab cannot be closed";
    QTest::newRow("topic asked") << "#chan"
                                 << "/topic" << W{"TOPIC #chan"} << "";
    // With words, topic sets the topic, runs of blanks collapsed. Alone it only asks for the
    // topic, as the row above shows.
    QTest::newRow("topic set") << "#chan"
                               << "/topic new   topic" << W{"TOPIC #chan :new topic"} << "";
    QTest::newRow("topic outside a channel") << "Status"
                                             << "/topic x" << W{} << "== Not in channel";
    QTest::newRow("kick") << "#chan"
                          << "/kick bob" << W{"KICK #chan bob"} << "";
    QTest::newRow("kick with a reason") << "#chan"
                                        << "/kick bob go away" << W{"KICK #chan bob :go away"} << "";
    QTest::newRow("kick outside a channel") << "Status"
                                            << "/kick bob" << W{} << "== Not in channel";
    // A bare nick becomes the mask nick!*@*. Text that already has the mask's "!" and "@" goes out
    // unchanged.
    QTest::newRow("ban a nick") << "#chan"
                                << "/ban bob" << W{"MODE #chan +b bob!*@*"} << "";
    QTest::newRow("ban a mask") << "#chan"
                                << "/ban *!*@bad.host" << W{"MODE #chan +b *!*@bad.host"} << "";
    QTest::newRow("unban") << "#chan"
                           << "/unban bob!*@*" << W{"MODE #chan -b bob!*@*"} << "";
    QTest::newRow("mode of the channel in front") << "#chan"
                                                  << "/mode" << W{"MODE #chan"} << "";
    QTest::newRow("mode set in front") << "#chan"
                                       << "/mode +k secret" << W{"MODE #chan +k secret"} << "";
    // Words after /mode that are not a target go to the channel in front, so "b" asks for that
    // channel's ban list.
    QTest::newRow("mode list in front") << "#chan"
                                        << "/mode b" << W{"MODE #chan b"} << "";
    QTest::newRow("mode of another channel") << "#chan"
                                             << "/mode #other +nt" << W{"MODE #other +nt"} << "";
    // A target that is not a channel keeps the case it was typed in, "ME" here.
    QTest::newRow("own user mode") << "#chan"
                                   << "/mode ME +i" << W{"MODE ME +i"} << "";
    // In Status, /mode with modes only targets the client's own nick, "me".
    QTest::newRow("user mode outside a channel") << "Status"
                                                 << "/mode +i" << W{"MODE me +i"} << "";
    // Nicks go three to a MODE line, with the mode letter repeated once per nick. So four nicks
    // give "+ooo a b c" and then "+o d".
    QTest::newRow("op, three a line") << "#chan"
                                      << "/op a b c d" << W{"MODE #chan +ooo a b c", "MODE #chan +o d"} << "";
    QTest::newRow("deop") << "#chan"
                          << "/deop a" << W{"MODE #chan -o a"} << "";
    QTest::newRow("voice") << "#chan"
                           << "/voice a b" << W{"MODE #chan +vv a b"} << "";
    QTest::newRow("devoice") << "#chan"
                             << "/devoice a" << W{"MODE #chan -v a"} << "";
    QTest::newRow("op outside a channel") << "Status"
                                          << "/op a" << W{} << "== Not in channel";
    QTest::newRow("away") << "#chan"
                          << "/away gone  for lunch" << W{"AWAY :gone for lunch"} << "";
    // /away without text and /back both send a bare AWAY.
    QTest::newRow("away alone is back") << "#chan"
                                        << "/away" << W{"AWAY"} << "";
    QTest::newRow("back") << "#chan"
                          << "/back" << W{"AWAY"} << "";
    // A notice is echoed in the tab as "Notice to" with the target, while the wire carries the
    // text with its blanks collapsed.
    QTest::newRow("notice") << "#chan"
                            << "/notice bob hi  there" << W{"NOTICE bob :hi there"} << "== Notice to bob: hi there";
    QTest::newRow("invite to the channel in front") << "#chan"
                                                    << "/invite bob" << W{"INVITE bob #chan"} << "";
    QTest::newRow("invite elsewhere") << "#chan"
                                      << "/invite bob other" << W{"INVITE bob #other"} << "";
    // The CTCP request is upper-cased and wrapped in \x01 bytes inside a PRIVMSG. The tab says
    // which request went to whom.
    QTest::newRow("ctcp") << "#chan"
                          << "/ctcp bob version" << W{"PRIVMSG bob :\x01VERSION\x01"} << "== CTCP VERSION sent to bob";
    QTest::newRow("ctcp with an argument")
        << "#chan"
        << "/ctcp bob ping 42" << W{"PRIVMSG bob :\x01PING 42\x01"} << "== CTCP PING sent to bob";
    // quote sends the rest of the line exactly as typed, doubled and trailing blanks included.
    QTest::newRow("quote, as typed") << "#chan"
                                     << "/quote PRIVMSG  #x :two  spaces " << W{"PRIVMSG  #x :two  spaces "} << "";
    // RAW is matched without regard to case and sends its text verbatim, even in lower case.
    QTest::newRow("raw") << "#chan"
                         << "/RAW version" << W{"version"} << "";
    QTest::newRow("names in front") << "#chan"
                                    << "/names" << W{"NAMES #chan"} << "";
    QTest::newRow("names of another channel") << "#chan"
                                              << "/names qt" << W{"NAMES #qt"} << "";
    QTest::newRow("list") << "#chan"
                          << "/list" << W{"LIST"} << "";
    QTest::newRow("list with a mask") << "#chan"
                                      << "/list *qt*" << W{"LIST *qt*"} << "";
    // clear sends nothing and leaves no line to compare, so this row's empty line value skips the
    // tab check.
    QTest::newRow("clear") << "#chan"
                           << "/clear" << W{} << "";
    QTest::newRow("msg collapses spaces") << "#chan"
                                          << "/msg bob hello    there  " << W{"PRIVMSG bob :hello there"} << "";
    QTest::newRow("query") << "#chan"
                           << "/Query bob hi" << W{"PRIVMSG bob :hi"} << "";
    // whois names the nick twice. The second copy is what the whois test's comment explains.
    QTest::newRow("whois") << "#chan"
                           << "/whois bob" << W{"WHOIS bob bob"} << "";
    QTest::newRow("nick") << "#chan"
                          << "/nick other" << W{"NICK other"} << "";
    // nick takes only the first word; the rest is dropped without a message.
    QTest::newRow("nick, extra words ignored") << "#chan"
                                               << "/nick other more words" << W{"NICK other"} << "";
    // A command missing a required argument is reported as unknown, under the word as it was
    // typed.
    QTest::newRow("join without channel") << "#chan"
                                          << "/join" << W{} << "== Unknown command (join)";
    QTest::newRow("msg without text") << "#chan"
                                      << "/msg bob" << W{} << "== Unknown command (msg)";
    // A lone slash gives an empty command word, shown as "()".
    QTest::newRow("slash alone") << "#chan"
                                 << "/" << W{} << "== Unknown command ()";
    QTest::newRow("unknown word keeps its case") << "#chan"
                                                 << "/FrobNicate x" << W{} << "== Unknown command (FrobNicate)";
    // In Status a line without a slash still runs as a command.
    QTest::newRow("status runs lines as commands") << "Status"
                                                   << "join #a" << W{"JOIN #a"} << "";
    QTest::newRow("status: plain text") << "Status"
                                        << "hello there" << W{} << "== Unknown command (hello)";
    // An empty entry in Status is an empty command word, as with a lone slash.
    QTest::newRow("status: empty entry") << "Status"
                                         << "" << W{} << "== Unknown command ()";
    // Plain text in a channel goes to that channel and is echoed as the client's own line.
    QTest::newRow("channel message") << "#chan"
                                     << "hi all" << W{"PRIVMSG #chan :hi all"} << "<me> hi all";
    // "\n" and "\r\n" both split a paste. The empty line between "two" and "three" sends nothing,
    // and the last line sent is the newest in the tab.
    QTest::newRow("pasted lines") << "#chan"
                                  << "one\ntwo\r\n\r\nthree"
                                  << W{"PRIVMSG #chan :one", "PRIVMSG #chan :two", "PRIVMSG #chan :three"}
                                  << "<me> three";
    QTest::newRow("pasted commands") << "#chan"
                                     << "/join #a\n/part #a" << W{"JOIN #a", "PART #a :powered by HV9/IRC"} << "";
    // the second line is entered on its own, in the query /msg made current
    QTest::newRow("action in a channel") << "#chan"
                                         << "/me waves  hello"
                                         << W{"PRIVMSG #chan :\x01"
                                              "ACTION waves hello\x01"}
                                         << "== * me waves hello";
    // /me with no text is unknown, and the message keeps the typed case "ME".
    QTest::newRow("action alone") << "#chan"
                                  << "/ME" << W{} << "== Unknown command (ME)";
    // Status has no channel or query to act in, so /me is unknown there.
    QTest::newRow("action in status") << "Status"
                                      << "/me waves" << W{} << "== Unknown command (me)";
    // A bare "\r" also splits the entry. So "QUIT :x" never reaches the server as a command; it
    // goes as text to the nick /msg named.
    QTest::newRow("no command hides in a line")
        << "#chan"
        << "/msg bob hi\rQUIT :x" << W{"PRIVMSG bob :hi", "PRIVMSG bob :QUIT :x"} << "<me> QUIT :x";
}

void tst_Commands::typedLines()
{
    QFETCH(QString, tab);
    QFETCH(QString, typed);
    QFETCH(QList<QByteArray>, wire);
    QFETCH(QString, line);
    connectPlugin();
    // The tab is brought to the front before typing, because commands such as part, topic and mode
    // act on the tab in front.
    host->chat->selectTab(tab);
    // The whole list is compared, so an extra line, a missing one or a change of order each fail
    // the row.
    QCOMPARE(wireAfter(typed), wire);
    if (!line.isEmpty()) {
        ChatTab* shown = host->chat->currentTab();
        // Only the last line of the tab in front is checked. endsWith lets it carry whatever the
        // view puts before the text.
        const QString newest = shown->view()->toPlainText().split('\n').last().trimmed();
        QVERIFY2(newest.endsWith(line), qPrintable(newest));
        // Rows that expect an unknown-command message also check that it is drawn in colour class
        // 13.
        if (line.startsWith("== Unknown"))
            QCOMPARE(lineColour(shown, "Unknown command"), colourOfClass(13));
    }
    // The entry must be empty afterwards: the plug-in took the line.
    // linesBelongToTheHostWhileItsPageIsCurrent checks the opposite case.
    QCOMPARE(host->chat->chatText(), QString());
}

// Arguments that cannot go to the server: nothing is sent, no tab opens, and
// the tab says so in red.
void tst_Commands::refusedArguments_data()
{
    // Each row is typed in #chan, which connectPlugin leaves in front. The line is the message
    // expected as the newest line there.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("line");
    QTest::newRow("join, key with a colon") << "/join #d :key"
                                            << "== Unknown command (join)";
    QTest::newRow("join, key with blanks") << "/join #a key with spaces"
                                           << "== Unknown command (join)";
    // QChar() inserts a NUL into the argument; a name containing it is refused.
    QTest::newRow("join, NUL in the channel") << QString("/join #a") + QChar() + "b"
                                              << "== Unknown command (join)";
    QTest::newRow("whois, several nicks") << "/whois a b c"
                                          << "== Unknown command (whois)";
    QTest::newRow("whois, leading colon") << "/whois :a"
                                          << "== Unknown command (whois)";
    QTest::newRow("nick, leading colon") << "/nick :colon"
                                         << "== Unknown command (nick)";
    QTest::newRow("nick, NUL") << QString("/nick a") + QChar() + "b"
                               << "== Unknown command (nick)";
    // Thirty-one characters is one more than the 30 allowed, and this refusal has its own message
    // instead of the unknown-command one.
    QTest::newRow("nick longer than NICKLEN")
        << "/nick " + QString(31, 'n') << "== Nickname too long (at most 30 characters)";
    QTest::newRow("msg, leading colon") << "/msg :bob hello"
                                        << "== Unknown command (msg)";
    // A nick starting with "@" is refused as a message target.
    QTest::newRow("msg, nick prefix") << "/msg @bob hello"
                                      << "== Unknown command (msg)";
    QTest::newRow("part, NUL in the channel") << QString("/part #a") + QChar() + "b"
                                              << "== Unknown command (part)";
    QTest::newRow("kick, leading colon") << "/kick :bob"
                                         << "== Unknown command (kick)";
    QTest::newRow("ban, leading colon") << "/ban :x"
                                        << "== Unknown command (ban)";
    QTest::newRow("unban, two masks") << "/unban a b"
                                      << "== Unknown command (unban)";
    QTest::newRow("mode, leading colon") << "/mode #chan :x"
                                         << "== Unknown command (mode)";
    QTest::newRow("op, NUL") << QString("/op a") + QChar() + "b"
                             << "== Unknown command (op)";
    QTest::newRow("invite, leading colon") << "/invite :bob"
                                           << "== Unknown command (invite)";
    QTest::newRow("notice, nick prefix") << "/notice @bob hi"
                                         << "== Unknown command (notice)";
    QTest::newRow("notice without text") << "/notice bob"
                                         << "== Unknown command (notice)";
    QTest::newRow("ctcp, leading colon") << "/ctcp :bob VERSION"
                                         << "== Unknown command (ctcp)";
    QTest::newRow("ping, two nicks") << "/ping a b"
                                     << "== Unknown command (ping)";
    QTest::newRow("quote, NUL") << QString("/quote PRIVMSG #a :x") + QChar() + "y"
                                << "== Unknown command (quote)";
    QTest::newRow("quote alone") << "/quote"
                                 << "== Unknown command (quote)";
    QTest::newRow("ignore, leading colon") << "/ignore :x"
                                           << "== Unknown command (ignore)";
    QTest::newRow("unignore alone") << "/unignore"
                                    << "== Unknown command (unignore)";
    QTest::newRow("list, two masks") << "/list a b"
                                     << "== Unknown command (list)";
    QTest::newRow("names, two channels") << "/names a b"
                                         << "== Unknown command (names)";
    // query of a channel without text is refused too, and no tab opens for it.
    QTest::newRow("query of a channel, no text") << "/query #chan"
                                                 << "== Unknown command (query)";
}

void tst_Commands::refusedArguments()
{
    QFETCH(QString, typed);
    QFETCH(QString, line);
    connectPlugin();
    // The labels are taken before typing. Comparing them afterwards proves that a refused line
    // opens no tab.
    const QStringList labels = host->labels();
    // An empty wire list means the refused line sent nothing at all before the marker.
    QCOMPARE(wireAfter(typed), QList<QByteArray>{});
    QCOMPARE(host->labels(), labels);
    // The message lands in #chan, the tab in front since connectPlugin.
    const QString newest = host->lines("#chan").last().trimmed();
    QVERIFY2(newest.endsWith(line), qPrintable(newest));
    // mid(3) drops the leading "== " so the colour is looked up by the message text itself.
    QCOMPARE(lineColour(host->tab("#chan"), line.mid(3)), colourOfClass(13));
}

// /part alone leaves the channel in front; elsewhere there is none to leave.
void tst_Commands::partAloneLeavesTheCurrentChannel_data()
{
    // Each row gives the tab in front when /part is typed alone, what must be sent, and the tabs
    // left afterwards.
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QList<QByteArray>>("wire");
    QTest::addColumn<QStringList>("labels");
    // Leaving the channel in front closes its tab, so Status and the query stay, in that order.
    QTest::newRow("channel") << "#chan" << QList<QByteArray>{"PART #chan :powered by HV9/IRC"}
                             << QStringList{"Status", "bob"};
    // From Status or a query nothing is sent and all three tabs stay.
    QTest::newRow("status") << "Status" << QList<QByteArray>{} << QStringList{"Status", "#chan", "bob"};
    QTest::newRow("query") << "bob" << QList<QByteArray>{} << QStringList{"Status", "#chan", "bob"};
}

void tst_Commands::partAloneLeavesTheCurrentChannel()
{
    QFETCH(QString, tab);
    QFETCH(QList<QByteArray>, wire);
    QFETCH(QStringList, labels);
    connectPlugin();
    // A private message to "me" makes the client open a query tab named after the sender, so three
    // tabs exist before /part.
    server->send(":bob!b@h PRIVMSG me :hello");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("bob"), testTimeoutMs);
    host->chat->selectTab(tab);
    QCOMPARE(wireAfter("/part"), wire);
    QCOMPARE(host->labels(), labels);
    // Only the rows that send nothing show the "Not in channel" message, in colour class 13.
    if (wire.isEmpty()) {
        QVERIFY2(host->lines(tab).last().trimmed().endsWith("== Not in channel"), qPrintable(host->lines(tab).last()));
        QCOMPARE(lineColour(host->tab(tab), "Not in channel"), colourOfClass(13));
    }
}

void tst_Commands::helpListsTheCommandsInYellow()
{
    connectPlugin();
    // "HELP" is matched without regard to case, and the extra word "me" does not change the list.
    host->enter("/HELP me");
    const QStringList lines = host->lines("#chan");
    const QStringList expected{"Available commands",
                               "------------------",
                               "/join #channel [key]",
                               "/part [#channel] [reason]",
                               "/hop",
                               "/quit [reason]",
                               "/retry",
                               "/connect [network]",
                               "/disconnect [network]",
                               "/server host[:port] [name]",
                               "/networks",
                               "/nick newnick",
                               "/msg nick message",
                               "/query nick [message]",
                               "/me action",
                               "/notice target text",
                               "/ctcp nick request",
                               "/ping nick",
                               "/whois nick",
                               "/topic [text]",
                               "/names [#channel]",
                               "/list [mask]",
                               "/invite nick [#channel]",
                               "/kick nick [reason]",
                               "/ban nick|mask",
                               "/unban nick|mask",
                               "/mode [target] modes [args]",
                               "/op nick...",
                               "/deop nick...",
                               "/voice nick...",
                               "/devoice nick...",
                               "/away [text]",
                               "/back",
                               "/setname new real name",
                               "/ignore [nick|mask]",
                               "/unignore nick|mask",
                               "/notify [nick...]",
                               "/unnotify nick...",
                               "/close",
                               "/clear",
                               "/quote|raw line",
                               "/search words",
                               "/help"};
    // The help block is the last expected.size() lines of the tab.
    const QStringList help = lines.mid(lines.size() - expected.size());
    // This fails if the tab has fewer lines than the list.
    QCOMPARE(help.size(), expected.size());
    // QList::value returns an empty string for an index out of range. Otherwise the line just
    // before the block must not be another help entry, which would mean the list has more entries
    // than expected.
    QVERIFY2(!lines.value(lines.size() - expected.size() - 1).contains("== /"), "more help lines than expected");
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(help.at(i).trimmed().endsWith("== " + expected.at(i)), qPrintable(help.at(i)));
    // One entry stands for the whole block's colour, class 18.
    QCOMPARE(lineColour(host->tab("#chan"), "/retry"), colourOfClass(18));
}

void tst_Commands::queryAloneOpensTheTab()
{
    connectPlugin();
    // /query with only a nick opens the tab and sends nothing.
    QCOMPARE(wireAfter("/query bob"), QList<QByteArray>{}); // nothing to say yet
    // The new query tab is appended after the existing tabs and, by the next check, made current.
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan", "bob"}));
    QCOMPARE(host->chat->currentTab(), host->tab("bob"));
    // Text after the nick goes out as a PRIVMSG with its blanks collapsed, and the existing tab is
    // reused: the labels stay the same.
    QCOMPARE(wireAfter("/query bob hello  there"), QList<QByteArray>{"PRIVMSG bob :hello there"});
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan", "bob"}));
    QVERIFY(host->lines("bob").last().trimmed().endsWith("<me> hello there"));
    QCOMPARE(wireAfter("/close"), QList<QByteArray>{}); // a query closes without a word to the server
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan"}));
}

void tst_Commands::clearEmptiesTheTabInFront()
{
    connectPlugin();
    server->send(":bob!b@h PRIVMSG #chan :something");
    // waitLine returns once the line has been shown, so the tab has content to clear.
    QVERIFY(host->waitLine("#chan", "<bob> something", testTimeoutMs));
    const int statusLines = host->lines("Status").size();
    host->enter("/clear");
    // /clear leaves the view of the tab in front entirely empty.
    QVERIFY(host->tab("#chan")->view()->toPlainText().isEmpty());
    // Status keeps its line count: only the tab in front is cleared.
    QCOMPARE(host->lines("Status").size(), statusLines);
    server->send(":bob!b@h PRIVMSG #chan :more");
    QVERIFY(host->waitLine("#chan", "<bob> more", testTimeoutMs));
    // The cleared tab keeps receiving, and the new message is its only line.
    QCOMPARE(host->lines("#chan").size(), 1);
}

// The reason typed, else the usual one.
void tst_Commands::quitSendsTheReasonGiven_data()
{
    // typed is entered as it is, and wire is the single QUIT line the server must receive.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("default") << "/quit" << QByteArray("QUIT :powered by HV9/IRC");
    // The reason words are joined with single blanks: "see  you" goes out as "see you".
    QTest::newRow("reason") << "/quit see  you" << QByteArray("QUIT :see you");
}

void tst_Commands::quitSendsTheReasonGiven()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, wire);
    connectPlugin();
    host->enter(typed);
    // The wait only shows that a QUIT arrived. receivedLinesWith then checks that exactly one QUIT
    // came, with this text.
    QVERIFY(server->waitForLine("QUIT", testTimeoutMs));
    QCOMPARE(server->receivedLinesWith("QUIT"), QList<QByteArray>{wire});
    // QTRY_VERIFY polls with its default timeout until the chat reports the connection is gone.
    QTRY_VERIFY(!host->chat->isConnected());
}

void tst_Commands::hopRejoinsOnlyInAChannel()
{
    connectPlugin();
    // The wire holds the JOIN alone, with no PART line before it.
    QCOMPARE(wireAfter("/hop"), QList<QByteArray>{"JOIN #chan"});
    QVERIFY(host->lines("#chan").last().trimmed().endsWith("== Rejoining channel"));
    // The rejoin notice uses colour class 14, which differs from the class-13 error lines.
    QCOMPARE(lineColour(host->tab("#chan"), "Rejoining"), colourOfClass(14));
    host->chat->selectTab("Status");
    // In Status, /hop has no channel to rejoin, so nothing is sent.
    QCOMPARE(wireAfter("/hop"), QList<QByteArray>{});
    QVERIFY(host->lines("Status").last().trimmed().endsWith("== Not in channel"));
}

void tst_Commands::whoisOfAMissingNickSaysSoAndEnds_data()
{
    // Each row is the server's whole answer to the whois, sent in one piece.
    QTest::addColumn<QByteArray>("answer");
    // "WHOIS nosuch nosuch" asks server nosuch about nick nosuch: some servers
    // say there is no such server, some then end the whois
    QTest::newRow("402 and 318") << QByteArray(
        ":irc.fixture.test 402 me nosuch :No such server\n"
        ":irc.fixture.test 318 me nosuch :End of /WHOIS list.");
    // This row ends without the 318 end-of-whois line, so the client must finish the whois without
    // it.
    QTest::newRow("402 alone") << QByteArray(":irc.fixture.test 402 me nosuch :No such server");
}

// The error says it; no empty whois answer stands beside it.
void tst_Commands::whoisOfAMissingNickSaysSoAndEnds()
{
    QFETCH(QByteArray, answer);
    STEP(connectPlugin());
    // Typing the nick once sends it twice, as the data comment above explains.
    QCOMPARE(wireAfter("/whois nosuch"), QList<QByteArray>{"WHOIS nosuch nosuch"});
    server->send(answer);
    // The no-such-server reply is shown in the tab in front as no such nick.
    QVERIFY(host->waitLine("#chan", "== nosuch: No such nick", testTimeoutMs));
    server->send(":irc.fixture.test PING :after-whois"); // its PONG: everything before was read
    QVERIFY(server->waitForLine("PONG", testTimeoutMs));
    // Status gets no whois lines, neither in lower case nor in upper case.
    QCOMPARE(host->lines("Status").filter("Whois").size(), 0);
    QCOMPARE(host->lines("Status").filter("WHOIS").size(), 0);
    // The server's own "No such server" text appears in neither tab.
    QVERIFY(!(host->lines("Status") + host->lines("#chan")).join('\n').contains("No such server"));
}

void tst_Commands::linesBelongToTheHostWhileItsPageIsCurrent()
{
    connectPlugin();
    // Index 0 of the host window's tab widget is made current. The line typed next, by the check
    // below, is not the plug-in's.
    host->window.tabWidget()->setCurrentIndex(0);
    // Nothing is sent while that page is in front, though the plug-in is connected.
    QCOMPARE(wireAfter("/join #host"), QList<QByteArray>{});
    QCOMPARE(host->chat->chatText(), QStringLiteral("/join #host")); // kept: the line was not the plug-in's
}

void tst_Commands::startupCommandsRunAfterEveryLogin()
{
    // Startup commands may be written with or without a slash. The line with a leading blank has
    // an empty first word.
    connectPlugin({"join #a", " join #b", "/msg bob hi"});
    QCOMPARE(host->lines("Status").filter("Unknown command ()").size(), 1); // " join #b": empty word
    host->chat->setClock(&clock);                                           // times the wait before the reconnection
    // The server drops the connection, which sets off the client's waiting before it reconnects.
    server->dropClient();
    QTRY_VERIFY_WITH_TIMEOUT(!host->chat->isConnected(), testTimeoutMs);
    // autoReconnectDelay is multiplied by 1000 to give milliseconds for the manual clock.
    // Advancing by that much ends the wait at once.
    clock.advance(host->chat->session()->autoReconnectDelay() * 1000);
    // A second connection with a live client proves the reconnection took place.
    QTRY_VERIFY_WITH_TIMEOUT(server->connectionCount() == 2 && server->hasClient(), testTimeoutMs);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    // Clearing makes the following waits match only lines from the second login.
    server->clear();
    // no message of the day: 422 ends the login instead of 376
    server->send(":irc.fixture.test 001 me :Welcome\r\n:irc.fixture.test 422 me :MOTD File is missing");
    // The startup commands run again after the second login, in their listed order.
    QVERIFY(server->waitForLine("JOIN #a", testTimeoutMs));
    QVERIFY(server->waitForLine("PRIVMSG bob :hi", testTimeoutMs));
}

void tst_Commands::retryReconnectsAtOnce()
{
    connectPlugin();
    host->enter("/retry");
    // /retry first quits with the default reason.
    QVERIFY(server->waitForLine("QUIT :powered by HV9/IRC", testTimeoutMs));
    // The second connection comes without any clock being advanced, so the reconnection does not
    // wait.
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
    // Each connection attempt writes one "Trying to connect..." line to Status, so two attempts
    // give two lines.
    QVERIFY(host->lines("Status").filter("Trying to connect...").size() == 2);
}

void tst_Commands::missingSettingsOpenTheWizard_data()
{
    // key is the setting to change, and value is what it is set to.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value"); // an invalid value removes the key
    QTest::newRow("port range backwards") << Settings::portKey.key << QVariant("6669-6667");
    QTest::newRow("port range above 65535") << Settings::portKey.key << QVariant("6667-65536");
    // its low 16 bits are the server's port: an attempt would reach it
    QTest::newRow("port above 65535") << Settings::portKey.key << QVariant("65536 + server port");
    // Letters cannot be parsed as a port.
    QTest::newRow("port letters") << Settings::portKey.key << QVariant("irc");
    QTest::newRow("port zero") << Settings::portKey.key << QVariant("0");
    QTest::newRow("empty real name") << Settings::realNameKey.key << QVariant("");
    QTest::newRow("empty user id") << Settings::userIdKey.key << QVariant("");
    QTest::newRow("no nick") << Settings::nickKey.key << QVariant();
    // a nick the server could never be sent counts as none
    QTest::newRow("nick with a blank") << Settings::nickKey.key << QVariant("two words");
    QTest::newRow("nick with a leading colon") << Settings::nickKey.key << QVariant(":colon");
    // A nick containing a line break is treated the same as no nick.
    QTest::newRow("nick with a line break") << Settings::nickKey.key << QVariant("nick\r\nQUIT");
    QTest::newRow("nick with NUL") << Settings::nickKey.key << QVariant(QString("ni") + QChar() + "ck");
    QTest::newRow("no server") << Settings::serverKey.key << QVariant();
}

void tst_Commands::missingSettingsOpenTheWizard()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    if (value == QVariant("65536 + server port"))
        value = QString::number(65536 + server->port());
    // The full settings are written first, so each row breaks exactly one key.
    writeSettings(server->port(), {});
    {
        // The QSettings object lives only in this block. Its destruction writes the changes out
        // before the plug-in is built.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "HV9Client", "irc_plugin");
        // With auto-connect off, nothing happens until the connect action is triggered below.
        settings.setValue(Settings::autoConnectKey, false);
        // An invalid QVariant removes the key; any other value replaces it.
        if (value.isValid())
            settings.setValue(key, value);
        else
            settings.remove(key);
    }
    host = new HostedPlugin;
    QVERIFY(host->waitHooked());
    // The wizard opens without holding the page up, and is the page's.
    host->chat->connectAction()->trigger();
    // A QPointer becomes null when the wizard is deleted, which the check after reject relies on.
    QPointer<Config> wizard = host->chat->wizard();
    QVERIFY(wizard);
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->windowTitle(), QStringLiteral("Connection properties"));
    // The only line in Status is the message that configuration is missing.
    QCOMPARE(host->lines("Status").size(), 1);
    QVERIFY(host->lines("Status").first().trimmed().endsWith("== Missing configuration parameters"));
    QCOMPARE(lineColour(host->tab("Status"), "Missing"), colourOfClass(13));
    host->chat->connectAction()->trigger(); // a second try shows the same wizard
    // The second trigger hands back the same wizard object instead of making a new one.
    QCOMPARE(host->chat->wizard(), wizard.data());
    wizard->reject();
    // Once rejected, the wizard is deleted, so the guarded pointer goes null.
    QTRY_VERIFY(wizard.isNull());                                                // closed, it is gone
    // A short 300 ms wait is enough to show that no connection is attempted.
    QVERIFY(!server->waitForClient(300));                                        // and no attempt follows
    // The tool tip still offers Connect, so the action was left idle.
    QCOMPARE(host->chat->connectAction()->toolTip(), QStringLiteral("Connect")); // still idle
}

void tst_Commands::actionWhileConnectingTriesAgain()
{
    // Listening and then closing yields a local port number that has no listener, so the
    // connection attempt is refused.
    QTcpServer closed; // a port nobody listens on any more
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    writeSettings(port, {});
    // Auto-connect is switched off through the store, so the attempt starts only when the action
    // is triggered.
    Settings::openStore()->setValue(Settings::autoConnectKey, false);
    host = new HostedPlugin;
    QVERIFY(host->waitHooked());
    QAction* action = host->chat->connectAction();
    // The spy records the session's socketError signal. This is how the test knows the attempt was
    // refused, since Status gets no line for it.
    QSignalSpy failed(host->chat->session(), &MyIrcSession::socketError);
    action->trigger();
    // The tool tip changes to Disconnect as soon as the attempt starts, before it has succeeded or
    // failed.
    QCOMPARE(action->toolTip(), QStringLiteral("Disconnect"));
    QVERIFY(failed.wait(testTimeoutMs)); // the attempt is refused: no line for that
    action->trigger();                   // not connected, but trying: Disconnect stops the trying
    QCOMPARE(action->toolTip(), QStringLiteral("Connect"));
    // Only one "Trying to connect..." line appears: stopping did not start another attempt.
    QCOMPARE(host->lines("Status").filter("== Trying to connect...").size(), 1);
    QVERIFY(!host->chat->isConnected());
}

// The server went away and the session waits to try again: Disconnect ends
// that, and only the user's Connect tries again.
void tst_Commands::actionDisconnectStopsTheReconnecting()
{
    writeSettings(server->port(), {});
    Settings::openStore()->setValue(Settings::autoConnectKey, false);
    host = new HostedPlugin;
    QVERIFY(host->waitHooked());
    // The manual clock is given before connecting, so the wait before a reconnection runs on it.
    host->chat->setClock(&clock);
    QAction* action = host->chat->connectAction();
    action->trigger();
    QVERIFY(server->waitForClient(testTimeoutMs));
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->welcome("me");
    QTRY_VERIFY_WITH_TIMEOUT(host->chat->isConnected(), testTimeoutMs);
    server->dropClient();
    QTRY_VERIFY_WITH_TIMEOUT(!host->chat->isConnected(), testTimeoutMs);
    // After the drop, the action still offers Disconnect while the session waits to reconnect.
    QCOMPARE(action->toolTip(), QStringLiteral("Disconnect"));

    action->trigger();
    QCOMPARE(action->toolTip(), QStringLiteral("Connect"));
    // Ten minutes on the manual clock pass with no reconnection.
    clock.advance(10 * 60 * 1000);
    QVERIFY(!server->waitForClient(300)); // no attempt follows
    // The count stays at one: only the first connection was ever made.
    QCOMPARE(server->connectionCount(), 1);

    action->trigger();
    // Connect, triggered by the user, connects again.
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
}

void tst_Commands::actionDisconnectsWithQuitShutdownWithout()
{
    connectPlugin();
    // Triggering the action while connected disconnects, sending QUIT with the default reason.
    host->chat->connectAction()->trigger();
    QVERIFY(server->waitForLine("QUIT :powered by HV9/IRC", testTimeoutMs));
    // The closing notice shows in #chan, the tab in front.
    QTRY_VERIFY(host->lines("#chan").last().trimmed().endsWith("== Connection closed"));
    QCOMPARE(host->chat->connectAction()->toolTip(), QStringLiteral("Connect"));

    host->chat->connectAction()->trigger(); // connect again, then shut the plug-in down
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->welcome("me");
    QTRY_VERIFY_WITH_TIMEOUT(host->chat->isConnected(), testTimeoutMs);
    // The record is cleared, so only what the shutdown sends is checked below.
    server->clear();
    // Only the chat object is deleted. host stays, and cleanup deletes it later.
    delete host->chat.data();
    // The client side closes its connection once the chat object is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!server->hasClient(), testTimeoutMs);
    const QList<QByteArray> lines = server->receivedLines();
    // A shutdown leaves without any QUIT line.
    QVERIFY(std::none_of(lines.cbegin(), lines.cend(), [](const QByteArray& line) { return line.startsWith("QUIT"); }));
}

void tst_Commands::queryTabClosesAfterItsPartnerChangedNick()
{
    connectPlugin();
    server->send(":bob!b@h PRIVMSG me :hello");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("bob"), testTimeoutMs);
    // The NICK from the query partner renames the tab, and its receiver follows the new nick.
    server->send(":bob!b@h NICK bobby");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("bobby"), testTimeoutMs); // the tab follows its partner
    QCOMPARE(host->tab("bobby")->receiver(), QStringLiteral("bobby"));
    const int index = host->chat->findTabIndex("bobby");
    // The tab is closed through the close button on the right side of its tab bar entry, as a user
    // would close it.
    qobject_cast<QAbstractButton*>(host->chat->tabWidget()->tabBar()->tabButton(index, QTabBar::RightSide))->click();
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan"}));
    // An empty entry sends nothing of its own, so this reads only what closing the tab sent.
    QCOMPARE(wireAfter(""), QList<QByteArray>{}); // a query is left without a word to the server
}

// The Status tab is the server's conversation whatever the server is
// called: after the setting names another host, the new login's lines, its
// MOTD, the commands after login and the rejoins all belong to it, and no
// tab is made for the host.
void tst_Commands::anotherServerHostStaysInStatus()
{
    // The startup command is stored for the first login too. The labels check below shows that the
    // second login's JOIN opens no extra tab.
    connectPlugin({"/join #again"});
    // The settings are rewritten with the same command, and then the server name is changed.
    // "localhost" reaches the same fixture under another host name.
    writeSettings(server->port(), {"/join #again"});
    Settings::openStore()->setValue(Settings::serverKey, "localhost");
    // Standard output is captured from here until finish(), which covers the second login.
    StdoutCapture capture;
    // /retry reconnects with the changed settings.
    host->enter("/retry");
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->welcome("me");
    // The welcome line appears a second time in Status: once from connectPlugin and once from this
    // login.
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("Status").filter("Fixture line two").size(), 2, testTimeoutMs);
    // A line of the welcome, which only the second login's welcome could have added since the
    // first, lands in Status.
    QVERIFY(!host->lines("Status").filter("This server was created").isEmpty());
    QVERIFY(server->waitForLine("JOIN #again", testTimeoutMs));
    QVERIFY(server->waitForLine("JOIN #chan", testTimeoutMs)); // the open channel, joined again
    // No tab was opened for the host name or for the startup join.
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan"}));
    // The captured output contains a line about running the startup commands.
    QVERIFY(capture.finish().contains("execute startup commands"));
}

namespace {

// Nicks of 24 characters: 20 of them fill a MONITOR or ISON line.
QStringList longNicks(int count)
{
    QStringList nicks;
    // The number is zero-padded to four digits, so 7 gives "watched_nick_number_0007": 20
    // characters of text plus 4 digits make 24. Twenty such nicks with 19 separators take 499
    // bytes, which is 509 after "MONITOR + " and 511 with CRLF. A 21st would pass 512.
    for (int i = 0; i < count; ++i)
        nicks << QStringLiteral("watched_nick_number_%1").arg(i, 4, 10, QLatin1Char('0'));
    return nicks;
}

QByteArray lineOf(const char* head, const QStringList& nicks, char separator)
{
    // The nicks are joined by the separator after the head. For example "ISON " with {a, b} and '
    // ' gives "ISON a b".
    return QByteArray(head) + nicks.join(QLatin1Char(separator)).toUtf8();
}

// The lines that ask about watched nicks.
QList<QByteArray> presenceLines(const QList<QByteArray>& lines)
{
    // Everything but the lines asking about watched nicks is dropped, such as the login or other
    // traffic.
    QList<QByteArray> asked;
    for (const QByteArray& line : lines) {
        if (line.startsWith("MONITOR") || line.startsWith("ISON"))
            asked << line;
    }
    return asked;
}

QStringList lastLines(HostedPlugin* host, const QString& label, int count)
{
    // Each of the last count lines of the tab is cut to the text after its first "== ", trimmed.
    const QStringList lines = host->lines(label);
    QStringList last;
    for (const QString& line : lines.mid(lines.size() - count))
        last << line.mid(line.indexOf(QStringLiteral("== ")) + 3).trimmed();
    return last;
}

} // namespace

// The list of the tab's network: shown with what is known, added to (asked
// about at once: ngircd-like, no MONITOR here, so with ISON), kept in the
// settings, words that are no nick refused, nicks removed.
void tst_Commands::notifyAddsListsAndRemoves()
{
    using W = QList<QByteArray>;
    STEP(connectPlugin());
    // An empty list sends nothing and only says so in the tab.
    QCOMPARE(wireAfter("/notify"), W{});
    QCOMPARE(lastLines(host, "#chan", 1), QStringList{"The notify list is empty"});
    // Nicks may be split by blanks or commas. Without MONITOR, the added nicks are asked about at
    // once in one ISON line with blanks between them.
    QCOMPARE(wireAfter("/notify bob carol,dave"), W{"ISON bob carol dave"});
    QCOMPARE(lastLines(host, "#chan", 1), QStringList{"Added to the notify list: bob, carol, dave"});
    // The list is saved to the settings in the order the nicks were added.
    QCOMPARE(Settings::notifyNicksKey.read(*Settings::openStore()).toStringList(),
             (QStringList{"bob", "carol", "dave"}));

    // The 303 reply spells one nick in capitals and ends with a blank. The nick is still matched,
    // and it is reported under the spelling on the list.
    server->send(":irc.fixture.test 303 me :bob DAVE ");
    QVERIFY(host->waitLine("Status", "== bob is online", testTimeoutMs));
    QVERIFY(host->hasLine("Status", "== dave is online"));
    // The online line in Status uses colour class 15.
    QCOMPARE(lineColour(host->tab("Status"), "bob is online"), colourOfClass(15));
    QVERIFY(host->lines("Status").filter("carol").isEmpty()); // found offline first: not told
    QVERIFY(host->lines("Status").filter("DAVE").isEmpty());  // the reply itself is not shown
    host->enter("/notify");
    // The list shows each nick with its state as last known.
    QCOMPARE(lastLines(host, "#chan", 1), QStringList{"Notify list: bob (online), carol (offline), dave (online)"});

    // None of these words is added, so nothing is sent. Words that are no nick are reported first,
    // in typed order. "BOB" matches a listed nick without regard to case, and is reported last as
    // already listed, though it was typed before the long word.
    QCOMPARE(wireAfter("/notify 1abc,bob!x #chan *  BOB " + QString(31, 'n')), W{});
    QCOMPARE(
        lastLines(host, "#chan", 6),
        (QStringList{
            "Not a nick: 1abc (not added to the notify list)", "Not a nick: bob!x (not added to the notify list)",
            "Not a nick: #chan (not added to the notify list)", "Not a nick: * (not added to the notify list)",
            "Not a nick: " + QString(31, 'n') + " (not added to the notify list)", "On the notify list already: BOB"}));
    QCOMPARE(lineColour(host->tab("#chan"), "Not a nick: 1abc"), colourOfClass(13));

    // Removal ignores case, the message keeps the typed spelling, and without MONITOR nothing is
    // sent.
    QCOMPARE(wireAfter("/unnotify carol BOB"), W{});
    QCOMPARE(lastLines(host, "#chan", 1), QStringList{"Removed from the notify list: carol, BOB"});
    // A nick that is not listed is reported in colour class 13.
    QCOMPARE(wireAfter("/unnotify zed"), W{});
    QCOMPARE(lastLines(host, "#chan", 1), QStringList{"Not on the notify list: zed"});
    QCOMPARE(lineColour(host->tab("#chan"), "Not on the notify list"), colourOfClass(13));
    // Only the remaining nick is left in the settings.
    QCOMPARE(Settings::notifyNicksKey.read(*Settings::openStore()).toStringList(), QStringList{"dave"});
    host->enter("/notify");
    QCOMPARE(lastLines(host, "#chan", 1), QStringList{"Notify list: dave (online)"});
}

// At the login the list goes out in lines of at most 512 bytes: with
// MONITOR at most the server's limit (the rest said once in Status), without
// it one ISON line.
void tst_Commands::watchedNicksGoOutWithinLimits_data()
{
    // support is the ISUPPORT token, watched is the notify list, wire is the exact presence lines
    // sent at login, and status is the line in the status column's comment.
    QTest::addColumn<QByteArray>("support");
    QTest::addColumn<QStringList>("watched");
    QTest::addColumn<QList<QByteArray>>("wire");
    QTest::addColumn<QString>("status"); // the line that says who is not watched, if any

    // Thirty nicks of 24 characters are more than one line can hold.
    const QStringList many = longNicks(30);
    // With a limit of 2 and four nicks, the first two are watched and the other two are named in
    // one Status line.
    QTest::newRow("monitor, limit 2") << QByteArray("MONITOR=2") << QStringList{"bob", "carol", "dave", "erin"}
                                      << QList<QByteArray>{"MONITOR + bob,carol"}
                                      << "Not watched, the server watches at most 2 nicks: dave, erin";
    // Without a limit, 30 nicks need two lines: 20 in the first, which fill it, and 10 in the
    // second.
    QTest::newRow("monitor, no limit, two lines")
        << QByteArray("MONITOR") << many
        << QList<QByteArray>{lineOf("MONITOR + ", many.mid(0, 20), ','), lineOf("MONITOR + ", many.mid(20), ',')}
        << QString();
    // A limit of 25 sends 20 plus 5 nicks, and the last 5 are named as not watched.
    QTest::newRow("monitor, limit within a line")
        << QByteArray("MONITOR=25") << many
        << QList<QByteArray>{lineOf("MONITOR + ", many.mid(0, 20), ','), lineOf("MONITOR + ", many.mid(20, 5), ',')}
        << "Not watched, the server watches at most 25 nicks: " + many.mid(25).join(", ");
    // Without MONITOR only the first 20 go out in one ISON line. isonPollsOneLineAMinute shows the
    // rest going out at the next poll.
    QTest::newRow("no monitor: one ison line")
        << QByteArray("NICKLEN=30") << many << QList<QByteArray>{lineOf("ISON ", many.mid(0, 20), ' ')} << QString();
    // With nothing watched, no presence line is sent at all.
    QTest::newRow("no monitor, nothing watched")
        << QByteArray("NICKLEN=30") << QStringList{} << QList<QByteArray>{} << QString();
}

void tst_Commands::watchedNicksGoOutWithinLimits()
{
    QFETCH(QByteArray, support);
    QFETCH(QStringList, watched);
    QFETCH(QList<QByteArray>, wire);
    QFETCH(QString, status);
    STEP(connectWatching(watched, support));
    // The record runs from just before registration, so the marker collects every presence line
    // the login sent.
    const QList<QByteArray> asked = presenceLines(wireSoFar());
    QCOMPARE(asked, wire);
    for (const QByteArray& line : asked)
        QVERIFY2(line.size() + 2 <= 512, line.constData());
    // The not-watched notice appears exactly once, or never if status is empty.
    QCOMPARE(host->lines("Status").filter("Not watched").size(), status.isEmpty() ? 0 : 1);
    if (!status.isEmpty())
        QVERIFY(host->hasLine("Status", "== " + status));
}

// MONITOR's replies: a nick seen online is told in Status and in its private
// tab, whose mark and tool tip follow; one seen online that leaves is told
// once; one found offline first is not. A nick removed makes room for the
// next one; the server's refusal (734) is told; after the connection
// nothing is known.
void tst_Commands::presenceLinesAndTabMarkWithMonitor()
{
    using W = QList<QByteArray>;
    STEP(connectWatching({"bob", "carol", "dave"}, "MONITOR=2"));
    // With a limit of 2, the first two nicks go out at login. The record is then cleared for the
    // wireAfter checks below.
    QVERIFY(server->waitForLine("MONITOR + bob,carol", testTimeoutMs));
    server->clear();
    QVERIFY(host->waitLine("Status", "== Not watched, the server watches at most 2 nicks: dave", testTimeoutMs));
    QCOMPARE(lineColour(host->tab("Status"), "Not watched"), colourOfClass(13));
    // /query alone opens the tab and sends nothing, so the nick's presence can be tracked in its
    // tab.
    host->enter("/query bob");
    ChatTab* bob = host->tab("bob");
    QVERIFY(bob);
    TabWidget* tabs = host->chat->tabWidget();
    // The tab index is looked up on each call, so the tool tip stays right even if tab positions
    // change.
    const auto tip = [tabs, bob] { return tabs->tabToolTip(tabs->indexOf(bob)); };
    QCOMPARE(tabs->tabPresence(bob), TabPresence::Unknown);
    // Even an Unknown presence already shows an icon on the tab.
    QVERIFY(!tabs->tabIcon(tabs->indexOf(bob)).isNull());

    // 731 reports a nick offline and 730 reports one online. The 730 carries a full prefix, of
    // which only the nick is shown.
    server->send(":irc.fixture.test 731 me :carol\n:irc.fixture.test 730 me :bob!b@example.org");
    QVERIFY(host->waitLine("Status", "== bob is online", testTimeoutMs));
    QVERIFY(host->hasLine("bob", "== bob is online"));
    QCOMPARE(lineColour(bob, "bob is online"), colourOfClass(15));
    QCOMPARE(tabs->tabPresence(bob), TabPresence::Online);
    QVERIFY2(tip().contains("bob is online"), qPrintable(tip()));
    // A nick first found offline is not announced, and the host part of the prefix is never shown.
    QVERIFY(host->lines("Status").filter("carol").isEmpty());
    QVERIFY(host->lines("Status").filter("example.org").isEmpty());

    // The same offline reply comes twice. The count at the end of this step shows that only the
    // first produced a line.
    server->send(":irc.fixture.test 731 me :bob\n:irc.fixture.test 731 me :bob");
    QVERIFY(host->waitLine("Status", "== bob went offline", testTimeoutMs));
    QVERIFY(host->hasLine("bob", "== bob went offline"));
    QCOMPARE(tabs->tabPresence(bob), TabPresence::Offline);
    QVERIFY2(tip().contains("bob is offline"), qPrintable(tip()));
    host->enter("/notify");
    // The third nick was never sent to the server, so its state is unknown.
    QCOMPARE(lastLines(host, "bob", 1), QStringList{"Notify list: bob (offline), carol (offline), dave (unknown)"});
    QCOMPARE(host->lines("Status").filter("bob went offline").size(), 1); // the repeated reply: nothing new

    // Removing a watched nick frees a slot, and the first nick that was not watched is sent at
    // once.
    QCOMPARE(wireAfter("/unnotify carol"), (W{"MONITOR - carol", "MONITOR + dave"})); // room for dave now
    // The limit is full again, so the new nick is only named in Status and nothing is sent.
    QCOMPARE(wireAfter("/notify erin"), W{});                                         // no room
    QVERIFY(host->hasLine("Status", "== Not watched, the server watches at most 2 nicks: erin"));
    // 734 says the server's list is full and refuses the nick. The client reports it once more in
    // Status.
    server->send(":irc.fixture.test 734 me 2 dave :Monitor list is full.");
    QTRY_COMPARE_WITH_TIMEOUT(host->lines("Status").filter("at most 2 nicks: dave").size(), 2, testTimeoutMs);
    // bob's room goes to erin: the server refused dave on this connection
    QCOMPARE(wireAfter("/unnotify bob"), (W{"MONITOR - bob", "MONITOR + erin"}));
    // Removing the query partner from the list removes its presence mark, its icon and the offline
    // part of its tool tip.
    QCOMPARE(tabs->tabPresence(bob), TabPresence::None);
    QVERIFY(tabs->tabIcon(tabs->indexOf(bob)).isNull());
    QVERIFY2(!tip().contains("offline"), qPrintable(tip()));
    // The slot freed by "-" plus the one used by "+" leave room, so the nick goes straight back
    // with "MONITOR +".
    QCOMPARE(wireAfter("/notify bob"), W{"MONITOR + bob"});
    QCOMPARE(tabs->tabPresence(bob), TabPresence::Unknown);

    server->send(":irc.fixture.test 730 me :erin!e@h");
    QVERIFY(host->waitLine("Status", "== erin is online", testTimeoutMs));
    server->dropClient();
    QTRY_VERIFY_WITH_TIMEOUT(!host->chat->isConnected(), testTimeoutMs);
    host->enter("/notify");
    // After the connection drops, every nick is unknown. The list keeps the order of adding: the
    // nick re-added last comes last.
    QCOMPARE(lastLines(host, "bob", 1), QStringList{"Notify list: dave (unknown), erin (unknown), bob (unknown)"});
    // Losing the connection is not taken as a nick going offline.
    QVERIFY(host->lines("Status").filter("erin went offline").isEmpty()); // not known is not gone
}

// Without MONITOR one ISON line goes out each minute of the page's clock
// (a list longer than a line in turns), none while the list is empty, none
// while not registered.
void tst_Commands::isonPollsOneLineAMinute()
{
    using W = QList<QByteArray>;
    const QStringList many = longNicks(30);
    // A 303 reply with an empty list means none of the asked nicks is online.
    const QByteArray noneOnline = ":irc.fixture.test 303 me :";
    STEP(connectWatching(many, "NICKLEN=30"));
    // The first poll, at login, takes the first 20 nicks.
    QCOMPARE(presenceLines(wireSoFar()), W{lineOf("ISON ", many.mid(0, 20), ' ')});
    server->send(noneOnline);
    // The manual clock replaces the real one after registration, so the test decides exactly when
    // a minute has passed.
    host->chat->setClock(&clock); // the next poll is a minute of this clock away
    // One millisecond short of the interval, no poll goes out.
    clock.advance(MyIrcSession::isonIntervalMs - 1);
    QCOMPARE(presenceLines(wireSoFar()), W{});
    // At exactly the interval, the next poll takes nicks 20 to 29.
    clock.advance(1);
    QCOMPARE(presenceLines(wireSoFar()), W{lineOf("ISON ", many.mid(20), ' ')});
    server->send(noneOnline);
    // One more interval brings the turn back to the first 20.
    clock.advance(MyIrcSession::isonIntervalMs);
    QCOMPARE(presenceLines(wireSoFar()), W{lineOf("ISON ", many.mid(0, 20), ' ')});
    server->send(noneOnline);

    // All 30 nicks are removed in one command, names separated by blanks.
    host->enter("/unnotify " + many.join(' '));
    clock.advance(MyIrcSession::isonIntervalMs);
    // With the list empty, the timer sends no ISON.
    QCOMPARE(presenceLines(wireSoFar()), W{});
    // A nick added while registered is asked about at once, in its own ISON line.
    QCOMPARE(presenceLines(wireAfter("/notify bob")), W{"ISON bob"});

    server->dropClient();
    QTRY_VERIFY_WITH_TIMEOUT(!host->chat->isConnected(), testTimeoutMs);
    server->clear();
    // The clock advance also ends the reconnect wait, so the client reconnects, but it has not
    // registered yet.
    clock.advance(MyIrcSession::isonIntervalMs); // connects again meanwhile, not registered
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    QVERIFY(!host->chat->session()->isRegistered());
    // No ISON is sent before registration, although the interval has passed.
    QCOMPARE(server->receivedLinesWith("ISON"), W{});
}

IRC_TEST_MAIN(tst_Commands)
#include "tst_commands.moc"

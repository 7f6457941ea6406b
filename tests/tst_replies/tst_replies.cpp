// The everyday commands against a real server and a real peer: what goes to
// the server, what the other side sees, and where the server's replies are
// shown; the Channels page of /list; CTCP answers and their limit; /ping's
// round trip; ignored senders. Replies no server gives on demand come from
// the scripted server.
#include "channellist.h"
#include "chattab.h"
#include "chatwidget.h"
#include "clock.h"
#include "commandline.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "ircpeer.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "serverreplies.h"
#include "settings.h"
#include "step.h"
#include "tabprobe.h"
#include "tabwidget.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTabBar>
#include <QTreeWidget>

namespace {

// Reads one column of every top-level row in display order, so a comparison sees the tree's
// current sort.
QStringList column(const QTreeWidget* tree, int index)
{
    QStringList values;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        values.append(tree->topLevelItem(i)->text(index));
    return values;
}

} // namespace

// Each slot starts a fresh host, either on the real server with peers (startRoom) or on the
// scripted server (startOnFixture); cleanup tears it down after every data row.
class tst_Replies : public HostServerTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void commandsAndTheirReplies_data();
    void commandsAndTheirReplies();
    void channelListFillsTheChannelsTab();
    void listRunsOnceAndKeepsBoundedRows();
    void numericsAreToldOnce_data();
    void numericsAreToldOnce();
    void namesOfAnotherChannelKeepTheirPrefixes();
    void failuresAndRefusals_data();
    void failuresAndRefusals();
    void closeButtonsCloseTheirOwnTab_data();
    void closeButtonsCloseTheirOwnTab();
    void ctcpRequestsAreShownAndAnswered_data();
    void ctcpRequestsAreShownAndAnswered();
    void ctcpAnswersAtMostThreeIn10Seconds();
    void pingShowsTheRoundTrip();
    void ignoredSendersLeaveNoTrace();
    void ignoreMasks_data();
    void ignoreMasks();

private:
    /// alice (the plug-in) in #room as its operator, bob there too, carol on the server.
    void startRoom();
    /// The plug-in on the scripted server as "me", on the clock.
    void startOnFixture(ManualClock* clock);
    /// Fails the test unless a line of the tab comes to contain text.
    void waitContains(const QString& label, const QString& text);
};

void tst_Replies::initTestCase()
{
    // Without the server binary none of the real-server tests can run, so the whole case fails
    // here at once.
    QVERIFY2(NgircdServer::isAvailable(), "ngircd is not installed");
    // Played sounds are recorded into sounds, which the ignore test clears and inspects.
    captureSounds();
}

void tst_Replies::cleanup()
{
    // tearDown runs after every test function and data row, so each row starts with no host,
    // server or peers.
    tearDown();
}

void tst_Replies::startRoom()
{
    // Order matters: alice is in #room before bob joins, so his join shows in her tab. peers.at(0)
    // is bob and peers.at(1) is carol, who joins no channel; commandsAndTheirReplies relies on
    // that order.
    STEP(startServer());
    STEP(startPluginOnServer("alice", {"/join #room"}));
    QVERIFY(waitLine("#room", "== alice has joined #room"));
    QVERIFY(addPeer("bob", "#room"));
    QVERIFY(waitLine("#room", "== bob has joined #room"));
    QVERIFY(addPeer("carol"));
    // #room is put in front so that commands typed without a channel name apply to it.
    host->chat->selectTab("#room");
}

void tst_Replies::startOnFixture(ManualClock* clock)
{
    // Sounds are switched on in the settings, so captured sounds can show what was played and what
    // was not.
    STEP(startPluginOnFixture("me", {}, {{Settings::playSoundsKey, true}}));
    // The session takes its time from the test's clock, so throttles and round trips move only
    // when the test advances it.
    host->chat->session()->setClock(clock);
    // The login lines are dropped, so receivedLinesWith later sees only what the test itself
    // caused.
    fixture->clear();
}

void tst_Replies::waitContains(const QString& label, const QString& text)
{
    // Retries until the tab's lines, joined, contain the text or testTimeoutMs passes; on failure
    // the message lists the tab's lines.
    QTRY_VERIFY2_WITH_TIMEOUT(host->lines(label).join('\n').contains(text),
                              qPrintable(text + " not in:\n" + host->lines(label).join('\n')), testTimeoutMs);
}

// Typed in #room, one line after the other; then the lines that must show
// (in the tab named, as part of a line) and what the peer must receive.
void tst_Replies::commandsAndTheirReplies_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("received");

    using L = QStringList;
    // An empty peer skips the wire check. The label is both the tab that must show the lines and
    // the tab that must end in front.
    QTest::newRow("no topic") << L{"/topic"} << "#room" << L{"== No topic is set for #room"} << ""
                              << "";
    // "tea  time" has two spaces but shows and goes out with one, so the arguments are rejoined
    // with single spaces.
    QTest::newRow("topic set, then asked")
        << L{"/topic tea  time", "/topic"} << "#room"
        << L{"== alice changed the topic of #room to: tea time", "== Topic: tea time", "== Topic set by alice on "}
        << "bob"
        << "TOPIC #room :tea time";
    QTest::newRow("channel modes") << L{"/mode +t", "/mode"} << "#room"
                                   << L{"== alice sets mode: +t", "== Mode of #room: +t", "== #room was created on "}
                                   << "bob"
                                   << "MODE #room +t";
    // /ban carol becomes the mask carol!*@*, which the list reply then shows along with who set
    // it.
    QTest::newRow("ban list") << L{"/ban carol", "/mode +b"} << "#room"
                              << L{"== alice sets mode: +b carol!*@*", "== Ban on #room: carol!*@* (set by alice on ",
                                   "== End of the ban list of #room"}
                              << "bob"
                              << "MODE #room +b carol!*@*";
    QTest::newRow("unban") << L{"/ban carol", "/unban carol"} << "#room" << L{"== alice sets mode: -b carol!*@*"}
                           << "bob"
                           << "MODE #room -b carol!*@*";
    QTest::newRow("away and back") << L{"/away out for lunch", "/back"} << "#room"
                                   << L{"== You have been marked as being away",
                                        "== You are no longer marked as being away"}
                                   << ""
                                   << "";
    // With no channel given, the invite is for the tab in front, and carol receives it.
    QTest::newRow("invite") << L{"/invite carol"} << "#room" << L{"== carol has been invited to #room"} << "carol"
                            << "INVITE carol";
    // The server's error about the unknown nick is shown in the tab in front.
    QTest::newRow("invite elsewhere, no such nick")
        << L{"/invite nobody #room"} << "#room" << L{"== nobody: No such nick or channel name"} << ""
        << "";
    QTest::newRow("names") << L{"/names"} << "#room" << L{"== Users on #room: ", "== End of the names of #room"} << ""
                           << "";
    // The reason's double space collapses on the wire too, in the same way as with /topic.
    QTest::newRow("kick") << L{"/kick bob not  now"} << "#room" << L{"== bob was kicked from #room by alice [not now]"}
                          << "bob"
                          << "KICK #room bob :not now";
    // /voice takes several nicks at once; only the later +o bob is checked, both in the tab and on
    // bob's side.
    QTest::newRow("op and voice, several")
        << L{"/voice bob carol", "/op bob"} << "#room" << L{"== alice sets mode: +o bob"} << "bob"
        << "MODE #room +o bob";
    QTest::newRow("deop") << L{"/op bob", "/deop bob"} << "#room" << L{"== alice sets mode: -o bob"} << "bob"
                          << "MODE #room -o bob";
    QTest::newRow("notice") << L{"/notice bob psst"} << "#room" << L{"== Notice to bob: psst"} << "bob"
                            << "NOTICE bob :psst";
    QTest::newRow("ctcp to the peer") << L{"/ctcp bob version"} << "#room"
                                      << L{"== CTCP VERSION sent to bob", "== CTCP VERSION reply from bob: "} << "bob"
                                      << "PRIVMSG bob :\x01VERSION\x01";
    // Unlike /part, /quote keeps the double space: the text after the command goes to the server
    // unchanged.
    QTest::newRow("quote, as typed") << L{"/quote PRIVMSG bob :raw  text"} << "#room" << L{} << "bob"
                                     << "PRIVMSG bob :raw  text";
    QTest::newRow("raw") << L{"/raw NOTICE bob :raw notice"} << "#room" << L{} << "bob"
                         << "NOTICE bob :raw notice";
    // Once the channel is left, Status is the tab in front.
    QTest::newRow("part with a reason") << L{"/part see  you"} << "Status" << L{} << "bob"
                                        << "PART #room :see you";
    // /close with no reason parts with the plug-in's default reason.
    QTest::newRow("close") << L{"/close"} << "Status" << L{} << "bob"
                           << "PART #room :powered by HV9/IRC";
    // /query opens a tab for carol and puts it in front, and nothing goes to the wire.
    QTest::newRow("query opens its tab") << L{"/query carol"} << "carol" << L{} << ""
                                         << "";
}

void tst_Replies::commandsAndTheirReplies()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, label);
    QFETCH(QStringList, shown);
    QFETCH(QString, peer);
    QFETCH(QString, received);
    STEP(startRoom());
    for (const QString& line : typed)
        host->enter(line);
    for (const QString& text : shown)
        STEP(waitContains(label, text));
    if (!peer.isEmpty()) {
        // Only bob and carol exist as peers, so any name other than bob means carol.
        IrcPeer* other = peers.at(peer == "bob" ? 0 : 1);
        QVERIFY2(other->waitForLine(received, testTimeoutMs), qPrintable(other->lines().join('\n')));
    }
    // QTRY because a tab can appear only after the server replies; it must then also be the
    // current tab.
    QTRY_VERIFY(host->tab(label));
    QCOMPARE(host->chat->currentTab(), host->tab(label));
}

// Two channels; the list comes sorted by users, and by name once the header is clicked.
void tst_Replies::channelListFillsTheChannelsTab()
{
    STEP(startRoom());
    // The \x02 bytes around "tea" are formatting controls; both the topic line and the Channels
    // page show the text without them.
    peers.at(0)->sendRaw("TOPIC #room :about \x02tea\x02");
    QVERIFY(waitLine("#room", "== bob changed the topic of #room to: about tea"));
    // carol alone in #big gives 1 user, while #room holds alice and bob for 2, so #room must sort
    // first.
    QVERIFY(peers.at(1)->joinAndWait("#big", testTimeoutMs));
    host->enter("/list");
    // The page appears while replies are still coming; waiting until isListRunning is false
    // ensures every row is in before the rows are compared.
    QTRY_VERIFY(host->chat->replies()->channelList());
    ChannelList* page = host->chat->replies()->channelList();
    QCOMPARE(host->chat->tabWidget()->currentWidget(), page);
    QCOMPARE(host->chat->tabWidget()->tabText(host->chat->tabWidget()->currentIndex()), QStringLiteral("Channels"));
    QTRY_VERIFY(!host->chat->replies()->isListRunning());
    QTreeWidget* tree = page->tree();
    // most users first
    QCOMPARE(column(tree, ChannelList::NameColumn).mid(0, 2), (QStringList{"#room", "#big"}));
    QCOMPARE(column(tree, ChannelList::UsersColumn).mid(0, 2), (QStringList{"2", "1"}));
    QCOMPARE(tree->topLevelItem(0)->text(ChannelList::TopicColumn), QStringLiteral("about tea"));
    QVERIFY2(page->statusText().startsWith(QString::number(tree->topLevelItemCount()) + " channels"),
             qPrintable(page->statusText()));

    // Sorting by the name column stands in for the header click.
    tree->sortByColumn(ChannelList::NameColumn, Qt::AscendingOrder);
    const QStringList names = column(tree, ChannelList::NameColumn);
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(names, sorted);

    // a double click joins
    emit tree->itemDoubleClicked(tree->topLevelItem(names.indexOf("#big")), 0);
    QTRY_VERIFY(host->tab("#big"));

    // its close button closes the page
    const int index = host->chat->tabWidget()->indexOf(page);
    // The close button is the tab bar's right-side button; clicking it must also clear
    // replies()->channelList().
    qobject_cast<QAbstractButton*>(host->chat->tabWidget()->tabBar()->tabButton(index, QTabBar::RightSide))->click();
    QCOMPARE(host->chat->replies()->channelList(), nullptr);
    QVERIFY(!host->labels().contains("Channels"));
}

void tst_Replies::closeButtonsCloseTheirOwnTab_data()
{
    QTest::addColumn<QString>("front");
    QTest::addColumn<QString>("closed");
    QTest::addColumn<QStringList>("parts"); // what bob, in both channels, sees alice leave

    QTest::newRow("Channels behind a channel") << "#a1"
                                               << "Channels" << QStringList();
    QTest::newRow("channel behind Channels") << "Channels"
                                             << "#room" << QStringList{"PART #room"};
    QTest::newRow("channel behind a query") << "carol"
                                            << "#a1" << QStringList{"PART #a1"};
    QTest::newRow("query behind Channels") << "Channels"
                                           << "carol" << QStringList();
    QTest::newRow("Status behind a channel") << "#a1"
                                             << "Status" << QStringList();
}

// The tabs Status, #room, Channels, #a1 and carol, one in front: a click on
// another's close button closes that one alone (Status has none), the tab
// in front stays, and only a channel closed is left. A close request for
// Status (as a host might send) closes nothing.
void tst_Replies::closeButtonsCloseTheirOwnTab()
{
    QFETCH(QString, front);
    QFETCH(QString, closed);
    QFETCH(QStringList, parts);
    STEP(startRoom());
    IrcPeer* bob = peers.at(0);
    QVERIFY(bob->joinAndWait("#a1", testTimeoutMs));
    host->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host->window));
    host->enter("/list");
    QTRY_VERIFY(host->chat->replies()->channelList() && !host->chat->replies()->isListRunning());
    host->enter("/join #a1");
    QVERIFY(waitLine("#a1", "== alice has joined #a1"));
    host->enter("/query carol");
    // The expected tab order: Status first, then the tabs in the order they were opened.
    const QStringList all{"Status", "#room", "Channels", "#a1", "carol"};
    QCOMPARE(host->labels(), all);
    TabWidget* tabs = host->chat->tabWidget();
    tabs->setCurrentIndex(all.indexOf(front));
    // The click is made only once the bar's layout is no longer held, so the button is at its
    // final place.
    QTRY_VERIFY(!tabs->isBarLayoutHeld());

    QWidget* button = tabs->tabBar()->tabButton(all.indexOf(closed), QTabBar::RightSide);
    // Status has no close button, so the close request is emitted as a host would send it; the
    // labels must then stay unchanged.
    if (closed == QLatin1String("Status")) {
        QVERIFY(!button);
        tabs->emitCloseTab(all.indexOf(closed));
    } else {
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QStringList left = all;
    if (closed != QLatin1String("Status"))
        left.removeOne(closed);
    QCOMPARE(host->labels(), left);
    QCOMPARE(tabs->tabText(tabs->currentIndex()), front);
    // What alice sends arrives in order: any PART comes before the marker.
    host->enter("/msg bob marker");
    QVERIFY(bob->waitForLine("PRIVMSG bob :marker", testTimeoutMs));
    QStringList seen;
    // section(' ', 1, 2) keeps "PART #chan" from ":alice!u@h PART #chan ...".
    for (const QString& line : bob->lines().filter(QRegularExpression("^:alice!\\S+ PART ")))
        seen << line.section(' ', 1, 2);
    QCOMPARE(seen, parts);
}

void tst_Replies::listRunsOnceAndKeepsBoundedRows()
{
    // The clock lives on the stack, so the host that uses it is deleted at the end before the
    // clock goes.
    ManualClock clock;
    STEP(startOnFixture(&clock));
    host->enter("/list");
    QVERIFY(fixture->waitForLine("LIST", testTimeoutMs));
    // The first LIST is still running, so this second request is refused. With the Channels page
    // in front, the refusal shows in Status.
    host->enter("/list #a*"); // the Channels page in front: typed lines are Status's
    QVERIFY(waitLine("Status", "== The channel list is still coming: one request at a time"));
    QVERIFY(syncFixture());
    QCOMPARE(fixture->receivedLinesWith("LIST").size(), 1);

    // Seven rows more than the page shows: all are counted, but only maxRows are kept as rows.
    const int sent = ChannelList::maxRows + 7;
    QByteArray lines = ":irc.fixture.test 321 me Channel :Users Name\n";
    for (int i = 0; i < sent; ++i)
        lines += ":irc.fixture.test 322 me #c" + QByteArray::number(i) + " " + QByteArray::number(i % 50)
               + " :topic \xe2\x80\xae" "reversed\n";
    lines += ":irc.fixture.test 323 me :End of LIST";
    QVERIFY(syncFixture(lines));
    ChannelList* page = host->chat->replies()->channelList();
    QVERIFY(page);
    QVERIFY(!host->chat->replies()->isListRunning());
    QCOMPARE(page->rowCount(), ChannelList::maxRows);
    QCOMPARE(page->channelCount(), sent);
    QCOMPARE(page->statusText(), QStringLiteral("%1 channels, the first %2 shown").arg(sent).arg(ChannelList::maxRows));
    // sorted by users, most first, as numbers
    QCOMPARE(page->tree()->topLevelItem(0)->text(ChannelList::UsersColumn), QStringLiteral("49"));
    QCOMPARE(page->tree()->topLevelItem(page->rowCount() - 1)->text(ChannelList::UsersColumn), QStringLiteral("0"));
    // the server's text cannot turn the row around
    QCOMPARE(page->tree()->topLevelItem(0)->text(ChannelList::TopicColumn), QStringLiteral("topic <U+202E>reversed"));

    fixture->clear();
    // With the list done, a new request goes out and empties the page's rows until its replies
    // come.
    host->enter("/list #a*"); // done: a new request goes out
    QVERIFY(fixture->waitForLine("LIST #a*", testTimeoutMs));
    QCOMPARE(page->rowCount(), 0);
    delete host; // before the clock it runs on
    host = nullptr;
}

// Replies sent while #chan is open and the tab named in front; then the
// lines each tab gains, in order and no others (a CTCP request closes each
// row: Status shows it last). Numerics with no words of the plug-in's show
// in Status as the server sent them, after our nick; the KNOCK errors as
// error replies about their channel; what the plug-in consumes, or shows
// in another form, shows nothing more.
void tst_Replies::numericsAreToldOnce_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("front");
    QTest::addColumn<QStringList>("status");
    QTest::addColumn<QStringList>("chan");

    using L = QStringList;
    // Numerics the plug-in has no words for show in Status with every parameter after our nick,
    // e.g. "3 9 Current local users: 3, Max: 9".
    QTest::newRow("lusers, as sent") << QByteArray(
        "251 me :There are 3 users and 0 services on 1 servers\n"
        "252 me 1 :operator(s) online\n"
        "254 me 2 :channels formed\n"
        "255 me :I have 3 users, 0 services and 0 servers\n"
        "265 me 3 9 :Current local users: 3, Max: 9")
                                     << "#chan"
                                     << L{"== There are 3 users and 0 services on 1 servers", "== 1 operator(s) online",
                                          "== 2 channels formed", "== I have 3 users, 0 services and 0 servers",
                                          "== 3 9 Current local users: 3, Max: 9"}
                                     << L{};
    // An unknown numeric joins its middle parameters and its trailing text with spaces.
    QTest::newRow("made up, middle and trailing")
        << QByteArray("799 me alpha beta :the rest of it") << "#chan" << L{"== alpha beta the rest of it"} << L{};
    // The KNOCK errors go to their channel's tab when it is open (#chan) and otherwise to Status,
    // each prefixed with the channel name.
    QTest::newRow("knock refused") << QByteArray(
        "712 me #chan :Too many KNOCKs (channel)\n"
        "713 me #open :Cannot knock on #open (Channel is open!)\n"
        "714 me #chan :You are already on that channel")
                                   << "Status" << L{"== #open: Cannot knock on #open (Channel is open!)"}
                                   << L{"== #chan: Too many KNOCKs (channel)",
                                        "== #chan: You are already on that channel"};
    // The error shows once, in the tab in front, and not in Status as well.
    QTest::newRow("an error reply, once")
        << QByteArray("401 me nobody :No such nick/channel") << "#chan" << L{} << L{"== nobody: No such nick/channel"};
    QTest::newRow("away and back, once") << QByteArray(
        "306 me :You have been marked as being away\n"
        "305 me :You are no longer marked as being away")
                                         << "#chan" << L{}
                                         << L{"== You have been marked as being away",
                                              "== You are no longer marked as being away"};
    // The topic of a joined channel goes to that channel's tab even while Status is in front.
    QTest::newRow("topic of our channel, once")
        << QByteArray("332 me #chan :tea time") << "Status" << L{} << L{"== Topic: tea time"};
    // The topic of a channel not joined shows in the tab in front, naming the channel.
    QTest::newRow("topic of another channel")
        << QByteArray("332 me #else :hi there") << "#chan" << L{} << L{"== Topic of #else: hi there"};
    QTest::newRow("welcome's data, silent")
        << QByteArray("004 me irc.fixture.test fixture-1 iow ntk") << "#chan" << L{} << L{};
    QTest::newRow("who and its end, silent") << QByteArray(
        "352 me #chan b h irc.fixture.test bob H :0 Bob\n"
        "315 me #chan :End of WHO list") << "#chan"
                                             << L{} << L{};
    QTest::newRow("login replies outside a login, silent")
        << QByteArray("900 me me!u@h me :You are now logged in as me\n903 me :SASL authentication successful")
        << "#chan" << L{} << L{};
    // FAIL, WARN and NOTE show in the tab in front with the command and the text; markup and
    // entities in NOTE stay literal.
    QTest::newRow("standard replies, in the tab in front")
        << QByteArray(
               "FAIL CHATHISTORY MESSAGE_ERROR #chan :Messages could not be retrieved\n"
               "WARN REHASH CERTS_EXPIRED :Certificate has expired\n"
               "NOTE * OPER_MESSAGE :<b>not bold</b> &amp;")
        << "#chan" << L{}
        << L{"== FAIL CHATHISTORY: Messages could not be retrieved", "== WARN REHASH: Certificate has expired",
             "== NOTE *: <b>not bold</b> &amp;"};
    QTest::newRow("a standard reply, Status in front")
        << QByteArray("FAIL JOIN NOT_NOW :Cannot join now") << "Status" << L{"== FAIL JOIN: Cannot join now"} << L{};
    // NAMES replies nobody asked for are consumed without a line, both for our channel and for
    // another one.
    QTest::newRow("names not asked, silent") << QByteArray(
        "353 me = #chan :@me bob\n"
        "366 me #chan :End of NAMES list\n"
        "353 me = #other :carol dave\n"
        "366 me #other :End of NAMES list") << "Status"
                                             << L{} << L{};
}

void tst_Replies::numericsAreToldOnce()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, front);
    QFETCH(QStringList, status);
    QFETCH(QStringList, chan);
    ManualClock clock;
    STEP(startOnFixture(&clock));
    QVERIFY(syncFixture(":me!u@h JOIN #chan"));
    QVERIFY(waitLine("#chan", "== me has joined #chan"));
    host->chat->selectTab(front);
    const int statusBefore = host->lines("Status").size();
    const int chanBefore = host->lines("#chan").size();

    QByteArray lines;
    // Each scripted line gets the server's prefix; the CTCP request is appended last.
    for (const QByteArray& line : sent.split('\n'))
        lines += ":irc.fixture.test " + line + "\n";
    // The FINGER request always ends in Status, so waiting for its line there means every earlier
    // reply has been handled.
    QVERIFY(syncFixture(lines
                        + ":bob!b@h PRIVMSG me :\x01"
                          "FINGER\x01"));
    status << "== bob asked for FINGER";
    QVERIFY(waitLine("Status", status.last()));
    // Only the lines added since the counts were taken are compared; each is matched by its end,
    // since a shown line can carry text before the expected part.
    const QStringList shown[] = {host->lines("Status").mid(statusBefore), host->lines("#chan").mid(chanBefore)};
    const QStringList expected[] = {status, chan};
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(shown[i].size(), expected[i].size());
        for (int j = 0; j < shown[i].size(); ++j)
            QVERIFY2(shown[i].at(j).trimmed().endsWith(expected[i].at(j)), qPrintable(shown[i].join('\n')));
    }
    // No reply may open a tab.
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan"}));
    delete host; // before the clock it runs on
    host = nullptr;
}

// What the user typed and the server cannot take, and the server's FAIL:
// a line in red in the tab (nothing on the wire where the line says so).
void tst_Replies::failuresAndRefusals_data()
{
    QTest::addColumn<QByteArray>("isupport"); // announced after the login
    QTest::addColumn<QString>("typed");       // in #chan
    QTest::addColumn<QByteArray>("fromServer");
    QTest::addColumn<QString>("shown");      // empty: no line
    QTest::addColumn<QByteArray>("sent");    // a line that must reach the server
    QTest::addColumn<QByteArray>("notSent"); // what must never reach it

    // 0xD800 is a high surrogate with no low surrogate after it, so the text has no valid UTF-8
    // form.
    const QString lone = QStringLiteral("ab") + QChar(0xD800) + QStringLiteral("cd");
    QTest::newRow("FAIL") << QByteArray() << QString()
                          << QByteArray(
                                 ":irc.fixture.test FAIL CHATHISTORY MESSAGE_ERROR #chan :Messages could not "
                                 "be retrieved")
                          << "FAIL CHATHISTORY: Messages could not be retrieved" << QByteArray() << QByteArray();
    // With UTF8ONLY announced, such text is refused in the tab and no PRIVMSG reaches the server.
    QTest::newRow("UTF8ONLY, a message with a lone surrogate")
        << QByteArray("UTF8ONLY") << lone << QByteArray() << notUtf8Line() << QByteArray() << QByteArray("PRIVMSG");
    QTest::newRow("UTF8ONLY, an action") << QByteArray("UTF8ONLY") << "/me " + lone << QByteArray() << notUtf8Line()
                                         << QByteArray() << QByteArray("PRIVMSG");
    QTest::newRow("UTF8ONLY, a topic") << QByteArray("UTF8ONLY") << "/topic " + lone << QByteArray() << notUtf8Line()
                                       << QByteArray() << QByteArray("TOPIC");
    // Without UTF8ONLY the message still goes out; only its start, up to the lone surrogate, is
    // checked.
    QTest::newRow("without UTF8ONLY, sent as before")
        << QByteArray() << lone << QByteArray() << QString() << QByteArray("PRIVMSG #chan :ab") << QByteArray();
    // The server offers no setname capability here, so the command is refused in the tab and
    // SETNAME never goes out.
    QTest::newRow("setname, not offered")
        << QByteArray() << "/setname New Name" << QByteArray()
        << "This server cannot change your real name while connected (no setname capability)" << QByteArray()
        << QByteArray("SETNAME");
}

void tst_Replies::failuresAndRefusals()
{
    QFETCH(QByteArray, isupport);
    QFETCH(QString, typed);
    QFETCH(QByteArray, fromServer);
    QFETCH(QString, shown);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, notSent);
    ManualClock clock;
    STEP(startOnFixture(&clock));
    QByteArray setUp = ":me!u@h JOIN #chan";
    // The ISUPPORT token is announced after the join, as a 005 line.
    if (!isupport.isEmpty())
        setUp += "\n:irc.fixture.test 005 me " + isupport + " :are supported by this server";
    QVERIFY(syncFixture(setUp));
    QVERIFY(waitLine("#chan", "== me has joined #chan"));
    host->chat->selectTab("#chan");
    const int before = host->lines("#chan").size();
    if (!typed.isEmpty())
        host->enter(typed);
    if (!sent.isEmpty())
        QVERIFY(fixture->waitForLine(sent, testTimeoutMs));
    // In rows with no server text this only syncs, so the typed line has been handled before the
    // tab is checked.
    QVERIFY(syncFixture(fromServer));
    if (!shown.isEmpty()) {
        QVERIFY(waitLine("#chan", "== " + shown));
        QCOMPARE(lineColour(host->tab("#chan"), shown), colourOfClass(13));
    } else {
        // With no line expected, no new "==" line may appear in #chan.
        QVERIFY2(host->lines("#chan").mid(before).filter(QLatin1String("==")).isEmpty(),
                 qPrintable(host->lines("#chan").join('\n')));
    }
    if (!notSent.isEmpty())
        QVERIFY(fixture->receivedLinesWith(notSent).isEmpty());
    delete host; // before the clock it runs on
    host = nullptr;
}

// The answer of /names for a channel we are not in: the router's parse of
// the listing, each nick with its prefixes, in the tab in front.
void tst_Replies::namesOfAnotherChannelKeepTheirPrefixes()
{
    ManualClock clock;
    STEP(startOnFixture(&clock));
    host->enter("/names #other");
    QVERIFY(fixture->waitForLine("NAMES #other", testTimeoutMs));
    // The double space before erin collapses, and each nick keeps its @ or + prefix in the shown
    // list.
    QVERIFY(
        syncFixture(":irc.fixture.test 353 me = #other :@carol +dave  erin\n"
                    ":irc.fixture.test 366 me #other :End of NAMES list"));
    QVERIFY(waitLine("Status", "== End of the names of #other"));
    QVERIFY(hasLine("Status", "== Users on #other: @carol +dave erin"));
    // Asking for the names of #other opens no tab for it.
    QCOMPARE(host->labels(), QStringList{"Status"});
    delete host;
    host = nullptr;
}

void tst_Replies::ctcpRequestsAreShownAndAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("answer"); // empty: none
    // The VERSION answer carries the plug-in's version and the Qt version it runs on.
    const QByteArray version
        = "NOTICE bob :\x01VERSION Tellrin " + ServerReplies::version().toUtf8() + " (Qt " + qVersion() + ")\x01";
    QTest::newRow("version") << QByteArray("\x01VERSION\x01") << "== bob asked for VERSION" << version;
    // The PING answer echoes the request's token unchanged.
    QTest::newRow("ping") << QByteArray("\x01PING 1712345678\x01") << "== bob asked for PING"
                          << QByteArray("NOTICE bob :\x01PING 1712345678\x01");
    // A lower-case request is still answered, with the list of CTCP commands the plug-in knows.
    QTest::newRow("clientinfo") << QByteArray(
        "\x01"
        "clientinfo\x01") << "== bob asked for CLIENTINFO"
                                << QByteArray(
                                       "NOTICE bob :\x01"
                                       "CLIENTINFO ACTION CLIENTINFO PING TIME VERSION\x01");
    // Only the start of the TIME answer is fixed, since the rest is the current time.
    QTest::newRow("time") << QByteArray("\x01TIME\x01") << "== bob asked for TIME"
                          << QByteArray("NOTICE bob :\x01TIME ");
    // FINGER is shown but gets no answer.
    QTest::newRow("not answered") << QByteArray(
        "\x01"
        "FINGER\x01") << "== bob asked for FINGER"
                                  << QByteArray();
}

void tst_Replies::ctcpRequestsAreShownAndAnswered()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, shown);
    QFETCH(QByteArray, answer);
    ManualClock clock;
    STEP(startOnFixture(&clock));
    // A CTCP request to us opens no query tab for the sender.
    QVERIFY(syncFixture(":bob!b@h PRIVMSG me :" + request));
    QVERIFY(waitLine("Status", shown));
    QVERIFY(!host->tab("bob"));
    const QList<QByteArray> notices = fixture->receivedLinesWith("NOTICE");
    if (answer.isEmpty()) {
        QCOMPARE(notices, QList<QByteArray>{});
    } else {
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith(answer), notices.first().constData());
    }
    delete host;
    host = nullptr;
}

void tst_Replies::ctcpAnswersAtMostThreeIn10Seconds()
{
    ManualClock clock;
    STEP(startOnFixture(&clock));
    QByteArray burst;
    // Five requests from five different nicks: the limit is shared by all senders, so only three
    // are answered.
    for (int i = 0; i < 5; ++i)
        burst += ":bob" + QByteArray::number(i) + "!b@h PRIVMSG me :\x01VERSION\x01\n";
    QVERIFY(syncFixture(burst));
    QCOMPARE(fixture->receivedLinesWith("NOTICE").size(), 3);
    QCOMPARE(host->lines("Status").filter("asked for VERSION").size(), 5); // every request is shown

    // 9999 ms after the burst the limit still holds; 1 ms more, at 10 s, the next request is
    // answered.
    clock.advance(9999);
    QVERIFY(syncFixture(":late!b@h PRIVMSG me :\x01PING 1\x01"));
    QCOMPARE(fixture->receivedLinesWith("NOTICE").size(), 3);
    clock.advance(1);
    QVERIFY(syncFixture(":later!b@h PRIVMSG me :\x01PING 2\x01"));
    QCOMPARE(fixture->receivedLinesWith("NOTICE").size(), 4);
    QVERIFY(fixture->receivedLines().contains("NOTICE later :\x01PING 2\x01"));
    delete host;
    host = nullptr;
}

// The round trip is the clock's; only the token sent to that nick counts.
void tst_Replies::pingShowsTheRoundTrip()
{
    ManualClock clock;
    STEP(startOnFixture(&clock));
    host->chat->selectTab("Status");
    host->enter("/ping bob");
    QVERIFY(fixture->waitForLine("PRIVMSG bob :\x01PING ", testTimeoutMs));
    const QByteArray sent = fixture->receivedLinesWith("PING").first();
    // The token lies between "PING " and the closing \x01, which chopped(1) drops.
    const QByteArray token = sent.mid(sent.indexOf("PING ") + 5).chopped(1);
    QVERIFY(waitLine("Status", "== CTCP PING sent to bob"));
    clock.advance(250);
    // carol was not asked, and bob's second reply has the wrong token; only BOB's counts, since
    // nicks match regardless of case.
    QVERIFY(syncFixture(":carol!c@h NOTICE me :\x01PING " + token
                        + "\x01\n" // not asked
                          ":bob!b@h NOTICE me :\x01PING x"
                        + token
                        + "\x01\n" // not the token
                          ":BOB!b@h NOTICE me :\x01PING "
                        + token + "\x01")); // the answer
    QVERIFY(waitLine("Status", "== Round trip to BOB: 250 ms"));
    QVERIFY(hasLine("Status", "== CTCP PING reply from carol: " + token));
    QVERIFY(hasLine("Status", "== CTCP PING reply from bob: x" + token));
    // Exactly one round trip is shown; the other two replies show as plain CTCP replies.
    QCOMPARE(host->lines("Status").filter("Round trip").size(), 1);
    delete host;
    host = nullptr;
}

// An ignored sender opens no tab, makes no line, no sound and gets no CTCP
// answer; the list is kept in the settings and can be undone.
void tst_Replies::ignoredSendersLeaveNoTrace()
{
    ManualClock clock;
    STEP(startOnFixture(&clock));
    QVERIFY(syncFixture(":me!u@h JOIN #chan"));
    host->chat->selectTab("Status");
    host->enter("/ignore");
    QVERIFY(waitLine("Status", "== No one is ignored"));
    host->enter("/ignore bob");
    QVERIFY(waitLine("Status", "== Ignoring bob"));
    host->enter("/ignore *!*@bad.host");
    // Masks compare regardless of case, so BOB counts as bob, and the list keeps the first
    // spelling.
    host->enter("/ignore BOB");
    QVERIFY(waitLine("Status", "== BOB is ignored already"));
    QCOMPARE(Settings::ignoreKey.read(*Settings::openStore()).toStringList(), (QStringList{"bob", "*!*@bad.host"}));
    host->enter("/ignore");
    QVERIFY(waitLine("Status", "== Ignored: bob, *!*@bad.host"));

    sounds.clear();
    const int statusLines = host->lines("Status").size();
    // One line from each ignored form: nick in another case and host, a notice, a CTCP request, an
    // action, an invite and a host-mask match.
    QVERIFY(
        syncFixture(":bob!b@h PRIVMSG me :secret one\n"
                    ":Bob!b@elsewhere PRIVMSG #chan :secret two\n"
                    ":bob!b@h NOTICE me :secret three\n"
                    ":bob!b@h PRIVMSG me :\x01VERSION\x01\n"
                    ":bob!b@h PRIVMSG me :\x01"
                    "ACTION secret four\x01\n"
                    ":bob!b@h INVITE me #secret\n"
                    ":eve!e@bad.host PRIVMSG me :secret five"));
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan"}));
    QCOMPARE(host->lines("Status").size(), statusLines);
    QVERIFY(!(host->lines("Status") + host->lines("#chan")).join('\n').contains("secret"));
    QCOMPARE(fixture->receivedLinesWith("NOTICE"), QList<QByteArray>{});
    QCOMPARE(sounds, QStringList{});

    host->enter("/unignore bob");
    QVERIFY(waitLine("Status", "== No longer ignoring bob"));
    host->enter("/unignore bob");
    QVERIFY(waitLine("Status", "== bob is not ignored"));
    QCOMPARE(Settings::ignoreKey.read(*Settings::openStore()).toStringList(), QStringList{"*!*@bad.host"});
    QVERIFY(syncFixture(":bob!b@h PRIVMSG me :heard again"));
    QVERIFY(waitLine("bob", "<bob> heard again"));
    // Sounds are heard again from a sender who is no longer ignored.
    QTRY_VERIFY(!sounds.isEmpty()); // the sounds ignored senders did not make are heard from others
    delete host;
    host = nullptr;
}

void tst_Replies::ignoreMasks_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("ignored");
    QTest::newRow("nick") << "bob"
                          << "bob!u@h" << true;
    QTest::newRow("nick, another case") << "BOB"
                                        << "bob!u@h" << true;
    // Under rfc1459 folding {} are the lower case of [], so {bob} matches [BOB].
    QTest::newRow("nick, rfc1459 folding") << "{bob}"
                                           << "[BOB]!u@h" << true;
    QTest::newRow("longer nick") << "bob"
                                 << "bobby!u@h" << false;
    QTest::newRow("user name is not a nick") << "bob"
                                             << "alice!bob@h" << false;
    QTest::newRow("nick wildcard") << "bob*"
                                   << "bobby!u@h" << true;
    QTest::newRow("one character") << "bo?"
                                   << "bob!u@h" << true;
    // Brackets are taken literally, not as a character set, so b[o]b does not match bob.
    QTest::newRow("brackets are no set") << "b[o]b"
                                         << "bob!u@h" << false;
    QTest::newRow("brackets as such") << "b[o]b"
                                      << "b[o]b!u@h" << true;
    QTest::newRow("host mask") << "*!*@bad.host"
                               << "eve!e@bad.host" << true;
    QTest::newRow("host mask, other host") << "*!*@bad.host"
                                           << "eve!e@good.host" << false;
    QTest::newRow("dot is no wildcard") << "*!*@bad.host"
                                        << "eve!e@badxhost" << false;
    QTest::newRow("user mask") << "*!~spam@*"
                               << "x!~spam@h" << true;
}

void tst_Replies::ignoreMasks()
{
    QFETCH(QString, mask);
    QFETCH(QString, sender);
    QFETCH(bool, ignored);
    // The session needs only a parent object, with no host or server.
    QObject owner;
    MyIrcSession session(&owner);
    // With no masks nobody is ignored; "other" is listed too, so a non-matching mask cannot change
    // the result.
    QVERIFY(!session.isIgnored(sender));
    session.setIgnoreMasks({"other", mask});
    QCOMPARE(session.isIgnored(sender), ignored);
}

IRC_TEST_MAIN(tst_Replies)
#include "tst_replies.moc"

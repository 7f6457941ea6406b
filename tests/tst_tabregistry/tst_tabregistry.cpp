// The page's tabs known by identity, against the scripted server: the Status
// tab by its role (never by a name someone else can take), conversations by
// their buffer, channels by the server's channel prefixes, and the rate at
// which others may open private tabs, timed by a manual clock.
#include "chattab.h"
#include "chatwidget.h"
#include "clock.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "myircsession.h"
#include "nicklist.h"
#include "settings.h"
#include "sound.h"
#include "stdoutcapture.h"
#include "tabprobe.h"
#include "tabregistry.h"
#include "tabwidget.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QTabBar>
#include <QTextEdit>
#include <QTreeView>

#include <algorithm>

namespace {

const int timeout = 10000;
const QColor highlight(0, 117, 196);
const QString inbound = QStringLiteral("./sound/default/chat_message_inbound.wav");

} // namespace

class tst_TabRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void overflowSenderInStatusColoursStatus_data();
    void overflowSenderInStatusColoursStatus();
    void newSendersGetTabsAgainAfterAMinute();
    void overflowSendersEveryKindInStatus_data();
    void overflowSendersEveryKindInStatus();
    void userCalledStatusHasHisOwnTab_data();
    void userCalledStatusHasHisOwnTab();
    void channelOfAnyAnnouncedPrefixIsAChannelTab_data();
    void channelOfAnyAnnouncedPrefixIsAChannelTab();
    void senderInStatusRenamedOntoAQuery();
    void namesThatCouldReorderTextAreShownSafely_data();
    void namesThatCouldReorderTextAreShownSafely();
    void newChannelsComeToTheFrontOnceAFrame();
    void pickWithinTheFrameWinsOverANewChannel_data();
    void pickWithinTheFrameWinsOverANewChannel();
    void tabsOfABurstAreLaidOutTogether();
    void nickListBehindTakesTheChangesOfItsBurst();

private:
    void connectFixture();
    void syncFixture();
    /// Each of the senders writes to us once; the scripted server's lines are through.
    void sendersWrite(const QStringList& senders);
    QColor labelColour(ChatTab* tab) const;

    FixtureServer* fixture = nullptr;
    HostedPlugin* host = nullptr;
    ManualClock clock;
    QStringList sounds;
    int syncs = 0;
};

void tst_TabRegistry::initTestCase()
{
    setSoundPlayer([this](const QString& file) { sounds << file; });
}

void tst_TabRegistry::cleanup()
{
    delete host;
    host = nullptr;
    delete fixture;
    fixture = nullptr;
    sounds.clear();
}

// The plug-in logged in as "me" to the scripted server, in #chan (in front),
// its registry on the manual clock.
void tst_TabRegistry::connectFixture()
{
    fixture = new FixtureServer;
    HostedPlugin::writeSettings({{Settings::serverKey, "127.0.0.1"},
                                 {Settings::portKey, QString::number(fixture->port())},
                                 {Settings::autoConnectKey, true},
                                 {Settings::nickKey, "me"},
                                 {Settings::playSoundsKey, true}});
    host = new HostedPlugin;
    QVERIFY(host->waitHooked());
    host->chat->tabRegistry()->setClock(&clock);
    QVERIFY(fixture->waitForClient(timeout));
    QVERIFY(fixture->waitForLine("USER ", timeout));
    fixture->welcome("me");
    QVERIFY(host->waitLine("Status", "== - Fixture line two", timeout));
    fixture->send(":me!u@h JOIN #chan");
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("#chan"), timeout);
    QTRY_COMPARE_WITH_TIMEOUT(host->chat->currentTab(), host->tab("#chan"), timeout);
    fixture->clear();
    sounds.clear();
}

// Everything the scripted server sent so far has been handled: the plug-in
// answers a PING only after the lines before it.
void tst_TabRegistry::syncFixture()
{
    const QByteArray token = "sync" + QByteArray::number(++syncs);
    fixture->send("PING :" + token);
    QVERIFY(fixture->waitForLine("PONG", timeout));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QList<QByteArray> lines = fixture->receivedLines();
            return std::any_of(lines.cbegin(), lines.cend(), [&token](const QByteArray& line) {
                return line.startsWith("PONG") && line.contains(token);
            });
        }(),
        timeout);
}

void tst_TabRegistry::sendersWrite(const QStringList& senders)
{
    QByteArray lines;
    for (const QString& sender : senders)
        lines += ":" + sender.toUtf8() + "!u@h PRIVMSG me :hello from " + sender.toUtf8() + "\n";
    fixture->send(lines);
    syncFixture();
}

QColor tst_TabRegistry::labelColour(ChatTab* tab) const
{
    TabWidget* tabs = host->chat->tabWidget();
    return tabs->tabBar()->tabTextColor(tabs->indexOf(tab));
}

void tst_TabRegistry::overflowSenderInStatusColoursStatus_data()
{
    QTest::addColumn<bool>("statusInFront");
    QTest::newRow("Status behind") << false;
    QTest::newRow("Status in front") << true;
}

// Beyond the rate a new sender's line lands in Status, and Status, found by
// its role, tells of it as any conversation would: blue label and sound when
// it is not in front, nothing when it is.
void tst_TabRegistry::overflowSenderInStatusColoursStatus()
{
    QFETCH(bool, statusInFront);
    connectFixture();
    QStringList senders;
    for (int i = 0; i < TabRegistry::queryTabsPerMinute; ++i)
        senders << "user" + QString::number(i);
    sendersWrite(senders);
    QCOMPARE(host->labels().size(), 2 + TabRegistry::queryTabsPerMinute);
    ChatTab* status = host->chat->tabRegistry()->statusTab();
    QVERIFY(status);
    if (statusInFront)
        host->chat->selectTab("Status");
    QCOMPARE(host->chat->currentTab() == status, statusInFront);
    QVERIFY(labelColour(status) != highlight);
    sounds.clear();

    sendersWrite({"late"});
    QVERIFY(host->waitLine("Status", "<late> hello from late", timeout));
    QVERIFY(!host->labels().contains("late"));
    QCOMPARE(labelColour(status) == highlight, !statusInFront);
    QCOMPARE(sounds, statusInFront ? QStringList() : QStringList{inbound});
}

// The rate runs by the registry's clock: the eleventh new sender within a
// minute goes to Status, and so does one a second before the minute is up;
// once it is, a new sender gets a tab again.
void tst_TabRegistry::newSendersGetTabsAgainAfterAMinute()
{
    connectFixture();
    QStringList senders;
    for (int i = 0; i < TabRegistry::queryTabsPerMinute; ++i)
        senders << "user" + QString::number(i);
    sendersWrite(senders);
    sendersWrite({"eleventh"});
    QVERIFY(host->waitLine("Status", "<eleventh> hello from eleventh", timeout));
    QVERIFY(!host->tab("eleventh"));

    clock.advance(59 * 1000);
    sendersWrite({"early"});
    QVERIFY(host->waitLine("Status", "<early> hello from early", timeout));
    QVERIFY(!host->tab("early"));

    clock.advance(1000);
    sendersWrite({"patient"});
    QVERIFY(host->tab("patient"));
    QVERIFY(host->waitLine("patient", "<patient> hello from patient", timeout));
    host->tab("Status")->view()->flushLines();
    QVERIFY(!host->hasLine("Status", "<patient> hello from patient"));
    QCOMPARE(host->labels().size(), 2 + TabRegistry::queryTabsPerMinute + 1);
}

void tst_TabRegistry::overflowSendersEveryKindInStatus_data()
{
    QTest::addColumn<QByteArray>("wire"); // after ":late!u@h "
    QTest::addColumn<QString>("shown");   // the end of Status's newest line
    QTest::newRow("message") << QByteArray("PRIVMSG me :hello there") << "<late> hello there";
    QTest::newRow("notice") << QByteArray("NOTICE me :hello there") << "<late whispers> hello there";
    QTest::newRow("action") << QByteArray(
        "PRIVMSG me :\x01"
        "ACTION waves\x01") << "== * late waves";
}

// Beyond the rate, whatever a new sender says reaches Status: messages,
// notices and actions alike.
void tst_TabRegistry::overflowSendersEveryKindInStatus()
{
    QFETCH(QByteArray, wire);
    QFETCH(QString, shown);
    connectFixture();
    QStringList senders;
    for (int i = 0; i < TabRegistry::queryTabsPerMinute; ++i)
        senders << "user" + QString::number(i);
    sendersWrite(senders);
    fixture->send(":late!u@h " + wire);
    syncFixture();
    QVERIFY(host->waitLine("Status", shown, timeout));
    QVERIFY(!host->tab("late"));
}

void tst_TabRegistry::userCalledStatusHasHisOwnTab_data()
{
    QTest::addColumn<QString>("nick");
    QTest::newRow("label's case") << "Status";
    QTest::newRow("lower case") << "status";
    QTest::newRow("upper case") << "STATUS";
}

// A nick that reads like the Status tab's label is a conversation like any
// other: its own tab for its lines, selected and closed by its name, and the
// Status tab is left as it was.
void tst_TabRegistry::userCalledStatusHasHisOwnTab()
{
    QFETCH(QString, nick);
    connectFixture();
    TabRegistry* registry = host->chat->tabRegistry();
    ChatTab* status = registry->statusTab();
    status->view()->flushLines();
    const QString statusText = status->view()->toPlainText();

    fixture->send(":" + nick.toUtf8() + "!u@h PRIVMSG me :it is me");
    syncFixture();
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan", nick}));
    ChatTab* query = registry->findConversation(nick);
    QVERIFY(query);
    QVERIFY(query != status);
    QCOMPARE(query->tabType(), QueryTab);
    QCOMPARE(host->chat->findTab(nick.toLower()), query);
    QTRY_VERIFY_WITH_TIMEOUT(query->view()->toPlainText().trimmed().endsWith("<" + nick + "> it is me"), timeout);
    status->view()->flushLines();
    QCOMPARE(status->view()->toPlainText(), statusText);
    QCOMPARE(registry->statusTab(), status);
    // A private message is a mention: the query takes the mention colour.
    QCOMPARE(labelColour(query), ChatWidget::mentionColor);
    QVERIFY(labelColour(status) != highlight);
    QVERIFY(labelColour(status) != ChatWidget::mentionColor);

    host->chat->selectTab(nick);
    QCOMPARE(host->chat->currentTab(), query);
    host->enter("/msg " + nick + " hello again");
    QVERIFY(fixture->waitForLine("PRIVMSG " + nick.toUtf8() + " :hello again", timeout));
    QCOMPARE(host->chat->currentTab(), query);
    QTRY_VERIFY_WITH_TIMEOUT(query->view()->toPlainText().trimmed().endsWith("<me> hello again"), timeout);

    QPointer<ChatTab> closed = query;
    host->chat->tabWidget()->emitCloseTab(host->chat->tabWidget()->indexOf(query));
    QTRY_VERIFY(closed.isNull());
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan"}));
    QCOMPARE(registry->statusTab(), status);
    QCOMPARE(host->chat->findTab("Status"), status);
}

void tst_TabRegistry::channelOfAnyAnnouncedPrefixIsAChannelTab_data()
{
    QTest::addColumn<QString>("channel");
    QTest::newRow("&") << "&x";
    QTest::newRow("#") << "#y";
}

// The server puts us in a channel of any prefix it announced (CHANTYPES=#&):
// a channel tab with its nick list, in front, and closing it leaves it.
void tst_TabRegistry::channelOfAnyAnnouncedPrefixIsAChannelTab()
{
    QFETCH(QString, channel);
    const QByteArray name = channel.toUtf8();
    connectFixture();
    fixture->send(":me!u@h JOIN " + name + "\n:irc.fixture.test 353 me = " + name
                  + " :me @bob\n:irc.fixture.test 366 me " + name + " :End of /NAMES list.");
    syncFixture();
    ChatTab* tab = host->tab(channel);
    QVERIFY(tab);
    QCOMPARE(tab->tabType(), ChannelTab);
    clock.advance(TabRegistry::frontFrameMs); // the frame #chan came to the front in
    QCOMPARE(host->chat->currentTab(), tab);
    QVERIFY(!tab->nickTree()->isHidden());
    QCOMPARE(nickRows(tab), (QStringList{"@bob", "me"}));
    QCOMPARE(host->chat->tabRegistry()->tabOf(tab->buffer()), tab);

    QAbstractButton* close = qobject_cast<QAbstractButton*>(
        host->chat->tabWidget()->tabBar()->tabButton(host->chat->findTabIndex(channel), QTabBar::RightSide));
    QVERIFY(close);
    close->click();
    QVERIFY(fixture->waitForLine("PART " + name + " :powered by HV9/IRC", timeout));
    QCOMPARE(host->labels(), (QStringList{"Status", "#chan"}));
}

void tst_TabRegistry::namesThatCouldReorderTextAreShownSafely_data()
{
    QTest::addColumn<QChar>("control");
    QTest::addColumn<QString>("escaped"); // in a label or row
    QTest::addColumn<QString>("printed"); // on standard output

    QTest::newRow("right-to-left override") << QChar(0x202E) << "<U+202E>"
                                            << "\\u202e";
    QTest::newRow("right-to-left isolate") << QChar(0x2067) << "<U+2067>"
                                           << "\\u2067";
    QTest::newRow("right-to-left mark") << QChar(0x200F) << "<U+200F>"
                                        << "\\u200f";
    QTest::newRow("zero width space") << QChar(0x200B) << "<U+200B>"
                                      << "\\u200b";
}

// A channel, a member and a sender whose names hold a bidi control or an
// invisible character: the tab labels, their tool tips and the nick list
// show it escaped, a line isolates the sender's nick (the text after it
// keeps its direction), standard output escapes it. The names themselves
// still find their tabs and rows, and a click opens the conversation of
// the nick as the server wrote it.
void tst_TabRegistry::namesThatCouldReorderTextAreShownSafely()
{
    QFETCH(QChar, control);
    QFETCH(QString, escaped);
    QFETCH(QString, printed);
    const QString channel = "#r" + QString(control) + "ed";
    const QString member = "e" + QString(control) + "vil";
    const QString sender = "b" + QString(control) + "ob";
    const QString renamed = "c" + QString(control) + "arol";
    connectFixture();
    TabWidget* tabs = host->chat->tabWidget();

    fixture->send(":me!u@h JOIN " + channel.toUtf8() + "\n:irc.fixture.test 353 me = " + channel.toUtf8() + " :me @"
                  + member.toUtf8() + "\n:irc.fixture.test 366 me " + channel.toUtf8()
                  + " :End of /NAMES list.\n:" + sender.toUtf8() + "!u@h PRIVMSG me :123 after the nick");
    syncFixture();

    ChatTab* channelTab = host->tab(channel);
    QVERIFY(channelTab);
    const int channelIndex = tabs->indexOf(channelTab);
    QCOMPARE(tabs->tabText(channelIndex), "#r" + escaped + "ed");
    QCOMPARE(tabs->tabName(channelIndex), channel);
    QVERIFY(!tabs->tabToolTip(channelIndex).contains(control));
    QVERIFY(tabs->tabToolTip(channelIndex).contains("#r" + escaped.toHtmlEscaped() + "ed"));
    QCOMPARE(nickRows(channelTab), (QStringList{"@e" + escaped + "vil", "me"}));
    const QModelIndex row = channelTab->nickList().find(member);
    QVERIFY(row.isValid());
    QCOMPARE(NickList::nickOf(row), member);

    ChatTab* query = host->tab(sender);
    QVERIFY(query);
    QCOMPARE(tabs->tabText(tabs->indexOf(query)), "b" + escaped + "ob");
    const QString isolated = QChar(0x2068) + QString("b") + escaped + "ob" + QChar(0x2069);
    QTRY_VERIFY_WITH_TIMEOUT(query->view()->toPlainText().trimmed().endsWith("<" + isolated + "> 123 after the nick"),
                             timeout);
    QCOMPARE(lineLinks(query, "123 after the nick").size(), 1);
    QCOMPARE(decodedLink(lineLinks(query, "123 after the nick").first()), "#query:" + sender);

    // the row's nick, not what the row shows, opens the conversation
    emit channelTab->nickTree()->doubleClicked(row); // the nick column
    QTRY_VERIFY_WITH_TIMEOUT(host->tab(member), timeout);
    QCOMPARE(host->tab(member)->receiver(), member);
    QCOMPARE(tabs->tabText(tabs->indexOf(host->tab(member))), "e" + escaped + "vil");

    StdoutCapture out;
    fixture->send(":" + sender.toUtf8() + "!u@h NICK :" + renamed.toUtf8());
    syncFixture();
    QTRY_COMPARE_WITH_TIMEOUT(host->tab(renamed), query, timeout);
    QCOMPARE(tabs->tabText(tabs->indexOf(query)), "c" + escaped + "arol");
    const QByteArray stdoutText = out.finish();
    QVERIFY2(stdoutText.contains("receiver changed: c" + printed.toUtf8() + "arol\n"), stdoutText.constData());
    QVERIFY(!stdoutText.contains(QString(control).toUtf8()));
}

// A sender shown in Status (beyond the rate) takes the nick of an open
// query before his buffer goes: the query's tab, the one tab of the name,
// carries on with him, and his buffer stays for it.
void tst_TabRegistry::senderInStatusRenamedOntoAQuery()
{
    connectFixture();
    QStringList senders;
    for (int i = 0; i < TabRegistry::queryTabsPerMinute; ++i)
        senders << "user" + QString::number(i);
    sendersWrite(senders);
    ChatTab* query = host->tab("user0");
    QVERIFY(query);
    fixture->send(":user0!u@h QUIT :bye\n:late!u@h PRIVMSG me :hello from late\n:late!u@h NICK USER0");
    syncFixture();
    QVERIFY(host->waitLine("Status", "<late> hello from late", timeout));
    QCOMPARE(host->tab("user0"), query);
    QCOMPARE(host->chat->tabWidget()->tabText(host->chat->tabWidget()->indexOf(query)), QString("USER0"));
    QCOMPARE(query->receiver(), QString("USER0"));
    QVERIFY(host->waitLine("user0", "== late is now called USER0: the conversation with late continues here", timeout));

    fixture->send(":USER0!u@h PRIVMSG me :still me");
    syncFixture();
    QVERIFY(host->waitLine("user0", "<USER0> still me", timeout));
    QCOMPARE(query->buffer(), host->chat->session()->findBuffer("user0"));
    host->chat->selectTab("user0");
    host->enter("hi");
    QVERIFY(fixture->waitForLine("PRIVMSG USER0 :hi", timeout));
    QVERIFY(host->waitLine("user0", "<me> hi", timeout));
    QCOMPARE(host->labels().size(), 2 + TabRegistry::queryTabsPerMinute);
}

// A bouncer puts the user into many channels at once: the front changes at
// most once a frame, to the newest; a tab the user picks meanwhile stays;
// after a quiet frame a new channel comes to the front at once.
void tst_TabRegistry::newChannelsComeToTheFrontOnceAFrame()
{
    connectFixture();
    ChatTab* const first = host->tab("#chan");
    fixture->send(":me!u@h JOIN #a\n:me!u@h JOIN #b\n:me!u@h JOIN #c");
    syncFixture();
    QVERIFY(host->tab("#a") && host->tab("#b") && host->tab("#c"));
    QCOMPARE(host->chat->currentTab(), first);
    clock.advance(TabRegistry::frontFrameMs);
    QCOMPARE(host->chat->currentTab(), host->tab("#c"));

    fixture->send(":me!u@h JOIN #d");
    syncFixture();
    QCOMPARE(host->chat->currentTab(), host->tab("#c"));
    host->chat->tabRegistry()->selectTab(host->tab("#a"));
    clock.advance(TabRegistry::frontFrameMs);
    QCOMPARE(host->chat->currentTab(), host->tab("#a"));

    clock.advance(TabRegistry::frontFrameMs);
    fixture->send(":me!u@h JOIN #e");
    syncFixture();
    QCOMPARE(host->chat->currentTab(), host->tab("#e"));
}

void tst_TabRegistry::pickWithinTheFrameWinsOverANewChannel_data()
{
    QTest::addColumn<QString>("front"); // in front when #new's tab comes
    QTest::addColumn<QString>("pick");  // how the user picks Status (or #chan)
    QTest::addColumn<QString>("picked");

    QTest::newRow("click on the tab in front") << "Status"
                                               << "click"
                                               << "Status";
    QTest::newRow("click on a tab behind") << "#chan"
                                           << "click"
                                           << "Status";
    QTest::newRow("Alt+1 to the tab in front") << "Status"
                                               << "Alt+1"
                                               << "Status";
    QTest::newRow("Alt+1 to a tab behind") << "#chan"
                                           << "Alt+1"
                                           << "Status";
    QTest::newRow("join of the channel in front") << "#chan"
                                                  << "/join #chan"
                                                  << "#chan";
}

// #new's tab appears within the frame of #chan's coming to the front, so it
// waits for the frame's end; the user picks a tab meanwhile (the one in
// front already, too). The pick wins: #new stays behind at the frame's end,
// and an error reply without a subject lands in the tab picked.
void tst_TabRegistry::pickWithinTheFrameWinsOverANewChannel()
{
    QFETCH(QString, front);
    QFETCH(QString, pick);
    QFETCH(QString, picked);
    connectFixture();
    host->window.show();
    QApplication::setActiveWindow(&host->window);
    QVERIFY(QTest::qWaitForWindowExposed(&host->window));
    QTextEdit* line = host->window.inputLine();
    line->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(line->hasFocus(), timeout);
    TabWidget* tabs = host->chat->tabWidget();
    tabs->setCurrentWidget(host->tab(front));

    fixture->send(":me!u@h JOIN #new");
    syncFixture();
    QVERIFY(host->tab("#new"));
    QCOMPARE(host->chat->currentTab(), host->tab(front)); // #new waits for the frame's end
    QTRY_VERIFY_WITH_TIMEOUT(!tabs->isBarLayoutHeld(), timeout);
    if (pick == QLatin1String("click")) {
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier,
                          tabs->tabBar()->tabRect(tabs->indexOf(host->tab(picked))).center());
    } else if (pick == QLatin1String("Alt+1")) {
        QTest::keyClick(line, Qt::Key_1, Qt::AltModifier);
    } else {
        host->enter(pick);
        QVERIFY(fixture->waitForLine("JOIN #chan", timeout));
    }
    QCOMPARE(host->chat->currentTab(), host->tab(picked));
    clock.advance(TabRegistry::frontFrameMs);
    QCOMPARE(host->chat->currentTab(), host->tab(picked));

    fixture->send(":irc.fixture.test 481 me :Permission Denied");
    QVERIFY(host->waitLine(picked, "== Permission Denied", timeout));
    host->tab("#new")->view()->flushLines();
    QVERIFY(!host->hasLine("#new", "Permission Denied"));

    // The next new channel comes to the front as ever.
    clock.advance(TabRegistry::frontFrameMs);
    fixture->send(":me!u@h JOIN #later");
    syncFixture();
    QCOMPARE(host->chat->currentTab(), host->tab("#later"));
}

namespace {

// Counts the times a widget is hidden.
class HideCounter : public QObject
{
public:
    int hides = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            ++hides;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The channels of one write open their tabs with the bar laid out together
// (out of sight meanwhile, a few times at most, never once a tab), and the
// bar ends as a bar of those tabs: visible, each close button on its tab.
void tst_TabRegistry::tabsOfABurstAreLaidOutTogether()
{
    connectFixture();
    host->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host->window));
    host->window.inputLine()->setFocus();
    TabWidget* tabs = host->chat->tabWidget();
    QTabBar* bar = tabs->tabBar();
    QVERIFY(bar->isVisible());
    HideCounter counter;
    bar->installEventFilter(&counter);

    const int channels = 30;
    QByteArray joins;
    for (int i = 0; i < channels; ++i)
        joins += ":me!u@h JOIN #burst" + QByteArray::number(i) + "\n";
    fixture->send(joins);
    syncFixture();
    QTRY_VERIFY_WITH_TIMEOUT(!tabs->isBarLayoutHeld(), timeout);

    QCOMPARE(tabs->count(), 2 + channels);
    QVERIFY2(counter.hides >= 1 && counter.hides < channels / 2, qPrintable(QString::number(counter.hides)));
    QVERIFY(bar->isVisible());
    for (int i = 1; i < tabs->count(); ++i) {
        QWidget* button = bar->tabButton(i, QTabBar::RightSide);
        QVERIFY(button && button->isVisibleTo(bar));
        QVERIFY(bar->tabRect(i).contains(button->geometry()));
    }
    // The pages are where the tab widget puts them under a visible bar.
    const QRect placed = tabs->currentWidget()->geometry();
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(tabs, &relayout);
    QCOMPARE(tabs->currentWidget()->geometry(), placed);
}

// The nick list of a tab behind others is sorted once the burst that named
// it is over: the joins, parts, renames, mode changes and quits that came
// after the names in the same burst are all in it then, in order, with what
// the server told of each nick.
void tst_TabRegistry::nickListBehindTakesTheChangesOfItsBurst()
{
    connectFixture();
    QByteArray burst
        = ":me!u@h JOIN #b\n"
          ":irc.fixture.test 353 me = #b :me @carol bob +dave erin frank\n"
          ":irc.fixture.test 366 me #b :End of /NAMES list.\n"
          ":zed!z@zed.example JOIN #b\n"
          ":bob!u@h NICK bobby\n"
          ":erin!u@h PART #b :bye\n"
          ":op!u@h MODE #b -o+v carol carol\n"
          ":frank!u@h QUIT :gone\n"
          ":op!u@h MODE #b +o dave\n";
    for (int i = 0; i < 2000; ++i) // lines for the tab in front, over many passes
        burst += ":talker!u@h PRIVMSG #chan :line " + QByteArray::number(i) + "\n";
    burst += ":zed!z@zed.example NICK zoe\n";
    fixture->send(burst);
    syncFixture();
    ChatTab* behind = host->tab("#b");
    QVERIFY(behind);
    QVERIFY(!behind->isVisible());
    // Read as the host's probes read it, not through the tab.
    const auto* model = behind->findChild<QAbstractItemModel*>(QStringLiteral("nickList"));
    QVERIFY(model);
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 5, timeout);
    QStringList rows;
    for (int i = 0; i < model->rowCount(); ++i)
        rows << model->index(i, NickList::FlagsColumn).data().toString()
                + model->index(i, NickList::NickColumn).data(Qt::UserRole).toString();
    QCOMPARE(rows, QStringList({"@dave", "+carol", "bobby", "me", "zoe"}));
    const QString tip = model->index(rows.indexOf("zoe"), NickList::NickColumn).data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.contains("zed.example"), qPrintable(tip));
}

IRC_TEST_MAIN(tst_TabRegistry)
#include "tst_tabregistry.moc"

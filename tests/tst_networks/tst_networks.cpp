// Two networks in one page, each against an ngircd of its own: lines, tabs,
// rejoins, the send queue, connection lines, settings, credential entries
// and log folders stay with their network.
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "clock.h"
#include "connectioncontroller.h"
#include "conversationlogs.h"
#include "credentials.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "inspircdserver.h"
#include "ircpeer.h"
#include "laterstore.h"
#include "loader.h"
#include "logfilenames.h"
#include "myircsession.h"
#include "networkcontext.h"
#include "ngircdserver.h"
#include "sendqueue.h"
#include "serverreplies.h"
#include "settings.h"
#include "step.h"
#include "tabprobe.h"
#include "tabregistry.h"
#include "tabwidget.h"
#include "testmain.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextBrowser>

#include <algorithm>
#include <memory>

namespace {

const QString group = QStringLiteral("net2");
const QString passwordB = QStringLiteral("b-secret");

// Every line the tab holds, the queued ones put in first.
QStringList tabLines(ChatTab* tab)
{
    if (!tab)
        return {};
    tab->view()->flushLines();
    const QString text = tab->view()->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Lines of the tab that end with ending (blanks around a line ignored).
int countLines(ChatTab* tab, const QString& ending)
{
    const QStringList lines = tabLines(tab);
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QString& line) { return line.trimmed().endsWith(ending); }));
}

// What the plug-in's connection lines are counted by.
const QStringList connectionLines{QStringLiteral("Trying to connect..."), QStringLiteral("Connected"),
                                  QStringLiteral("Connection closed")};

// How often each connection line stands in each of the tabs.
QList<int> connectionLineCounts(const QList<ChatTab*>& tabs)
{
    QList<int> counts;
    for (ChatTab* tab : tabs) {
        for (const QString& line : connectionLines)
            counts << countLines(tab, line);
    }
    return counts;
}

// A further network's settings under its group: on host and port as alice,
// these commands after login.
void writeNetwork(const QString& group, const QString& host, quint16 port, const QStringList& commands)
{
    const auto store = Settings::openStore();
    Settings::inGroup(Settings::serverKey, group).write(*store, host);
    Settings::inGroup(Settings::portKey, group).write(*store, QString::number(port));
    Settings::inGroup(Settings::nickKey, group).write(*store, QStringLiteral("alice"));
    Settings::inGroup(Settings::commandsKey, group).write(*store, commands);
}

int privmsgCount(IrcPeer* peer, const QString& text)
{
    const QStringList lines = peer->lines();
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString& line) {
        return line.contains(QLatin1String("PRIVMSG")) && line.endsWith(text);
    }));
}

} // namespace

class tst_Networks : public HostServerTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void furtherNetworkNeedsAGroupOfItsOwn();
    void twoNetworksKeepApart();
    void networkBarAndNews();
    void threeNetworksInTurn();

private:
    /// Server A (server) and B (secondServer, which wants passwordB), peera
    /// and peerb in #chan on each, and the page on A in #chan.
    void startOnTwoServers(const QVariantMap& extra = {});
    /// The second network on serverB, in #chan, its Status and #chan open.
    NetworkContext* addSecondNetwork(const NgircdServer& serverB);
    /// Chooses text from the level menu of the tab at index of bar.
    void chooseLevel(QTabBar* bar, int index, const QString& text);
    QTextEdit* line() const { return host->window.inputLine(); }
    QStringList askedEntries;
    ManualClock clock;
    std::unique_ptr<NgircdServer> secondServer;
    IrcPeer* peerA = nullptr;
    IrcPeer* peerB = nullptr;
};

void tst_Networks::initTestCase()
{
    QVERIFY2(NgircdServer::isAvailable(), "ngircd is not installed");
    // The store knows one entry, the second network's server password, and
    // notes every entry asked for.
    Settings::setCredentialBackend(std::make_unique<LaterStore>([this](const QString& key) {
        askedEntries.append(key);
        return key == Settings::inGroup(Settings::serverPasswordKey, group).key ? passwordB : QString();
    }));
    captureSounds();
}

void tst_Networks::cleanupTestCase()
{
    Settings::setCredentialBackend(nullptr);
}

void tst_Networks::cleanup()
{
    tearDown();
    secondServer.reset();
    peerA = peerB = nullptr;
    askedEntries.clear();
}

// A further network takes a settings group that is a plain name, is no
// group of the first network's settings, and no other network has.
void tst_Networks::furtherNetworkNeedsAGroupOfItsOwn()
{
    writePluginSettings(QStringLiteral("127.0.0.1"), QStringLiteral("6667"), QStringLiteral("alice"),
                        {{Settings::autoConnectKey, false}});
    STEP(startHostedPlugin());
    ChatWidget* chat = host->chat;
    QCOMPARE(chat->networks().size(), 1);
    QCOMPARE(chat->networks().first()->settingsGroup(), QString());
    for (const QString& refused :
         {QString(), QStringLiteral("connection"), QStringLiteral("Misc"), QStringLiteral("certificates"),
          QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("a b")})
        QVERIFY2(!chat->addNetwork(refused), qPrintable(refused));
    NetworkContext* second = chat->addNetwork(group);
    QVERIFY(second);
    QVERIFY(!chat->addNetwork(group.toUpper())); // taken
    QCOMPARE(chat->networks(), (QList<NetworkContext*>{chat->networks().first(), second}));
    // Its Status tab is its own, not a conversation of the first network.
    QVERIFY(second->statusTab());
    QVERIFY(second->statusTab() != chat->networks().first()->statusTab());
    QCOMPARE(second->statusTab()->network(), second);
    QCOMPARE(chat->networks().first()->statusTab()->network(), chat->networks().first());
}

void tst_Networks::twoNetworksKeepApart()
{
    // Network A: the stored settings as they are, on server A; network B:
    // group net2, on server B, which wants the server password only B's
    // credential entry holds. Both join #chan; B also #bonly.
    STEP(startOnTwoServers());
    NgircdServer& serverB = *secondServer;
    ChatWidget* chat = host->chat;
    NetworkContext* a = chat->networks().first();
    QTRY_VERIFY_WITH_TIMEOUT(a->tabRegistry()->findConversation("#chan"), testTimeoutMs);
    ChatTab* aChan = a->tabRegistry()->findConversation("#chan");
    QTRY_COMPARE_WITH_TIMEOUT(countLines(aChan, "== alice has joined #chan"), 1, testTimeoutMs);
    QCOMPARE(askedEntries,
             (QStringList{Settings::serverPasswordKey.key, Settings::personalPasswordKey.key})); // today's entries
    writeNetwork(group, serverB.host(), serverB.port(), {"/join #chan", "/join #bonly"});

    // A paced paste on A: 5 lines go at once, 3 wait.
    chat->setClock(&clock);
    chat->tabRegistry()->selectTab(aChan);
    for (int i = 1; i <= 8; ++i)
        host->enter(QStringLiteral("from alice on A %1").arg(i));
    QCOMPARE(a->sendQueue()->waiting(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(privmsgCount(peerA, "from alice on A 5"), 1, testTimeoutMs);
    const QList<int> aCountsBefore = connectionLineCounts({a->statusTab(), aChan});

    // B comes and connects: its lines are its own.
    askedEntries.clear();
    NetworkContext* b = chat->addNetwork(group);
    QVERIFY(b);
    QVERIFY(b->session() != a->session());
    b->connectToIrc();
    QTRY_VERIFY_WITH_TIMEOUT(b->tabRegistry()->findConversation("#bonly"), testTimeoutMs);
    ChatTab* bChan = b->tabRegistry()->findConversation("#chan");
    QVERIFY(bChan);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(bChan, "== alice has joined #chan"), 1, testTimeoutMs);
    QCOMPARE(askedEntries,
             (QStringList{Settings::inGroup(Settings::serverPasswordKey, group).key,
                          Settings::inGroup(Settings::personalPasswordKey, group).key}));
    QCOMPARE(countLines(b->statusTab(), "Trying to connect..."), 1);
    QCOMPARE(countLines(b->statusTab(), "Connected"), 1);
    QVERIFY(b->serverBuffer());
    QCOMPARE(b->tabRegistry()->tabOf(b->serverBuffer()), b->statusTab());
    QVERIFY(!a->tabRegistry()->findConversation(serverB.host()));
    QVERIFY(!b->tabRegistry()->findConversation(server->host()));
    // The same channel name on both: two tabs, each of its network.
    QVERIFY(aChan != bChan);
    QCOMPARE(a->tabWidget()->tabText(a->tabWidget()->indexOf(aChan)), QStringLiteral("#chan"));
    QCOMPARE(b->tabWidget()->tabText(b->tabWidget()->indexOf(bChan)), QStringLiteral("#chan"));
    QCOMPARE(aChan->network(), a);
    QCOMPARE(bChan->network(), b);
    QVERIFY(!a->tabRegistry()->findConversation("#bonly"));
    QCOMPARE(connectionLineCounts({a->statusTab(), aChan}), aCountsBefore);
    // B's connection left A's queue alone; its lines go on to A only.
    QCOMPARE(a->sendQueue()->waiting(), 3);
    QCOMPARE(b->sendQueue()->waiting(), 0);
    for (int sent = 6; sent <= 8; ++sent) {
        clock.advance(SendQueue::intervalMs);
        QTRY_COMPARE_WITH_TIMEOUT(privmsgCount(peerA, QStringLiteral("from alice on A %1").arg(sent)), 1,
                                  testTimeoutMs);
    }
    QCOMPARE(a->sendQueue()->waiting(), 0);

    // What each network's peer says shows in that network's #chan only, and
    // what is typed in B's #chan goes to B only.
    chat->selectNetwork(b);
    b->tabRegistry()->selectTab(bChan);
    QCOMPARE(chat->frontNetwork(), b);
    host->enter(QStringLiteral("from alice on B"));
    QVERIFY(peerB->waitForLine("from alice on B", testTimeoutMs));
    peerA->sendRaw("PRIVMSG #chan :said on A");
    peerB->sendRaw("PRIVMSG #chan :said on B");
    QTRY_COMPARE_WITH_TIMEOUT(countLines(aChan, "said on A"), 1, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(bChan, "said on B"), 1, testTimeoutMs);
    clock.advance(SendQueue::intervalMs * SendQueue::burst);
    chat->selectNetwork(a);
    chat->tabRegistry()->selectTab(aChan);
    host->enter(QStringLiteral("last from alice on A"));
    QVERIFY(peerA->waitForLine("last from alice on A", testTimeoutMs));
    QCOMPARE(countLines(aChan, "said on B"), 0);
    QCOMPARE(countLines(bChan, "said on A"), 0);
    QCOMPARE(countLines(bChan, "from alice on A 1"), 0);
    QCOMPARE(countLines(aChan, "from alice on B"), 0);
    QCOMPARE(privmsgCount(peerA, "from alice on B"), 0);
    QCOMPARE(privmsgCount(peerB, "from alice on A 1"), 0);
    QCOMPARE(privmsgCount(peerB, "last from alice on A"), 0);

    // Logs: A's in the folder users have today, B's in one of its own,
    // although both networks are on the same host.
    const QString root = chat->loader()->dataFolder();
    const QString logsA = LogFileNames(root).logsFolder();
    const QString logsB = LogFileNames(root + QStringLiteral("networks/net2/")).logsFolder();
    QCOMPARE(a->conversationLogs()->logsFolder(), logsA);
    QCOMPARE(b->conversationLogs()->logsFolder(), logsB);
    QCOMPARE(server->host(), serverB.host());
    QVERIFY2(aChan->logFile().startsWith(logsA + QLatin1Char('/')), qPrintable(aChan->logFile()));
    QVERIFY2(bChan->logFile().startsWith(logsB + QLatin1Char('/')), qPrintable(bChan->logFile()));

    // The ignore list: B's own, kept in B's group, dropped by B's session only.
    QVERIFY(b->replies()->ignore(QStringLiteral("mallory")));
    QVERIFY(b->session()->isIgnored(QStringLiteral("mallory!m@example.org")));
    QVERIFY(!a->session()->isIgnored(QStringLiteral("mallory!m@example.org")));
    QVERIFY(a->replies()->ignored().isEmpty());
    {
        const std::unique_ptr<QSettings> store = Settings::openStore();
        QCOMPARE(Settings::inGroup(Settings::ignoreKey, QStringLiteral("net2")).read(*store).toStringList(),
                 QStringList{QStringLiteral("mallory")});
        QVERIFY(Settings::ignoreKey.read(*store).toStringList().isEmpty());
    }

    // A reconnects: its lines, its nick lists, its rejoin; B sees none of it.
    const QList<int> bCountsBefore = connectionLineCounts(b->tabRegistry()->tabs());
    const QStringList bNicks = nickRows(bChan);
    QVERIFY(bNicks.contains("alice"));
    peerB->clearLines();
    a->disconnectFromIrc();
    QTRY_COMPARE_WITH_TIMEOUT(countLines(aChan, "Connection closed"), 1, testTimeoutMs);
    QCOMPARE(countLines(a->statusTab(), "Connection closed"), 1);
    QVERIFY(nickRows(aChan).isEmpty());
    QCOMPARE(nickRows(bChan), bNicks);
    a->connectToIrc();
    QTRY_COMPARE_WITH_TIMEOUT(countLines(aChan, "== alice has joined #chan"), 2, testTimeoutMs);
    QCOMPARE(countLines(aChan, "Trying to connect..."), 1); // the tab opened after the first connection
    QCOMPARE(countLines(aChan, "Connected"), 1);
    QCOMPARE(countLines(a->statusTab(), "Connected"), 2);
    QVERIFY(!a->session()->isJoinRequested("#bonly"));
    QVERIFY(!a->tabRegistry()->findConversation("#bonly"));
    QCOMPARE(connectionLineCounts(b->tabRegistry()->tabs()), bCountsBefore);
    QCOMPARE(nickRows(bChan), bNicks);
    QCOMPARE(countLines(bChan, "== alice has joined #chan"), 1);
    QVERIFY(b->isConnected());
    QVERIFY(!peerB->lines().join('\n').contains("alice"));

    // The tool-bar action is the network's in front: with B's #chan in
    // front it disconnects B, and A stays.
    chat->selectNetwork(b);
    b->tabRegistry()->selectTab(bChan);
    QCOMPARE(chat->connectAction()->toolTip(), QStringLiteral("Disconnect"));
    const QList<int> aCounts = connectionLineCounts(a->tabRegistry()->tabs());
    chat->connectAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(countLines(b->statusTab(), "Connection closed"), 1, testTimeoutMs);
    QCOMPARE(chat->connectAction()->toolTip(), QStringLiteral("Connect"));
    QVERIFY(a->isConnected());
    QCOMPARE(connectionLineCounts(a->tabRegistry()->tabs()), aCounts);
    chat->selectNetwork(a);
    chat->tabRegistry()->selectTab(aChan);
    QCOMPARE(chat->connectAction()->toolTip(), QStringLiteral("Disconnect"));
    chat->setClock(nullptr);
}

void tst_Networks::startOnTwoServers(const QVariantMap& extra)
{
    STEP(startServer());
    secondServer = std::make_unique<NgircdServer>();
    secondServer->setPassword(passwordB);
    QVERIFY2(secondServer->start(testTimeoutMs), qPrintable(secondServer->log()));
    peerA = addPeer("peera", "#chan");
    QVERIFY(peerA);
    peerB = new IrcPeer;
    peers << peerB;
    peerB->setPassword(passwordB);
    peerB->connectTo(secondServer->host(), secondServer->port(), QStringLiteral("peerb"));
    QVERIFY(peerB->waitRegistered(testTimeoutMs));
    QVERIFY(peerB->joinAndWait(QStringLiteral("#chan"), testTimeoutMs));
    STEP(startPluginOnServer("alice", {"/join #chan"}, extra));
}

NetworkContext* tst_Networks::addSecondNetwork(const NgircdServer& serverB)
{
    writeNetwork(group, serverB.host(), serverB.port(), {"/join #chan"});
    NetworkContext* b = host->chat->addNetwork(group);
    if (!b)
        return nullptr;
    b->connectToIrc();
    if (!QTest::qWaitFor([b] { return b->tabRegistry()->findConversation("#chan") && b->isConnected(); },
                         testTimeoutMs))
        return nullptr;
    return b;
}

void tst_Networks::chooseLevel(QTabBar* bar, int index, const QString& text)
{
    emit bar->customContextMenuRequested(bar->tabRect(index).center());
    QMenu* menu = host->chat->levelMenu();
    QVERIFY(menu);
    const QList<QAction*> actions = menu->actions();
    const auto found = std::find_if(actions.cbegin(), actions.cend(),
                                    [&text](const QAction* action) { return action->text().startsWith(text); });
    QVERIFY2(found != actions.cend(), qPrintable(text));
    (*found)->trigger();
    menu->close();
}

// The page with two networks: a bar of network tabs over each network's own
// tab widget; a network behind tells its unread lines and mentions; Alt+A
// and Ctrl+Shift+PgUp/PgDn go across networks; notification levels, by
// network and by conversation, never cross networks and outlive the page.
void tst_Networks::networkBarAndNews()
{
    STEP(startOnTwoServers({{Settings::playSoundsKey, true}}));
    NgircdServer& serverB = *secondServer;
    ChatWidget* chat = host->chat;
    NetworkContext* a = chat->networks().first();
    QTRY_VERIFY_WITH_TIMEOUT(a->tabRegistry()->findConversation("#chan"), testTimeoutMs);
    ChatTab* aChan = a->tabRegistry()->findConversation("#chan");

    // One network: no bar, the page is its tab widget.
    QTabBar* bar = chat->networkBar();
    QVERIFY(bar->isHidden());
    QCOMPARE(chat->tabWidget(), a->tabWidget());
    QCOMPARE(a->tabWidget()->objectName(), QStringLiteral("ircTab"));

    NetworkContext* b = addSecondNetwork(serverB);
    QVERIFY(b);
    ChatTab* bChan = b->tabRegistry()->findConversation("#chan");
    QVERIFY(bChan);
    QTRY_VERIFY_WITH_TIMEOUT(peerB->lines().join('\n').contains("JOIN"), testTimeoutMs);

    // Two: the bar names both, with their link's state; each network shows
    // its own tabs, and #chan of each is labelled as ever.
    QVERIFY(!bar->isHidden());
    QCOMPARE(bar->count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(bar->tabText(0), a->name(), testTimeoutMs);
    QVERIFY(bar->tabToolTip(1).contains(QLatin1String("connected")));
    QVERIFY(!bar->tabIcon(1).isNull());
    QCOMPARE(chat->frontNetwork(), a);
    QCOMPARE(chat->tabWidget(), a->tabWidget());
    QVERIFY(a->tabWidget() != b->tabWidget());
    QCOMPARE(a->tabWidget()->indexOf(bChan), -1);
    QCOMPARE(b->tabWidget()->indexOf(aChan), -1);
    QCOMPARE(b->tabWidget()->tabText(b->tabWidget()->indexOf(bChan)), QStringLiteral("#chan"));
    QCOMPARE(a->tabWidget()->tabText(a->tabWidget()->indexOf(aChan)), QStringLiteral("#chan"));
    chat->selectNetwork(b);
    QCOMPARE(chat->tabWidget(), b->tabWidget());
    QCOMPARE(qobject_cast<QStackedWidget*>(b->tabWidget()->parent())->currentWidget(), b->tabWidget());
    QCOMPARE(chat->currentTab()->network(), b);
    QCOMPARE(chat->currentTab(), bChan);
    QVERIFY(chat->unreadLines(b) > 0); // B's Status had the server's lines behind A
    b->tabRegistry()->selectTab(b->statusTab());
    b->tabRegistry()->selectTab(bChan);
    chat->selectNetwork(a);
    a->tabRegistry()->selectTab(aChan);
    QCOMPARE(chat->unreadLines(b), 0); // seen, both
    const int unreadBefore = 0;

    // B behind: its lines count on its tab in the bar, a mention's colour wins.
    sounds.clear();
    peerB->sendRaw("PRIVMSG #chan :one on B");
    peerB->sendRaw("PRIVMSG #chan :two on B");
    QTRY_COMPARE_WITH_TIMEOUT(bar->tabText(1), QStringLiteral("%1 (%2)").arg(b->name()).arg(unreadBefore + 2),
                              testTimeoutMs);
    QCOMPARE(bar->tabTextColor(1), ChatWidget::activityColor);
    QCOMPARE(b->tabWidget()->tabBar()->tabTextColor(b->tabWidget()->indexOf(bChan)), ChatWidget::activityColor);
    QCOMPARE(bar->tabTextColor(0), QColor());
    peerB->sendRaw("PRIVMSG #chan :alice: look on B");
    QTRY_COMPARE_WITH_TIMEOUT(bar->tabTextColor(1), ChatWidget::mentionColor, testTimeoutMs);
    QCOMPARE(bar->tabText(1), QStringLiteral("%1 (%2)").arg(b->name()).arg(unreadBefore + 3));
    QCOMPARE(chat->unreadMentions(b), 1);
    QCOMPARE(sounds.size(), 3);

    // The host's page tab counts the mentions of both networks.
    QTabWidget* hostTabs = host->window.tabWidget();
    hostTabs->setCurrentIndex(0);
    peerA->sendRaw("PRIVMSG #chan :alice: look on A");
    peerB->sendRaw("PRIVMSG #chan :alice: again on B");
    QTRY_COMPARE_WITH_TIMEOUT(hostTabs->tabText(1), QStringLiteral("IRC (2)"), testTimeoutMs);
    hostTabs->setCurrentIndex(1);
    QCOMPARE(hostTabs->tabText(1), QStringLiteral("IRC"));

    // Alt+A goes to B's #chan (a mention), bringing B to the front; seen, it
    // is counted no more.
    host->window.show();
    QApplication::setActiveWindow(&host->window);
    line()->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(line()->hasFocus(), testTimeoutMs);
    QTest::keyClick(line(), Qt::Key_A, Qt::AltModifier);
    QCOMPARE(chat->frontNetwork(), b);
    QCOMPARE(chat->currentTab(), bChan);
    QCOMPARE(chat->unreadMentions(b), 0);
    QTRY_COMPARE_WITH_TIMEOUT(bar->tabTextColor(1), chat->unreadLines(b) > 0 ? ChatWidget::activityColor : QColor(),
                              testTimeoutMs);
    // Ctrl+Shift+PgUp/PgDn switch networks (and wrap); Ctrl+PgDn stays within B.
    QTest::keyClick(line(), Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(chat->frontNetwork(), a);
    QTest::keyClick(line(), Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(chat->frontNetwork(), b);
    QTest::keyClick(line(), Qt::Key_PageUp, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(chat->frontNetwork(), a);
    QTest::keyClick(line(), Qt::Key_PageUp, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(chat->frontNetwork(), b);
    for (int i = 0; i < b->tabWidget()->count(); ++i) {
        QTest::keyClick(line(), Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(chat->frontNetwork(), b);
    }
    QCOMPARE(chat->currentTab(), bChan);

    // Levels, with A in front. B's #chan: nothing; A's #chan keeps all lines.
    chat->selectNetwork(a);
    a->tabRegistry()->selectTab(a->statusTab());
    QTabBar* bTabs = b->tabWidget()->tabBar();
    const int bChanIndex = b->tabWidget()->indexOf(bChan);
    STEP(chooseLevel(bTabs, bChanIndex, QStringLiteral("Nothing")));
    QCOMPARE(chat->notifyLevel(bChan), NotifyLevel::Nothing);
    QCOMPARE(chat->notifyLevel(aChan), NotifyLevel::All);
    QVERIFY(b->tabWidget()->tabToolTip(bChanIndex).contains(QLatin1String("Notifications: nothing")));
    const int bUnread = chat->unreadLines(b);
    sounds.clear();
    peerB->sendRaw("PRIVMSG #chan :alice: quiet on B");
    peerA->sendRaw("PRIVMSG #chan :loud on A");
    QTRY_COMPARE_WITH_TIMEOUT(countLines(aChan, "loud on A"), 1, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(bChan, "alice: quiet on B"), 1, testTimeoutMs);
    QCOMPARE(bTabs->tabTextColor(bChanIndex), QColor(Qt::black));
    QCOMPARE(a->tabWidget()->tabBar()->tabTextColor(a->tabWidget()->indexOf(aChan)), ChatWidget::activityColor);
    QCOMPARE(sounds.size(), 1); // A's line only
    QCOMPARE(chat->unreadLines(b), bUnread);

    // B's network: mentions only; B's #chan follows it again. A plain line
    // colours nothing, a mention colours; A's #chan still takes every line.
    STEP(chooseLevel(bar, 1, QStringLiteral("Mentions only")));
    STEP(chooseLevel(bTabs, bChanIndex, QStringLiteral("As the network")));
    QCOMPARE(chat->notifyLevel(bChan), NotifyLevel::Mentions);
    QVERIFY(bar->tabToolTip(1).contains(QLatin1String("Notifications: mentions only")));
    QVERIFY(b->tabWidget()->tabToolTip(bChanIndex).contains(QLatin1String("Notifications: mentions only")));
    a->tabRegistry()->selectTab(aChan);
    sounds.clear();
    peerB->sendRaw("PRIVMSG #chan :plain on B");
    QTRY_COMPARE_WITH_TIMEOUT(countLines(bChan, "plain on B"), 1, testTimeoutMs);
    QCOMPARE(bTabs->tabTextColor(bChanIndex), QColor(Qt::black));
    QVERIFY(sounds.isEmpty());
    peerB->sendRaw("PRIVMSG #chan :alice: named on B");
    QTRY_COMPARE_WITH_TIMEOUT(bTabs->tabTextColor(bChanIndex), ChatWidget::mentionColor, testTimeoutMs);
    QCOMPARE(sounds.size(), 1);
    QCOMPARE(chat->notifyLevel(aChan), NotifyLevel::All);
    chat->selectNetwork(b);
    peerA->sendRaw("PRIVMSG #chan :plain on A");
    QTRY_COMPARE_WITH_TIMEOUT(a->tabWidget()->tabBar()->tabTextColor(a->tabWidget()->indexOf(aChan)),
                              ChatWidget::activityColor, testTimeoutMs);

    // B's server goes away: its tab in the bar says when the next attempt is due.
    secondServer->stop();
    QTRY_VERIFY_WITH_TIMEOUT(bar->tabToolTip(1).contains(QLatin1String("disconnected, next attempt at ")),
                             testTimeoutMs);
    QVERIFY(b->nextAttempt().isValid());
    QVERIFY2(bar->tabToolTip(1).contains(b->nextAttempt().toLocalTime().toString(QStringLiteral("HH:mm:ss"))),
             qPrintable(bar->tabToolTip(1)));
    QVERIFY(bar->tabToolTip(0).contains(QLatin1String("connected")));
    QVERIFY(!bar->tabToolTip(0).contains(QLatin1String("disconnected")));

    // A's #chan gets a level of its own, kept with A under the name folded
    // the server's way; both levels outlive the page.
    STEP(chooseLevel(a->tabWidget()->tabBar(), a->tabWidget()->indexOf(aChan), QStringLiteral("Nothing")));
    QCOMPARE(chat->notifyLevel(aChan), NotifyLevel::Nothing);
    QCOMPARE(chat->notifyLevel(bChan), NotifyLevel::Mentions);
    delete host;
    host = nullptr;
    STEP(startHostedPlugin());
    NetworkContext* a2 = host->chat->networks().first();
    NetworkContext* b2 = host->chat->addNetwork(group);
    QVERIFY(b2);
    bool own = false;
    QCOMPARE(a2->notifyLevels().conversationLevel(QStringLiteral("#CHAN"), &own), NotifyLevel::Nothing);
    QVERIFY(own);
    QCOMPARE(a2->notifyLevels().networkLevel(), NotifyLevel::All);
    QCOMPARE(b2->notifyLevels().conversationLevel(QStringLiteral("#chan"), &own), NotifyLevel::Mentions);
    QVERIFY(!own);
    QCOMPARE(b2->notifyLevels().networkLevel(), NotifyLevel::Mentions);
}

// A third network, on InspIRCd: Ctrl+Shift+PgUp/PgDn go round all three, and
// Alt+A finds a mention on the last one past a network with none.
void tst_Networks::threeNetworksInTurn()
{
    QVERIFY2(InspircdServer::isAvailable(), "inspircd is missing (Debian package inspircd)");
    STEP(startOnTwoServers());
    ChatWidget* chat = host->chat;
    NetworkContext* a = chat->networks().first();
    NetworkContext* b = addSecondNetwork(*secondServer);
    QVERIFY(b);
    InspircdServer serverC;
    QVERIFY2(serverC.start(testTimeoutMs), qPrintable(serverC.log()));
    auto* peerC = new IrcPeer;
    peers << peerC;
    peerC->connectTo(serverC.host(), serverC.port(), QStringLiteral("peerc"));
    QVERIFY(peerC->waitRegistered(testTimeoutMs));
    QVERIFY(peerC->joinAndWait(QStringLiteral("#chan"), testTimeoutMs));
    const QString groupC = QStringLiteral("net3");
    writeNetwork(groupC, serverC.host(), serverC.port(), {"/join #chan"});
    NetworkContext* c = chat->addNetwork(groupC);
    QVERIFY(c);
    c->connectToIrc();
    QTRY_VERIFY_WITH_TIMEOUT(c->tabRegistry()->findConversation("#chan"), testTimeoutMs);
    ChatTab* cChan = c->tabRegistry()->findConversation("#chan");
    QCOMPARE(chat->networkBar()->count(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(chat->networkBar()->tabText(2).startsWith(c->name()), true, testTimeoutMs);

    host->window.show();
    QApplication::setActiveWindow(&host->window);
    line()->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(line()->hasFocus(), testTimeoutMs);
    QCOMPARE(chat->frontNetwork(), a);
    const QList<NetworkContext*> forward{b, c, a, b};
    for (NetworkContext* next : forward) {
        QTest::keyClick(line(), Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(chat->frontNetwork(), next);
        QCOMPARE(chat->networkBar()->currentIndex(), chat->networks().indexOf(next));
    }
    const QList<NetworkContext*> backward{a, c};
    for (NetworkContext* next : backward) {
        QTest::keyClick(line(), Qt::Key_PageUp, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(chat->frontNetwork(), next);
    }

    // From A's #chan, the mention on C wins over B's plain line before it.
    QTest::keyClick(line(), Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(chat->frontNetwork(), a);
    a->tabRegistry()->selectTab(a->statusTab()); // seen: nothing of A's calls
    a->tabRegistry()->selectTab(a->tabRegistry()->findConversation("#chan"));
    peerB->sendRaw("PRIVMSG #chan :plain on B");
    peerC->sendRaw("PRIVMSG #chan :alice: over here on C");
    QTRY_COMPARE_WITH_TIMEOUT(c->tabWidget()->tabBar()->tabTextColor(c->tabWidget()->indexOf(cChan)),
                              ChatWidget::mentionColor, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(chat->networkBar()->tabTextColor(1), ChatWidget::activityColor, testTimeoutMs);
    QTest::keyClick(line(), Qt::Key_A, Qt::AltModifier);
    QCOMPARE(chat->frontNetwork(), c);
    QCOMPARE(chat->currentTab(), cChan);
    // Then activity: B's, which comes after C going round.
    QTest::keyClick(line(), Qt::Key_A, Qt::AltModifier);
    QCOMPARE(chat->frontNetwork(), b);
    QCOMPARE(chat->currentTab()->network(), b);
}

IRC_TEST_MAIN(tst_Networks)
#include "tst_networks.moc"

// Two networks in one page, each against an ngircd of its own: lines, tabs,
// rejoins, the send queue, connection lines, settings, credential entries
// and log folders stay with their network.
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "clock.h"
#include "config.h"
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
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextBrowser>

#include <algorithm>
#include <memory>

namespace {

const QString group = QStringLiteral("networks/2");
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
    void networksFromTheWizardAndByName();
    void missingSettingsShareOneWizard();
    void networkBarAndNews();
    void threeNetworksInTurn();
    void barFollowsTheNetworkList();
    void notifyListsKeepApart();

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
          QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("a b"), QStringLiteral("net2"),
          QStringLiteral("networks"), QStringLiteral("networks/"), QStringLiteral("networks/1"),
          QStringLiteral("networks/0"), QStringLiteral("networks/02"), QStringLiteral("networks/x"),
          QStringLiteral("networks/2/x"), QStringLiteral("networks/100000"), QStringLiteral("networks/order"),
          QStringLiteral("NETWORKS/2")})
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
    // Every network's highlight words, at the file's top level.
    Settings::highlightsKey.write(*Settings::openStore(), QStringLiteral("oolong"));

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
    // B tells mentions by the highlight words every network shares.
    peerB->sendRaw("PRIVMSG #chan :who likes oolong");
    QTRY_COMPARE_WITH_TIMEOUT(countLines(bChan, "who likes oolong"), 1, testTimeoutMs);
    QCOMPARE(b->tabWidget()->tabBar()->tabTextColor(b->tabWidget()->indexOf(bChan)), ChatWidget::mentionColor);
    QCOMPARE(countLines(aChan, "said on B"), 0);
    QCOMPARE(countLines(bChan, "said on A"), 0);
    QCOMPARE(countLines(bChan, "from alice on A 1"), 0);
    QCOMPARE(countLines(aChan, "from alice on B"), 0);
    QCOMPARE(privmsgCount(peerA, "from alice on B"), 0);
    QCOMPARE(privmsgCount(peerB, "from alice on A 1"), 0);
    QCOMPARE(privmsgCount(peerB, "last from alice on A"), 0);

    // Logs: A's in the folder users have today (its server's), B's in the
    // folder of its name; B is called after its server, the same host as
    // A's, so its folder is set apart.
    const QString root = chat->loader()->dataFolder();
    const QString logs = LogFileNames(root).logsFolder();
    QCOMPARE(server->host(), serverB.host());
    QCOMPARE(b->name(), serverB.host());
    const QString logsA = logs + QLatin1Char('/') + server->host();
    const QString logsB = logs + QLatin1Char('/') + serverB.host() + QStringLiteral("~2");
    QCOMPARE(a->conversationLogs()->logsFolder(), logs);
    QCOMPARE(b->conversationLogs()->logsFolder(), logs);
    QCOMPARE(QFileInfo(aChan->logFile()).path(), logsA);
    QCOMPARE(QFileInfo(bChan->logFile()).path(), logsB);

    // The ignore list is every network's: kept at the file's top level,
    // and a mask added on B is dropped by A's session too.
    QVERIFY(b->replies()->ignore(QStringLiteral("mallory")));
    QVERIFY(b->session()->isIgnored(QStringLiteral("mallory!m@example.org")));
    QVERIFY(a->session()->isIgnored(QStringLiteral("mallory!m@example.org")));
    QCOMPARE(a->replies()->ignored(), QStringList{QStringLiteral("mallory")});
    {
        const std::unique_ptr<QSettings> store = Settings::openStore();
        QVERIFY(!store->contains(Settings::inGroup(Settings::ignoreKey, group).key));
        QCOMPARE(Settings::ignoreKey.read(*store).toStringList(), QStringList{QStringLiteral("mallory")});
    }
    QVERIFY(a->replies()->unignore(QStringLiteral("mallory")));
    QVERIFY(!b->session()->isIgnored(QStringLiteral("mallory!m@example.org")));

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

    // The tool-bar action is every network's: whatever tab is in front it
    // disconnects both, and connects both again.
    chat->selectNetwork(b);
    b->tabRegistry()->selectTab(bChan);
    QCOMPARE(chat->connectAction()->toolTip(), QStringLiteral("Disconnect (2 of 2 networks connected)"));
    chat->connectAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(countLines(b->statusTab(), "Connection closed"), 1, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(a->statusTab(), "Connection closed"), 2, testTimeoutMs);
    QVERIFY(!a->isActive());
    QCOMPARE(chat->connectAction()->toolTip(), QStringLiteral("Connect (0 of 2 networks connected)"));
    chat->selectNetwork(a);
    chat->tabRegistry()->selectTab(aChan);
    chat->connectAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(countLines(b->statusTab(), "Connected"), 2, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(a->statusTab(), "Connected"), 3, testTimeoutMs);
    QTRY_COMPARE(chat->connectAction()->toolTip(), QStringLiteral("Disconnect (2 of 2 networks connected)"));
    chat->setClock(nullptr);
}

// A network added in the wizard joins the running page and the action
// connects it with the others; /networks lists the networks, /connect and
// /disconnect name them (without regard to case), /server adds one for
// this run that the wizard saves; a network removed in the wizard leaves
// the page with its tabs.
void tst_Networks::networksFromTheWizardAndByName()
{
    STEP(startServer());
    NgircdServer serverB;
    QVERIFY2(serverB.start(testTimeoutMs), qPrintable(serverB.log()));
    writePluginSettings(server->host(), QString::number(server->port()), QStringLiteral("alice"),
                        {{Settings::autoConnectKey, false}});
    STEP(startHostedPlugin());
    ChatWidget* chat = host->chat;
    NetworkContext* a = chat->networks().first();
    QCOMPARE(a->name(), server->host());
    QCOMPARE(chat->connectAction()->toolTip(), QStringLiteral("Connect")); // one network: as it always was

    {
        Config wizard;
        QTRY_VERIFY_WITH_TIMEOUT(wizard.passwordsLoaded(), testTimeoutMs);
        QCOMPARE(wizard.comboNetwork->count(), 1);
        QVERIFY(!wizard.buttonRemoveNetwork->isEnabled()); // the first network stays
        QTest::mouseClick(wizard.buttonAddNetwork, Qt::LeftButton);
        QCOMPARE(wizard.comboNetwork->count(), 2);
        QCOMPARE(wizard.comboNetwork->currentIndex(), 1);
        // A new network: TLS on 6697, connected with the others.
        QCOMPARE(wizard.editPort->text(), QStringLiteral("6697"));
        QVERIFY(wizard.checkSecure->isChecked());
        QVERIFY(wizard.checkWithOthers->isChecked());
        QVERIFY(wizard.comboIP->currentText().isEmpty());
        QTest::keyClicks(wizard.editNetworkName, QStringLiteral("Beta"));
        QCOMPARE(wizard.comboNetwork->currentText(), QStringLiteral("Beta"));
        wizard.comboIP->setEditText(serverB.host());
        wizard.editPort->setText(QString::number(serverB.port()));
        wizard.checkSecure->setChecked(false);
        wizard.editNick->setText(QStringLiteral("alice"));
        wizard.done(QDialog::Accepted);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
    }
    QCOMPARE(chat->networks().size(), 2);
    NetworkContext* b = chat->findNetwork(QStringLiteral("BETA"));
    QVERIFY(b);
    QCOMPARE(chat->networks().last(), b);
    QCOMPARE(b->name(), QStringLiteral("Beta"));
    QCOMPARE(b->settingsGroup(), QStringLiteral("networks/2"));
    QVERIFY(b->statusTab());
    QVERIFY(!b->isActive());
    QCOMPARE(chat->connectAction()->toolTip(), QStringLiteral("Connect (0 of 2 networks connected)"));

    // The action connects both, whichever tab is in front.
    chat->tabRegistry()->selectTab(a->statusTab());
    chat->connectAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(countLines(b->statusTab(), "Connected"), 1, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(a->statusTab(), "Connected"), 1, testTimeoutMs);
    QTRY_COMPARE(chat->connectAction()->toolTip(), QStringLiteral("Disconnect (2 of 2 networks connected)"));

    // /networks in the tab it was typed in.
    host->enter(QStringLiteral("/networks"));
    QCOMPARE(countLines(a->statusTab(), QStringLiteral("1. %1: connected (this tab's)").arg(server->host())), 1);
    QCOMPARE(countLines(a->statusTab(), QStringLiteral("2. Beta: connected")), 1);
    QCOMPARE(countLines(b->statusTab(), QStringLiteral("2. Beta: connected")), 0);

    // By name, from A's tab.
    host->enter(QStringLiteral("/disconnect beta"));
    QTRY_COMPARE_WITH_TIMEOUT(countLines(b->statusTab(), "Connection closed"), 1, testTimeoutMs);
    QVERIFY(a->isConnected());
    QTRY_COMPARE(chat->connectAction()->toolTip(), QStringLiteral("Disconnect (1 of 2 networks connected)"));
    host->enter(QStringLiteral("/disconnect Beta"));
    QCOMPARE(countLines(a->statusTab(), "Beta is not connected"), 1);
    host->enter(QStringLiteral("/connect nosuch"));
    QCOMPARE(countLines(a->statusTab(), "No network is called nosuch (/networks lists them)"), 1);
    host->enter(QStringLiteral("/connect BETA"));
    QTRY_COMPARE_WITH_TIMEOUT(countLines(b->statusTab(), "Connected"), 2, testTimeoutMs);
    QCOMPARE(countLines(a->statusTab(), "Connection closed"), 0);
    // Without a name: the network of the tab typed in.
    chat->selectNetwork(b);
    b->tabRegistry()->selectTab(b->statusTab());
    host->enter(QStringLiteral("/disconnect"));
    QTRY_COMPARE_WITH_TIMEOUT(countLines(b->statusTab(), "Connection closed"), 2, testTimeoutMs);
    QVERIFY(a->isConnected());
    host->enter(QStringLiteral("/connect"));
    QTRY_COMPARE_WITH_TIMEOUT(countLines(b->statusTab(), "Connected"), 3, testTimeoutMs);

    // /server: a network for this run, connected at once, not in the file.
    host->enter(QStringLiteral("/server %1:%2 gamma").arg(serverB.host()).arg(serverB.port()));
    NetworkContext* gamma = chat->findNetwork(QStringLiteral("Gamma"));
    QVERIFY(gamma);
    QCOMPARE(chat->networks().size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(gamma->statusTab(), "Connected"), 1, testTimeoutMs);
    // A's nick (Beta holds it on that server already: a retry may follow).
    QVERIFY2(gamma->session()->nick().startsWith(QLatin1String("alice")), qPrintable(gamma->session()->nick()));
    const QString gammaGroup = gamma->settingsGroup();
    QVERIFY(Settings::isRunOnlyNetwork(gammaGroup));
    QVERIFY(Settings::networkGroups().contains(gammaGroup));
    QVERIFY(!Settings::openStore()->contains(Settings::inGroup(Settings::serverKey, gammaGroup).key));
    chat->selectNetwork(a);
    chat->tabRegistry()->selectTab(a->statusTab());
    host->enter(QStringLiteral("/server %1 GAMMA").arg(serverB.host()));
    QCOMPARE(countLines(a->statusTab(),
                        "A network is called GAMMA already: give the new one another name "
                        "(/server HOST[:PORT] NAME)"),
             1);
    host->enter(QStringLiteral("/server bad:host:1"));
    QCOMPARE(countLines(a->statusTab(), "Not a server: bad:host:1 (HOST, HOST:PORT or HOST:+PORT for TLS)"), 1);
    QCOMPARE(chat->networks().size(), 3);
    // Switched off (the fuzz targets), it adds nothing and says so.
    chat->setServerCommandEnabled(false);
    host->enter(QStringLiteral("/server %1:%2 delta").arg(serverB.host()).arg(serverB.port()));
    QCOMPARE(countLines(a->statusTab(), "/server is switched off here"), 1);
    QVERIFY(!chat->findNetwork(QStringLiteral("delta")));
    chat->setServerCommandEnabled(true);
    QCOMPARE(chat->networks().size(), 3);

    // The wizard lists it and saves it; removing Beta closes its tabs.
    const QPointer<ChatTab> bStatus = b->statusTab();
    const QPointer<NetworkContext> bGone = b;
    {
        Config wizard;
        QTRY_VERIFY_WITH_TIMEOUT(wizard.passwordsLoaded(), testTimeoutMs);
        QCOMPARE(wizard.networkGroups(), (QStringList{QString(), group, gammaGroup}));
        QCOMPARE(wizard.comboNetwork->itemText(2), QStringLiteral("gamma"));
        wizard.selectNetwork(1);
        QCOMPARE(wizard.editNetworkName->text(), QStringLiteral("Beta"));
        QTest::mouseClick(wizard.buttonRemoveNetwork, Qt::LeftButton);
        QCOMPARE(wizard.networkGroups(), (QStringList{QString(), gammaGroup}));
        wizard.done(QDialog::Accepted);
    }
    QTRY_VERIFY(bStatus.isNull());
    QTRY_VERIFY(bGone.isNull());
    QCOMPARE(chat->networks(), (QList<NetworkContext*>{a, gamma}));
    QVERIFY(!Settings::isRunOnlyNetwork(gammaGroup));
    {
        const auto store = Settings::openStore();
        QCOMPARE(Settings::inGroup(Settings::serverKey, gammaGroup).read(*store).toString(), serverB.host());
        QVERIFY(!store->contains(Settings::inGroup(Settings::serverKey, group).key));
        QCOMPARE(Settings::networkOrderKey.read(*store).toStringList(),
                 (QStringList{QStringLiteral("1"), QString::number(Settings::networkNumber(gammaGroup))}));
    }
    for (int i = 0; i < chat->tabWidget()->count(); ++i) {
        auto* tab = qobject_cast<ChatTab*>(chat->tabWidget()->widget(i));
        QVERIFY(tab && (tab->network() == a || tab->network() == gamma));
    }
    QVERIFY(a->isConnected());
    QVERIFY(gamma->isConnected());
}

// The action connects two networks whose settings are missing: each says
// so in its Status, and one wizard opens for both.
void tst_Networks::missingSettingsShareOneWizard()
{
    writePluginSettings(QString(), QString(), QString(), {{Settings::autoConnectKey, false}});
    STEP(startHostedPlugin());
    ChatWidget* chat = host->chat;
    NetworkContext* second = chat->addNetwork(group);
    QVERIFY(second);
    chat->connectAction()->trigger();
    QCOMPARE(countLines(chat->networks().first()->statusTab(), "Missing configuration parameters"), 1);
    QCOMPARE(countLines(second->statusTab(), "Missing configuration parameters"), 1);
    QPointer<Config> wizard = chat->wizard();
    QVERIFY(wizard);
    QCOMPARE(second->connection()->wizard(), wizard.data());
    int open = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        open += qobject_cast<Config*>(window) && window->isVisible() ? 1 : 0;
    QCOMPARE(open, 1);
    wizard->reject();
    QTRY_VERIFY(wizard.isNull());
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
    const QString groupC = QStringLiteral("networks/3");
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

// The networks the wizard and /server add and remove come and go in the
// network bar and the stack of tab widgets alike, in the networks' order.
void tst_Networks::barFollowsTheNetworkList()
{
    STEP(startOnTwoServers());
    ChatWidget* chat = host->chat;
    NetworkContext* a = chat->networks().first();
    QTabBar* bar = chat->networkBar();
    auto* stack = qobject_cast<QStackedWidget*>(a->tabWidget()->parent());
    QVERIFY(stack);
    const auto barTexts = [bar] {
        QStringList texts;
        // Without the unread lines a network behind adds to its name.
        for (int i = 0; i < bar->count(); ++i)
            texts << bar->tabText(i).remove(QRegularExpression(QStringLiteral(" \\(\\d+\\)$")));
        return texts;
    };
    // The bar and the stack show the page's networks, in its order.
    const auto checkArranged = [chat, bar, stack] {
        const QList<NetworkContext*> nets = chat->networks();
        QCOMPARE(bar->count(), nets.size());
        QCOMPARE(stack->count(), nets.size());
        for (int i = 0; i < nets.size(); ++i)
            QCOMPARE(stack->widget(i), nets.at(i)->tabWidget());
        QCOMPARE(bar->isHidden(), nets.size() < 2);
        QCOMPARE(bar->currentIndex(), nets.indexOf(chat->frontNetwork()));
        QCOMPARE(stack->currentWidget(), chat->frontNetwork()->tabWidget());
    };
    QVERIFY(bar->isHidden());

    // Beta from the wizard, on the second server (not connected yet).
    {
        Config wizard;
        QTRY_VERIFY_WITH_TIMEOUT(wizard.passwordsLoaded(), testTimeoutMs);
        QTest::mouseClick(wizard.buttonAddNetwork, Qt::LeftButton);
        QTest::keyClicks(wizard.editNetworkName, QStringLiteral("Beta"));
        wizard.comboIP->setEditText(secondServer->host());
        wizard.editPort->setText(QString::number(secondServer->port()));
        wizard.checkSecure->setChecked(false);
        wizard.editNick->setText(QStringLiteral("alice"));
        wizard.done(QDialog::Accepted);
    }
    NetworkContext* beta = chat->findNetwork(QStringLiteral("Beta"));
    QVERIFY(beta);
    QVERIFY(beta->statusTab());
    QVERIFY(beta->tabWidget() != a->tabWidget());
    QCOMPARE(beta->tabWidget()->indexOf(beta->statusTab()), 0);
    QCOMPARE(barTexts(), (QStringList{a->name(), QStringLiteral("Beta")}));
    checkArranged();
    if (QTest::currentTestFailed())
        return;

    // gamma from /server, on the first server: last in the bar, connected.
    host->enter(QStringLiteral("/server %1:%2 gamma").arg(server->host()).arg(server->port()));
    NetworkContext* gamma = chat->findNetwork(QStringLiteral("gamma"));
    QVERIFY(gamma);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(gamma->statusTab(), "Connected"), 1, testTimeoutMs);
    QCOMPARE(barTexts(), (QStringList{a->name(), QStringLiteral("Beta"), QStringLiteral("gamma")}));
    checkArranged();
    if (QTest::currentTestFailed())
        return;

    // Beta in front; the wizard moves gamma up before it, then removes Beta.
    chat->selectNetwork(beta);
    QCOMPARE(chat->tabWidget(), beta->tabWidget());
    const QPointer<TabWidget> betaTabs = beta->tabWidget();
    const QPointer<NetworkContext> betaGone = beta;
    {
        Config wizard;
        QTRY_VERIFY_WITH_TIMEOUT(wizard.passwordsLoaded(), testTimeoutMs);
        wizard.selectNetwork(2);
        QTest::mouseClick(wizard.buttonNetworkUp, Qt::LeftButton);
        wizard.done(QDialog::Accepted);
    }
    QCOMPARE(chat->networks(), (QList<NetworkContext*>{a, gamma, beta}));
    QCOMPARE(barTexts(), (QStringList{a->name(), QStringLiteral("gamma"), QStringLiteral("Beta")}));
    QCOMPARE(chat->frontNetwork(), beta); // moved, still in front
    checkArranged();
    if (QTest::currentTestFailed())
        return;
    {
        Config wizard;
        QTRY_VERIFY_WITH_TIMEOUT(wizard.passwordsLoaded(), testTimeoutMs);
        wizard.selectNetwork(2);
        QCOMPARE(wizard.editNetworkName->text(), QStringLiteral("Beta"));
        QTest::mouseClick(wizard.buttonRemoveNetwork, Qt::LeftButton);
        wizard.done(QDialog::Accepted);
    }
    QCOMPARE(chat->networks(), (QList<NetworkContext*>{a, gamma}));
    QCOMPARE(barTexts(), (QStringList{a->name(), QStringLiteral("gamma")}));
    checkArranged();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(chat->frontNetwork() != beta);
    QTRY_VERIFY(betaTabs.isNull());
    QTRY_VERIFY(betaGone.isNull());

    // gamma removed too: one network, no bar, A's tabs shown.
    {
        Config wizard;
        QTRY_VERIFY_WITH_TIMEOUT(wizard.passwordsLoaded(), testTimeoutMs);
        wizard.selectNetwork(1);
        QTest::mouseClick(wizard.buttonRemoveNetwork, Qt::LeftButton);
        wizard.done(QDialog::Accepted);
    }
    QCOMPARE(chat->networks(), (QList<NetworkContext*>{a}));
    checkArranged();
    QCOMPARE(chat->tabWidget(), a->tabWidget());
    QVERIFY(a->isConnected());
}

// Each network has its own notify list, kept under its own settings group,
// and asks its own server: ngircd has no MONITOR, so with ISON, at once for
// the nicks added and then once a minute of the page's clock.
void tst_Networks::notifyListsKeepApart()
{
    STEP(startOnTwoServers());
    ChatWidget* chat = host->chat;
    NetworkContext* a = chat->networks().first();
    NetworkContext* b = addSecondNetwork(*secondServer);
    QVERIFY(b);
    chat->setClock(&clock);
    chat->selectNetwork(a);
    a->tabRegistry()->selectTab(a->statusTab());
    host->enter(QStringLiteral("/notify peera, peerb"));
    QTRY_COMPARE_WITH_TIMEOUT(countLines(a->statusTab(), "== peera is online"), 1, testTimeoutMs);
    chat->selectNetwork(b);
    b->tabRegistry()->selectTab(b->statusTab());
    host->enter(QStringLiteral("/notify peerb"));
    QTRY_COMPARE_WITH_TIMEOUT(countLines(b->statusTab(), "== peerb is online"), 1, testTimeoutMs);
    {
        const std::unique_ptr<QSettings> store = Settings::openStore();
        QCOMPARE(Settings::notifyNicksKey.read(*store).toStringList(),
                 (QStringList{QStringLiteral("peera"), QStringLiteral("peerb")}));
        QCOMPARE(Settings::inGroup(Settings::notifyNicksKey, group).read(*store).toStringList(),
                 QStringList{QStringLiteral("peerb")});
    }
    QCOMPARE(a->session()->presenceOf(QStringLiteral("PEERB")), MyIrcSession::Presence::Offline); // not on A
    QCOMPARE(b->session()->presenceOf(QStringLiteral("peera")), MyIrcSession::Presence::Unknown); // not B's

    // peera leaves A: told at A's next poll, a minute after the /notify.
    peerA->quit();
    QVERIFY(peerA->waitClosed(testTimeoutMs));
    clock.advance(MyIrcSession::isonIntervalMs);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(a->statusTab(), "== peera went offline"), 1, testTimeoutMs);
    QVERIFY(tabLines(b->statusTab()).filter(QStringLiteral("peera")).isEmpty());
    QCOMPARE(countLines(a->statusTab(), "peerb is online"), 0);
    host->enter(QStringLiteral("/notify"));
    QCOMPARE(countLines(b->statusTab(), "== Notify list: peerb (online)"), 1);
    chat->setClock(nullptr);
}

IRC_TEST_MAIN(tst_Networks)
#include "tst_networks.moc"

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
#include <QPushButton>
#include <QSettings>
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

private:
    QStringList askedEntries;
    ManualClock clock;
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
    STEP(startServer());
    NgircdServer serverB;
    serverB.setPassword(passwordB);
    QVERIFY2(serverB.start(testTimeoutMs), qPrintable(serverB.log()));
    IrcPeer* peerA = addPeer("peera", "#chan");
    QVERIFY(peerA);
    IrcPeer* peerB = nullptr;
    {
        auto* peer = new IrcPeer;
        peers << peer;
        peer->setPassword(passwordB);
        peer->connectTo(serverB.host(), serverB.port(), QStringLiteral("peerb"));
        QVERIFY(peer->waitRegistered(testTimeoutMs));
        QVERIFY(peer->joinAndWait(QStringLiteral("#chan"), testTimeoutMs));
        peerB = peer;
    }
    STEP(startPluginOnServer("alice", {"/join #chan"}));
    ChatWidget* chat = host->chat;
    NetworkContext* a = chat->networks().first();
    QTRY_VERIFY_WITH_TIMEOUT(a->tabRegistry()->findConversation("#chan"), testTimeoutMs);
    ChatTab* aChan = a->tabRegistry()->findConversation("#chan");
    QTRY_COMPARE_WITH_TIMEOUT(countLines(aChan, "== alice has joined #chan"), 1, testTimeoutMs);
    QCOMPARE(askedEntries,
             (QStringList{Settings::serverPasswordKey.key, Settings::personalPasswordKey.key})); // today's entries
    {
        const auto store = Settings::openStore();
        Settings::inGroup(Settings::serverKey, group).write(*store, serverB.host());
        Settings::inGroup(Settings::portKey, group).write(*store, QString::number(serverB.port()));
        Settings::inGroup(Settings::nickKey, group).write(*store, QStringLiteral("alice"));
        Settings::inGroup(Settings::commandsKey, group).write(*store, QStringList{"/join #chan", "/join #bonly"});
        // Every network's highlight words, at the file's top level.
        Settings::highlightsKey.write(*store, QStringLiteral("oolong"));
    }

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
    QCOMPARE(chat->tabWidget()->tabText(chat->tabWidget()->indexOf(aChan)), QStringLiteral("#chan"));
    QCOMPARE(chat->tabWidget()->tabText(chat->tabWidget()->indexOf(bChan)), QStringLiteral("#chan"));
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
    chat->tabRegistry()->selectTab(bChan);
    QCOMPARE(chat->frontNetwork(), b);
    host->enter(QStringLiteral("from alice on B"));
    QVERIFY(peerB->waitForLine("from alice on B", testTimeoutMs));
    peerA->sendRaw("PRIVMSG #chan :said on A");
    peerB->sendRaw("PRIVMSG #chan :said on B");
    QTRY_COMPARE_WITH_TIMEOUT(countLines(aChan, "said on A"), 1, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(bChan, "said on B"), 1, testTimeoutMs);
    clock.advance(SendQueue::intervalMs * SendQueue::burst);
    chat->tabRegistry()->selectTab(aChan);
    host->enter(QStringLiteral("last from alice on A"));
    QVERIFY(peerA->waitForLine("last from alice on A", testTimeoutMs));
    // B tells mentions by the highlight words every network shares.
    peerB->sendRaw("PRIVMSG #chan :who likes oolong");
    QTRY_COMPARE_WITH_TIMEOUT(countLines(bChan, "who likes oolong"), 1, testTimeoutMs);
    QCOMPARE(chat->tabWidget()->tabBar()->tabTextColor(chat->tabWidget()->indexOf(bChan)), ChatWidget::mentionColor);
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
    chat->tabRegistry()->selectTab(bChan);
    QCOMPARE(chat->connectAction()->toolTip(), QStringLiteral("Disconnect (2 of 2 networks connected)"));
    chat->connectAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(countLines(b->statusTab(), "Connection closed"), 1, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(countLines(a->statusTab(), "Connection closed"), 2, testTimeoutMs);
    QVERIFY(!a->isActive());
    QCOMPARE(chat->connectAction()->toolTip(), QStringLiteral("Connect (0 of 2 networks connected)"));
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
    chat->tabRegistry()->selectTab(b->statusTab());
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

IRC_TEST_MAIN(tst_Networks)
#include "tst_networks.moc"

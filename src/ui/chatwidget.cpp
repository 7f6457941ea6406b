#include "chatwidget.h"

#include "typingsender.h"

#include "catchup.h"
#include "channellist.h"
#include "chatview.h"
#include "clock.h"
#include "connectioncontroller.h"
#include "conversationlogs.h"
#include "diagnostic.h"
#include "findbar.h"
#include "freedmemory.h"
#include "loader.h"
#include "logfilenames.h"
#include "myircsession.h"
#include "networkcontext.h"
#include "paintpacer.h"
#include "readsync.h"
#include "safetext.h"
#include "searchindex.h"
#include "searchpage.h"
#include "sendqueue.h"
#include "serverreplies.h"
#include "settings.h"
#include "sound.h"
#include "tabwidget.h"
#include "typingsender.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpression>
#include <QSettings>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cstring>

const QColor ChatWidget::mentionColor(196, 0, 128, 255);
const QColor ChatWidget::activityColor(0, 117, 196, 255);

namespace {
const QLatin1String pageLabel("IRC");

// The three diagnostic lines of an incoming message, after an empty line,
// made once for each of the four cases: a flood prints them per message.
const QByteArray& notificationLines(bool minimized, bool active)
{
    static const auto lines = [](bool minimizedNow, bool activeNow) {
        return QByteArray("\n---------------\nbMinimized: ") + (minimizedNow ? "true" : "false")
            + "\nbActiveTab: " + (activeNow ? "true" : "false") + '\n';
    };
    static const QByteArray all[2][2]
        = {{lines(false, false), lines(false, true)}, {lines(true, false), lines(true, true)}};
    return all[minimized][active];
}

// The mark of a network's link in the bar: a dot, green while connected,
// amber while connecting, grey while down.
QIcon paintLinkMark(NetworkContext::LinkState state)
{
    QPixmap dot(10, 10);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(state == NetworkContext::LinkState::Connected        ? QColor(0, 160, 64)
                         : state == NetworkContext::LinkState::Connecting ? QColor(224, 160, 0)
                                                                          : QColor(128, 128, 128));
    painter.drawEllipse(QRectF(1, 1, 8, 8));
    painter.end();
    return QIcon(dot);
}

QString linkStateText(const NetworkContext* network)
{
    switch (network->linkState()) {
    case NetworkContext::LinkState::Connected: return QStringLiteral("connected");
    case NetworkContext::LinkState::Connecting: return QStringLiteral("connecting");
    case NetworkContext::LinkState::Disconnected: break;
    }
    const QDateTime next = network->nextAttempt();
    return next.isValid() ? QStringLiteral("disconnected, next attempt at %1")
                                .arg(next.toLocalTime().toString(QStringLiteral("HH:mm:ss")))
                          : QStringLiteral("disconnected");
}

// A tab widget for a further network, set up as the form sets up the first.
TabWidget* makeTabWidget(QWidget* parent)
{
    auto* tabs = new TabWidget(parent);
    tabs->setObjectName(QStringLiteral("ircTab"));
    tabs->setTabPosition(QTabWidget::North);
    tabs->setTabShape(QTabWidget::Rounded);
    tabs->setElideMode(Qt::ElideLeft);
    tabs->setUsesScrollButtons(true);
    tabs->setDocumentMode(false);
    tabs->setTabsClosable(false);
    tabs->setMovable(false);
    return tabs;
}
} // namespace

ChatWidget::ChatWidget(HostFunctions* hostTable)
    : QWidget(nullptr)
    , hostLoader(std::make_unique<Loader>(hostTable))
    , completer([this](const QString& name) {
        const NetworkContext* network = frontNetwork();
        return network ? network->session()->foldCase(name) : name.toCaseFolded();
    })
{
    // The store may have changed since a page of an earlier load read it.
    Settings::storeChanged();
    ui.setupUi(this);
    // The network bar over a stack of the networks' tab widgets; the form's
    // tab widget is the first network's.
    netBar = new QTabBar(this);
    netBar->setObjectName(QStringLiteral("networkBar"));
    netBar->setExpanding(false);
    netBar->setElideMode(Qt::ElideRight);
    netBar->setUsesScrollButtons(true);
    netBar->setContextMenuPolicy(Qt::CustomContextMenu);
    netBar->hide();
    netStack = new QStackedWidget(this);
    ui.gridLayout->removeWidget(ui.ircTab);
    netStack->addWidget(ui.ircTab);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(netBar);
    column->addWidget(netStack);
    // One index of every network's logs, and the page that searches it,
    // shown over the tabs.
    searchIndex = new SearchIndex(this);
    searchPage = new SearchPage(
        searchIndex, [this](const QString& name) { return logFoldersOf(name); }, this);
    searchPage->hide();
    column->addWidget(searchPage);
    connect(searchPage, &SearchPage::closeRequested, this, &ChatWidget::closeSearch);
    connect(searchPage, &SearchPage::openRequested, this, &ChatWidget::openSearchHit);
    ui.gridLayout->addLayout(column, 0, 0);
    connect(netBar, &QTabBar::currentChanged, this, &ChatWidget::onNetworkPicked);
    connect(netBar, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int index = netBar->tabAt(pos);
        if (index >= 0 && index < nets.size())
            openLevelMenu(nets.at(index), nullptr, netBar->mapToGlobal(pos));
    });
    netBar->installEventFilter(this);
    netBarTimer = new QTimer(netBar);
    netBarTimer->setSingleShot(true);
    connect(netBarTimer, &QTimer::timeout, this, &ChatWidget::updateNetworkBar);
    // A burst of lines is painted a frame at a time.
    pacer = new PaintPacer(this, Clock::system(), this);
    freed = new FreedMemory(Clock::system(), this);
    catchUp = new CatchUp(this);
    connect(catchUp, &CatchUp::entryChosen, this, &ChatWidget::showMissed);
    typing = new TypingSender(this);
    // One network for each of the settings' list, in its order; the first
    // is the stored settings as they are.
    for (const QString& group : Settings::networkGroups()) {
        if (group.isEmpty() || Settings::isNetworkGroup(group))
            makeNetwork(group);
    }
    assignLogFolders();
    arrangeNetworks();
    connect(hostLoader.get(), &Loader::loaded, this, &ChatWidget::on_loaded);
    Config::whenSaved(this, [this] { applySettings(); });
    // Only while the page is seen (a hidden page's shortcut does not fire);
    // the host's input line keeps every other key.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &ChatWidget::openFind);
    auto* search = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this);
    search->setContext(Qt::WindowShortcut);
    connect(search, &QShortcut::activated, this, [this] {
        if (isHostPageCurrent())
            openSearch(QString());
    });
    searchIndex->setEnabled(firstNetwork()->conversationLogs()->isEnabled());
}

ChatWidget::~ChatWidget()
{
    delete wizard();
    if (baseTimer)
        baseTimer->stop();
    if (hostLine)
        hostLine->removeEventFilter(this);
    if (watchedToolBar)
        watchedToolBar->removeEventFilter(this);
    for (NetworkContext* network : qAsConst(nets)) {
        network->shutDown(this);
        // A network /server added for this run goes with the page.
        if (Settings::isRunOnlyNetwork(network->settingsGroup()))
            Settings::forgetRunOnlyNetwork(network->settingsGroup());
    }
    // The tabs go while the page is whole: what their going tells the page
    // (a tab widget's current tab, a tab's end) finds it so.
    netBar->disconnect(this);
    for (NetworkContext* network : qAsConst(nets))
        network->tabWidget()->disconnect(this);
    delete netStack;
    if (QToolBar* toolBar = hostLoader->toolBar(); toolBar && action)
        toolBar->removeAction(action);
}

NetworkContext* ChatWidget::makeNetwork(const QString& settingsGroup)
{
    // The form's tab widget is the first network's, wherever it stands in
    // the order: that network is never removed, so neither is the widget.
    const bool first = settingsGroup.isEmpty()
        && std::none_of(nets.cbegin(), nets.cend(),
                        [this](const NetworkContext* n) { return n->tabWidget() == ui.ircTab; });
    TabWidget* tabWidget = first ? ui.ircTab : makeTabWidget(netStack);
    if (!first)
        netStack->addWidget(tabWidget);
    auto* network = new NetworkContext(
        settingsGroup, tabWidget, [this] { return dataFolder(); }, this);
    nets.append(network);
    network->conversationLogs()->setSearchFeed(searchIndex->feed());
    connect(pacer, &PaintPacer::released, tabWidget, &TabWidget::releaseBarLayout);
    connect(tabWidget, &TabWidget::closeTab, this, [this, tabWidget](int index) { closeTabAt(tabWidget, index); });
    connect(tabWidget, &QTabWidget::currentChanged, this, [this, network, tabWidget] {
        completer.reset();
        if (network == frontNetwork() && isHostPageCurrent())
            markSeen(tabWidget->currentWidget());
    });
    tabWidget->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tabWidget->tabBar(), &QWidget::customContextMenuRequested, this,
            [this, network, tabWidget](const QPoint& pos) {
                const int index = tabWidget->tabBar()->tabAt(pos);
                if (auto* tab = qobject_cast<ChatTab*>(tabWidget->widget(index)))
                    openLevelMenu(network, tab, tabWidget->tabBar()->mapToGlobal(pos));
            });
    // The lines waiting in the network's queue, in its tab bar's corner.
    auto* waitingLabel = new QLabel(tabWidget);
    waitingLabel->setObjectName(QStringLiteral("sendWaiting"));
    waitingLabel->setContentsMargins(4, 0, 4, 0);
    waitingLabel->hide();
    tabWidget->setCornerWidget(waitingLabel, Qt::TopRightCorner);
    connect(network->sendQueue(), &SendQueue::waitingChanged, waitingLabel, [network, waitingLabel] {
        const int waiting = network->sendQueue()->waiting();
        waitingLabel->setText(waiting == 1 ? QStringLiteral("1 line waiting")
                                           : QStringLiteral("%1 lines waiting").arg(waiting));
        waitingLabel->setVisible(waiting > 0);
    });
    connect(network, &NetworkContext::linkStateChanged, this, &ChatWidget::scheduleNetworkBar);
    MyIrcSession* session = network->session();
    TabRegistry* tabs = network->tabRegistry();
    tabWidget->setReleaseWait([session] { return session->hasInputWaiting(); });
    connect(session, &MyIrcSession::linesHandled, pacer, &PaintPacer::changed);
    connect(session, &MyIrcSession::linesHandled, freed, &FreedMemory::passHandled);
    // Once the server's lines are all in, what the views hold back shows.
    connect(session, &MyIrcSession::caughtUp, this, [tabs] {
        for (ChatTab* tab : tabs->tabs())
            tab->flushSoon();
    });
    connect(session, &MyIrcSession::caughtUp, freed, &FreedMemory::caughtUp);
    connect(tabs, &TabRegistry::queryRequested, this,
            [this, network](const QString& nick) { openQuery(network, nick); });
    connect(tabs, &TabRegistry::messageShown, this, &ChatWidget::notifyIncoming);
    connect(tabs, &TabRegistry::activityShown, this, &ChatWidget::notifyActivity);
    connect(tabs, &TabRegistry::messageSent, this, [] { playSound(outboundSoundFile()); });
    connect(network->connection(), &ConnectionController::activeChanged, this, &ChatWidget::showActionState);
    connect(session, &MyIrcSession::connected, this, &ChatWidget::showActionState);
    connect(session, &MyIrcSession::disconnected, this, &ChatWidget::showActionState);
    // The ignore list is every network's: a change on one reaches the others.
    connect(network->replies(), &ServerReplies::ignoreListChanged, this, [this, network] {
        for (NetworkContext* other : qAsConst(nets)) {
            if (other != network)
                other->replies()->readIgnoreList();
        }
    });
    network->setDirectory(this);
    catchUp->addNetwork(network);
    connect(tabs, &TabRegistry::tabCreated, this, [this](ChatTab* tab) {
        news.insert(tab, TabNews());
        connect(tab, &ChatTab::mentionRequested, this, &ChatWidget::mentionOnInputLine);
        tab->setCatchUp(catchUp);
        connect(tab, &ChatTab::readElsewhere, this, [this, tab] { clearNews(tab); });
        connect(tab, &QObject::destroyed, this, [this, tab] {
            news.remove(tab);
            scheduleNetworkBar();
        });
        scheduleNetworkBar(); // its level shows in its tool tip once its name is known
    });
    if (sendClock)
        network->setClock(sendClock);
    scheduleNetworkBar();
    return network;
}

NetworkContext* ChatWidget::addNetwork(const QString& settingsGroup)
{
    if (!Settings::isNetworkGroup(settingsGroup))
        return nullptr;
    for (const NetworkContext* network : qAsConst(nets)) {
        if (network->settingsGroup().compare(settingsGroup, Qt::CaseInsensitive) == 0)
            return nullptr;
    }
    NetworkContext* network = makeNetwork(settingsGroup);
    assignLogFolders();
    arrangeNetworks();
    if (hooked)
        network->tabRegistry()->openTab(TabRegistry::statusLabel, StatusTab);
    showActionState();
    emit networksChanged();
    return network;
}

NetworkContext* ChatWidget::firstNetwork() const
{
    for (NetworkContext* network : nets) {
        if (network->settingsGroup().isEmpty())
            return network;
    }
    return nets.first();
}

NetworkContext* ChatWidget::findNetwork(const QString& name) const
{
    for (NetworkContext* network : nets) {
        if (network->name().compare(name, Qt::CaseInsensitive) == 0)
            return network;
    }
    return nullptr;
}

QList<CommandHost*> ChatWidget::commandNetworks() const
{
    QList<CommandHost*> list;
    for (NetworkContext* network : nets)
        list.append(network);
    return list;
}

// /server: a network kept in memory only (Settings::addRunOnlyNetwork()),
// which the wizard lists and saves only when the user finishes it; it goes
// with the plug-in otherwise.
CommandHost* ChatWidget::addRunOnlyNetwork(const QString& host, int port, bool secure, const QString& name,
                                           const CommandHost& from, QString* error)
{
    if (!serverCommandEnabled) {
        if (error)
            *error = QStringLiteral("/server is switched off here");
        return nullptr;
    }
    if (findNetwork(name)) {
        if (error)
            *error = QStringLiteral(
                         "A network is called %1 already: give the new one another name "
                         "(/server HOST[:PORT] NAME)")
                         .arg(name);
        return nullptr;
    }
    const Settings::NetworkSettings source = Settings::readNetwork(from.networkGroup());
    Settings::NetworkSettings settings = Settings::NetworkSettings::fresh();
    settings.name = name == host ? QString() : name;
    settings.server = host;
    settings.port = QString::number(port);
    settings.secure = secure;
    settings.nick = source.nick;
    settings.userId = source.userId;
    settings.realName = source.realName;
    const QString group = Settings::newNetworkGroup();
    Settings::addRunOnlyNetwork(group, settings);
    NetworkContext* network = addNetwork(group);
    if (!network) {
        Settings::forgetRunOnlyNetwork(group);
        if (error)
            *error = QStringLiteral("No further network can be added");
        return nullptr;
    }
    if (ChatTab* status = network->statusTab())
        network->tabRegistry()->selectTab(status);
    network->connectToIrc();
    return network;
}

void ChatWidget::followNetworkList()
{
    const QStringList groups = Settings::networkGroups();
    const NetworkContext* shown = frontNetwork();
    bool changed = false;
    for (NetworkContext* network : QList<NetworkContext*>(nets)) {
        if (!groups.contains(network->settingsGroup()) && !network->settingsGroup().isEmpty()) {
            nets.removeAll(network);
            network->close(this);
            network->deleteLater();
            // Its tab widget leaves the stack now and goes after the network
            // (whose tabs it holds until then).
            TabWidget* tabWidget = network->tabWidget();
            tabWidget->disconnect(this);
            netStack->removeWidget(tabWidget);
            tabWidget->deleteLater();
            changed = true;
        }
    }
    QList<NetworkContext*> ordered;
    for (const QString& group : groups) {
        auto known = std::find_if(nets.cbegin(), nets.cend(),
                                  [&group](const NetworkContext* n) { return n->settingsGroup() == group; });
        if (known != nets.cend()) {
            ordered.append(*known);
        } else if (Settings::isNetworkGroup(group)) {
            NetworkContext* network = makeNetwork(group);
            nets.removeAll(network);
            ordered.append(network);
            if (hooked)
                network->tabRegistry()->openTab(TabRegistry::statusLabel, StatusTab);
            changed = true;
        }
    }
    for (NetworkContext* network : qAsConst(nets)) {
        if (!ordered.contains(network))
            ordered.append(network); // added by a test, or the first network kept first
    }
    changed = changed || ordered != nets;
    nets = ordered;
    if (changed) {
        arrangeNetworks();
        showActionState();
        if (frontNetwork() != shown) // the network in front was removed
            onNetworkShown(frontNetwork());
    }
}

void ChatWidget::arrangeNetworks()
{
    NetworkContext* front = frontNetwork();
    const QSignalBlocker barBlocker(netBar);
    for (int i = 0; i < nets.size(); ++i) {
        TabWidget* tabWidget = nets.at(i)->tabWidget();
        if (netStack->indexOf(tabWidget) != i) {
            netStack->removeWidget(tabWidget);
            netStack->insertWidget(i, tabWidget);
        }
    }
    while (netBar->count() > nets.size())
        netBar->removeTab(netBar->count() - 1);
    while (netBar->count() < nets.size())
        netBar->addTab(QString());
    // Each tab's label, colour and mark are its network's at once; the
    // unread sums and tool tips follow in updateNetworkBar().
    for (int i = 0; i < nets.size(); ++i) {
        netBar->setTabText(i, SafeText::label(nets.at(i)->name()));
        netBar->setTabTextColor(i, QColor());
        netBar->setTabIcon(i, QIcon());
    }
    netStack->setCurrentWidget(front->tabWidget());
    netBar->setCurrentIndex(nets.indexOf(front));
    netBar->setVisible(nets.size() > 1);
    updateNetworkBar();
}

void ChatWidget::assignLogFolders()
{
    const NetworkContext* first = firstNetwork();
    QStringList taken{LogFileNames::encode(Settings::readNetwork(QString()).server.toLower(), true)};
    for (NetworkContext* network : qAsConst(nets)) {
        if (network == first)
            continue;
        const QString folder = LogFileNames::networkFolderName(network->name(), taken);
        taken.append(folder);
        network->setLogFolderName(folder);
    }
}

bool ChatWidget::connectNetwork(const QString& settingsGroup)
{
    NetworkContext* network = nullptr;
    for (NetworkContext* each : qAsConst(nets)) {
        if (each->settingsGroup().compare(settingsGroup, Qt::CaseInsensitive) == 0)
            network = each;
    }
    if (!network)
        network = addNetwork(settingsGroup);
    if (!network)
        return false;
    network->connectToIrc();
    return true;
}

NetworkContext* ChatWidget::networkOf(QWidget* page) const
{
    if (!page)
        return nullptr;
    if (auto* tab = qobject_cast<ChatTab*>(page))
        return tab->network();
    for (NetworkContext* network : nets) {
        if (page == network->replies()->channelList())
            return network;
    }
    return nullptr;
}

// Found by the stack's widget, not its index: the stack's order is the
// networks' only once arrangeNetworks() has run after a change.
NetworkContext* ChatWidget::frontNetwork() const
{
    if (nets.isEmpty())
        return nullptr;
    const QWidget* shown = netStack->currentWidget();
    for (NetworkContext* network : nets) {
        if (network->tabWidget() == shown)
            return network;
    }
    return firstNetwork();
}

TabWidget* ChatWidget::tabWidget() const
{
    const NetworkContext* network = frontNetwork();
    return network ? network->tabWidget() : ui.ircTab;
}

void ChatWidget::selectNetwork(NetworkContext* network)
{
    const int index = nets.indexOf(network);
    if (index >= 0)
        netBar->setCurrentIndex(index);
}

void ChatWidget::onNetworkPicked(int index)
{
    if (index < 0 || index >= nets.size() || index == netStack->currentIndex())
        return;
    netStack->setCurrentWidget(nets.at(index)->tabWidget());
    onNetworkShown(nets.at(index));
}

void ChatWidget::onNetworkShown(NetworkContext* network)
{
    completer.reset();
    if (isHostPageCurrent())
        markSeen(network->tabWidget()->currentWidget());
}

void ChatWidget::stepNetwork(int step)
{
    const int count = nets.size();
    if (count > 1)
        netBar->setCurrentIndex((netStack->currentIndex() + step + count) % count);
}

void ChatWidget::on_loaded()
{
    QTextEdit* lineEdit = hostLoader->chatLineEdit();
    connect(lineEdit, &QTextEdit::textChanged, this, &ChatWidget::on_chatText);
    // The host's input line declares returnPressed() itself, so it is found by name.
    connect(lineEdit, SIGNAL(returnPressed()), this, SLOT(on_textSend()));
    hostLine = lineEdit;
    lineEdit->installEventFilter(this);

    QTabWidget* hostTabs = hostLoader->chatTabWidget();
    // Texts handed to the host's widgets are copied to the heap: the host may
    // keep them after this library is unloaded.
    hostTabs->insertTab(1, this, QIcon(QString::fromLatin1(":/base/irc-hash.png")), QString(pageLabel));
    hostTabs->setCurrentIndex(1);
    connect(hostTabs, &QTabWidget::currentChanged, this, &ChatWidget::onHostPageChanged);
    hooked = true;
    for (NetworkContext* network : qAsConst(nets)) {
        network->readHighlights();
        network->tabRegistry()->openTab(TabRegistry::statusLabel, StatusTab);
    }
    openTab(QStringLiteral("Status"), StatusTab, true); // the first network's, in front

    action = hostLoader->toolBar()->addAction(QString::fromLatin1("Connect"));
    action->setIcon(QIcon(QString::fromLatin1(":/base/irc-hash.png")));
    connect(action, &QAction::triggered, this, &ChatWidget::on_toolButton);

    // The host may drop the action from its tool bar (a tool bar of its own
    // rebuilt, say): its removal is watched, and the action put back once the
    // tool bar has done with it, instead of looking at the tool bar all the time.
    baseTimer = new QTimer(this);
    baseTimer->setSingleShot(true);
    connect(baseTimer, &QTimer::timeout, this, &ChatWidget::on_baseTimer);
    watchedToolBar = hostLoader->toolBar();
    if (watchedToolBar)
        watchedToolBar->installEventFilter(this);
    baseTimer->start(0);

    for (NetworkContext* network : qAsConst(nets)) {
        if (Settings::autoConnect(network->settingsGroup()))
            network->connectToIrc();
    }
}

// The action does what it says: Disconnect (every network) while any
// network wants a connection, also one down and being tried again; else
// Connect: every network marked "connect with the others", or the one in
// front when none is.
void ChatWidget::on_toolButton()
{
    const QList<NetworkContext*> all = nets;
    const bool anyActive = std::any_of(all.cbegin(), all.cend(), [](const NetworkContext* n) { return n->isActive(); });
    if (anyActive) {
        for (NetworkContext* network : all) {
            if (network->isActive())
                network->disconnectFromIrc();
        }
        return;
    }
    QList<NetworkContext*> marked;
    for (NetworkContext* network : all) {
        if (Settings::readNetwork(network->settingsGroup()).withOthers)
            marked.append(network);
    }
    if (marked.isEmpty())
        marked.append(frontNetwork());
    for (NetworkContext* network : qAsConst(marked))
        network->connectToIrc();
}

void ChatWidget::on_chatText()
{
    const QString text = hostLoader->chatLineEdit()->toPlainText();
    if (!text.isEmpty())
        lastChatText = text;
    // Typing notices tell only what is typed here: the IRC page in front,
    // the line with the keyboard.
    const bool ours = hostLine && hostLine->hasFocus() && isHostPageCurrent();
    typing->lineChanged(ours ? currentTab() : nullptr, text);
}

void ChatWidget::on_baseTimer()
{
    QToolBar* toolBar = hostLoader->toolBar();
    if (toolBar && action && !toolBar->widgetForAction(action))
        toolBar->addAction(action);
}

// Tabs

int ChatWidget::findTabIndex(const QString& name) const
{
    return tabRegistry()->indexOf(findTab(name));
}

ChatTab* ChatWidget::findTab(const QString& name) const
{
    return tabRegistry()->findTab(name);
}

void ChatWidget::selectTab(const QString& name)
{
    firstNetwork()->selectTab(name);
}

void ChatWidget::removeTabByName(const QString& name)
{
    firstNetwork()->removeTabByName(name);
}

ChatTab* ChatWidget::openTab(const QString& name, TabType type, bool focus)
{
    ChatTab* tab = tabRegistry()->openTab(name, type);
    if (focus)
        tabRegistry()->selectTab(tab);
    if (QTabWidget* hostTabs = hostLoader->chatTabWidget())
        hostTabs->setFocus();
    return tab;
}

void ChatWidget::showInAllTabs(const QString& text, LineColor color)
{
    tabRegistry()->showInAllTabs(text, color);
}

ChatTab* ChatWidget::currentTab() const
{
    return qobject_cast<ChatTab*>(tabWidget()->currentWidget());
}

// Only a nick gets a query: no channel, nothing that cannot be written to.
void ChatWidget::openQuery(NetworkContext* network, const QString& nick)
{
    MyIrcSession* session = network->session();
    if (!session->isMessageTarget(nick) || session->isChannel(nick))
        return;
    session->message(nick, QString());
    network->tabRegistry()->selectTab(network->tabRegistry()->findConversation(nick));
}

// The label turns blue and the inbound sound plays when the message's tab is
// not in front or the host window is minimized; the own nick makes no sound.
// A mention not on screen sounds too, and its label takes the mention colour
// until the tab is seen; the host's page tab counts it while another page is
// in front, and an inactive host window is alerted. The tab's notification
// level may hold back all of that (nothing) or all but a mention's (mentions
// only). A line the tab in front does not show counts for its network's
// tab in the bar.
void ChatWidget::notifyIncoming(ChatTab* tab, const QString& origin)
{
    QWidget* mainWindow = hostLoader->mainWindow();
    const bool minimized = mainWindow && mainWindow->isMinimized();
    const bool active = isInFront(tab);
    const bool mention = tab->takeMention();
    printDiagnosticLines(notificationLines(minimized, active));
    if (active && !minimized && tab->network() && tab->network()->session()->hasReadMarkers() && isHostPageCurrent())
        tab->network()->readSync()->seen(tab); // the user sees the line come
    if (!mention && active && !minimized)
        return; // on screen: whatever its level, nothing to tell
    TabNews& tabNews = newsOf(tab);
    if (tabNews.level == NotifyLevel::Nothing)
        return;
    if (mention) {
        const bool pageShown = isHostPageCurrent();
        if (!active || minimized || !pageShown) { // not on screen
            if (NetworkContext* network = tab->network())
                network->tabWidget()->setTabColor(tab, mentionColor);
            if (!pageShown) {
                ++unseen;
                updatePageLabel();
            }
            if (!active || !pageShown) {
                ++tabNews.lines;
                ++tabNews.mentions;
                scheduleNetworkBar();
            }
            playSound(inboundSoundFile());
        }
        if (mainWindow && !mainWindow->isActiveWindow())
            QApplication::alert(mainWindow);
        return;
    }
    if (tabNews.level == NotifyLevel::Mentions || (active && !minimized))
        return;
    colourActivity(tab);
    if (!active) {
        ++tabNews.lines;
        scheduleNetworkBar();
    }
    const NetworkContext* network = tab->network();
    if (!network || origin != network->session()->nick())
        playSound(inboundSoundFile());
}

// A line worth a look but no sound (Status's server lines): the label turns
// blue while the tab is not on screen, unless its level holds back more
// than mentions.
void ChatWidget::notifyActivity(ChatTab* tab)
{
    QWidget* mainWindow = hostLoader->mainWindow();
    const bool active = isInFront(tab);
    if (active && !(mainWindow && mainWindow->isMinimized()))
        return;
    TabNews& tabNews = newsOf(tab);
    if (tabNews.level != NotifyLevel::All)
        return;
    colourActivity(tab);
    if (!active) {
        ++tabNews.lines;
        scheduleNetworkBar();
    }
}

// Blue, unless the label shows a mention not seen yet (or is blue already:
// nothing to paint again).
void ChatWidget::colourActivity(ChatTab* tab)
{
    const NetworkContext* network = tab->network();
    TabWidget* tabs = network ? network->tabWidget() : ui.ircTab;
    const int index = tabs->indexOf(tab);
    if (index < 0)
        return;
    const QColor now = tabs->tabBar()->tabTextColor(index);
    if (now != mentionColor && now != activityColor)
        tabs->tabBar()->setTabTextColor(index, activityColor);
}

// One look-up per line; the level is worked out again only after it may
// have changed (a new tab, a level set, the settings saved).
ChatWidget::TabNews& ChatWidget::newsOf(ChatTab* tab)
{
    TabNews& tabNews = news[tab];
    if (!tabNews.levelKnown) {
        tabNews.level = notifyLevel(tab);
        tabNews.levelKnown = true;
    }
    return tabNews;
}

NotifyLevel ChatWidget::notifyLevel(ChatTab* tab)
{
    NetworkContext* network = tab ? tab->network() : nullptr;
    if (!network)
        return NotifyLevel::All;
    const QString name = tab->tabType() == StatusTab ? QString() : tab->receiver();
    return network->notifyLevels().effectiveLevel(name);
}

bool ChatWidget::isInFront(const ChatTab* tab) const
{
    const NetworkContext* network = tab->network();
    TabWidget* tabs = network ? network->tabWidget() : ui.ircTab;
    // Per line: the stack's widget is compared, not looked up by network.
    return tabs->currentWidget() == tab && (!network || netStack->currentWidget() == tabs);
}

// What the user sees is read: the server learns it too (read markers).
void ChatWidget::markSeen(QWidget* page)
{
    clearNews(page);
    if (auto* tab = qobject_cast<ChatTab*>(page); tab && tab->network())
        tab->network()->readSync()->seen(tab);
}

void ChatWidget::clearNews(QWidget* page)
{
    if (!page)
        return;
    if (NetworkContext* network = networkOf(page))
        network->tabWidget()->setTabColor(page, QColor(0, 0, 0, 255));
    const auto found = news.find(qobject_cast<ChatTab*>(page));
    if (found != news.end() && (found->lines > 0 || found->mentions > 0)) {
        found->lines = 0;
        found->mentions = 0;
        scheduleNetworkBar();
    }
}

int ChatWidget::unreadLines(const NetworkContext* network) const
{
    int lines = 0;
    for (ChatTab* tab : network->tabRegistry()->tabs())
        lines += news.value(tab).lines;
    return lines;
}

int ChatWidget::unreadMentions(const NetworkContext* network) const
{
    int mentions = 0;
    for (ChatTab* tab : network->tabRegistry()->tabs())
        mentions += news.value(tab).mentions;
    return mentions;
}

void ChatWidget::scheduleNetworkBar()
{
    if (!netBarTimer->isActive())
        netBarTimer->start(0);
}

// Each network's tab: its name with its unread lines, coloured as its most
// pressing news; its mark and tool tip its link's state. The tabs' tool
// tips learn their levels here too.
void ChatWidget::updateNetworkBar()
{
    for (int i = 0; i < nets.size() && i < netBar->count(); ++i) {
        NetworkContext* network = nets.at(i);
        for (ChatTab* tab : network->tabRegistry()->tabs()) {
            auto found = news.find(tab);
            if (found != news.end() && found->tipDue)
                showLevelInToolTip(tab);
        }
        if (nets.size() < 2)
            continue; // no bar to show it in
        const int lines = unreadLines(network);
        const QString name = SafeText::label(network->name());
        const QString label = lines > 0 ? QStringLiteral("%1 (%2)").arg(name).arg(lines) : name;
        if (netBar->tabText(i) != label)
            netBar->setTabText(i, label);
        const QColor colour = unreadMentions(network) > 0 ? mentionColor : lines > 0 ? activityColor : QColor();
        if (netBar->tabTextColor(i) != colour)
            netBar->setTabTextColor(i, colour);
        // Painted once per state, and kept by the page (nothing of the
        // plug-in's may outlive it).
        QIcon& mark = linkMarks[int(network->linkState())];
        if (mark.isNull())
            mark = paintLinkMark(network->linkState());
        if (netBar->tabIcon(i).cacheKey() != mark.cacheKey())
            netBar->setTabIcon(i, mark);
        QString tip = SafeText::standalone(network->name()) + QLatin1Char('\n') + linkStateText(network);
        if (network->notifyLevels().networkLevel() != NotifyLevel::All)
            tip += QStringLiteral("\nNotifications: ") + NotifyLevels::describe(network->notifyLevels().networkLevel());
        netBar->setTabToolTip(i, Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap));
    }
}

// Only a level other than all lines is said, as the last line of the tool
// tip the tab widget gives the tab.
void ChatWidget::showLevelInToolTip(ChatTab* tab)
{
    NetworkContext* network = tab->network();
    TabNews& tabNews = newsOf(tab);
    tabNews.tipDue = false;
    if (!network)
        return;
    TabWidget* tabs = network->tabWidget();
    const int index = tabs->indexOf(tab);
    if (index < 0)
        return;
    tabs->setTabNote(index,
                     tabNews.level != NotifyLevel::All
                         ? QStringLiteral("Notifications: ") + NotifyLevels::describe(tabNews.level)
                         : QString());
}

void ChatWidget::setNotifyLevel(NetworkContext* network, ChatTab* tab, NotifyLevel level, bool unset)
{
    if (!network)
        return;
    if (tab && tab->tabType() != StatusTab)
        network->notifyLevels().setConversationLevel(tab->receiver(), level, unset);
    else
        network->notifyLevels().setNetworkLevel(level);
    for (ChatTab* each : network->tabRegistry()->tabs()) {
        newsOf(each).levelKnown = false;
        showLevelInToolTip(each);
    }
    updateNetworkBar();
}

// The levels to choose from for a conversation (its own, or its network's)
// or for a network (tab null; a Status tab stands for its network).
void ChatWidget::openLevelMenu(NetworkContext* network, ChatTab* tab, const QPoint& globalPos)
{
    if (openMenu)
        openMenu->close();
    if (tab && tab->tabType() == StatusTab)
        tab = nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("notifyLevelMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSection(QStringLiteral("Notifications"));
    auto* group = new QActionGroup(menu);
    bool own = false;
    const NotifyLevels& levels = network->notifyLevels();
    const NotifyLevel current = tab ? levels.conversationLevel(tab->receiver(), &own) : levels.networkLevel();
    const QPointer<ChatTab> target = tab;
    const auto addChoice = [&](const QString& text, NotifyLevel level, bool unset, bool checked) {
        QAction* choice = menu->addAction(text);
        choice->setCheckable(true);
        choice->setChecked(checked);
        group->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, network, target, level, unset, hasTab = bool(tab)] {
            if (hasTab && !target)
                return; // the tab went meanwhile
            setNotifyLevel(network, target, level, unset);
        });
    };
    if (tab)
        addChoice(QStringLiteral("As the network (%1)").arg(NotifyLevels::describe(levels.networkLevel())),
                  levels.networkLevel(), true, !own);
    const bool chosen = !tab || own;
    addChoice(QStringLiteral("All lines"), NotifyLevel::All, false, chosen && current == NotifyLevel::All);
    addChoice(QStringLiteral("Mentions only"), NotifyLevel::Mentions, false,
              chosen && current == NotifyLevel::Mentions);
    addChoice(QStringLiteral("Nothing"), NotifyLevel::Nothing, false, chosen && current == NotifyLevel::Nothing);
    if (tab)
        tab->addChannelEntries(menu);
    openMenu = menu;
    menu->popup(globalPos);
}

QMenu* ChatWidget::levelMenu() const
{
    return openMenu;
}

// The highlight words, the ignore list and whether conversations are
// logged, for every network; the sound switch and the commands after login
// are read where they are used. Server, port, nick, TLS and passwords are
// the connection's: they apply from the next Connect or /retry.
void ChatWidget::applySettings()
{
    followNetworkList();
    for (NetworkContext* network : qAsConst(nets))
        network->applySettings();
    assignLogFolders();
    searchIndex->setEnabled(firstNetwork()->conversationLogs()->isEnabled());
    for (TabNews& tabNews : news) {
        tabNews.levelKnown = false;
        tabNews.tipDue = true;
    }
    scheduleNetworkBar();
    emit networksChanged();
}

// The mentions are seen once the page is in front; so is the tab in front
// there, which kept its mention colour while the page was hidden.
void ChatWidget::onHostPageChanged()
{
    catchUp->setPageInFront(isHostPageCurrent());
    if (!isHostPageCurrent())
        return;
    unseen = 0;
    updatePageLabel();
    markSeen(tabWidget()->currentWidget());
}

void ChatWidget::updatePageLabel()
{
    QTabWidget* hostTabs = hostLoader->chatTabWidget();
    const int index = hostTabs ? hostTabs->indexOf(this) : -1;
    if (index < 0)
        return;
    hostTabs->setTabText(index, unseen > 0 ? QStringLiteral("%1 (%2)").arg(pageLabel).arg(unseen) : QString(pageLabel));
}

void ChatWidget::setClock(Clock* clock)
{
    sendClock = clock;
    for (NetworkContext* network : qAsConst(nets))
        network->setClock(clock);
    pacer->setClock(clock);
    freed->setClock(clock);
    typing->setClock(clock);
    catchUp->setClock(clock);
}

CatchUpView* ChatWidget::catchUpView() const
{
    return catchUp->view();
}

void ChatWidget::showMissed(ChatTab* tab, const QDateTime& time, const QString& text)
{
    NetworkContext* network = tab->network();
    if (!network)
        return;
    selectNetwork(network);
    network->tabRegistry()->selectTab(tab);
    tab->view()->showLineAt(time, text);
}

QMessageBox* ChatWidget::pasteQuestionBox() const
{
    return pasteBox;
}

// The one receiver of a close request: the index names a tab only until
// the first tab goes, so nothing else may act on the same request.
void ChatWidget::on_closeTab(int index)
{
    closeTabAt(ui.ircTab, index);
}

void ChatWidget::closeTabAt(TabWidget* tabs, int index)
{
    QWidget* page = tabs->widget(index);
    NetworkContext* network = networkOf(page);
    if (!network)
        return;
    if (page == network->replies()->channelList())
        network->replies()->closeChannelList();
    else
        network->tabRegistry()->closeTab(index);
}

// Connecting

void ChatWidget::connectToIrc()
{
    firstNetwork()->connectToIrc();
}

void ChatWidget::disconnectFromIrc(const QString& reason)
{
    firstNetwork()->disconnectFromIrc(reason);
}

bool ChatWidget::isConnected() const
{
    return !nets.isEmpty() && firstNetwork()->isConnected();
}

Config* ChatWidget::wizard() const
{
    for (const NetworkContext* network : nets) {
        if (Config* open = network->connection()->wizard())
            return open;
    }
    return nullptr;
}

// The host allows no call for its folder before a tab renders its first
// line, so the folder is asked for where a line needs it; the wizard names
// the logs' folder once it is known.
QString ChatWidget::dataFolder()
{
    const bool known = hostLoader->hasDataFolder();
    const QString folder = hostLoader->dataFolder();
    if (!known && !nets.isEmpty()) {
        const QString logs = firstNetwork()->conversationLogs()->logsFolder();
        Config::setLogFolder(logs);
        searchIndex->setLogsFolder(logs);
    }
    return folder;
}

void ChatWidget::showActionState()
{
    const bool anyActive
        = std::any_of(nets.cbegin(), nets.cend(), [](const NetworkContext* n) { return n->isActive(); });
    QString tooltip = QString::fromLatin1(anyActive ? "Disconnect" : "Connect");
    if (nets.size() > 1) {
        const auto connected
            = std::count_if(nets.cbegin(), nets.cend(), [](const NetworkContext* n) { return n->isConnected(); });
        tooltip += QStringLiteral(" (%1 of %2 networks connected)").arg(connected).arg(nets.size());
    }
    setActionState(tooltip, anyActive ? ":/base/irc-hash-red.png" : ":/base/irc-hash.png");
}

void ChatWidget::setActionState(const QString& tooltip, const char* icon)
{
    if (!action)
        return;
    action->setToolTip(tooltip);
    action->setIcon(QIcon(QString::fromLatin1(icon)));
}

void ChatWidget::openFind()
{
    if (!isHostPageCurrent())
        return;
    ChatTab* tab = currentTab();
    if (!tab)
        return;
    connect(tab->findBar(), &FindBar::closed, this, &ChatWidget::focusInputLine, Qt::UniqueConnection);
    tab->openFind();
}

bool ChatWidget::openSearch(const QString& words)
{
    netStack->hide();
    searchPage->show();
    if (!words.trimmed().isEmpty())
        searchPage->setQuery(words.trimmed());
    searchPage->focusQuery();
    return true;
}

void ChatWidget::closeSearch()
{
    searchPage->hide();
    netStack->show();
    focusInputLine();
}

QStringList ChatWidget::logFoldersOf(const QString& name) const
{
    QStringList folders;
    for (const NetworkContext* network : qAsConst(nets)) {
        const QString file = network->conversationLogs()->filePath(network->session()->host(), QStringLiteral("x"));
        if (network->name().compare(name, Qt::CaseInsensitive) == 0 && !file.isEmpty())
            folders.append(LogFileNames::decode(QFileInfo(QFileInfo(file).path()).fileName()));
    }
    return folders;
}

// A rotated log (NAME.YYYY-MM-DD.log) is the same conversation's.
static bool isLogOf(const QString& tabLog, const QString& file)
{
    const QFileInfo tab(tabLog), hit(file);
    return !tabLog.isEmpty() && tab.path() == hit.path()
        && tab.fileName().section(QLatin1Char('.'), 0, 0) == hit.fileName().section(QLatin1Char('.'), 0, 0);
}

// The conversation's tab when it is open and still holds the line, else
// the log read-only.
void ChatWidget::openSearchHit(const SearchHit& hit)
{
    for (NetworkContext* network : qAsConst(nets)) {
        for (ChatTab* tab : network->tabRegistry()->tabs()) {
            if (!isLogOf(tab->logFile(), hit.file))
                continue;
            closeSearch();
            selectNetwork(network);
            network->tabRegistry()->selectTab(tab);
            if (showLine(tab->view(), hit))
                return;
            openSearch(QString());
            break;
        }
    }
    searchPage->showLog(hit);
}

// The lines of the hit's second (the log keeps seconds, the view
// milliseconds) are looked through for its text.
bool ChatWidget::showLine(ChatView* view, const SearchHit& hit)
{
    view->flushLines();
    const int from = view->firstLineAfter(hit.time.addMSecs(-1));
    if (from < 0)
        return false;
    const int after = view->firstLineAfter(hit.time.addSecs(1));
    const int to = after < 0 ? view->document()->blockCount() : after;
    for (QTextBlock block = view->document()->findBlockByNumber(from); block.isValid() && block.blockNumber() < to;
         block = block.next()) {
        if (!block.text().contains(hit.text))
            continue;
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
        view->ensureCursorVisible();
        return true;
    }
    return false;
}

void ChatWidget::focusInputLine()
{
    if (hostLine && isHostPageCurrent())
        hostLine->setFocus(Qt::OtherFocusReason);
}

void ChatWidget::mentionOnInputLine(const QString& nick)
{
    if (!hostLine || !isHostPageCurrent())
        return;
    QTextCursor cursor = hostLine->textCursor();
    cursor.insertText(nick + QLatin1String(": "));
    hostLine->setTextCursor(cursor);
    focusInputLine();
}

// The command line

void ChatWidget::runCommand(ChatTab* tab, const QString& line)
{
    NetworkContext* network = tab && tab->network() ? tab->network() : frontNetwork();
    runCommandLine(*network, tab, line);
}

bool ChatWidget::isHostPageCurrent() const
{
    QTabWidget* hostTabs = hostLoader->chatTabWidget();
    QWidget* page = hostTabs ? hostTabs->currentWidget() : nullptr;
    return page && std::strcmp(page->metaObject()->className(), "ChatWidget") == 0;
}

// The host's input line can hold several lines (a paste): each non-empty line
// counts as entered on its own, in order, so no line break ever reaches the
// server inside one message or command. More than 3 lines ask first (No is
// the default); No puts the text back on the line, so nothing is lost.
void ChatWidget::on_textSend()
{
    if (!isHostPageCurrent())
        return; // the line is the host's
    const QString text = lastChatText;
    lastChatText.clear();
    ChatTab* tab = currentTab();
    if (!tab) // a page that is no conversation (Channels): lines are its network's Status's
        tab = frontNetwork()->statusTab();
    if (!tab)
        return;
    tab->inputHistory().add(text);
    browsingTab.clear();
    if (!pasteNeedsQuestion(text)) {
        enterText(nullptr, text); // a line that opens a tab sends the next ones there
        return;
    }
    if (pasteBox) { // a question still open is void: its text goes back first
        pasteBox->disconnect(this);
        pasteBox->close();
    }
    const QString target = tab->tabType() == StatusTab ? TabRegistry::statusLabel : tab->receiver();
    pasteBox
        = new QMessageBox(QMessageBox::Question, QStringLiteral("Paste"),
                          pasteQuestion(pasteLines(text).size(), target), QMessageBox::Yes | QMessageBox::No, this);
    pasteBox->setDefaultButton(QMessageBox::No);
    pasteBox->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<ChatTab> to = tab;
    connect(pasteBox, &QMessageBox::finished, this, [this, to, text](int answer) {
        if (answer == QMessageBox::Yes) {
            if (to)
                enterText(to, text);
        } else if (hostLine && hostLine->toPlainText().isEmpty()) {
            setLineText(hostLine, text, text.size());
        }
    });
    pasteBox->open();
}

namespace {
bool isAnyCommand(const QStringList& lines)
{
    return std::any_of(lines.cbegin(), lines.cend(),
                       [](const QString& line) { return line.startsWith(QLatin1Char('/')); });
}
} // namespace

// tab null: each line goes to the tab in front when it is entered.
void ChatWidget::enterText(ChatTab* tab, const QString& text)
{
    const QStringList lines = pasteLines(text);
    if (lines.isEmpty())
        enterLine(tab ? tab : currentTab(), QString());
    // A server that takes messages of several lines gets the paste as one
    // (within its bounds, else as several), when no line is a command.
    ChatTab* to = tab ? tab : currentTab();
    if (lines.size() > 1 && to && to->tabType() != StatusTab && to->network() && to->network()->isConnected()
        && to->network()->session()->canSendMultiline() && !isAnyCommand(lines)) {
        to->sendMessage(lines.join(QLatin1Char('\n')));
        return;
    }
    for (const QString& line : lines)
        enterLine(tab ? tab : currentTab(), line);
}

void ChatWidget::enterLine(ChatTab* tab, const QString& line)
{
    if (!tab) // a page that is no conversation (Channels): lines are its network's Status's
        tab = frontNetwork()->statusTab();
    if (!tab || !tab->network())
        return;
    NetworkContext* network = tab->network();
    if (line.startsWith(QLatin1Char('/'))) {
        runCommand(tab, line);
    } else if (tab->tabType() != StatusTab) {
        if (network->isConnected())
            tab->sendMessage(line);
        else
            network->tabRegistry()->showInAllTabs(QStringLiteral("Not connected"), LineColor::Error);
    } else {
        enterLine(tab, QLatin1Char('/') + line); // in the status tab every line is a command
    }
}

// Keys

bool ChatWidget::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::ActionRemoved) {
        // Sent before the tool bar takes the action's button away: the
        // action is put back once the event loop is free again.
        if (watched == watchedToolBar && static_cast<QActionEvent*>(event)->action() == action)
            baseTimer->start(0);
        return false;
    }
    if (type == QEvent::ToolTip && watched == netBar) {
        updateNetworkBar(); // the next attempt's time may have come meanwhile
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    QTextEdit* line = hostLine;
    if (!line || watched != line || !line->hasFocus() || !isHostPageCurrent())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isPageKey(key))
        return false;
    if (type == QEvent::ShortcutOverride) {
        event->accept(); // the key comes to the line, not to a shortcut of the host
        return true;
    }
    return takeKey(line, key);
}

bool ChatWidget::isPageKey(const QKeyEvent* key) const
{
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_Tab: return mods == Qt::NoModifier;
    case Qt::Key_Backtab: return mods == Qt::ShiftModifier || mods == Qt::NoModifier;
    case Qt::Key_Up:
    case Qt::Key_Down: return mods == Qt::NoModifier;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Ctrl+Shift moves between networks, while there are several.
        return mods == Qt::ControlModifier || (mods == (Qt::ControlModifier | Qt::ShiftModifier) && nets.size() > 1);
    case Qt::Key_A: return mods == Qt::AltModifier;
    case Qt::Key_Escape: // a reply waiting for the next line is called off on an empty line
        return mods == Qt::NoModifier && hostLine && hostLine->document()->isEmpty() && currentTab()
            && currentTab()->hasPendingReply();
    default: return mods == Qt::AltModifier && key->key() >= Qt::Key_1 && key->key() <= Qt::Key_9;
    }
}

// Up and Down move between the lines of a multi-line text as usual, and
// recall history only from its first or last line.
bool ChatWidget::takeKey(QTextEdit* line, const QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_Tab: completeWord(line, TabCompleter::Forward); return true;
    case Qt::Key_Backtab: completeWord(line, TabCompleter::Backward); return true;
    case Qt::Key_Up:
        if (line->textCursor().block() != line->document()->firstBlock())
            return false;
        recallHistory(line, true);
        return true;
    case Qt::Key_Down:
        if (line->textCursor().block() != line->document()->lastBlock())
            return false;
        recallHistory(line, false);
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const bool back = key->key() == Qt::Key_PageUp;
        if (key->modifiers() & Qt::ShiftModifier) {
            stepNetwork(back ? -1 : 1);
            return true;
        }
        const TabWidget* tabs = tabWidget();
        const int count = tabs->count();
        if (count > 0)
            selectTabAt((tabs->currentIndex() + (back ? count - 1 : 1)) % count);
        return true;
    }
    case Qt::Key_A: selectAttentionTab(); return true;
    case Qt::Key_Escape: currentTab()->cancelReply(); return true;
    default: selectTabAt(key->key() - Qt::Key_1); return true;
    }
}

void ChatWidget::selectTabAt(int index)
{
    frontNetwork()->tabRegistry()->pickTab(index);
}

void ChatWidget::selectAttentionTab()
{
    NetworkContext* front = frontNetwork();
    const int first = nets.indexOf(front);
    const int current = front->tabWidget()->currentIndex();
    for (const QColor& wanted : {mentionColor, activityColor}) {
        // The tabs after the one in front, the other networks' in the
        // bar's order, then the front network's before it.
        for (int n = 0; n <= nets.size(); ++n) {
            NetworkContext* network = nets.at((first + n) % nets.size());
            const TabWidget* tabs = network->tabWidget();
            const int from = n == 0 ? current + 1 : 0;
            const int to = n == nets.size() ? current : tabs->count();
            for (int index = from; index < to; ++index) {
                if (tabs->tabBar()->tabTextColor(index) == wanted) {
                    selectNetwork(network);
                    network->tabRegistry()->pickTab(index);
                    return;
                }
            }
        }
    }
}

TabCompleter::Sources ChatWidget::completionSources(ChatTab* tab) const
{
    TabCompleter::Sources sources;
    sources.commands = commandNames();
    const NetworkContext* network = tab->network() ? tab->network() : frontNetwork();
    const MyIrcSession* session = network->session();
    sources.channelTypes = session->channelTypes();
    for (const NetworkContext* each : nets)
        sources.networks.append(each->name());
    for (ChatTab* each : network->tabRegistry()->tabs()) {
        if (each->tabType() == ChannelTab && session->isInChannel(each->receiver()))
            sources.channels.append(each->receiver());
    }
    if (tab->tabType() == ChannelTab)
        sources.nicks = &tab->completionNicks();
    else if (tab->tabType() == QueryTab)
        sources.queryPartner = tab->receiver();
    return sources;
}

void ChatWidget::completeWord(QTextEdit* line, TabCompleter::Direction direction)
{
    ChatTab* tab = currentTab();
    if (!tab)
        return;
    const TabCompleter::Result result
        = completer.complete(line->toPlainText(), line->textCursor().position(), completionSources(tab), direction);
    if (result.completed)
        setLineText(line, result.text, result.cursor);
}

void ChatWidget::recallHistory(QTextEdit* line, bool older)
{
    ChatTab* tab = currentTab();
    if (!tab)
        return;
    if (browsingTab && browsingTab != tab)
        browsingTab->inputHistory().stopBrowsing();
    browsingTab = tab;
    InputHistory& history = tab->inputHistory();
    const QString current = line->toPlainText();
    const QString shown = older ? history.up(current) : history.down(current);
    if (shown != current)
        setLineText(line, shown, shown.size());
}

void ChatWidget::setLineText(QTextEdit* line, const QString& text, int cursor)
{
    line->setPlainText(text);
    QTextCursor place = line->textCursor();
    place.setPosition(qBound(0, cursor, text.size()));
    line->setTextCursor(place);
}

#include "networkcontext.h"

#include "chattab.h"
#include "clock.h"
#include "config.h"
#include "connectioncontroller.h"
#include "conversationlogs.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "notifylist.h"
#include "readsync.h"
#include "replydesk.h"
#include "sendqueue.h"
#include "serverreplies.h"
#include "settings.h"
#include "tabregistry.h"
#include "tabwidget.h"

#include <QDir>
#include <QSettings>
#include <QWidget>

NetworkContext::NetworkContext(const QString& settingsGroup, TabWidget* tabWidget, FolderSource dataFolder,
                               QWidget* page)
    : QObject(page)
    , group(settingsGroup)
    , tabs(tabWidget)
    , mentions([this](const QString& name) { return ircSession->foldCase(name); })
    , levels(settingsGroup, [this](const QString& name) { return ircSession->foldCase(name); })
{
    ircSession = new MyIrcSession(this);
    // Every line of the user's messages and commands leaves through the
    // queue, paced so that a paste does not get the link dropped for flooding.
    // An answer that repeats a secret of a line sent is logged masked.
    outgoing = new SendQueue(
        [this](const QString& line) {
            logs->noteSentLine(line);
            ircSession->sendLine(line);
        },
        Clock::system(), this);
    ircSession->setSendGate([this](const QString& line) { outgoing->enqueue(line); });
    // A typing notice is stale once it waits: it goes now, within the
    // pacing, or not at all (never behind a paste's lines).
    ircSession->setTypingGate([this](const QString& line) { return outgoing->offer(line); });
    registry = new TabRegistry(tabWidget, ircSession, dataFolder, this);
    reads = new ReadSync(ircSession, this);
    connect(registry, &TabRegistry::tabCreated, this, &NetworkContext::onTabCreated);
    controller = new ConnectionController(ircSession, registry, *this, page, group);
    serverReplies = new ServerReplies(ircSession, registry, tabWidget, this);
    watched = new NotifyList(group, ircSession, registry, tabWidget, this);

    // Logs live in the data folder the host reports (a further network's in
    // a folder named after the network there, setLogFolderName()); a host
    // that reports none gets none (never a folder relative to the working
    // folder).
    logs = new ConversationLogs(
        [dataFolder] {
            const QString folder = dataFolder();
            return QDir::isAbsolutePath(folder) ? folder : QString();
        },
        [session = ircSession](const QString& name) { return session->foldCase(name); }, this);
    logs->setEnabled(keepLogs());
    controller->setConversationLogs(logs);
    connect(ircSession, &MyIrcSession::clientCertificateFailed, this, [this](const QString& reason) {
        registry->showInStatus(reason + QStringLiteral(" (connecting without it)"), LineColor::Error);
    });
    connect(logs, &ConversationLogs::writeFailed, this, [this](const QString& file, const QString& reason) {
        registry->showInStatus(QStringLiteral("The log %1 cannot be written (%2): logging of this conversation "
                                              "is paused")
                                   .arg(QDir::toNativeSeparators(file), reason),
                               LineColor::Error);
    });
    readName();
    readHighlights();
    levels.read();
    connect(controller, &ConnectionController::activeChanged, this, [this] {
        nextAttemptAt = QDateTime();
        emit linkStateChanged();
    });
    connect(ircSession, &MyIrcSession::socketError, this, &NetworkContext::planNextAttempt);
    // The gaps of a reconnection are filled from each tab's last line (its
    // view's, or its log's after a restart); lines asked for above a tab's
    // first line go there once their batch is over.
    ircSession->setHistoryMarkSource([this](MyIrcBuffer* buffer) {
        const ChatTab* tab = registry->tabOf(buffer);
        return tab ? tab->historyMark() : MyIrcSession::HistoryMark();
    });
    connect(ircSession, &MyIrcSession::historyFetched, this, [this](MyIrcBuffer* buffer, int lines, bool older) {
        ChatTab* tab = registry->tabOf(buffer);
        if (tab && older)
            tab->olderHistoryFetched(lines);
    });
}

NetworkContext::~NetworkContext() = default;

void NetworkContext::readName()
{
    networkName_ = Settings::networkName(group);
}

void NetworkContext::setLogFolderName(const QString& folder)
{
    if (folder == logs->folderName())
        return;
    logs->setFolderName(folder);
    for (ChatTab* tab : registry->tabs())
        tab->updateLogFile();
}

NetworkContext::LinkState NetworkContext::linkState() const
{
    if (isConnected())
        return LinkState::Connected;
    if (!controller->isActive())
        return LinkState::Disconnected;
    if (nextAttemptAt.isValid() && ircSession->clock()->now() < nextAttemptAt)
        return LinkState::Disconnected;
    return LinkState::Connecting;
}

void NetworkContext::planNextAttempt()
{
    const int delay = ircSession->autoReconnectDelay();
    nextAttemptAt = controller->isActive() && delay >= 0 ? ircSession->clock()->now().addSecs(delay) : QDateTime();
    emit linkStateChanged();
}

void NetworkContext::shutDown(QObject* page)
{
    ircSession->setSendGate(nullptr);
    ircSession->setTypingGate(nullptr);
    if (isConnected())
        ircSession->disconnectFromServer(); // closes the socket without a QUIT
    // Nothing the session still reports may reach the half-destroyed page
    // or the helpers, whose tabs go before them.
    ircSession->disconnect(page);
    ircSession->disconnect(this);
    ircSession->disconnect(registry);
    ircSession->disconnect(controller);
    ircSession->disconnect(serverReplies);
    ircSession->disconnect(watched);
    tabs->disconnect(watched);
    ircSession->replies()->disconnect(serverReplies);
}

void NetworkContext::close(QObject* page)
{
    if (controller->isActive())
        controller->disconnectFromIrc();
    shutDown(page);
    serverReplies->closeChannelList();
    for (ChatTab* tab : registry->tabs())
        registry->discardTab(tab);
    controller->deleteLater(); // a child of the page; its wizard and question go with it
}

ChatTab* NetworkContext::statusTab() const
{
    return registry->statusTab();
}

// A tab of this network: it knows its network, tells its mentions by this
// network's nick and highlights, and logs into this network's folder.
void NetworkContext::onTabCreated(ChatTab* tab)
{
    tab->setNetwork(this);
    tab->setMentionTest([this](const QString& text, bool isPrivate) {
        // The nick is read at each message: it changes with /nick and retries.
        mentions.setNick(ircSession->nick());
        return mentions.isMention(text, isPrivate);
    });
    tab->setLogs(logs);
}

// The highlight words are every network's (the root key), as are the ignore
// list, the sounds and the logging switch.
void NetworkContext::readHighlights()
{
    mentions.setHighlights(
        MentionMatcher::parseHighlights(Settings::highlightsKey.read(*Settings::openStore()).toString()));
}

bool NetworkContext::keepLogs() const
{
    return Settings::keepLogs();
}

void NetworkContext::applySettings()
{
    readName();
    readHighlights();
    levels.read();
    serverReplies->readIgnoreList();
    watched->read();
    logs->setEnabled(keepLogs());
    for (ChatTab* tab : registry->tabs())
        tab->updateLogFile();
}

// One clock for every wait of the network: sending, the connection's
// attempts and link watch (the replies and CTCP answers read the session's),
// the logs' batches, the query-tab rate, the tabs' templates and how long
// the tab bar may stay held.
void NetworkContext::setClock(Clock* clock)
{
    outgoing->setClock(clock);
    ircSession->setClock(clock);
    logs->setClock(clock);
    registry->setClock(clock);
    reads->setClock(clock);
    tabs->setClock(clock);
}

// Commands

bool NetworkContext::isActive() const
{
    return controller->isActive();
}

bool NetworkContext::isConnected() const
{
    return controller->isConnected();
}

ChatTab* NetworkContext::currentTab() const
{
    return registry->currentTab();
}

void NetworkContext::selectTab(const QString& name)
{
    registry->selectTab(registry->findTab(name));
}

// A removed tab's page goes once control is back in the event loop (the
// command that removed it may still be running in it). Its buffer leaves the
// session when the server confirms the part, or at the next connection. The
// Status tab is never removed.
void NetworkContext::removeTabByName(const QString& name)
{
    registry->closeConversation(registry->findConversation(name), false);
}

void NetworkContext::connectToIrc()
{
    logs->setEnabled(keepLogs()); // the wizard may have changed it
    controller->connectToIrc();
}

void NetworkContext::disconnectFromIrc(const QString& reason)
{
    controller->disconnectFromIrc(reason);
}

// The session's course

// Only this network's queue is emptied: nothing of an earlier connection
// goes out on this one, and another network's connection leaves it alone.
void NetworkContext::on_connected()
{
    outgoing->clear();
    readHighlights();
    logs->setEnabled(keepLogs());
    controller->onConnected();
    nextAttemptAt = QDateTime();
    emit linkStateChanged();
}

void NetworkContext::on_disconnected()
{
    outgoing->clear();
    controller->onDisconnected();
    planNextAttempt();
}

// The session's default buffer is its Status; other networks' sessions'
// buffers never come here, so a second network's server buffer is its own
// Status. A server buffer the session makes again after it was taken out
// is shown as the session's other buffers are.
void NetworkContext::on_bufferAdded(MyIrcBuffer* buffer)
{
    if (!serverBufferTaken && buffer == ircSession->defaultBuffer()) {
        serverBufferTaken = true;
        statusBuffer = buffer;
        registry->setStatusBuffer(buffer);
        serverReplies->setServerBuffer(buffer);
        return;
    }
    registry->addBuffer(buffer);
}

void NetworkContext::on_bufferRemoved(MyIrcBuffer* buffer)
{
    registry->removeBuffer(buffer);
}

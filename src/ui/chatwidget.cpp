#include "chatwidget.h"

#include "channellist.h"
#include "clock.h"
#include "connectioncontroller.h"
#include "conversationlogs.h"
#include "diagnostic.h"
#include "findbar.h"
#include "loader.h"
#include "myircsession.h"
#include "paintpacer.h"
#include "sendqueue.h"
#include "serverreplies.h"
#include "settings.h"
#include "sound.h"
#include "tabber.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>

#include <cstring>

const QColor ChatWidget::mentionColor(196, 0, 128, 255);
const QColor ChatWidget::activityColor(0, 117, 196, 255);

namespace {
const QLatin1String pageLabel("IRC");

QLatin1String boolText(bool value)
{
    return QLatin1String(value ? "true" : "false");
}
} // namespace

ChatWidget::ChatWidget(HostFunctions* hostTable)
    : QWidget(nullptr)
    , hostLoader(std::make_unique<Loader>(hostTable))
    , mentions([this](const QString& name) { return ircSession ? ircSession->foldCase(name) : name.toCaseFolded(); })
    , completer([this](const QString& name) { return ircSession ? ircSession->foldCase(name) : name.toCaseFolded(); })
{
    ui.setupUi(this);
    ircSession = new MyIrcSession(this);
    // A burst of lines is painted a frame at a time.
    pacer = new PaintPacer(this, Clock::system(), this);
    connect(ircSession, &MyIrcSession::linesHandled, pacer, &PaintPacer::changed);
    connect(pacer, &PaintPacer::released, ui.ircTab, &TabWidget::releaseBarLayout);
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
    waitingLabel = new QLabel(ui.ircTab);
    waitingLabel->setObjectName(QStringLiteral("sendWaiting"));
    waitingLabel->setContentsMargins(4, 0, 4, 0);
    waitingLabel->hide();
    ui.ircTab->setCornerWidget(waitingLabel, Qt::TopRightCorner);
    connect(outgoing, &SendQueue::waitingChanged, this, &ChatWidget::showWaiting);
    connect(ui.ircTab, &QTabWidget::currentChanged, this, [this] { completer.reset(); });
    registry = new TabRegistry(
        ui.ircTab, ircSession, [this] { return dataFolder(); }, this);
    connect(registry, &TabRegistry::tabCreated, this, &ChatWidget::onTabCreated);
    // Once the server's lines are all in, what the views hold back shows.
    connect(ircSession, &MyIrcSession::caughtUp, this, [this] {
        for (ChatTab* tab : registry->tabs())
            tab->flushSoon();
    });
    connect(registry, &TabRegistry::queryRequested, this, &ChatWidget::openQuery);
    connect(registry, &TabRegistry::messageShown, this, &ChatWidget::notifyIncoming);
    connect(registry, &TabRegistry::activityShown, this, &ChatWidget::notifyActivity);
    connect(registry, &TabRegistry::messageSent, this, [] { playSound(outboundSoundFile()); });
    controller = new ConnectionController(ircSession, registry, *this, this);
    serverReplies = new ServerReplies(ircSession, registry, ui.ircTab, this);
    connect(controller, &ConnectionController::activeChanged, this, [this](bool active) {
        if (active)
            setActionState("Disconnect", ":/base/irc-hash-red.png");
        else
            setActionState("Connect", ":/base/irc-hash.png");
    });
    connect(hostLoader.get(), &Loader::loaded, this, &ChatWidget::on_loaded);
    connect(ui.ircTab, &TabWidget::closeTab, this, &ChatWidget::on_closeTab);

    // Logs live in the data folder the host reports; a host that reports
    // none gets none (never a folder relative to the working folder).
    logs = new ConversationLogs(
        [this] {
            const QString folder = dataFolder();
            return QDir::isAbsolutePath(folder) ? folder : QString();
        },
        [session = ircSession](const QString& name) { return session->foldCase(name); }, this);
    logs->setEnabled(Settings::keepLogs());
    controller->setConversationLogs(logs);
    connect(registry, &TabRegistry::tabCreated, logs, [this](ChatTab* tab) { tab->setLogs(logs); });
    connect(logs, &ConversationLogs::writeFailed, this, [this](const QString& file, const QString& reason) {
        registry->showInStatus(QStringLiteral("The log %1 cannot be written (%2): logging of this conversation "
                                              "is paused")
                                   .arg(QDir::toNativeSeparators(file), reason),
                               LineColor::Error);
    });
    Config::whenSaved(this, [this] { applySettings(); });
    // Only while the page is seen (a hidden page's shortcut does not fire);
    // the host's input line keeps every other key.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &ChatWidget::openFind);
}

ChatWidget::~ChatWidget()
{
    delete wizard();
    if (baseTimer)
        baseTimer->stop();
    if (hostLine)
        hostLine->removeEventFilter(this);
    ircSession->setSendGate(nullptr);
    if (isConnected())
        ircSession->disconnectFromServer(); // closes the socket without a QUIT
    // Nothing the session still reports may reach this half-destroyed page
    // or the helpers, whose tabs go before them.
    ircSession->disconnect(this);
    ircSession->disconnect(registry);
    ircSession->disconnect(controller);
    ircSession->disconnect(serverReplies);
    if (QToolBar* toolBar = hostLoader->toolBar(); toolBar && action)
        toolBar->removeAction(action);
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
    readHighlights();

    openTab(QStringLiteral("Status"), StatusTab, true);

    action = hostLoader->toolBar()->addAction(QString::fromLatin1("Connect"));
    action->setIcon(QIcon(QString::fromLatin1(":/base/irc-hash.png")));
    connect(action, &QAction::triggered, this, &ChatWidget::on_toolButton);

    baseTimer = new QTimer(this);
    connect(baseTimer, &QTimer::timeout, this, &ChatWidget::on_baseTimer);
    baseTimer->start(0);

    if (Settings::autoConnect())
        connectToIrc();
}

// The action does what it says: Disconnect also while the connection is
// down and being tried again.
void ChatWidget::on_toolButton()
{
    if (controller->isActive())
        disconnectFromIrc();
    else
        connectToIrc();
}

void ChatWidget::on_chatText()
{
    const QString text = hostLoader->chatLineEdit()->toPlainText();
    if (!text.isEmpty())
        lastChatText = text;
}

void ChatWidget::on_baseTimer()
{
    baseTimer->stop();
    QToolBar* toolBar = hostLoader->toolBar();
    if (toolBar && action && !toolBar->widgetForAction(action))
        toolBar->addAction(action);
    baseTimer->start(1000);
}

// Tabs

int ChatWidget::findTabIndex(const QString& name) const
{
    return registry->indexOf(registry->findTab(name));
}

ChatTab* ChatWidget::findTab(const QString& name) const
{
    return registry->findTab(name);
}

void ChatWidget::selectTab(const QString& name)
{
    registry->selectTab(registry->findTab(name));
}

// A removed tab's page goes once control is back in the event loop (the
// command that removed it may still be running in it). Its buffer leaves the
// session when the server confirms the part, or at the next connection. The
// Status tab is never removed.
void ChatWidget::removeTabByName(const QString& name)
{
    registry->closeConversation(registry->findConversation(name), false);
}

ChatTab* ChatWidget::openTab(const QString& name, TabType type, bool focus)
{
    ChatTab* tab = registry->openTab(name, type);
    if (focus)
        registry->selectTab(tab);
    if (QTabWidget* hostTabs = hostLoader->chatTabWidget())
        hostTabs->setFocus();
    return tab;
}

void ChatWidget::showInAllTabs(const QString& text, LineColor color)
{
    registry->showInAllTabs(text, color);
}

ChatTab* ChatWidget::currentTab() const
{
    return registry->currentTab();
}

// Only a nick gets a query: no channel, nothing that cannot be written to.
void ChatWidget::openQuery(const QString& nick)
{
    if (!ircSession->isMessageTarget(nick) || ircSession->isChannel(nick))
        return;
    ircSession->message(nick, QString());
    registry->selectTab(registry->findConversation(nick));
}

// The label turns blue and the inbound sound plays when the message's tab is
// not in front or the host window is minimized; the own nick makes no sound.
// A mention not on screen sounds too, and its label takes the mention colour
// until the tab is seen; the host's page tab counts it while another page is
// in front, and an inactive host window is alerted.
void ChatWidget::notifyIncoming(ChatTab* tab, const QString& origin)
{
    QWidget* mainWindow = hostLoader->mainWindow();
    const bool minimized = mainWindow && mainWindow->isMinimized();
    const bool active = ui.ircTab->currentWidget() == tab;
    const bool mention = tab->takeMention();
    printDiagnostic(QString());
    printDiagnostic(QStringLiteral("---------------"));
    printDiagnostic(QStringLiteral("bMinimized: ") + boolText(minimized));
    printDiagnostic(QStringLiteral("bActiveTab: ") + boolText(active));
    if (mention) {
        const bool pageShown = isHostPageCurrent();
        if (!active || minimized || !pageShown) { // not on screen
            ui.ircTab->setTabColor(tab, mentionColor);
            if (!pageShown) {
                ++unseen;
                updatePageLabel();
            }
            playSound(inboundSoundFile());
        }
        if (mainWindow && !mainWindow->isActiveWindow())
            QApplication::alert(mainWindow);
        return;
    }
    if (active && !minimized)
        return;
    colourActivity(tab);
    if (origin != ircSession->nick())
        playSound(inboundSoundFile());
}

// A line worth a look but no sound (Status's server lines): the label turns
// blue while the tab is not on screen.
void ChatWidget::notifyActivity(ChatTab* tab)
{
    QWidget* mainWindow = hostLoader->mainWindow();
    if (ui.ircTab->currentWidget() != tab || (mainWindow && mainWindow->isMinimized()))
        colourActivity(tab);
}

// Blue, unless the label shows a mention not seen yet (or is blue already:
// nothing to paint again).
void ChatWidget::colourActivity(ChatTab* tab)
{
    const int index = ui.ircTab->indexOf(tab);
    if (index < 0)
        return;
    const QColor now = ui.ircTab->tabBar()->tabTextColor(index);
    if (now != mentionColor && now != activityColor)
        ui.ircTab->tabBar()->setTabTextColor(index, activityColor);
}

void ChatWidget::onTabCreated(ChatTab* tab)
{
    tab->setMentionTest([this](const QString& text, bool isPrivate) {
        // The nick is read at each message: it changes with /nick and retries.
        mentions.setNick(ircSession->nick());
        return mentions.isMention(text, isPrivate);
    });
}

void ChatWidget::readHighlights()
{
    mentions.setHighlights(MentionMatcher::parseHighlights(Settings::highlightsKey.read(*Settings::openStore())));
}

// The highlight words, the ignore list and whether conversations are
// logged; the sound switch and the commands after login are read where
// they are used. Server, port, nick, TLS and passwords are the
// connection's: they apply from the next Connect or /retry.
void ChatWidget::applySettings()
{
    readHighlights();
    serverReplies->readIgnoreList();
    logs->setEnabled(Settings::keepLogs());
    for (ChatTab* tab : registry->tabs())
        tab->updateLogFile();
}

// The mentions are seen once the page is in front; so is the tab in front
// there, which kept its mention colour while the page was hidden.
void ChatWidget::onHostPageChanged()
{
    if (!isHostPageCurrent())
        return;
    unseen = 0;
    updatePageLabel();
    if (QWidget* current = ui.ircTab->currentWidget())
        ui.ircTab->setTabColor(current, QColor(0, 0, 0, 255));
}

void ChatWidget::updatePageLabel()
{
    QTabWidget* hostTabs = hostLoader->chatTabWidget();
    const int index = hostTabs ? hostTabs->indexOf(this) : -1;
    if (index < 0)
        return;
    hostTabs->setTabText(index, unseen > 0 ? QStringLiteral("%1 (%2)").arg(pageLabel).arg(unseen) : QString(pageLabel));
}

void ChatWidget::showWaiting(int waiting)
{
    waitingLabel->setText(waiting == 1 ? QStringLiteral("1 line waiting")
                                       : QStringLiteral("%1 lines waiting").arg(waiting));
    waitingLabel->setVisible(waiting > 0);
}

// One clock for every wait below the page: sending and painting, the
// connection's attempts and link watch (the replies and CTCP answers read the
// session's), the logs' batches, the query-tab rate and the tabs' templates.
void ChatWidget::setClock(Clock* clock)
{
    outgoing->setClock(clock);
    pacer->setClock(clock);
    ircSession->setClock(clock);
    logs->setClock(clock);
    registry->setClock(clock);
}

QMessageBox* ChatWidget::pasteQuestionBox() const
{
    return pasteBox;
}

void ChatWidget::on_bufferAdded(MyIrcBuffer* pBuffer)
{
    if (!serverBufferTaken) {
        serverBufferTaken = true;
        statusBuffer = pBuffer;
        connectBufferSignals(pBuffer, this);
        registry->setStatusBuffer(pBuffer);
        serverReplies->setServerBuffer(pBuffer);
        return;
    }
    registry->addBuffer(pBuffer);
}

void ChatWidget::on_bufferRemoved(MyIrcBuffer* pBuffer)
{
    registry->removeBuffer(pBuffer);
}

// The one receiver of a close request: the index names a tab only until
// the first tab goes, so nothing else may act on the same request.
void ChatWidget::on_closeTab(int index)
{
    QWidget* page = ui.ircTab->widget(index);
    if (page && page == serverReplies->channelList())
        serverReplies->closeChannelList();
    else
        registry->closeTab(index);
}

// Connecting

void ChatWidget::connectToIrc()
{
    logs->setEnabled(Settings::keepLogs()); // the wizard may have changed it
    controller->connectToIrc();
}

void ChatWidget::disconnectFromIrc(const QString& reason)
{
    controller->disconnectFromIrc(reason);
}

bool ChatWidget::isConnected() const
{
    return controller && controller->isConnected();
}

Config* ChatWidget::wizard() const
{
    return controller ? controller->wizard() : nullptr;
}

// The host allows no call for its folder before a tab renders its first
// line, so the folder is asked for where a line needs it; the wizard names
// the logs' folder once it is known.
QString ChatWidget::dataFolder()
{
    const bool known = hostLoader->hasDataFolder();
    const QString folder = hostLoader->dataFolder();
    if (!known && logs)
        Config::setLogFolder(logs->logsFolder());
    return folder;
}

void ChatWidget::setActionState(const char* tooltip, const char* icon)
{
    if (!action)
        return;
    action->setToolTip(QString::fromLatin1(tooltip));
    action->setIcon(QIcon(QString::fromLatin1(icon)));
}

void ChatWidget::on_connected()
{
    outgoing->clear(); // nothing of an earlier connection goes out on this one
    readHighlights();
    logs->setEnabled(Settings::keepLogs());
    controller->onConnected();
}

void ChatWidget::on_disconnected()
{
    outgoing->clear();
    controller->onDisconnected();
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

void ChatWidget::focusInputLine()
{
    if (hostLine && isHostPageCurrent())
        hostLine->setFocus(Qt::OtherFocusReason);
}

// The command line

void ChatWidget::runCommand(ChatTab* tab, const QString& line)
{
    runCommandLine(*this, tab, line);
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
    if (!tab) // a page that is no conversation (Channels): lines are Status's
        tab = registry->statusTab();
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

// tab null: each line goes to the tab in front when it is entered.
void ChatWidget::enterText(ChatTab* tab, const QString& text)
{
    const QStringList lines = pasteLines(text);
    if (lines.isEmpty())
        enterLine(tab ? tab : currentTab(), QString());
    for (const QString& line : lines)
        enterLine(tab ? tab : currentTab(), line);
}

void ChatWidget::enterLine(ChatTab* tab, const QString& line)
{
    if (!tab) // a page that is no conversation (Channels): lines are Status's
        tab = registry->statusTab();
    if (!tab)
        return;
    if (line.startsWith(QLatin1Char('/'))) {
        runCommand(tab, line);
    } else if (tab->tabType() != StatusTab) {
        if (isConnected())
            tab->sendMessage(line);
        else
            showInAllTabs(QStringLiteral("Not connected"), LineColor::Error);
    } else {
        enterLine(tab, QLatin1Char('/') + line); // in the status tab every line is a command
    }
}

// Keys

bool ChatWidget::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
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
    case Qt::Key_PageDown: return mods == Qt::ControlModifier;
    case Qt::Key_A: return mods == Qt::AltModifier;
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
        const int count = ui.ircTab->count();
        if (count > 0) {
            const int step = key->key() == Qt::Key_PageUp ? count - 1 : 1;
            selectTabAt((ui.ircTab->currentIndex() + step) % count);
        }
        return true;
    }
    case Qt::Key_A: selectAttentionTab(); return true;
    default: selectTabAt(key->key() - Qt::Key_1); return true;
    }
}

void ChatWidget::selectTabAt(int index)
{
    registry->pickTab(index);
}

void ChatWidget::selectAttentionTab()
{
    const int count = ui.ircTab->count();
    const int current = ui.ircTab->currentIndex();
    for (const QColor& wanted : {mentionColor, activityColor}) {
        for (int step = 1; step < count; ++step) {
            const int index = (current + step) % count;
            if (ui.ircTab->tabBar()->tabTextColor(index) == wanted) {
                selectTabAt(index);
                return;
            }
        }
    }
}

TabCompleter::Sources ChatWidget::completionSources(ChatTab* tab) const
{
    TabCompleter::Sources sources;
    sources.commands = commandNames();
    sources.channelTypes = ircSession->channelTypes();
    for (ChatTab* each : registry->tabs()) {
        if (each->tabType() == ChannelTab && ircSession->isInChannel(each->receiver()))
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

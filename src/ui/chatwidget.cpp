#include "chatwidget.h"

#include "connectioncontroller.h"
#include "conversationlogs.h"
#include "diagnostic.h"
#include "loader.h"
#include "myircsession.h"
#include "settings.h"
#include "sound.h"
#include "tabber.h"

#include <QAction>
#include <QDir>
#include <QIcon>
#include <QRegularExpression>
#include <QShortcut>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>

#include <cstring>

namespace {
const QColor highlightColor(0, 117, 196, 255);

QLatin1String boolText(bool value)
{
    return QLatin1String(value ? "true" : "false");
}
} // namespace

ChatWidget::ChatWidget(HostFunctions* hostTable)
    : QWidget(nullptr)
    , hostLoader(std::make_unique<Loader>(hostTable))
{
    ui.setupUi(this);
    ircSession = new MyIrcSession(this);
    Loader* folderSource = hostLoader.get();
    registry = new TabRegistry(
        ui.ircTab, ircSession, [folderSource] { return folderSource->dataFolder(); }, this);
    connect(registry, &TabRegistry::queryRequested, this, &ChatWidget::openQuery);
    connect(registry, &TabRegistry::messageShown, this, &ChatWidget::notifyIncoming);
    connect(registry, &TabRegistry::messageSent, this, [] { playSound(outboundSoundFile()); });
    controller = new ConnectionController(ircSession, registry, *this, this);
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
        [folderSource] {
            const QString folder = folderSource->dataFolder();
            return QDir::isAbsolutePath(folder) ? folder : QString();
        },
        [session = ircSession](const QString& name) { return session->foldCase(name); }, this);
    logs->setEnabled(Settings::keepLogs());
    connect(registry, &TabRegistry::tabCreated, logs, [this](ChatTab* tab) { tab->setLogs(logs); });
    connect(logs, &ConversationLogs::writeFailed, this, [this](const QString& file, const QString& reason) {
        registry->showInStatus(QStringLiteral("The log %1 cannot be written (%2): logging of this conversation "
                                              "is paused")
                                   .arg(QDir::toNativeSeparators(file), reason),
                               LineColor::Error);
    });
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
    if (isConnected())
        ircSession->disconnectFromServer(); // closes the socket without a QUIT
    // Nothing the session still reports may reach this half-destroyed page
    // or the helpers, whose tabs go before them.
    ircSession->disconnect(this);
    ircSession->disconnect(registry);
    ircSession->disconnect(controller);
    if (QToolBar* toolBar = hostLoader->toolBar(); toolBar && action)
        toolBar->removeAction(action);
}

void ChatWidget::on_loaded()
{
    QTextEdit* lineEdit = hostLoader->chatLineEdit();
    connect(lineEdit, &QTextEdit::textChanged, this, &ChatWidget::on_chatText);
    // The host's input line declares returnPressed() itself, so it is found by name.
    connect(lineEdit, SIGNAL(returnPressed()), this, SLOT(on_textSend()));

    QTabWidget* hostTabs = hostLoader->chatTabWidget();
    // Texts handed to the host's widgets are copied to the heap: the host may
    // keep them after this library is unloaded.
    hostTabs->insertTab(1, this, QIcon(QString::fromLatin1(":/base/irc-hash.png")), QString::fromLatin1("IRC"));
    hostTabs->setCurrentIndex(1);

    openTab(QStringLiteral("Status"), StatusTab, true);
    Config::setLogFolder(logs->logsFolder());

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
void ChatWidget::notifyIncoming(ChatTab* tab, const QString& origin)
{
    QWidget* mainWindow = hostLoader->mainWindow();
    const bool minimized = mainWindow && mainWindow->isMinimized();
    const bool active = ui.ircTab->currentWidget() == tab;
    printDiagnostic(QString());
    printDiagnostic(QStringLiteral("---------------"));
    printDiagnostic(QStringLiteral("bMinimized: ") + boolText(minimized));
    printDiagnostic(QStringLiteral("bActiveTab: ") + boolText(active));
    if (active && !minimized)
        return;
    ui.ircTab->setTabColor(tab, highlightColor);
    if (origin != ircSession->nick())
        playSound(inboundSoundFile());
}

void ChatWidget::on_bufferAdded(MyIrcBuffer* pBuffer)
{
    if (!serverBufferTaken) {
        serverBufferTaken = true;
        statusBuffer = pBuffer;
        connectBufferSignals(pBuffer, this);
        registry->setStatusBuffer(pBuffer);
        return;
    }
    registry->addBuffer(pBuffer);
}

void ChatWidget::on_bufferRemoved(MyIrcBuffer* pBuffer)
{
    registry->removeBuffer(pBuffer);
}

void ChatWidget::on_closeTab(int index)
{
    registry->closeTab(index);
}

// Connecting

void ChatWidget::connectToIrc()
{
    logs->setEnabled(Settings::keepLogs()); // the wizard may have changed it
    controller->connectToIrc();
}

void ChatWidget::disconnectFromIrc()
{
    controller->disconnectFromIrc();
}

bool ChatWidget::isConnected() const
{
    return controller && controller->isConnected();
}

Config* ChatWidget::wizard() const
{
    return controller ? controller->wizard() : nullptr;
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
    logs->setEnabled(Settings::keepLogs());
    controller->onConnected();
}

void ChatWidget::on_disconnected()
{
    controller->onDisconnected();
}

void ChatWidget::openFind()
{
    if (!isHostPageCurrent())
        return;
    if (ChatTab* tab = currentTab())
        tab->openFind();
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
// server inside one message or command.
void ChatWidget::on_textSend()
{
    if (!isHostPageCurrent())
        return; // the line is the host's
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
    const QStringList lines = lastChatText.split(lineBreaks, Qt::SkipEmptyParts);
    if (lines.isEmpty())
        enterLine(QString());
    for (const QString& line : lines)
        enterLine(line);
    lastChatText.clear();
}

void ChatWidget::enterLine(const QString& line)
{
    ChatTab* tab = currentTab();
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
        enterLine(QLatin1Char('/') + line); // in the status tab every line is a command
    }
}

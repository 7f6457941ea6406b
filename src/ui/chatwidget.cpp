#include "chatwidget.h"

#include "config.h"
#include "credentials.h"
#include "diagnostic.h"
#include "loader.h"
#include "myircsession.h"
#include "settings.h"
#include "sound.h"
#include "tabber.h"

#include <QAction>
#include <QIcon>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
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
    connect(ircSession, &MyIrcSession::errorReplyReceived, this, &ChatWidget::showErrorReply);
    connect(ircSession, &MyIrcSession::serverErrorReceived, this, &ChatWidget::showServerError);
    clock.start();
    connect(ircSession, &MyIrcSession::certificateRejected, this, &ChatWidget::onCertificateRejected);
    connect(ircSession, &MyIrcSession::secureConnectionEstablished, this, [this](const QString& protocol) {
        showInStatus(QStringLiteral("Secure connection (TLS) ") + protocol, LineColor::Progress);
    });
    connect(ircSession, &MyIrcSession::secureConnectionFailed, this, [this](const QString& reason) {
        showInStatus(QStringLiteral("Secure connection failed: ") + reason, LineColor::Error);
    });
    connect(ircSession, &MyIrcSession::accountPasswordWithheld, this, [this] {
        showInStatus(QStringLiteral("Account password not sent: the connection is not secure"), LineColor::Error);
    });
    connect(ircSession, &MyIrcSession::accountLoginNotOffered, this, [this] {
        showInStatus(QStringLiteral("The server does not offer SASL; not logged in"), LineColor::Error);
    });
    connect(ircSession, &MyIrcSession::accountLoggedIn, this, [this](const QString& account) {
        showInStatus(QStringLiteral("Logged in as ") + account, LineColor::Progress);
    });
    connect(ircSession, &MyIrcSession::accountLoginFailed, this,
            [this] { showInStatus(QStringLiteral("Login failed"), LineColor::Error); });
    connect(hostLoader.get(), &Loader::loaded, this, &ChatWidget::on_loaded);
    connect(ui.ircTab, &TabWidget::closeTab, this, &ChatWidget::on_closeTab);
}

ChatWidget::~ChatWidget()
{
    delete configWizard.data();
    if (baseTimer)
        baseTimer->stop();
    if (connected)
        ircSession->disconnectFromServer(); // closes the socket without a QUIT
    // Nothing the session still reports may reach this half-destroyed page.
    ircSession->disconnect(this);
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

    action = hostLoader->toolBar()->addAction(QString::fromLatin1("Connect"));
    action->setIcon(QIcon(QString::fromLatin1(":/base/irc-hash.png")));
    connect(action, &QAction::triggered, this, &ChatWidget::on_toolButton);

    baseTimer = new QTimer(this);
    connect(baseTimer, &QTimer::timeout, this, &ChatWidget::on_baseTimer);
    baseTimer->start(0);

    if (Settings::autoConnect())
        connectToIrc();
}

void ChatWidget::on_toolButton()
{
    if (connected)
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
    return ui.ircTab->indexOfTab(name);
}

ChatTab* ChatWidget::findTab(const QString& name) const
{
    const int index = findTabIndex(name);
    return index < 0 ? nullptr : qobject_cast<ChatTab*>(ui.ircTab->widget(index));
}

void ChatWidget::selectTab(const QString& name)
{
    const int index = findTabIndex(name);
    if (index >= 0)
        ui.ircTab->setCurrentIndex(index);
}

// A removed tab's page goes once control is back in the event loop (the
// command that removed it may still be running in it). Its buffer leaves the
// session when the server confirms the part, or at the next connection.
void ChatWidget::removeTabByName(const QString& name)
{
    const int index = findTabIndex(name);
    if (index >= 0)
        discardTab(qobject_cast<ChatTab*>(ui.ircTab->widget(index)));
}

void ChatWidget::discardTab(ChatTab* tab)
{
    if (!tab)
        return;
    const int index = ui.ircTab->indexOf(tab);
    if (index >= 0)
        ui.ircTab->removeTab(index);
    tab->disconnect(this);
    tab->setBuffer(nullptr);
    tab->hide();
    tab->deleteLater();
}

ChatTab* ChatWidget::openTab(const QString& name, TabType type, bool focus)
{
    ChatTab* tab = findTab(name);
    if (!tab)
        tab = createTab(name, type);
    if (focus)
        selectTab(name);
    if (QTabWidget* hostTabs = hostLoader->chatTabWidget())
        hostTabs->setFocus();
    return tab;
}

ChatTab* ChatWidget::createTab(const QString& label, TabType type)
{
    Loader* folderSource = hostLoader.get();
    auto* tab = new ChatTab(type, [folderSource] { return folderSource->dataFolder(); });
    ui.ircTab->insertClosableTab(-1, tab, label, type != StatusTab);
    if (type != QueryTab)
        ui.ircTab->setCurrentWidget(tab);
    connect(tab, &ChatTab::queryRequested, this, &ChatWidget::openQuery);
    connect(tab, &ChatTab::messageShown, this, [this, tab](const QString& origin) { notifyIncoming(tab, origin); });
    connect(tab, &ChatTab::messageSent, this, [] { playSound(outboundSoundFile()); });
    connect(tab, &ChatTab::partnerRenamed, this, [this, tab](const QString& nick) {
        const int index = ui.ircTab->indexOf(tab);
        if (index >= 0)
            ui.ircTab->setTabText(index, nick);
    });
    connect(tab, &ChatTab::dataFileProblem, this, &ChatWidget::reportDataFileProblem);
    return tab;
}

// Noted before it is shown: the Status tab's own rendering may find the same problem.
void ChatWidget::reportDataFileProblem(const QString& line)
{
    if (reportedFileProblems.contains(line))
        return;
    reportedFileProblems.insert(line);
    if (ChatTab* status = findTab(QStringLiteral("Status")))
        status->appendNotice(line, LineColor::Error);
}

void ChatWidget::showInAllTabs(const QString& text, LineColor color)
{
    for (int i = 0; i < ui.ircTab->count(); ++i) {
        if (auto* tab = qobject_cast<ChatTab*>(ui.ircTab->widget(i)))
            tab->appendNotice(text, color);
    }
}

void ChatWidget::showInStatus(const QString& text, LineColor color)
{
    if (ChatTab* status = findTab(QStringLiteral("Status")))
        status->appendNotice(text, color);
}

ChatTab* ChatWidget::currentTab() const
{
    return qobject_cast<ChatTab*>(ui.ircTab->currentWidget());
}

ChatTab* ChatWidget::findTabByReceiver(const QString& name) const
{
    for (int i = 0; i < ui.ircTab->count(); ++i) {
        auto* tab = qobject_cast<ChatTab*>(ui.ircTab->widget(i));
        if (tab && !tab->receiver().isEmpty() && tab->receiver().compare(name, Qt::CaseInsensitive) == 0)
            return tab;
    }
    return nullptr;
}

// Only a nick gets a query: no channel, nothing that cannot be written to.
void ChatWidget::openQuery(const QString& nick)
{
    if (!ircSession->isMessageTarget(nick) || ircSession->isChannel(nick))
        return;
    ircSession->message(nick, QString());
    if (findTab(nick))
        selectTab(nick);
}

// The label turns blue and the inbound sound plays when the message's tab is
// not in front or the host window is minimized; the own nick makes no sound.
void ChatWidget::notifyIncoming(ChatTab* tab, const QString& origin)
{
    QWidget* mainWindow = hostLoader->mainWindow();
    const bool minimized = mainWindow && mainWindow->isMinimized();
    const bool active = ui.ircTab->isCurrentTab(tab->receiver());
    printDiagnostic(QString());
    printDiagnostic(QStringLiteral("---------------"));
    printDiagnostic(QStringLiteral("bMinimized: ") + boolText(minimized));
    printDiagnostic(QStringLiteral("bActiveTab: ") + boolText(active));
    if (active && !minimized)
        return;
    ui.ircTab->setTabColor(tab->receiver(), highlightColor);
    if (origin != ircSession->nick())
        playSound(inboundSoundFile());
}

void ChatWidget::on_bufferAdded(MyIrcBuffer* pBuffer)
{
    if (!serverBufferTaken) {
        serverBufferTaken = true;
        statusBuffer = pBuffer;
        connectBufferSignals(pBuffer, this);
        if (ChatTab* status = findTab(QStringLiteral("Status")))
            status->setBuffer(pBuffer);
        return;
    }
    const QString name = pBuffer->receiver();
    const TabType type = name.startsWith(QLatin1Char('#')) ? ChannelTab : QueryTab;
    if (ircSession->isReceiving() && !admitServerTab(type))
        refuseTab(pBuffer, type);
    else
        createTab(name, type)->setBuffer(pBuffer);
}

// The tab bar lays every tab out again for each new one, so the number of
// tabs is what the server must not decide alone.
bool ChatWidget::admitServerTab(TabType type)
{
    if (ui.ircTab->count() - 1 >= maxServerTabs)
        return false;
    if (type != QueryTab)
        return true;
    const qint64 now = clock.elapsed();
    while (!queryTabTimes.isEmpty() && now - queryTabTimes.first() >= 60 * 1000)
        queryTabTimes.removeFirst();
    if (queryTabTimes.size() >= queryTabsPerMinute)
        return false;
    queryTabTimes.append(now);
    queryOverflowShown = false;
    return true;
}

void ChatWidget::refuseTab(MyIrcBuffer* buffer, TabType type)
{
    const QString name = buffer->receiver();
    if (type == ChannelTab) {
        ircSession->part(name, QLatin1String(leaveReason));
        showInStatus(QStringLiteral("Too many tabs open (%1): left %2").arg(maxServerTabs).arg(name), LineColor::Error);
    } else {
        if (!queryOverflowShown) {
            queryOverflowShown = true;
            showInStatus(QStringLiteral("Too many new conversations: messages from new senders are shown "
                                        "here for now (click a name to open its tab)"),
                         LineColor::Error);
        }
        connect(buffer, &MyIrcBuffer::messageReceived, this, &ChatWidget::showSenderInStatus);
        connect(buffer, &MyIrcBuffer::noticeReceived, this, &ChatWidget::showSenderInStatus);
    }
    QTimer::singleShot(0, buffer, [this, buffer] {
        ircSession->removeBuffer(buffer);
        buffer->deleteLater();
    });
}

// A line without origin is the plug-in's own note; one with an origin is a
// sender's message, shown as "<nick> text" with the nick opening its tab.
void ChatWidget::showSenderInStatus(const QString& origin, const QString& text)
{
    ChatTab* status = findTab(QStringLiteral("Status"));
    if (!status || text.isEmpty())
        return;
    status->appendLine(origin, text, LineColor::Message);
    notifyIncoming(status, origin);
}

// A buffer that leaves the session (our own part confirmed, a conversation
// over) takes its tab with it.
void ChatWidget::on_bufferRemoved(MyIrcBuffer* pBuffer)
{
    printDiagnostic(QStringLiteral("buffer removed for xxx"));
    for (int i = 0; i < ui.ircTab->count(); ++i) {
        auto* tab = qobject_cast<ChatTab*>(ui.ircTab->widget(i));
        if (tab && tab->tabType() != StatusTab && tab->buffer() == pBuffer) {
            discardTab(tab);
            return;
        }
    }
}

// The user closed a tab: a channel is left; the buffer leaves the session
// and is deleted with the page.
void ChatWidget::on_closeTab(int index)
{
    auto* tab = qobject_cast<ChatTab*>(ui.ircTab->widget(index));
    if (!tab)
        return;
    // The page itself goes: looking it up by its receiver would miss a query
    // whose partner changed nick, or a tab whose buffer is gone.
    const QPointer<MyIrcBuffer> buffer = tab->buffer();
    discardTab(tab);
    if (buffer) {
        if (tab->tabType() == ChannelTab)
            ircSession->part(buffer->receiver(), QLatin1String(leaveReason));
        ircSession->removeBuffer(buffer);
        if (buffer != statusBuffer)
            buffer->deleteLater();
    }
}

// Connecting

void ChatWidget::connectToIrc()
{
    const Settings::ConnectionSettings settings = Settings::readConnectionSettings();
    // A nick that cannot be sent is as good as none.
    if (!settings.isComplete() || !MyIrcSession::isValidParameter(settings.nick)) {
        if (ChatTab* status = findTab(QStringLiteral("Status")))
            status->appendNotice(QStringLiteral("Missing configuration parameters"), LineColor::Error);
        openWizard();
        return;
    }
    ircSession->setNick(settings.nick);
    ircSession->setRealName(settings.realName);
    ircSession->setIdent(settings.ident);
    ircSession->setAutoReconnectDelay(Settings::reconnectDelay());
    ircSession->setSecure(settings.secure);
    ircSession->setTrustedFingerprints(settings.trusted);
    withPasswords([this, settings](const QString& server, const QString& account) {
        ircSession->setServerPassword(server);
        ircSession->setAccountLogin(settings.nick, account);
        ircSession->connectToServer(settings.server, quint16(settings.port), quint16(settings.lastPort));
    });
    showInAllTabs(QStringLiteral("Trying to connect..."), LineColor::Progress);
    setActionState("Disconnect", ":/base/irc-hash-red.png");
}

// The wizard the page opens is the page's: it opens without waiting for it
// to close, and goes with the page.
void ChatWidget::openWizard()
{
    if (!configWizard) {
        configWizard = new Config;
        configWizard->setAttribute(Qt::WA_DeleteOnClose);
    }
    configWizard->show();
    configWizard->activateWindow();
}

// The connection starts in use once both passwords are known; the store is
// not waited for. A newer attempt, or a disconnection meanwhile, makes the
// answer void. A store that failed leaves the passwords empty.
void ChatWidget::withPasswords(const std::function<void(const QString& server, const QString& account)>& use)
{
    const quint64 attempt = ++connectAttempt;
    Settings::readPasswords(this, [this, attempt, use](bool, const QString& server, const QString& account) {
        if (attempt == connectAttempt)
            use(server, account);
    });
}

// The session has closed the connection and will not retry it. Yes trusts
// this certificate from now on and connects again at once.
void ChatWidget::onCertificateRejected(const QStringList& errors, const QString& fingerprint)
{
    showInStatus(QStringLiteral("Certificate not trusted: %1; SHA-256 fingerprint %2")
                     .arg(errors.join(QStringLiteral("; ")), fingerprint),
                 LineColor::Error);
    setActionState("Connect", ":/base/irc-hash.png");
    if (certificateQuestion) { // an older question is void
        certificateQuestion->disconnect(this);
        certificateQuestion->close();
    }
    if (fingerprint.isEmpty())
        return; // nothing to trust
    const QString text = QStringLiteral(
                             "The certificate of %1 could not be verified:\n%2\n\n"
                             "SHA-256 fingerprint:\n%3\n\n"
                             "Trust this certificate for this server and connect?")
                             .arg(ircSession->host(), errors.join(QLatin1Char('\n')), fingerprint);
    certificateQuestion = new QMessageBox(QMessageBox::Question, QStringLiteral("Untrusted certificate"), text,
                                          QMessageBox::Yes | QMessageBox::No, this);
    certificateQuestion->setDefaultButton(QMessageBox::No);
    certificateQuestion->setAttribute(Qt::WA_DeleteOnClose);
    connect(certificateQuestion, &QMessageBox::finished, this, [this, fingerprint](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        Settings::trustCertificate(fingerprint);
        // Not from inside the box's click: reading the passwords runs the
        // event loop, which may delete the closed box under it.
        QMetaObject::invokeMethod(this, &ChatWidget::connectToIrc, Qt::QueuedConnection);
    });
    certificateQuestion->open();
}

void ChatWidget::disconnectFromIrc()
{
    ++connectAttempt; // a connection still waiting for its passwords does not start
    ircSession->quit(QLatin1String(leaveReason));
    ircSession->disconnectFromServer();
    setActionState("Connect", ":/base/irc-hash.png");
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
    connected = true;
    showInAllTabs(QStringLiteral("Connected"), LineColor::Progress);
}

// No one is known to be in any channel until the next join.
void ChatWidget::on_disconnected()
{
    connected = false;
    for (int i = 0; i < ui.ircTab->count(); ++i) {
        auto* tab = qobject_cast<ChatTab*>(ui.ircTab->widget(i));
        if (tab && tab->tabType() == ChannelTab)
            tab->nickList().clear();
    }
    showInAllTabs(QStringLiteral("Connection closed"), LineColor::Error);
}

void ChatWidget::on_numericMessageReceived(const QString& /*origin*/, uint code, const QStringList& /*params*/)
{
    if (code == 376 || code == 422) {
        runStartupCommands();
        rejoinOpenChannels();
    }
}

// The channels whose tabs are open are joined again with their keys, unless
// the startup commands joined them already.
void ChatWidget::rejoinOpenChannels()
{
    for (int i = 0; i < ui.ircTab->count(); ++i) {
        auto* tab = qobject_cast<ChatTab*>(ui.ircTab->widget(i));
        if (!tab || tab->tabType() != ChannelTab || tab->receiver().isEmpty())
            continue;
        const QString channel = tab->receiver();
        if (!ircSession->isJoinRequested(channel))
            ircSession->join(channel, ircSession->channelKey(channel));
    }
}

// "SUBJECT: TEXT" in the conversation with that subject, else in front.
void ChatWidget::showErrorReply(const QString& subject, const QString& text)
{
    ChatTab* tab = subject.isEmpty() ? nullptr : findTabByReceiver(subject);
    if (!tab)
        tab = currentTab();
    if (tab)
        tab->appendNotice(subject.isEmpty() ? text : QStringLiteral("%1: %2").arg(subject, text), LineColor::Error);
}

void ChatWidget::showServerError(const QString& text)
{
    if (ChatTab* status = findTab(QStringLiteral("Status")))
        status->appendNotice(text, LineColor::Error);
}

// Runs after every login, automatic reconnections included, in whichever tab
// is current at that moment.
void ChatWidget::runStartupCommands()
{
    printDiagnostic(QStringLiteral("execute startup commands..."));
    const QStringList commands = Settings::startupCommands();
    for (QString command : commands) {
        if (command.isEmpty())
            continue;
        if (!command.startsWith(QLatin1Char('/')))
            command.prepend(QLatin1Char('/'));
        if (ChatTab* tab = currentTab())
            runCommand(tab, command);
    }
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
        if (connected)
            tab->sendMessage(line);
        else
            showInAllTabs(QStringLiteral("Not connected"), LineColor::Error);
    } else {
        enterLine(QLatin1Char('/') + line); // in the status tab every line is a command
    }
}

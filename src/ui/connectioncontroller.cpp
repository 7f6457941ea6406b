#include "connectioncontroller.h"

#include "chattab.h"
#include "clock.h"
#include "commandline.h"
#include "config.h"
#include "conversationlogs.h"
#include "credentials.h"
#include "diagnostic.h"
#include "myircsession.h"
#include "replydesk.h"
#include "settings.h"
#include "tabregistry.h"

#include <QMessageBox>
#include <QWidget>

namespace {

// The commands after login run for the program, not for the user: they
// pick no tab (/join, /msg and /query select theirs when the user types
// them), so a reconnection leaves the tab in front where it is. A channel
// whose tab they open comes to the front as any new channel does.
class StartupCommandHost : public CommandHost
{
public:
    explicit StartupCommandHost(CommandHost& page)
        : page(page)
    {
    }

    MyIrcSession* session() const override { return page.session(); }
    bool isConnected() const override { return page.isConnected(); }
    ChatTab* currentTab() const override { return page.currentTab(); }
    void selectTab(const QString&) override {}
    void removeTabByName(const QString& name) override { page.removeTabByName(name); }
    void connectToIrc() override { page.connectToIrc(); }
    void disconnectFromIrc(const QString& reason = QString()) override { page.disconnectFromIrc(reason); }
    ServerReplies* replies() const override { return page.replies(); }
    NotifyList* notifyList() const override { return page.notifyList(); }
    QString networkName() const override { return page.networkName(); }
    QString networkGroup() const override { return page.networkGroup(); }
    bool isActive() const override { return page.isActive(); }
    NetworkDirectory* directory() const override { return page.directory(); }

private:
    CommandHost& page;
};

// The first words of what is said about a certificate other than the one trusted.
QString changedText(const QString& server)
{
    return QStringLiteral("The certificate of %1 has changed since you trusted it").arg(server);
}

// What the certificate question says: a certificate seen the first time, or
// one that replaced the one trusted (trusted is not empty then); and
// whether it can be trusted for good.
QString questionText(const QString& host, quint16 port, const QStringList& errors, const QString& fingerprint,
                     const QString& trusted, bool trustable)
{
    const QString reasons = errors.join(QLatin1Char('\n'));
    QString text;
    if (trusted.isEmpty()) {
        text = QStringLiteral(
                   "The certificate of %1 (port %2) could not be verified:\n%3\n\nSHA-256 fingerprint:\n%4\n\n")
                   .arg(host, QString::number(port), reasons, fingerprint);
    } else {
        text = changedText(QStringLiteral("%1:%2").arg(host).arg(port))
            + QStringLiteral(
                  ".\n\nSHA-256 fingerprint you trusted:\n%1\n\nSHA-256 fingerprint shown now:\n%2\n\n"
                  "It could not be verified:\n%3\n\n"
                  "A certificate changes when the server's is renewed, but also when someone intercepts "
                  "the connection. Compare the new fingerprint with the one the network publishes.\n\n")
                  .arg(trusted, fingerprint, reasons);
    }
    if (!trustable)
        return text
            + QStringLiteral(
                   "It cannot be trusted for good: you will be asked again at each connection.\n"
                   "Connect this time anyway?");
    return text
        + (trusted.isEmpty() ? QStringLiteral("Trust this certificate for this server and connect?")
                             : QStringLiteral("Trust the new certificate for this server instead and connect?"));
}

} // namespace

ConnectionController::ConnectionController(MyIrcSession* session, TabRegistry* tabs, CommandHost& commands,
                                           QWidget* page, const QString& settingsGroup)
    : QObject(page)
    , session(session)
    , tabs(tabs)
    , commands(commands)
    , page(page)
    , group(settingsGroup)
{
    connect(session, &MyIrcSession::errorReplyReceived, this, &ConnectionController::showErrorReply);
    connect(session, &MyIrcSession::serverErrorReceived, this, &ConnectionController::showServerError);
    // A NICK goes out for the command typed in the tab in front (or a
    // startup command run there): a refusal is told there.
    connect(session, &MyIrcSession::nickRequested, this, [this, tabs] { nickTab = tabs->currentTab(); });
    connect(session, &MyIrcSession::nickRefused, this, &ConnectionController::showNickRefusal);
    connect(session, &MyIrcSession::joinRefused, this,
            [this](const QString& channel, const QString& reason) { showErrorReply(channel, reason); });
    connect(session, &MyIrcSession::certificateRejected, this, &ConnectionController::onCertificateRejected);
    connect(session, &MyIrcSession::ready, this, &ConnectionController::onRegistrationReady);
    connect(session, &MyIrcSession::secureConnectionEstablished, this, [tabs](const QString& protocol) {
        tabs->showInStatus(QStringLiteral("Secure connection (TLS) ") + protocol, LineColor::Progress);
    });
    connect(session, &MyIrcSession::secureConnectionFailed, this, [tabs](const QString& reason) {
        tabs->showInStatus(QStringLiteral("Secure connection failed: ") + reason, LineColor::Error);
    });
    connect(session, &MyIrcSession::accountPasswordWithheld, this, [tabs] {
        tabs->showInStatus(QStringLiteral("Account password not sent: the connection is not secure"), LineColor::Error);
    });
    connect(session, &MyIrcSession::accountLoginNotOffered, this, [tabs] {
        tabs->showInStatus(QStringLiteral("The server does not offer SASL; not logged in"), LineColor::Error);
    });
    connect(session, &MyIrcSession::accountLoggedIn, this, [tabs](const QString& account) {
        tabs->showInStatus(QStringLiteral("Logged in as ") + account, LineColor::Progress);
    });
    connect(session, &MyIrcSession::accountLoginFailed, this, [tabs](const QString& reason) {
        tabs->showInStatus(reason.isEmpty() ? QStringLiteral("Login failed")
                                            : QStringLiteral("Login failed: ") + reason,
                           LineColor::Error);
    });
    connect(session, &MyIrcSession::linkFailed, this,
            [tabs](MyIrcSession::LinkFailure, const QString& text) { tabs->showInStatus(text, LineColor::Error); });
    connect(session, &MyIrcSession::secureUpgrade, this, [tabs](quint16 port) {
        tabs->showInStatus(
            QStringLiteral("The server asks for a secure connection: connecting with TLS to port %1").arg(port),
            LineColor::Progress);
    });
    // The policy's time runs on the session's clock; a duration of 0 removes it.
    connect(session, &MyIrcSession::securePolicyReceived, this,
            [session](const QString& host, quint16 port, qint64 durationSeconds) {
                const qint64 expires = durationSeconds > 0 ? session->clock()->nowMsecs() + durationSeconds * 1000 : 0;
                Settings::keepSecurePolicy(host, port, expires);
            });
    // The session drops the passwords once logged in: its own reconnections read them from the store again.
    session->setPasswordSource([this](const auto& deliver) {
        Settings::readPasswords(
            this,
            [this, deliver](bool ok, const QString& server, const QString& account, const QString& error) {
                if (!ok)
                    passwordsUnreadable(error);
                notePasswords(server, account);
                deliver(server, account);
            },
            group);
    });
    // Only this network's entries: another network's store failure is told in its own Status.
    Settings::whenPasswordNotSaved(this, [this, tabs](const QString& key, const QString& error) {
        const bool server = key == Settings::inGroup(Settings::serverPasswordKey, group).key;
        if (!server && key != Settings::inGroup(Settings::personalPasswordKey, group).key)
            return;
        const QString which = server ? QStringLiteral("server") : QStringLiteral("personal");
        tabs->showInStatus(QStringLiteral("The %1 password could not be saved in the credential store (%2): it is "
                                          "used until the plug-in is unloaded")
                               .arg(which, error),
                           LineColor::Error);
    });
}

ConnectionController::~ConnectionController()
{
    delete configWizard.data();
}

void ConnectionController::connectToIrc()
{
    const Settings::ConnectionSettings settings = Settings::readConnectionSettings(group);
    // A nick that cannot be sent is as good as none.
    if (!settings.isComplete() || !MyIrcSession::isValidParameter(settings.nick)) {
        tabs->showInStatus(QStringLiteral("Missing configuration parameters"), LineColor::Error);
        openWizard();
        return;
    }
    session->setNick(settings.nick);
    session->setRealName(settings.realName);
    session->setIdent(settings.ident);
    session->setAutoReconnectDelay(Settings::reconnectDelay());
    // A server's policy kept from an earlier TLS connection, not expired,
    // makes a clear-text setting connect with TLS to the policy's port.
    const Settings::SecurePolicy policy = Settings::securePolicy(settings.server);
    const bool upgrade = !settings.secure && policy.port != 0 && policy.expiresMsecs > session->clock()->nowMsecs();
    const quint16 firstPort = upgrade ? policy.port : quint16(settings.port);
    const quint16 lastPort = upgrade ? policy.port : quint16(settings.lastPort);
    session->setSecure(settings.secure || upgrade);
    session->setTrustedCertificates(settings.trusted);
    session->setClientCertificate(settings.clientCertificate);
    withPasswords([this, settings, firstPort, lastPort](const QString& server, const QString& account) {
        notePasswords(server, account);
        session->setServerPassword(server);
        session->setAccountLogin(settings.nick, account);
        session->connectToServer(settings.server, firstPort, lastPort);
    });
    tabs->showInAllTabs(QStringLiteral("Trying to connect..."), LineColor::Progress);
    active = true;
    emit activeChanged(true);
}

void ConnectionController::disconnectFromIrc(const QString& reason)
{
    ++connectAttempt; // a connection still waiting for its passwords does not start
    session->quit(reason.isEmpty() ? QLatin1String(leaveReason) : reason);
    session->disconnectFromServer();
    active = false;
    emit activeChanged(false);
}

// The wizard the page opens is the page's: it opens without waiting for it
// to close, and goes with the page. It opens when Connect finds settings
// missing, so its Finish connects (the page has applied the settings by
// then); it goes by the event loop, as a wizard that closes cannot open
// again from within its own Finish.
// Networks whose settings are missing share the wizard one of them opened
// (the action connects several at once): its Finish connects each.
void ConnectionController::openWizard()
{
    static QPointer<Config> shared;
    if (!configWizard) {
        if (!shared) {
            shared = new Config(group);
            shared->setAttribute(Qt::WA_DeleteOnClose);
        }
        configWizard = shared;
        connect(configWizard, &QDialog::accepted, this, [this] {
            configWizard.clear(); // it deletes itself; a Connect meanwhile opens a new one
            if (!active)
                QMetaObject::invokeMethod(this, &ConnectionController::connectToIrc, Qt::QueuedConnection);
        });
    }
    configWizard->show();
    configWizard->activateWindow();
}

// The connection starts in use once both passwords are known; the store is
// not waited for. A newer attempt, or a disconnection meanwhile, makes the
// answer void. A store that failed leaves the passwords empty, and Status
// says so.
void ConnectionController::withPasswords(const std::function<void(const QString& server, const QString& account)>& use)
{
    const quint64 attempt = ++connectAttempt;
    Settings::readPasswords(
        this,
        [this, attempt, use](bool ok, const QString& server, const QString& account, const QString& error) {
            if (attempt != connectAttempt)
                return;
            if (!ok)
                passwordsUnreadable(error);
            use(server, account);
        },
        group);
}

void ConnectionController::setConversationLogs(ConversationLogs* pageLogs)
{
    logs = pageLogs;
}

void ConnectionController::notePasswords(const QString& server, const QString& account)
{
    if (!logs)
        return;
    logs->noteSentSecret(server);
    logs->noteSentSecret(account);
}

void ConnectionController::passwordsUnreadable(const QString& error)
{
    tabs->showInStatus(QStringLiteral("The passwords could not be read from the credential store (%1)").arg(error),
                       LineColor::Error);
}

// The session has closed the connection and will not retry it. Yes trusts
// this certificate for this server and port from now on and connects again
// at once. A certificate that fails for more than a missing trusted issuer
// (another name, an expiry) cannot be trusted for good: Yes connects this
// once, and the next connection asks again. Another certificate than the
// one trusted there is asked about as a change, not as a new one: it is
// what an attacker in the middle would show.
void ConnectionController::onCertificateRejected(const QStringList& errors, const QString& fingerprint, bool trustable)
{
    const QString host = session->host();
    const quint16 port = session->port();
    const QString server = QStringLiteral("%1:%2").arg(host).arg(port);
    QString trusted = session->trustedCertificate(port);
    if (trusted == fingerprint)
        trusted.clear(); // the certificate trusted, with another failure (an expiry, say)
    showRejection(errors, fingerprint, trusted);
    active = false;
    emit activeChanged(false);
    if (certificateQuestion) { // an older question is void
        certificateQuestion->disconnect(this);
        certificateQuestion->close();
    }
    if (fingerprint.isEmpty())
        return; // nothing to trust
    const bool changed = !trusted.isEmpty();
    certificateQuestion = new QMessageBox(
        changed ? QMessageBox::Warning : QMessageBox::Question,
        changed ? QStringLiteral("Certificate changed") : QStringLiteral("Untrusted certificate"),
        questionText(host, port, errors, fingerprint, trusted, trustable), QMessageBox::Yes | QMessageBox::No, page);
    certificateQuestion->setTextFormat(Qt::PlainText); // the host name is as typed
    certificateQuestion->setDefaultButton(QMessageBox::No);
    certificateQuestion->setAttribute(Qt::WA_DeleteOnClose);
    connect(certificateQuestion, &QMessageBox::finished, this,
            [this, host, port, server, fingerprint, trustable, changed](int answer) {
                if (answer != QMessageBox::Yes)
                    return;
                if (trustable)
                    Settings::trustCertificate(host, port, fingerprint);
                else
                    session->acceptRejectedCertificateOnce();
                if (trustable && changed)
                    tabs->showInStatus(QStringLiteral("The new certificate of %1 is trusted from now on").arg(server),
                                       LineColor::Progress);
                // Not from inside the box's click: reading the passwords runs the
                // event loop, which may delete the closed box under it.
                QMetaObject::invokeMethod(this, &ConnectionController::connectToIrc, Qt::QueuedConnection);
            });
    certificateQuestion->open();
}

// Red lines in Status: why the certificate failed, and that it is another
// than the one trusted (when one is).
void ConnectionController::showRejection(const QStringList& errors, const QString& fingerprint, const QString& trusted)
{
    tabs->showInStatus(QStringLiteral("Certificate not trusted: %1; SHA-256 fingerprint %2")
                           .arg(errors.join(QStringLiteral("; ")), fingerprint),
                       LineColor::Error);
    if (trusted.isEmpty() || fingerprint.isEmpty())
        return;
    const QString server = QStringLiteral("%1:%2").arg(session->host()).arg(session->port());
    tabs->showInStatus(changedText(server)
                           + QStringLiteral(": SHA-256 fingerprint %1 trusted, %2 shown now").arg(trusted, fingerprint),
                       LineColor::Error);
}

void ConnectionController::onConnected()
{
    connected = true;
    tabs->showInAllTabs(QStringLiteral("Connected"), LineColor::Progress);
}

void ConnectionController::onDisconnected()
{
    connected = false;
    tabs->clearNickLists();
    tabs->showInAllTabs(QStringLiteral("Connection closed"), LineColor::Error);
}

void ConnectionController::onRegistrationReady()
{
    runStartupCommands();
    rejoinOpenChannels();
}

// Runs after every login, automatic reconnections included, in whichever tab
// is current at that moment, and leaves it current.
void ConnectionController::runStartupCommands()
{
    printDiagnostic(QStringLiteral("execute startup commands..."));
    const QStringList startup = Settings::startupCommands(group);
    StartupCommandHost host(commands);
    for (QString command : startup) {
        if (command.isEmpty())
            continue;
        if (!command.startsWith(QLatin1Char('/')))
            command.prepend(QLatin1Char('/'));
        if (ChatTab* tab = tabs->currentTab())
            runCommandLine(host, tab, command);
    }
}

// The channels whose tabs are open are joined again with their keys, unless
// the startup commands joined them already.
void ConnectionController::rejoinOpenChannels()
{
    QList<QPair<QString, QString>> channels;
    for (ChatTab* tab : tabs->tabs()) {
        if (tab->tabType() != ChannelTab || tab->receiver().isEmpty())
            continue;
        const QString channel = tab->receiver();
        if (!session->isJoinRequested(channel))
            channels.append({channel, session->channelKey(channel)});
    }
    session->joinAll(channels);
}

void ConnectionController::showErrorReply(const QString& subject, const QString& text)
{
    // The answer to a labeled request: in the tab the request was typed in.
    ChatTab* tab = qobject_cast<ChatTab*>(session->replies()->replyOrigin());
    if (!tab)
        tab = tabs->findReceiver(subject);
    if (!tab)
        tab = tabs->currentTab();
    if (tab)
        tab->appendNotice(subject.isEmpty() ? text : QStringLiteral("%1: %2").arg(subject, text), LineColor::Error);
}

// Not in the conversation of someone who has that nick: in the tab where
// the nick was asked for, or the one in front.
void ConnectionController::showNickRefusal(const QString& nick, const QString& reason)
{
    ChatTab* tab = nickTab ? nickTab.data() : tabs->currentTab();
    if (tab)
        tab->appendNotice(QStringLiteral("%1: %2").arg(nick, reason), LineColor::Error);
}

void ConnectionController::showServerError(const QString& text)
{
    tabs->tellInStatus(text, LineColor::Error);
}

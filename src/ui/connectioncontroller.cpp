#include "connectioncontroller.h"

#include "commandline.h"
#include "config.h"
#include "credentials.h"
#include "diagnostic.h"
#include "myircsession.h"
#include "settings.h"
#include "tabregistry.h"

#include <QMessageBox>
#include <QWidget>

ConnectionController::ConnectionController(MyIrcSession* session, TabRegistry* tabs, CommandHost& commands,
                                           QWidget* page)
    : QObject(page)
    , session(session)
    , tabs(tabs)
    , commands(commands)
    , page(page)
{
    connect(session, &MyIrcSession::errorReplyReceived, this, &ConnectionController::showErrorReply);
    connect(session, &MyIrcSession::serverErrorReceived, this, &ConnectionController::showServerError);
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
    connect(session, &MyIrcSession::accountLoginFailed, this,
            [tabs] { tabs->showInStatus(QStringLiteral("Login failed"), LineColor::Error); });
}

ConnectionController::~ConnectionController()
{
    delete configWizard.data();
}

void ConnectionController::connectToIrc()
{
    const Settings::ConnectionSettings settings = Settings::readConnectionSettings();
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
    session->setSecure(settings.secure);
    session->setTrustedFingerprints(settings.trusted);
    withPasswords([this, settings](const QString& server, const QString& account) {
        session->setServerPassword(server);
        session->setAccountLogin(settings.nick, account);
        session->connectToServer(settings.server, quint16(settings.port), quint16(settings.lastPort));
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
// to close, and goes with the page.
void ConnectionController::openWizard()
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
void ConnectionController::withPasswords(const std::function<void(const QString& server, const QString& account)>& use)
{
    const quint64 attempt = ++connectAttempt;
    Settings::readPasswords(this, [this, attempt, use](bool, const QString& server, const QString& account) {
        if (attempt == connectAttempt)
            use(server, account);
    });
}

// The session has closed the connection and will not retry it. Yes trusts
// this certificate from now on and connects again at once.
void ConnectionController::onCertificateRejected(const QStringList& errors, const QString& fingerprint)
{
    tabs->showInStatus(QStringLiteral("Certificate not trusted: %1; SHA-256 fingerprint %2")
                           .arg(errors.join(QStringLiteral("; ")), fingerprint),
                       LineColor::Error);
    active = false;
    emit activeChanged(false);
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
                             .arg(session->host(), errors.join(QLatin1Char('\n')), fingerprint);
    certificateQuestion = new QMessageBox(QMessageBox::Question, QStringLiteral("Untrusted certificate"), text,
                                          QMessageBox::Yes | QMessageBox::No, page);
    certificateQuestion->setDefaultButton(QMessageBox::No);
    certificateQuestion->setAttribute(Qt::WA_DeleteOnClose);
    connect(certificateQuestion, &QMessageBox::finished, this, [this, fingerprint](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        Settings::trustCertificate(fingerprint);
        // Not from inside the box's click: reading the passwords runs the
        // event loop, which may delete the closed box under it.
        QMetaObject::invokeMethod(this, &ConnectionController::connectToIrc, Qt::QueuedConnection);
    });
    certificateQuestion->open();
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
// is current at that moment.
void ConnectionController::runStartupCommands()
{
    printDiagnostic(QStringLiteral("execute startup commands..."));
    const QStringList startup = Settings::startupCommands();
    for (QString command : startup) {
        if (command.isEmpty())
            continue;
        if (!command.startsWith(QLatin1Char('/')))
            command.prepend(QLatin1Char('/'));
        if (ChatTab* tab = tabs->currentTab())
            runCommandLine(commands, tab, command);
    }
}

// The channels whose tabs are open are joined again with their keys, unless
// the startup commands joined them already.
void ConnectionController::rejoinOpenChannels()
{
    for (ChatTab* tab : tabs->tabs()) {
        if (tab->tabType() != ChannelTab || tab->receiver().isEmpty())
            continue;
        const QString channel = tab->receiver();
        if (!session->isJoinRequested(channel))
            session->join(channel, session->channelKey(channel));
    }
}

void ConnectionController::showErrorReply(const QString& subject, const QString& text)
{
    ChatTab* tab = tabs->findReceiver(subject);
    if (!tab)
        tab = tabs->currentTab();
    if (tab)
        tab->appendNotice(subject.isEmpty() ? text : QStringLiteral("%1: %2").arg(subject, text), LineColor::Error);
}

void ConnectionController::showServerError(const QString& text)
{
    tabs->showInStatus(text, LineColor::Error);
}

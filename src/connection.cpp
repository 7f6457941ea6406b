// Connecting, disconnecting and what the user sees on the way.
#include "chatwidget.h"

#include "config.h"
#include "irc.h"
#include "settings.h"

#include <QAction>
#include <QIcon>

#include <cstdio>

namespace {
// Sent as the QUIT reason when the user disconnects.
const char quitReason[] = "powered by HV9/IRC";
// Seconds the session waits before reconnecting after a dropped or failed connection.
const int reconnectDelay = 10;
} // namespace

void ChatWidget::connectToIrc()
{
    const Settings::ConnectionSettings settings = Settings::readConnectionSettings();
    // With incomplete settings, the notice goes to the Status tab if one exists and the
    // configuration dialog runs modally; no connection is attempted, even after the dialog closes.
    if (!settings.isComplete()) {
        if (ChatTab* status = findTab(QStringLiteral("Status")))
            status->appendNotice(QStringLiteral("Missing configuration parameters"), 13);
        Config config;
        config.exec();
        return;
    }
    // These must come before connectToServer, which copies nick, ident and real name into the
    // connection; setNick keeps the old nick when the new one is unusable.
    session->setNick(settings.nick);
    session->setRealName(settings.realName);
    session->setIdent(settings.ident);
    session->setAutoReconnectDelay(reconnectDelay);
    session->connectToServer(settings.server, quint16(settings.port));
    showInAllTabs(QStringLiteral("Trying to connect..."), 14);
    setActionState("Disconnect", ":/base/irc-hash-red.png");
}

void ChatWidget::disconnectFromIrc()
{
    // QUIT goes first, while the socket may still be open; closing afterwards also ends an attempt
    // that never registered.
    session->quit(QLatin1String(quitReason));
    session->disconnectFromServer();
    setActionState("Connect", ":/base/irc-hash.png");
}

void ChatWidget::setActionState(const char* tooltip, const char* icon)
{
    if (!connectAction)
        return;
    connectAction->setToolTip(QString::fromLatin1(tooltip));
    connectAction->setIcon(QIcon(QString::fromLatin1(icon)));
}

void ChatWidget::on_connected()
{
    connected = true;
    showInAllTabs(QStringLiteral("Connected"), 14);
}

void ChatWidget::on_disconnected()
{
    connected = false;
    showInAllTabs(QStringLiteral("Connection closed"), 13);
}

void ChatWidget::on_numericMessageReceived(const QString& /*origin*/, uint code, const QStringList& /*params*/)
{
    // 376 ends the message of the day and 422 reports that there is none; either one closes the
    // login, so the commands run once per login, reconnections included.
    if (code == 376 || code == 422)
        runStartupCommands();
}

// Runs after every login, automatic reconnections included, in whichever tab
// is current at that moment.
void ChatWidget::runStartupCommands()
{
    printf("execute startup commands...\n");
    fflush(stdout);
    const QStringList commands = Settings::startupCommands();
    // Each entry is copied, so adding the slash leaves the stored list alone: "join #x" runs as
    // "/join #x".
    for (QString command : commands) {
        if (command.isEmpty())
            continue;
        if (!command.startsWith(QLatin1Char('/')))
            command.prepend(QLatin1Char('/'));
        if (ChatTab* tab = currentTab())
            runCommand(tab, command);
    }
}

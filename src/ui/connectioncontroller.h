// Connecting one network's session: settings and passwords, the certificate
// question, what runs once registered, and where the server's errors go.
#pragma once

#include "linestyle.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class ChatTab;
class CommandHost;
class Config;
class ConversationLogs;
class MyIrcSession;
class QMessageBox;
class QWidget;
class TabRegistry;

/**
 * Connects and disconnects one network's session, and says in that
 * network's tabs how it goes. Reads the network's settings group and (from
 * its credential entries, without waiting for the store) the passwords; asks whether to trust a certificate that
 * failed; once registered, runs the startup commands and joins the open channels again. Lines about the connection go
 * to the registry's tabs (the network's own); the commands run through the network's command host. Lives as a child of
 * the page, whose widget parents its dialogs.
 */
class ConnectionController : public QObject
{
    Q_OBJECT

public:
    /// settingsGroup: the network's (Settings::inGroup()); empty for the
    /// first network, whose settings are the file's top-level keys.
    ConnectionController(MyIrcSession* session, TabRegistry* tabs, CommandHost& commands, QWidget* page,
                         const QString& settingsGroup = QString());
    ~ConnectionController() override;

    /// Connects with the stored settings, or opens the settings wizard when
    /// they are incomplete.
    void connectToIrc();
    /// Sends QUIT with the reason (leaveReason when empty) and closes the
    /// connection; a connection still waiting for its passwords does not start.
    void disconnectFromIrc(const QString& reason = QString());
    bool isConnected() const { return connected; }
    /// From the user's Connect until the user's Disconnect: connected, or
    /// trying to be.
    bool isActive() const { return active; }
    /// The settings wizard the page opened, while it is open.
    Config* wizard() const { return configWizard; }
    /// The network's logs, told the passwords handed to the session (an answer
    /// that repeats one is logged masked).
    void setConversationLogs(ConversationLogs* logs);

public slots:
    void onConnected();
    /// No one is known to be in any channel until the next join.
    void onDisconnected();
    /// Registration is complete (end of the MOTD, or none): the startup
    /// commands run, then the open channels are joined again.
    void onRegistrationReady();
    /// "SUBJECT: TEXT" in the conversation with that subject, else in front;
    /// also a refused join, whose subject is the channel.
    void showErrorReply(const QString& subject, const QString& text);
    /// "NICK: REASON" where the nick change was asked for.
    void showNickRefusal(const QString& nick, const QString& reason);
    void showServerError(const QString& text);

signals:
    /// True: a connection is wanted (the action offers to disconnect);
    /// false: none is (the action offers to connect).
    void activeChanged(bool active);

private:
    /// Reads the server and the account password from the credential store
    /// and hands them to use.
    void withPasswords(const std::function<void(const QString& server, const QString& account)>& use);
    /// Shows the settings wizard, opened when missing, with this network
    /// selected; its Finish connects.
    void openWizard();
    /// The connection was closed over a certificate that failed: says why and
    /// asks whether to trust it (trustable), or to connect this once.
    void onCertificateRejected(const QStringList& errors, const QString& fingerprint, bool trustable);
    /// trusted: the fingerprint trusted for that server and port, when it
    /// is another than the certificate's.
    void showRejection(const QStringList& errors, const QString& fingerprint, const QString& trusted);
    void passwordsUnreadable(const QString& error);
    /// The passwords go to the session: the logs mask them a while.
    void notePasswords(const QString& server, const QString& account);
    void runStartupCommands();
    void rejoinOpenChannels();

    MyIrcSession* session;
    TabRegistry* tabs;
    CommandHost& commands;
    QWidget* page;
    QString group;                             // the settings group
    QPointer<QMessageBox> certificateQuestion; // child of the page while open
    QPointer<Config> configWizard;             // a window of its own, deleted with this
    QPointer<ChatTab> nickTab;                 // where the last nick change was asked for
    QPointer<ConversationLogs> logs;           // the network's
    quint64 connectAttempt = 0;                // the connection whose passwords are awaited
    bool connected = false;
    bool active = false; // as activeChanged() last said
};

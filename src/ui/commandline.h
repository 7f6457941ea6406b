// The slash commands of the command line.
#pragma once

#include <QString>
#include <QStringList>

class ChatTab;
class CommandHost;
class MyIrcSession;
class NotifyList;
class ServerReplies;

/// The page's networks, as the commands that name one (/connect,
/// /disconnect, /server, /networks) see them.
class NetworkDirectory
{
public:
    /// Every network, in the page's order.
    virtual QList<CommandHost*> commandNetworks() const = 0;
    /// A network for this run only, on host and port (TLS when secure),
    /// called name, with the nick, user id and real name of from; it
    /// connects at once. Null when it cannot be added (the page says why in
    /// error).
    virtual CommandHost* addRunOnlyNetwork(const QString& host, int port, bool secure, const QString& name,
                                           const CommandHost& from, QString* error)
        = 0;
    /// Shows the search page with words as its query; false when the page
    /// has none.
    virtual bool openSearch(const QString& words)
    {
        Q_UNUSED(words)
        return false;
    }

protected:
    ~NetworkDirectory() = default;
};

/// The reason sent with a PART or QUIT the user gave none.
inline constexpr char leaveReason[] = "powered by HV9/IRC";

/// What the commands may do to the IRC page: a network (NetworkContext)
/// provides it to the commands typed in its tabs, so session() is the
/// session of the tab a command runs in.
class CommandHost
{
public:
    virtual MyIrcSession* session() const = 0;
    virtual bool isConnected() const = 0;
    virtual ChatTab* currentTab() const = 0;
    virtual void selectTab(const QString& name) = 0;
    virtual void removeTabByName(const QString& name) = 0;
    virtual void connectToIrc() = 0;
    /// Sends QUIT with the reason (leaveReason when empty) and disconnects.
    virtual void disconnectFromIrc(const QString& reason = QString()) = 0;
    /// What shows the answers to the commands, and keeps the ignore list.
    virtual ServerReplies* replies() const = 0;
    /// The network's notify list (/notify, /unnotify).
    virtual NotifyList* notifyList() const = 0;
    /// The network's name (NetworkContext::name()) and settings group.
    virtual QString networkName() const = 0;
    virtual QString networkGroup() const = 0;
    /// Connected, or trying to be (from Connect until Disconnect).
    virtual bool isActive() const = 0;
    /// The page's networks; null where a command reaches this one only.
    virtual NetworkDirectory* directory() const = 0;

protected:
    ~CommandHost() = default;
};

/// Runs one command line ("/join #a", "/msg bob hi", ...) typed in tab. An
/// unknown command, or one with too few or too many arguments or with one
/// that cannot be sent, says so in tab.
void runCommandLine(CommandHost& host, ChatTab* tab, const QString& line);

/// What a tab says of a line refused for a server that takes UTF-8 only.
QString notUtf8Line();

/// The names of the commands and their aliases, lower case, without "/".
QStringList commandNames();
/// The help line of every command, in the order /help shows them.
QStringList commandHelpLines();

// The slash commands of the command line.
#pragma once

#include <QString>
#include <QStringList>

class ChatTab;
class MyIrcSession;
class ServerReplies;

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

protected:
    ~CommandHost() = default;
};

/// Runs one command line ("/join #a", "/msg bob hi", ...) typed in tab. An
/// unknown command, or one with too few or too many arguments or with one
/// that cannot be sent, says so in tab.
void runCommandLine(CommandHost& host, ChatTab* tab, const QString& line);

/// The names of the commands and their aliases, lower case, without "/".
QStringList commandNames();
/// The help line of every command, in the order /help shows them.
QStringList commandHelpLines();

// One network of the IRC page: its session and everything built on it.
#pragma once

#include "commandline.h"
#include "mentionmatcher.h"
#include "notifylevels.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ChatTab;
class Clock;
class ConnectionController;
class ConversationLogs;
class MyIrcBuffer;
class MyIrcSession;
class NotifyList;
class QWidget;
class ReadSync;
class SendQueue;
class ServerReplies;
class TabRegistry;
class TabWidget;

/**
 * One network the IRC page holds: its session, the queue its lines leave
 * through, its tabs (a registry over the page's tab widget, whose Status
 * tab shows the session's server buffer), the connection controller, the
 * server replies, the notify list and the mention test; its settings group, credential
 * entries and log folder. Lines about its connection, rejoins and name
 * lookups stay within its own tabs. The page routes its hooks, the input
 * line and the tool-bar action to the network of the tab in front; the
 * commands typed in a tab get that tab's network as their host.
 *
 * The first network's settings group is empty: it reads and writes the
 * settings, credential entries and log folder users already have. A further
 * network's group (Settings::isNetworkGroup(), "networks/N") names its own:
 * settings "networks/N/connection/server" and so on, credential entries
 * "networks/N/connection/password" and "networks/N/personal/password", logs
 * in the logs folder's NAME, the network's name made safe for a path (the
 * page gives it, setLogFolderName()). The highlight words, the ignore list,
 * the sounds and the logging switch are every network's.
 */
class NetworkContext : public QObject, public CommandHost
{
    Q_OBJECT

public:
    using FolderSource = std::function<QString()>;

    /// dataFolder: the plug-in's data folder, asked when a file is first
    /// needed. page: the parent, and the parent of the network's dialogs.
    NetworkContext(const QString& settingsGroup, TabWidget* tabWidget, FolderSource dataFolder, QWidget* page);
    ~NetworkContext() override;

    /// Where the network's link stands, for the page's network bar.
    enum class LinkState { Disconnected, Connecting, Connected };

    QString settingsGroup() const { return group; }
    /// What the network is called (its tabs, its lines, the commands that
    /// name it, its tab in the page's network bar): the name set for it,
    /// else its server's host.
    QString name() const { return networkName_; }
    /// The network's name read again from its settings.
    void readName();
    /// The folder in the logs folder this network's conversations go to (a
    /// safe name, LogFileNames::networkFolderName()); empty: the server's
    /// host, as the first network's logs always were.
    void setLogFolderName(const QString& folder);
    /// The tab widget that holds this network's tabs.
    TabWidget* tabWidget() const { return tabs; }
    /// The network's notification levels and those of its conversations.
    NotifyLevels& notifyLevels() { return levels; }
    const NotifyLevels& notifyLevels() const { return levels; }
    LinkState linkState() const;
    /// When the next automatic attempt is due while the link is down and
    /// wanted; invalid when none is planned.
    QDateTime nextAttempt() const { return nextAttemptAt; }
    MyIrcSession* session() const override { return ircSession; }
    /// The one way out for the lines of the user's messages and commands
    /// on this network.
    SendQueue* sendQueue() const { return outgoing; }
    TabRegistry* tabRegistry() const { return registry; }
    ConnectionController* connection() const { return controller; }
    /// What shows the answers to the commands, and keeps the ignore list.
    ServerReplies* replies() const override { return serverReplies; }
    /// The nicks the network watches (setting "notify/nicks" of its group).
    NotifyList* notifyList() const override { return watched; }
    ConversationLogs* conversationLogs() const { return logs; }
    /// What the user has read, told to the server (read markers).
    ReadSync* readSync() const { return reads; }
    /// The session's server buffer, shown in this network's Status tab.
    MyIrcBuffer* serverBuffer() const { return statusBuffer; }
    ChatTab* statusTab() const;

    bool isConnected() const override;
    /// The tab in front when it is this network's, else its Status tab
    /// (null while the page in front is no conversation).
    ChatTab* currentTab() const override;
    void selectTab(const QString& name) override;
    void removeTabByName(const QString& name) override;
    void connectToIrc() override;
    void disconnectFromIrc(const QString& reason = QString()) override;
    QString networkName() const override { return networkName_; }
    QString networkGroup() const override { return group; }
    bool isActive() const override;
    NetworkDirectory* directory() const override { return networks; }
    /// The page's networks, which the commands typed in this network's tabs
    /// may name.
    void setDirectory(NetworkDirectory* directory) { networks = directory; }

    /// Times every wait of the network by this clock: the send queue, the
    /// session's attempts and watch, the logs and the tabs (null: the system's).
    void setClock(Clock* clock);
    /// The name, the highlight words, the ignore list and whether
    /// conversations are logged, read again.
    void applySettings();
    /// The highlight words, read again (at every connection, and as the page
    /// is hooked).
    void readHighlights();
    /// The page goes: the link closes without a QUIT, and nothing the session
    /// still reports reaches the network's helpers or the page.
    void shutDown(QObject* page);
    /// The network leaves the page (removed in the wizard): QUIT when a
    /// connection is wanted, then the link closes, and its tabs, Channels
    /// page and dialogs go. The caller deletes the network.
    void close(QObject* page);

signals:
    /// linkState() or nextAttempt() may have changed.
    void linkStateChanged();

protected slots:
    // Wired by the session to its parent, this.
    void on_connected();
    void on_disconnected();
    void on_bufferAdded(MyIrcBuffer* buffer);
    void on_bufferRemoved(MyIrcBuffer* buffer);

private:
    void onTabCreated(ChatTab* tab);
    bool keepLogs() const;
    /// The link went down: the next attempt is planned when the
    /// connection is still wanted.
    void planNextAttempt();

    QString group;
    QString networkName_;
    NetworkDirectory* networks = nullptr;
    TabWidget* tabs = nullptr;                  // the page's (a child of its network stack)
    MyIrcSession* ircSession = nullptr;         // child of this
    SendQueue* outgoing = nullptr;              // child of this
    TabRegistry* registry = nullptr;            // child of this
    ConnectionController* controller = nullptr; // child of the page (its dialogs' parent)
    ServerReplies* serverReplies = nullptr;     // child of this
    NotifyList* watched = nullptr;              // child of this
    ConversationLogs* logs = nullptr;           // child of this
    ReadSync* reads = nullptr;                  // child of this
    QPointer<MyIrcBuffer> statusBuffer;         // the session's server buffer
    bool serverBufferTaken = false;             // the default buffer came; statusBuffer is never replaced
    MentionMatcher mentions;
    NotifyLevels levels;
    QDateTime nextAttemptAt; // by the session's clock
};

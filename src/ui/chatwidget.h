// The IRC page: hooks into the host window, the tool-bar action, the host's
// input line; its networks (each a session with its tabs and connection)
// are kept by helpers it owns.
#pragma once

#include "chattab.h"
#include "commandline.h"
#include "config.h"
#include "linestyle.h"
#include "myircbuffer.h"
#include "networkcontext.h"
#include "tabcompleter.h"
#include "tabregistry.h"
#include "ui_chatwidget.h"

#include <QAction>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <memory>

struct HostFunctions;
class CatchUp;
class CatchUpView;
class Clock;
class ConnectionController;
class ConversationLogs;
class Loader;
class MyIrcSession;
class PaintPacer;
class SearchIndex;
class SearchPage;
struct SearchHit;
class ChatView;
class FreedMemory;
class QKeyEvent;
class QLabel;
class QMenu;
class QMessageBox;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolBar;
class SendQueue;
class ServerReplies;
class TypingSender;

/**
 * There is one chat widget per plug-in run. It owns its Loader, base timer,
 * its tab widget (and through it every tab) and its networks: one
 * NetworkContext per network, each with its session, send queue, tab
 * registry, connection controller and server replies; the first is made
 * from the stored settings as they are. Once hooked it lives as a page of
 * the host's chat tab widget. The tool bar action belongs to the host tool
 * bar. The host's input line, the hooks and the action go to the network of
 * the tab in front (every tab knows its network); the page decides what a
 * tab's news means to the user: opening a query, colouring a label, playing
 * a sound.
 *
 * The networks are the settings' list (Settings::networkGroups()), in its
 * order; a wizard's Finish adds, removes and orders them as it saved them.
 * Each network has a tab widget of its own (its Status, channel and private
 * tabs, their nick lists), in a stack: with two or more networks a bar of
 * network tabs above the stack, in the networks' order, picks the one shown;
 * with one the bar is hidden and the page is a tab widget as it always was.
 * A network's tab in the bar shows its name, its link's state (a mark, and
 * its tool tip) and the unread lines of its tabs, in the mention colour when
 * one of them is a mention, else in the activity colour.
 *
 * The accessors of one network's parts (session(), sendQueue(), connection(),
 * replies(), serverBuffer(), tabRegistry(), conversationLogs(), findTab(),
 * openTab(), showInAllTabs(), ...) are the first network's: the one of
 * today's settings keys, wherever it stands in the order; tabWidget() and
 * currentTab() are the network's in front.
 */
class ChatWidget : public QWidget, public NetworkDirectory
{
    Q_OBJECT

public:
    static constexpr int queryTabsPerMinute = TabRegistry::queryTabsPerMinute;
    static constexpr int maxServerTabs = TabRegistry::maxServerTabs;

    explicit ChatWidget(HostFunctions* hostTable);
    ~ChatWidget() override;

    /// A further network, reading and writing its settings under
    /// settingsGroup (Settings::isNetworkGroup(), "networks/N"), with
    /// credential entries and a log folder of its own; its Status tab opens
    /// once the page is hooked. It comes last and does not connect by
    /// itself. Null when the group is not fit for a network or taken.
    NetworkContext* addNetwork(const QString& settingsGroup);
    /// addNetwork(settingsGroup), unless the page has that network already,
    /// and connects it; false when the group is not fit for a network. For
    /// a host's scripted runs (hv9host's control command "network"), which
    /// call it by name.
    Q_INVOKABLE bool connectNetwork(const QString& settingsGroup);
    /// The page's networks, in the settings' order (as the bar shows them).
    QList<NetworkContext*> networks() const { return nets; }
    /// The network called name, compared without regard to case; null when none is.
    NetworkContext* findNetwork(const QString& name) const;

    /// Whether /server may add networks (on by default). The fuzz targets
    /// switch it off: whatever they type must reach no host but their own
    /// loopback server.
    void setServerCommandEnabled(bool enabled) { serverCommandEnabled = enabled; }

    // NetworkDirectory: what the commands that name a network reach.
    QList<CommandHost*> commandNetworks() const override;
    CommandHost* addRunOnlyNetwork(const QString& host, int port, bool secure, const QString& name,
                                   const CommandHost& from, QString* error) override;
    /// The network of the tab (or Channels page) in front; the first when
    /// the page in front belongs to none.
    NetworkContext* frontNetwork() const;
    /// The network a page of the tab widget (a tab, a Channels page) belongs to.
    NetworkContext* networkOf(QWidget* page) const;
    /// Brings network's tabs to the front (the network bar's pick).
    void selectNetwork(NetworkContext* network);
    /// The bar of network tabs (shown with two or more networks).
    QTabBar* networkBar() const { return netBar; }
    /// The unread lines of network's tabs, mentions included, since each
    /// was last seen, and how many of them are mentions.
    int unreadLines(const NetworkContext* network) const;
    int unreadMentions(const NetworkContext* network) const;
    /// Sets the notification level of network (tab null or its Status) or
    /// of one of its conversations; unset: the conversation follows its
    /// network's level again. Kept in the settings.
    void setNotifyLevel(NetworkContext* network, ChatTab* tab, NotifyLevel level, bool unset = false);
    /// The level that applies to tab's news.
    NotifyLevel notifyLevel(ChatTab* tab);
    /// The menu of notification levels opened on a tab or a network's tab,
    /// while it is open.
    QMenu* levelMenu() const;

    int findTabIndex(const QString& name) const;
    /// The conversation called name (as the server compares names), else the
    /// Status tab when name is its label "Status".
    ChatTab* findTab(const QString& name) const;
    void selectTab(const QString& name);
    void removeTabByName(const QString& name);
    /// The conversation called name (the Status tab for StatusTab), made when missing.
    ChatTab* openTab(const QString& name, TabType type, bool focus);
    void showInAllTabs(const QString& text, LineColor color);
    /// The tab in front, of whichever network; null for a page that is no
    /// conversation (Channels).
    ChatTab* currentTab() const;

    /// The first network's.
    void connectToIrc();
    void disconnectFromIrc(const QString& reason = QString());
    ServerReplies* replies() const { return firstNetwork()->replies(); }
    /// Runs a command line typed in tab, with tab's network as its host.
    void runCommand(ChatTab* tab, const QString& line);

    MyIrcSession* session() const { return firstNetwork()->session(); }
    bool isConnected() const;
    Loader* loader() const { return hostLoader.get(); }
    /// The tab widget of the network in front.
    TabWidget* tabWidget() const;
    TabRegistry* tabRegistry() const { return firstNetwork()->tabRegistry(); }
    ConnectionController* connection() const { return firstNetwork()->connection(); }
    QAction* connectAction() const { return action; }
    /// The host input line's last non-empty text.
    QString chatText() const { return lastChatText; }
    /// The settings wizard the page opened, while it is open.
    Config* wizard() const;
    /// The session's server buffer, shown in the Status tab.
    MyIrcBuffer* serverBuffer() const { return firstNetwork()->serverBuffer(); }
    /// The conversation logs of the tabs (tests set their clock).
    ConversationLogs* conversationLogs() const { return firstNetwork()->conversationLogs(); }
    /// Ctrl+F: the find bar of the current tab, while the IRC page is in
    /// front; when it closes, the host's input line has the keyboard again.
    void openFind();
    /// Ctrl+Shift+F and /search: the search page over the tabs, words its
    /// query (empty: the query it had); Esc on it gives the tabs back.
    bool openSearch(const QString& words) override;
    void closeSearch();
    SearchPage* searchView() const { return searchPage; }
    SearchIndex* logIndex() const { return searchIndex; }

    /// The one way out for the lines of the user's messages and commands.
    SendQueue* sendQueue() const { return firstNetwork()->sendQueue(); }
    /// Times every wait of the page by this clock from now on, in every
    /// network: sending, painting, the connection's attempts and watch,
    /// replies, logs and tabs (tests pass a manual one, before connecting);
    /// null means the system's. The clock must outlive the page.
    void setClock(Clock* clock);
    /// Mentions that came while the IRC page was not in front (its host tab
    /// reads "IRC (N)"); 0 once the page is shown.
    int unseenMentions() const { return unseen; }
    /// The colour of a tab label with a mention not seen yet; activity is blue.
    static const QColor mentionColor;
    static const QColor activityColor;
    /// Our typing notices, from what the host's input line holds.
    TypingSender* typingSender() const { return typing; }
    /// The question a multi-line paste asks, while it is open.
    QMessageBox* pasteQuestionBox() const;
    /// The "While you were away" view while it is open; null otherwise.
    CatchUpView* catchUpView() const;

signals:
    /// Networks came, went or changed their order or names (a wizard's
    /// Finish, /server).
    void networksChanged();

protected:
    /// Takes the keys of completion, history and tab navigation from the
    /// host's input line while the IRC page is in front and the line has
    /// focus; the host keeps every other key, and these keys at any other time.
    bool eventFilter(QObject* watched, QEvent* event) override;

protected slots:
    void on_loaded();
    void on_toolButton();
    void on_chatText();
    void on_textSend();
    void on_closeTab(int index);
    void on_baseTimer();

private:
    /// A network of the page, its news wired to the page.
    NetworkContext* makeNetwork(const QString& settingsGroup);
    /// The network of today's settings keys (empty group); never removed.
    NetworkContext* firstNetwork() const;
    /// The page's networks made like the settings' list: the removed go
    /// (their tabs closed), the new come, in the list's order.
    void followNetworkList();
    /// The network stack and bar made like the networks: a tab widget and a
    /// bar tab for each, in their order; the network in front stays so (the
    /// first network when it went).
    void arrangeNetworks();
    /// The network's tabs came to the front: what was seen there is seen,
    /// and completion starts again.
    void onNetworkShown(NetworkContext* network);
    /// Each further network's log folder: its name made safe, apart from the
    /// first network's (its server's) and from each other's.
    void assignLogFolders();
    void openQuery(NetworkContext* network, const QString& nick);
    void notifyIncoming(ChatTab* tab, const QString& origin);
    void notifyActivity(ChatTab* tab);
    void colourActivity(ChatTab* tab);
    /// What the page keeps of each tab's news: unread lines and mentions
    /// since it was last seen, and the level that applies (worked out at
    /// the first line after it may have changed).
    struct TabNews
    {
        int lines = 0;
        int mentions = 0;
        NotifyLevel level = NotifyLevel::All;
        bool levelKnown = false;
        bool tipDue = true; // its tool tip does not say its level yet
    };
    TabNews& newsOf(ChatTab* tab);
    /// Whether tab is the one shown: in front of its network, its network in front.
    bool isInFront(const ChatTab* tab) const;
    /// A "While you were away" entry was chosen: its tab in front, at the line of time.
    void showMissed(ChatTab* tab, const QDateTime& time, const QString& text);
    /// The tab was looked at: its label and counts go back to none.
    void markSeen(QWidget* page);
    /// The label's colour and the tab's news go: its lines were read (here or elsewhere).
    void clearNews(QWidget* page);
    /// The network bar shows what changed, once this pass of the event loop ends.
    void scheduleNetworkBar();
    void updateNetworkBar();
    /// The tab's tool tip: its name, and its notification level when it has one.
    void showLevelInToolTip(ChatTab* tab);
    void openLevelMenu(NetworkContext* network, ChatTab* tab, const QPoint& globalPos);
    /// The network bar's tab was picked: its network's tabs come to the front.
    void onNetworkPicked(int index);
    void closeTabAt(TabWidget* tabs, int index);
    bool isHostPageCurrent() const;
    /// The keyboard to the host's input line, while the IRC page is in front.
    void focusInputLine();
    /// Puts "nick: " at the cursor of the host's input line (a nick's menu
    /// asked), while the IRC page is in front.
    void mentionOnInputLine(const QString& nick);
    void enterText(ChatTab* tab, const QString& text);
    void enterLine(ChatTab* tab, const QString& line);
    /// The host's tab widget shows another page: the mentions count as seen
    /// when it is this one.
    void onHostPageChanged();
    void updatePageLabel();
    /// The action offers Disconnect while any network wants a connection,
    /// else Connect; with several networks its tooltip says how many are
    /// connected.
    void showActionState();
    /// What the page reads from the settings, read again: a wizard's Finish
    /// takes effect at once (the connection's own settings at the next one).
    void applySettings();
    bool isPageKey(const QKeyEvent* key) const;
    bool takeKey(QTextEdit* line, const QKeyEvent* key);
    void completeWord(QTextEdit* line, TabCompleter::Direction direction);
    void recallHistory(QTextEdit* line, bool older);
    void selectTabAt(int index);
    /// Ctrl+Shift+PgUp/PgDn: the network step places on in the bar.
    void stepNetwork(int step);
    /// Alt+A: the next tab with a mention, else the next with activity, in
    /// the network in front and then in the networks after it.
    void selectAttentionTab();
    TabCompleter::Sources completionSources(ChatTab* tab) const;
    static void setLineText(QTextEdit* line, const QString& text, int cursor);
    void setActionState(const QString& tooltip, const char* icon);
    /// The names of the log folders of the networks called name.
    QStringList logFoldersOf(const QString& name) const;
    void openSearchHit(const SearchHit& hit);
    /// Selects the hit's line in view; false when the view no longer holds it.
    static bool showLine(ChatView* view, const SearchHit& hit);
    /// The plug-in's data folder, asked of the host the first time a line
    /// needs it (a template, a log), never before.
    QString dataFolder();

    Ui::ChatWidget ui;
    std::unique_ptr<Loader> hostLoader; // no Qt parent: it must not become a child widget of the page
    QList<NetworkContext*> nets;        // children of this; never empty after construction
    Clock* sendClock = nullptr;         // what setClock() set, for networks added later
    bool hooked = false;                // on_loaded() ran: Status tabs open as networks come
    bool serverCommandEnabled = true;
    QPointer<QAction> action;           // belongs to the host's tool bar
    QTimer* baseTimer = nullptr;        // child of this; single shot: puts a dropped action back
    QPointer<QToolBar> watchedToolBar;  // the host's tool bar, filtered for the action's removal
    PaintPacer* pacer = nullptr;        // child of this
    FreedMemory* freed = nullptr;       // child of this; gives a burst's freed memory back
    TypingSender* typing = nullptr;     // child of this; our typing notices
    SearchIndex* searchIndex = nullptr; // child of this; every network's logs feed it
    SearchPage* searchPage = nullptr;   // child of this; hidden until searched
    CatchUp* catchUp = nullptr;         // child of this; what was missed while away
    QString lastChatText;
    QTabBar* netBar = nullptr;           // child of this; hidden with one network
    QStackedWidget* netStack = nullptr;  // child of this; a tab widget per network
    QTimer* netBarTimer = nullptr;       // child of netBar; single shot: the bar's labels
    QHash<const ChatTab*, TabNews> news; // keys are never dereferenced
    QPointer<QMenu> openMenu;            // child of this while open
    QIcon linkMarks[3];                  // by NetworkContext::LinkState, painted when first shown
    QPointer<QMessageBox> pasteBox;      // child of this while open
    QPointer<QTextEdit> hostLine;        // the host's input line, filtered
    TabCompleter completer;
    QPointer<ChatTab> browsingTab; // the tab whose history Up and Down walk
    int unseen = 0;                // mentions while the page was not in front
};

// The IRC page: hooks into the host window, the tool-bar action, the host's
// input line; its tabs and its connection are kept by helpers it owns.
#pragma once

#include "chattab.h"
#include "commandline.h"
#include "config.h"
#include "linestyle.h"
#include "mentionmatcher.h"
#include "myircbuffer.h"
#include "tabcompleter.h"
#include "tabregistry.h"
#include "ui_chatwidget.h"

#include <QAction>
#include <QPointer>
#include <QWidget>

#include <memory>

struct HostFunctions;
class Clock;
class ConnectionController;
class ConversationLogs;
class Loader;
class MyIrcSession;
class PaintPacer;
class QKeyEvent;
class QLabel;
class QMessageBox;
class QTimer;
class SendQueue;
class ServerReplies;

/**
 * There is one chat widget per plug-in run. It owns its Loader, base timer and
 * session, the tab registry (and, through its tab widget, every tab) and the
 * connection controller; once hooked it lives as a page of the host's chat
 * tab widget. The tool bar action belongs to the host tool bar. The session
 * reports to this page, which hands tabs to the registry and the connection's
 * course to the controller; the page decides what a tab's news means to the
 * user: opening a query, colouring a label, playing a sound.
 */
class ChatWidget : public QWidget, public CommandHost
{
    Q_OBJECT

public:
    static constexpr int queryTabsPerMinute = TabRegistry::queryTabsPerMinute;
    static constexpr int maxServerTabs = TabRegistry::maxServerTabs;

    explicit ChatWidget(HostFunctions* hostTable);
    ~ChatWidget() override;

    int findTabIndex(const QString& name) const;
    /// The conversation called name (as the server compares names), else the
    /// Status tab when name is its label "Status".
    ChatTab* findTab(const QString& name) const;
    void selectTab(const QString& name) override;
    void removeTabByName(const QString& name) override;
    /// The conversation called name (the Status tab for StatusTab), made when missing.
    ChatTab* openTab(const QString& name, TabType type, bool focus);
    void showInAllTabs(const QString& text, LineColor color);
    ChatTab* currentTab() const override;

    void connectToIrc() override;
    void disconnectFromIrc(const QString& reason = QString()) override;
    ServerReplies* replies() const override { return serverReplies; }
    void runCommand(ChatTab* tab, const QString& line);

    MyIrcSession* session() const override { return ircSession; }
    bool isConnected() const override;
    Loader* loader() const { return hostLoader.get(); }
    TabWidget* tabWidget() const { return ui.ircTab; }
    TabRegistry* tabRegistry() const { return registry; }
    ConnectionController* connection() const { return controller; }
    QAction* connectAction() const { return action; }
    /// The host input line's last non-empty text.
    QString chatText() const { return lastChatText; }
    /// The settings wizard the page opened, while it is open.
    Config* wizard() const;
    /// The session's first buffer, shown in the Status tab.
    MyIrcBuffer* serverBuffer() const { return statusBuffer; }
    /// The conversation logs of the page's tabs (tests set their clock).
    ConversationLogs* conversationLogs() const { return logs; }
    /// Ctrl+F: the find bar of the current tab, while the IRC page is in
    /// front; when it closes, the host's input line has the keyboard again.
    void openFind();

    /// The one way out for the lines of the user's messages and commands.
    SendQueue* sendQueue() const { return outgoing; }
    /// Times every wait of the page by this clock from now on: sending,
    /// painting, the connection's attempts and watch, replies, logs and tabs
    /// (tests pass a manual one, before connecting); null means the system's.
    /// The clock must outlive the page.
    void setClock(Clock* clock);
    /// Mentions that came while the IRC page was not in front (its host tab
    /// reads "IRC (N)"); 0 once the page is shown.
    int unseenMentions() const { return unseen; }
    /// The colour of a tab label with a mention not seen yet; activity is blue.
    static const QColor mentionColor;
    static const QColor activityColor;
    /// The question a multi-line paste asks, while it is open.
    QMessageBox* pasteQuestionBox() const;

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
    void on_connected();
    void on_disconnected();
    void on_bufferAdded(MyIrcBuffer* pBuffer);
    void on_bufferRemoved(MyIrcBuffer* pBuffer);
    void on_baseTimer();

private:
    void openQuery(const QString& nick);
    void notifyIncoming(ChatTab* tab, const QString& origin);
    void notifyActivity(ChatTab* tab);
    void colourActivity(ChatTab* tab);
    bool isHostPageCurrent() const;
    /// The keyboard to the host's input line, while the IRC page is in front.
    void focusInputLine();
    void enterText(ChatTab* tab, const QString& text);
    void enterLine(ChatTab* tab, const QString& line);
    /// A tab the registry made: its mention test.
    void onTabCreated(ChatTab* tab);
    /// The host's tab widget shows another page: the mentions count as seen
    /// when it is this one.
    void onHostPageChanged();
    void updatePageLabel();
    void showWaiting(int waiting);
    void readHighlights();
    /// What the page reads from the settings, read again: a wizard's Finish
    /// takes effect at once (the connection's own settings at the next one).
    void applySettings();
    bool isPageKey(const QKeyEvent* key) const;
    bool takeKey(QTextEdit* line, const QKeyEvent* key);
    void completeWord(QTextEdit* line, TabCompleter::Direction direction);
    void recallHistory(QTextEdit* line, bool older);
    void selectTabAt(int index);
    /// Alt+A: the next tab with a mention, else the next with activity.
    void selectAttentionTab();
    TabCompleter::Sources completionSources(ChatTab* tab) const;
    static void setLineText(QTextEdit* line, const QString& text, int cursor);
    void setActionState(const char* tooltip, const char* icon);
    /// The plug-in's data folder, asked of the host the first time a line
    /// needs it (a template, a log), never before.
    QString dataFolder();

    Ui::ChatWidget ui;
    std::unique_ptr<Loader> hostLoader;         // no Qt parent: it must not become a child widget of the page
    MyIrcSession* ircSession = nullptr;         // child of this
    TabRegistry* registry = nullptr;            // child of this
    ConnectionController* controller = nullptr; // child of this
    ServerReplies* serverReplies = nullptr;     // child of this
    ConversationLogs* logs = nullptr;           // child of this
    QPointer<MyIrcBuffer> statusBuffer;         // the session's first buffer, wired to this widget
    QPointer<QAction> action;                   // belongs to the host's tool bar
    QTimer* baseTimer = nullptr;                // child of this
    PaintPacer* pacer = nullptr;                // child of this
    QString lastChatText;
    bool serverBufferTaken = false; // the first buffer came; statusBuffer is never replaced
    SendQueue* outgoing = nullptr;  // child of this
    QLabel* waitingLabel = nullptr; // the tab widget's corner widget
    QPointer<QMessageBox> pasteBox; // child of this while open
    QPointer<QTextEdit> hostLine;   // the host's input line, filtered
    MentionMatcher mentions;
    TabCompleter completer;
    QPointer<ChatTab> browsingTab; // the tab whose history Up and Down walk
    int unseen = 0;                // mentions while the page was not in front
};

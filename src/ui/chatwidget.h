// The IRC page: hooks into the host window, the tool-bar action, the host's
// input line; its tabs and its connection are kept by helpers it owns.
#pragma once

#include "chattab.h"
#include "commandline.h"
#include "config.h"
#include "linestyle.h"
#include "myircbuffer.h"
#include "tabregistry.h"
#include "ui_chatwidget.h"

#include <QAction>
#include <QPointer>
#include <QWidget>

#include <memory>

struct HostFunctions;
class ConnectionController;
class ConversationLogs;
class Loader;
class MyIrcSession;
class QTimer;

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
    void disconnectFromIrc() override;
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
    /// Ctrl+F: the find bar of the current tab, while the IRC page is in front.
    void openFind();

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
    bool isHostPageCurrent() const;
    void enterLine(const QString& line);
    void setActionState(const char* tooltip, const char* icon);

    Ui::ChatWidget ui;
    std::unique_ptr<Loader> hostLoader;         // no Qt parent: it must not become a child widget of the page
    MyIrcSession* ircSession = nullptr;         // child of this
    TabRegistry* registry = nullptr;            // child of this
    ConnectionController* controller = nullptr; // child of this
    ConversationLogs* logs = nullptr;           // child of this
    QPointer<MyIrcBuffer> statusBuffer;         // the session's first buffer, wired to this widget
    QPointer<QAction> action;                   // belongs to the host's tool bar
    QTimer* baseTimer = nullptr;                // child of this
    QString lastChatText;
    bool serverBufferTaken = false; // the first buffer came; statusBuffer is never replaced
};

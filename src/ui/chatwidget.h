// The IRC page: hooks into the host window, owns the session and one tab per
// conversation, connects and runs the command line.
#pragma once

#include "chattab.h"
#include "commandline.h"
#include "config.h"
#include "linestyle.h"
#include "myircbuffer.h"
#include "ui_chatwidget.h"

#include <QAction>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

struct HostFunctions;
class Loader;
class MyIrcSession;
class QMessageBox;
class QTimer;

/**
 * There is one chat widget per plug-in run. It owns its Loader, base timer and
 * session (and, through its tab widget, every tab); once hooked it lives as a
 * page of the host's chat tab widget. The tool bar action belongs to the host
 * tool bar. It creates every tab and decides what a tab reports: opening a
 * query, colouring a label, playing a sound.
 */
class ChatWidget : public QWidget, public CommandHost
{
    Q_OBJECT

public:
    /// New private conversations that others may open per minute; lines
    /// from further new senders are shown in the Status tab.
    static constexpr int queryTabsPerMinute = 10;
    /// Tabs besides Status beyond which the server's traffic opens none:
    /// further senders are shown in Status, further channels are left.
    static constexpr int maxServerTabs = 100;

    explicit ChatWidget(HostFunctions* hostTable);
    ~ChatWidget() override;

    int findTabIndex(const QString& name) const;
    ChatTab* findTab(const QString& name) const;
    void selectTab(const QString& name) override;
    void removeTabByName(const QString& name) override;
    /// The tab labelled name (compared without regard to case), made when missing.
    ChatTab* openTab(const QString& name, TabType type, bool focus);
    void showInAllTabs(const QString& text, LineColor color);
    ChatTab* currentTab() const override;

    void connectToIrc() override;
    void disconnectFromIrc() override;
    void runCommand(ChatTab* tab, const QString& line);

    MyIrcSession* session() const override { return ircSession; }
    bool isConnected() const override { return connected; }
    Loader* loader() const { return hostLoader.get(); }
    TabWidget* tabWidget() const { return ui.ircTab; }
    QAction* connectAction() const { return action; }
    /// The host input line's last non-empty text.
    QString chatText() const { return lastChatText; }
    /// The settings wizard the page opened, while it is open.
    Config* wizard() const { return configWizard; }
    /// The session's first buffer, shown in the Status tab.
    MyIrcBuffer* serverBuffer() const { return statusBuffer; }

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
    /// The session is registered and has shown its MOTD: startup commands, rejoins.
    void onSessionReady();
    /// A new tab in the tab widget; one that is not a query becomes current.
    ChatTab* createTab(const QString& label, TabType type);
    /// Takes the tab out of the tab widget and deletes it from the event loop.
    void discardTab(ChatTab* tab);
    void openQuery(const QString& nick);
    void notifyIncoming(ChatTab* tab, const QString& origin);
    void showErrorReply(const QString& subject, const QString& text);
    void showServerError(const QString& text);
    /// The first tab whose receiver equals name without regard to case.
    ChatTab* findTabByReceiver(const QString& name) const;
    void rejoinOpenChannels();
    /// Once per file and problem, a line in the Status tab.
    void reportDataFileProblem(const QString& line);
    /// Whether the server's traffic may open one more tab of this type now.
    bool admitServerTab(TabType type);
    /// A buffer the server's traffic made that gets no tab: a sender's lines
    /// go to Status, a channel is left; the buffer leaves the session after
    /// this pass of the event loop.
    void refuseTab(MyIrcBuffer* buffer, TabType type);
    /// A line of a sender that got no tab of its own.
    void showSenderInStatus(const QString& origin, const QString& text);
    bool isHostPageCurrent() const;
    void enterLine(const QString& line);
    void runStartupCommands();
    void setActionState(const char* tooltip, const char* icon);
    /// Reads the server and the account password from the credential store
    /// and hands them to use.
    void withPasswords(const std::function<void(const QString& server, const QString& account)>& use);
    /// Shows the page's settings wizard, opened when missing.
    void openWizard();
    void showInStatus(const QString& text, LineColor color);
    /// The connection was closed over a certificate that failed: says why and
    /// asks whether to trust it.
    void onCertificateRejected(const QStringList& errors, const QString& fingerprint);

    Ui::ChatWidget ui;
    std::unique_ptr<Loader> hostLoader;        // no Qt parent: it must not become a child widget of the page
    MyIrcSession* ircSession = nullptr;        // child of this
    QPointer<MyIrcBuffer> statusBuffer;        // the session's first buffer, wired to this widget
    QPointer<QAction> action;                  // belongs to the host's tool bar
    QTimer* baseTimer = nullptr;               // child of this
    QPointer<QMessageBox> certificateQuestion; // child of this while open
    QPointer<Config> configWizard;             // a window of its own, deleted with this page
    quint64 connectAttempt = 0;                // the connection whose passwords are awaited
    QString lastChatText;
    QSet<QString> reportedFileProblems;
    QElapsedTimer clock;
    QList<qint64> queryTabTimes; // when the server's traffic last opened query tabs (clock)
    bool queryOverflowShown = false;
    bool connected = false;
    bool serverBufferTaken = false; // the first buffer came; statusBuffer is never replaced
};

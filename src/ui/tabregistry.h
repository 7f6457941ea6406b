// One network's tabs on the IRC page: which tab shows which buffer, its one
// Status tab, how a name finds its conversation, and how many tabs the
// server's traffic may open.
#pragma once

#include "chattab.h"
#include "linerenderer.h"
#include "linestyle.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class Clock;
class ClockTimer;
class MyIrcBuffer;
class MyIrcSession;
class TabWidget;

/**
 * Knows the tabs of one network (the session's) by identity: a conversation
 * tab by its buffer, the Status tab by its role. The page's tab widget may
 * hold the tabs of other networks' registries too: this registry's lookups,
 * lines and lists take its own tabs only, so a name is found within its
 * network and folded that network's way. A name (a channel, a nick) finds
 * its conversation the way the server compares names (session->isSameName),
 * in findConversation() alone. Tabs live in the tab widget's page stack; the
 * registry creates them, wires them and discards them.
 *
 * The server's traffic opens tabs only within limits: at most maxServerTabs
 * besides Status, and at most queryTabsPerMinute new private conversations a
 * minute by the registry's clock. What is refused is shown in Status.
 */
class TabRegistry : public QObject
{
    Q_OBJECT

public:
    /// New private conversations that others may open per minute; lines
    /// from further new senders are shown in the Status tab.
    static constexpr int queryTabsPerMinute = 10;
    /// Tabs besides Status beyond which the server's traffic opens none:
    /// further senders are shown in Status, further channels are left.
    static constexpr int maxServerTabs = 100;
    /// New channels come to the front at most this often (milliseconds).
    static constexpr int frontFrameMs = 40;
    /// The Status tab's label.
    static const QString statusLabel;

    TabRegistry(TabWidget* tabs, MyIrcSession* session, LineRenderer::FolderSource dataFolder,
                QObject* parent = nullptr);

    /// The clock that times the query-tab rate and the tabs' template
    /// re-check; null means the system's. The clock must outlive the registry.
    void setClock(Clock* clock);

    /// The one Status tab; null until it was opened.
    ChatTab* statusTab() const { return status; }
    /// The tab that shows buffer, null when none does.
    ChatTab* tabOf(const MyIrcBuffer* buffer) const;
    /// The first conversation tab (any tab but Status) called name: its
    /// buffer's receiver or its label is name, as the server compares names.
    ChatTab* findConversation(const QString& name) const;
    /// findConversation(name), else the Status tab when it shows the buffer
    /// called name (the server's).
    ChatTab* findReceiver(const QString& name) const;
    /// findReceiver(name), else the Status tab when name is its label (without
    /// regard to case): a conversation never loses its name to Status.
    ChatTab* findTab(const QString& name) const;
    /// The tab's index in the tab widget, -1 when it is none of them.
    int indexOf(ChatTab* tab) const;
    /// Every tab of this registry, in the order of the tab bar.
    QList<ChatTab*> tabs() const;
    /// Whether tab is one of this registry's.
    bool owns(const ChatTab* tab) const { return own.contains(tab); }
    /// The tab in front when it is one of this registry's; this registry's
    /// Status tab when the tab in front is another network's; null when the
    /// page in front is no conversation (Channels).
    ChatTab* currentTab() const;

    /// The Status tab for StatusTab, else the conversation called name; made
    /// (under the label name) when missing.
    ChatTab* openTab(const QString& name, TabType type);
    /// The user picks tab (a command, a click on a nick): see pickTab().
    void selectTab(ChatTab* tab);
    /// The user picks the tab at index (a key, a command): it comes to the
    /// front, and a new channel still waiting for its frame to come there
    /// stays behind; also when the pick is the tab in front already.
    void pickTab(int index);
    /// Takes the tab out of the tab widget; the page is deleted from the event
    /// loop (a command that removed it may still be running in it).
    void discardTab(ChatTab* tab);
    /// The user closed the tab at index: a channel is left, the buffer leaves
    /// the session. The Status tab stays.
    void closeTab(int index);
    /// The conversation's tab and buffer go (not Status); leave: a channel
    /// we are in is left (else the caller sent its PART, or none could go).
    void closeConversation(ChatTab* tab, bool leave);

    /// The session's first buffer, shown in the Status tab.
    void setStatusBuffer(MyIrcBuffer* buffer);
    /// A new buffer of the session: a tab of its own, channel or private as
    /// the server's channel prefixes say, unless the server's traffic may
    /// open no more tabs now. A channel the user asked to join always gets one.
    void addBuffer(MyIrcBuffer* buffer);
    /// A buffer that left the session takes its tab with it (Status stays).
    void removeBuffer(MyIrcBuffer* buffer);
    /// A query's partner took the nick of another open query (replaced):
    /// one tab of that name stays, replaced's, and the conversation with
    /// the partner continues in it, its lines so far put after replaced's
    /// under a line that says so. replaced is deleted.
    void mergeQuery(MyIrcBuffer* replaced, MyIrcBuffer* partner, const QString& oldNick);

    void showInAllTabs(const QString& text, LineColor color);
    /// A line of the plug-in's own in Status (the connection's progress, a
    /// problem it had): the label keeps its colour.
    void showInStatus(const QString& text, LineColor color);
    /// A line in Status that the server or someone else caused (a CTCP
    /// request, the server's ERROR): the label tells of it as of the
    /// server's own lines there (activityShown).
    void tellInStatus(const QString& text, LineColor color);
    /// No one is known to be in any channel (the connection closed).
    void clearNickLists();

signals:
    /// A tab was made (Status included), before any line reaches it; its
    /// buffer is set after this.
    void tabCreated(ChatTab* tab);
    /// A message from origin was shown in tab (Status included: a sender
    /// that got no tab of its own).
    void messageShown(ChatTab* tab, const QString& origin);
    /// A line worth a look, not a sound, was shown in tab (ChatTab::activityShown).
    void activityShown(ChatTab* tab);
    /// A nick in a tab was clicked.
    void queryRequested(const QString& nick);
    /// A tab handed text to the server (or refused it).
    void messageSent();

private:
    /// A new tab in the tab widget; one that is not a query becomes current.
    ChatTab* createTab(const QString& label, TabType type);
    /// Shows buffer in tab and finds tab by buffer from now on.
    void bind(ChatTab* tab, MyIrcBuffer* buffer);
    /// Whether tab is called name as the server compares names: its
    /// buffer's receiver, or (but for Status) its label. The one place where
    /// a name meets a tab.
    bool isNamed(ChatTab* tab, const QString& name) const;
    /// Whether the server's traffic may open one more tab of this type now.
    bool admitServerTab(TabType type);
    /// A buffer the server's traffic made that gets no tab: a sender's lines
    /// go to Status, a channel is left; the buffer leaves the session after
    /// this pass of the event loop.
    void refuseTab(MyIrcBuffer* buffer, TabType type);
    /// A message, notice or action of a sender that got no tab of its own.
    void showSenderInStatus(const BufferEvent& event);
    void bringToFront(ChatTab* tab);
    void applyFront();
    /// The user's pick wins: no new channel comes to the front this frame.
    void dropPendingFront();
    /// Every line of from's view, in order, queued at the end of to's.
    static void copyLines(ChatTab* from, ChatTab* to);
    /// Once per file and problem, a line in the Status tab.
    void reportDataFileProblem(const QString& line);

    TabWidget* tabWidget;
    MyIrcSession* session;
    LineRenderer::FolderSource dataFolder;
    Clock* clock;
    ClockTimer* frontTimer = nullptr; // of clock, child of this
    QPointer<ChatTab> frontDue;       // comes to the front when the frame ends
    qint64 frontedAt = -1;            // when a new channel last came to the front (clock)
    bool bringingToFront = false;
    QPointer<ChatTab> status;
    QPointer<MyIrcBuffer> statusBuffer;
    QHash<const MyIrcBuffer*, QPointer<ChatTab>> byBuffer; // keys are never dereferenced
    QSet<const ChatTab*> own;                              // the tabs this registry made (never dereferenced)
    QSet<QString> reportedFileProblems;
    QList<qint64> queryTabTimes; // when the server's traffic last opened query tabs (clock)
    bool queryOverflowShown = false;
};

// One conversation page of the IRC page: the lines of the conversation and,
// for a channel, its nick list.
#pragma once

#include "chatview.h"
#include "eventline.h"
#include "inputhistory.h"
#include "linerenderer.h"
#include "linestyle.h"
#include "logline.h"
#include "messageupdates.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "nickcolors.h"
#include "nicklist.h"
#include "recentlines.h"
#include "tabcompleter.h"
#include "typingwatch.h"
#include "ui_chattab.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CatchUp;
class ConversationLogs;
class FindBar;
class QLabel;
class NetworkContext;
class NoiseFilter;
class QMenu;
class QTreeView;
class QUrl;

/**
 * A conversation tab. The chat widget creates it and puts it into its tab
 * widget, whose page stack owns it. Its buffer belongs to the IRC session
 * and is never deleted here (the pointer clears itself if the session
 * deletes it). The tab renders the events its buffer delivers, shows the
 * buffer's name list in its nick list (the Status tab also the session's
 * nick retries and refused joins) and tells its owner,
 * through signals, what only the owner can decide: opening a query, and
 * whether an incoming message deserves attention.
 */
class ChatTab : public QWidget
{
    Q_OBJECT

public:
    ChatTab(TabType type, LineRenderer::FolderSource dataFolder, QWidget* parent = nullptr);
    ~ChatTab() override;

    void setBuffer(MyIrcBuffer* buffer);
    MyIrcBuffer* buffer() const { return ircBuffer; }
    TabType tabType() const { return type; }
    /// The buffer's receiver name; empty while the tab has no buffer.
    QString receiver() const;

    void appendLine(const QString& origin, const QString& message, LineColor color);
    void appendNotice(const QString& message, LineColor color);
    /// Times the template re-check and the expiry of typing notices by this
    /// clock (tests pass a manual one); null means the system's. The clock
    /// must outlive the tab.
    void setClock(Clock* clock);
    /// Sends text to the conversation, or says in the tab that it could not.
    void sendMessage(const QString& text);
    /// The next message sent from here answers the line with this id (the
    /// view's "Reply"): a line under the view says so until it is sent or
    /// called off.
    void startReply(const QString& msgid);
    void cancelReply();
    bool hasPendingReply() const { return !replyTo.isEmpty(); }
    /// The line that says a reply is pending; null while none ever was.
    QLabel* replyLabel() const { return replyNote; }
    /// The same for an action ("/me").
    void sendAction(const QString& text);

    /// The page's logs: a channel or private conversation appends each line
    /// it shows (not Status), and shows the end of its log as history when
    /// its buffer is first set. Set before the buffer; null: no log.
    void setLogs(ConversationLogs* logs);
    /// The network whose session this tab's conversation belongs to (set
    /// once, as the tab is made; it outlives the tab).
    void setNetwork(NetworkContext* owner) { net = owner; }
    NetworkContext* network() const { return net; }
    /// The log file of this conversation; empty when it keeps none.
    QString logFile() const { return logPath; }
    /// Looks up the log file again (logging was turned on or off).
    void updateLogFile();
    /// The last line of the conversation (its msgid and time), live or
    /// replayed, or of its log; the gaps of a reconnection are filled after it.
    MyIrcSession::HistoryMark historyMark() const;
    /// Lines asked for above the first one at a scroll to the top.
    static constexpr int olderLines = 100;
    /// The server answered the request for older lines (lines: how many it
    /// sent): they go above the first line; when none came, the log serves.
    void olderHistoryFetched(int lines);
    /// The text of the line that ends the history shown from the log.
    static QString historyEndText();
    /// How the speaker of a notice is shown: "bob whispers".
    static QString noticeSpeaker(const QString& origin);

    /// Opens the find bar (Ctrl+F on the page).
    void openFind();
    FindBar* findBar();

    /// The nick list's model, with every change the buffer told so far.
    /// How long a tab behind others may leave its nick list unsorted while
    /// a flood keeps the session busy (ms on the tab's clock).
    static constexpr qint64 nickWaitMs = 1000;
    NickList& nickList()
    {
        settleNicks();
        return nicks;
    }
    /// Takes in the names a deferred reply left in the buffer, if any.
    void settleNicks();
    /// The channel's nicks for completion, those who spoke lately first.
    const CompletionNicks& completionNicks() const { return completion; }
    /// What was typed into this tab, for Up and Down.
    InputHistory& inputHistory() { return typed; }

    /// Decides whether a message or action text (isPrivate: sent to us) is a
    /// mention; the page sets it. Without one nothing is a mention.
    using MentionTest = std::function<bool(const QString& text, bool isPrivate)>;
    void setMentionTest(MentionTest test) { mentionTest = std::move(test); }
    /// What the user missed while away is noted there (the page's); null: nowhere.
    void setCatchUp(CatchUp* record) { catchUp = record; }
    /// Whether the message the last messageShown() was for is a mention; clears it.
    bool takeMention();
    /// The text view, with every line given so far in its document (built
    /// for a tab behind; production code reads ChatView::plainText() there).
    ChatView* view() const;
    /// The time of the newest line shown or queued here (ChatView::lastLineMs()).
    qint64 lastLineMs() const;
    /// The lines the view still holds go in at the next pass of the event
    /// loop (ChatView::flushSoon()).
    void flushSoon();
    QTreeView* nickTree() const;
    /// The menu of the nick (NickMenu) as the nick list and the lines show
    /// it; null when the name is no nick. The caller owns it.
    QMenu* nickMenu(const QString& nick);
    /// The colours nicks take in the lines and the nick list (unless the
    /// setting turns them off; our own nick takes none).
    NickColors& nickColors() { return colors; }
    /// Whether this channel hides the joins, parts and quits of the quiet:
    /// its own choice, else the setting (Settings::hideQuiet()).
    bool hidesQuiet() const;
    /// The channel's own choice, kept in the network's settings.
    void setHideQuiet(bool hide);
    /// A channel's entries of the tab's menu: "Hide joins and parts of the quiet".
    void addChannelEntries(QMenu* menu);
    /// The nick a link of a line names (a speaker's "#query:" link); empty
    /// for any other link.
    static QString nickOfLink(const QUrl& url);
    /// Who is typing here, and the label under the view that says so; both
    /// made at the first typing notice (null before).
    const TypingWatch* typingWatch() const { return typers; }
    TypingLabel* typingLabel() const { return typersLabel; }

signals:
    /// A nick in the list or a "#query:" link was clicked.
    void queryRequested(const QString& nick);
    /// The nick's menu asked to address nick on the input line (the page puts "nick: " there).
    void mentionRequested(const QString& nick);
    /// A message, action or notice from origin was shown here.
    void messageShown(const QString& origin);
    /// A line of the server's or of someone else's that is no message was
    /// shown in Status (a whois answer, an invitation, a server notice):
    /// worth a look, not a sound.
    void activityShown();
    /// Text was handed to the server (or refused); the owner plays the sound.
    void messageSent();
    /// The partner of this query changed nick; the owner renames the tab.
    void partnerRenamed(const QString& nick);
    /// A data-folder file could not be used for a line here; line says why.
    void dataFileProblem(const QString& line);
    /// The server's read marker says every line here was read (in another
    /// client): nothing here is news any longer.
    void readElsewhere();

public slots:
    /// Every event of the buffer: its line, if it has one.
    void on_event(const BufferEvent& event);
    // The buffer's name list, row by row.
    void on_nickAdded(const QString& nick, const QString& prefix);
    void on_nickRemoved(const QString& nick);
    void on_nickRenamed(const QString& oldNick, const QString& newNick);
    void on_nickPrefixChanged(const QString& nick, const QString& prefix);
    void on_nicksReset(const NickRows& rows);
    void on_nickInfoChanged(const QString& nick);
    /// Someone else is typing here (active), or stopped (done).
    void on_typingReceived(const QString& origin, bool active);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

protected slots:
    void on_nickClicked(const QModelIndex& index);
    void on_linkClicked(const QUrl& url); // wired by the form

private:
    /// The form, set up before the members that work on its widgets.
    struct Form : Ui::HookedTab
    {
        explicit Form(QWidget* tab);
    };

    MyIrcSession* session() const;
    /// A name folded the server's way.
    QString foldName(const QString& name) const;
    /// Pops the menu of the nick in the list's row at pos (of its viewport) up.
    void openNickListMenu(const QPoint& pos);
    /// The nick's entries in the view's menu, for a speaker's link.
    void addLinkEntries(QMenu* menu, const QString& anchor);
    /// Shows an event's line (or a line of the log's history) in colour, stamped with time.
    void showLine(const EventLine& line, LineColor color, const QDateTime& time);
    void showWhois(const BufferEvent& event);
    /// In Status: the server refused the nick we register with ("NICK: REASON").
    void onNickRetry(const QString& newNick, const QString& refusedNick, const QString& reason);
    void onNickRetryExhausted(const QString& refusedNick, const QString& reason);
    /// The server's read marker moved (read elsewhere): the view's marker
    /// goes there, unless the user is looking at this tab.
    void onReadMarkerReceived(const QDateTime& time);
    /// A message, action or notice of someone else, live: a mention (drawn
    /// in its own style), and its sender moves up in the completion order.
    bool noteMessage(const BufferEvent& event);
    /// An event of someone shown typing: a line, a part or quit ends it.
    void noteTyperEvent(const BufferEvent& event);
    /// A message of someone else, for the record of what was missed.
    void noteMissed(const BufferEvent& event, bool mention);
    /// A line Status shows for the server or someone else asks for a look.
    void noteActivity(const BufferEvent& event);
    /// What an event writes in a log, from its line: its kind, sender and
    /// text; no kind when a log keeps nothing of it.
    struct LogEntry
    {
        std::optional<LogLine::Kind> kind;
        QString nick;
        QString text;
    };
    LogEntry logEntry(const BufferEvent& event, const EventLine& line) const;
    /// The event's line in the log, when it is one a log keeps.
    void logEvent(const BufferEvent& event, const EventLine& shown);
    /// A replayed event this conversation logged or showed already: true, and
    /// it is not shown again. A new one is logged, with its own time, and noted.
    bool isReplayedAgain(const BufferEvent& event, const EventLine& shown);
    /// The view was scrolled to its top: lines before its first one are
    /// asked from the server's history, else taken from the log.
    void askForOlder();
    /// Up to olderLines lines of the log said before the view's first line go above it.
    void olderFromLog();
    /// The end of the log, which the replay check learns; shown as history
    /// (its last lines, dim, and the line that ends them) when asked.
    void readLog(bool showAsHistory);

    /// Whether a names reply for this tab is better taken in later (see on_nicksReset()).
    bool defersNicks() const;
    /// Has the nick list taken in soon, in a slice of the event loop's time
    /// shared with the session's other tabs, once no line of the server
    /// waits (overdue: whether lines wait or not).
    void settleNicksSoon(bool overdue);
    /// The names rows into the nick list's model.
    void resetNickModel(const NickRows& rows);

    Form ui;
    TabType type;
    LineRenderer lines;     // renders into the view
    MessageUpdates updates; // replies, deletions and reactions on the view's lines
    NickList nicks;
    QPointer<MyIrcBuffer> ircBuffer;
    QDateTime eventTime; // the time of the event being shown; invalid: now
    CompletionNicks completion;
    InputHistory typed;
    MentionTest mentionTest;
    bool shownMention = false;          // the message last shown is a mention
    QPointer<ConversationLogs> logs;    // the page's
    QString logPath;                    // empty: this conversation keeps no log
    RecentLines recent;                 // lines logged lately, for the replay check
    bool logRead = false;               // recent has learnt the end of the log
    FindBar* finder = nullptr;          // child of this
    mutable QTreeView* tree = nullptr;  // the nick list's view, made when needed (nickTree()); child of the splitter
    NetworkContext* net = nullptr;      // the network's context, which outlives its tabs
    Clock* clock = nullptr;             // null: the system's
    TypingWatch* typers = nullptr;      // child of this, made at the first typing notice
    TypingLabel* typersLabel = nullptr; // child of this, with typers
    NoiseFilter* noise = nullptr;       // a channel's, child of this
    NickColors colors;                  // for the view's background
    int quietChoice = -1;               // the channel's own choice (QuietChannels); -1: the setting's
    CatchUp* catchUp = nullptr;         // the page's, which outlives its tabs
    bool nicksDue = false;              // the model waits for the buffer's names (settleNicks())
    QMetaObject::Connection nicksAfterBurst;
    // The history's ends: the last line (its event's tags and time, for the
    // gaps of the next connection) and the first (for older lines).
    QHash<QString, QString> lastTags;
    QDateTime lastTime;
    QHash<QString, QString> firstTags;      // of the oldest line shown, when an event made it
    QDateTime firstTime;                    // of the oldest line shown
    QHash<QString, QString> olderFirstTags; // of the oldest of the older lines coming
    QDateTime olderFirstTime;
    bool olderAsked = false;     // the server was asked for older lines
    bool olderDone = false;      // neither the server nor the log has older lines
    QString replyTo;             // the id the next message answers; empty: none
    QLabel* replyNote = nullptr; // child of this, made at the first reply
};

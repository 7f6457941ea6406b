// The text view of a conversation tab: rendered lines are queued and put into
// the document together, at most once per event-loop pass and every
// flushInterval milliseconds, and laid out only where they are seen.
#pragma once

#include "chatfind.h"
#include "clock.h"
#include "lineshapes.h"
#include "linestore.h"
#include "linetimes.h"
#include "readmarker.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextCursor>
#include <QTimer>

#include <deque>
#include <functional>
#include <utility>

class QMenu;
class QUrl;

/**
 * A read-only view of rendered lines (HTML, one text block each). A plain
 * text view lays out only the blocks on screen, so a line costs the same at
 * any scrollback, where a rich text view lays out the whole document.
 * Lines wait in a queue until the next flush; whatever reads the document
 * (text, cursor, blocks) calls flushLines() first. At most scrollbackLines
 * lines are kept: older ones go, and the user's selection stays on the text
 * it was on (it shrinks where that text went).
 *
 * Every line has a time (its event's), kept in a time index beside the
 * document, so a line is found by its time (lineAt(), firstLineAfter()) and
 * the read marker placed at one (placeReadMarker()).
 *
 * Two things live in the view only, never in a log: the matches of a find
 * (ChatFind) and the read marker (ReadMarker), one line that separates the
 * lines seen from those that came while the view was behind other tabs. The
 * marker is not a line of the conversation: the scrollback keeps
 * scrollbackLines lines besides it, and the time index has no time for it.
 */
class ChatView : public QPlainTextEdit
{
    Q_OBJECT
    /// Lines queued and not yet in the document (read by the host's probes).
    Q_PROPERTY(int pendingLines READ pendingLines)
    /// When a line last went straight into the store of the view while it
    /// had no document, in ms since the epoch; 0: never. Nothing is painted
    /// for such lines, so the host's probes read this.
    Q_PROPERTY(qint64 storedAtMs READ storedAtMs)

public:
    /// Lines kept per view; older lines are removed.
    static constexpr int scrollbackLines = 10000;
    /// The least time between two flushes, in milliseconds: the view is
    /// repainted at most this often during a flood.
    static constexpr int flushInterval = 40;
    /// The most time, in milliseconds, one pass of the event loop spends
    /// putting queued lines into the document; the rest follow in the next.
    static constexpr int sliceBudgetMs = 5;
    /// How many of the views most recently in front keep their documents:
    /// the one in front. A tab that comes back builds its document in one
    /// edit (about 20 ms for a full scrollback), so a tab behind costs its
    /// store alone.
    static constexpr int keptDocuments = 1;
    /// A line that comes after this many milliseconds without one ends a
    /// quiet spell: the document forgets the formats of lines gone then.
    static constexpr int quietMs = 500;
    /// During a flood the document forgets them once this many piled up.
    static constexpr int floodFormats = 8 * scrollbackLines;
    /// A flood in front: when more lines than this many screens wait at a
    /// flush, the document shows the newest screen only (see isTailShown()).
    static constexpr int floodScreens = 2;
    /// The least time between two flushes while the view shows its tail: a
    /// flood of thousands of lines a second is painted ten times a second.
    static constexpr int tailInterval = 100;

    explicit ChatView(QWidget* parent = nullptr);
    ~ChatView() override;

    /// On: the view keeps a document only while it is in front or was among
    /// the keptDocuments views most recently in front (see setInFront()).
    void setCompactBehind(bool compact);
    /// Whether the document holds the view's lines; when not, the store alone does.
    bool hasDocument() const { return built; }
    /// Builds the document from the store, if the view has none, with the
    /// queued lines in; it stays until the view is behind the keptDocuments
    /// views most recently in front.
    void buildDocument();
    /// Whether no line was queued for quietMs.
    bool isQuiet() const;
    /// Times quiet spells by clock from now on (null: the system's).
    void setClock(Clock* clock);
    /// Whether the view is in front and flooded: its lines go into the store,
    /// and the document holds the newest screen of them only, put in again at
    /// every flush. The whole scrollback is built once the flood is quiet for
    /// quietMs, or at once when the user scrolls, clicks or types in the
    /// view, or anything reads the document (flushLines()).
    bool isTailShown() const { return tailShown; }
    /// The text of the view's lines as its document shows them (the read
    /// marker's line too), from the store when the view has no document: the
    /// host's probes read this. The queued lines are not in it.
    Q_INVOKABLE QString plainText() const;

    /// Queues a line of time (invalid: now); html empty gives an empty line
    /// (none while the document is empty).
    void queueLine(const QString& html, const QDateTime& time = QDateTime());

    /// The next line queued is the message with this id (its IRCv3 msgid),
    /// said by origin: findLine() finds it while it is in the scrollback.
    /// Lines without an id cost nothing here.
    void setNextLineId(const QString& msgid, const QString& origin);
    /// A line of the view that has an id: its index (as lineText() takes
    /// it; -1 when no such line is in the view), sender and time.
    struct IdentifiedLine
    {
        int line = -1;
        QString origin;
        QDateTime time;
    };
    IdentifiedLine findLine(const QString& msgid);
    /// The text a line of the view shows (as plainText() has it).
    QString lineText(int line) const;
    /// The next line queued takes the place of this line (its time, id and
    /// place kept), in the store and in the document alike, instead of
    /// being appended.
    void replaceNextLine(int line);
    /// Shows html under the line, within it (empty: nothing), in place of
    /// what this put there before.
    void setLineNote(int line, const QString& html);
    /// The id of the line at a point of the viewport; empty when it has none.
    QString idAt(const QPoint& pos) const;
    /// Whether the line menu offers "Reply" (for a line with an id).
    void setReplyCheck(std::function<bool()> check) { replyCheck = std::move(check); }

    /// A line's line breaks (<br>) are spaces in the view, so that each
    /// line is one line of text, except within this element (a message of
    /// several lines) or a note (setLineNote()): no text from outside can
    /// open either, since its HTML is escaped.
    static QString linesOpening() { return QStringLiteral("<span class=\"lines\">"); }

    /// Whether lines of this shape can be queued with queueFilled() (see LineShapes).
    bool canFill(const QString& shape) { return shapes.canFill(shape); }
    /// Queues a line of a shape canFill() took, with its fields (LineShapes::Field
    /// order, then the message's further fields; each fillable or empty
    /// where the shape has no mark for it, a link target as the HTML had it):
    /// the line is what the shape would show with the fields' text in place
    /// of their marks, without parsing HTML again.
    void queueFilled(const QString& shape, const QStringList& fields, const QDateTime& time = QDateTime());
    /// Lines put in from a parsed shape (for tests).
    int filledLines() const { return shapes.filledLines(); }
    /// Lines queued, and lines stored that the document does not show yet.
    int pendingLines() const { return pending.size() + storedSinceTail; }
    qint64 storedAtMs() const { return lastStoredMs; }
    /// Whether the document and the queue hold no line.
    bool isEmptyLog() const;

    /// On: the lines queued from now on are older than the view's first
    /// line, and wait apart until prependOlder() puts them above it.
    void setCollectingOlder(bool on) { collectingOlder = on; }
    /// Puts the older lines collected (oldest first) above the first line,
    /// as many as the scrollback has room for (the newest of them), in one
    /// edit; the view keeps its distance from the end, so what the user
    /// sees stays where it is. Returns the lines put in.
    int prependOlder();
    /// Puts the queued lines into the document in one edit, keeps the user's
    /// selection, drops lines beyond the scrollback and shows the end.
    Q_INVOKABLE void flushLines();
    /// The queued lines go in at the next pass of the event loop, without
    /// waiting out flushInterval: the burst they came in is over.
    void flushSoon();
    /// The link under a point of the viewport, empty when there is none.
    QString anchorAt(const QPoint& pos) const;
    /// The context menu for a point of the viewport: the standard entries,
    /// before them those menuAboutToShow() adds for the link there, and
    /// "Reply" for a line with an id while the reply check allows it
    /// (replyRequested()). The caller owns it.
    QMenu* contextMenuAt(const QPoint& pos);
    /// The folder whose image files lines may show (the data folder); empty:
    /// none. Resources and data URLs are shown too, nothing from the network.
    void setImageFolder(const QString& folder);
    /// Scrolls to the newest line, or, while the view is hidden, when it is shown.
    void followEnd();
    /// A cursor at position that the document moves with its edits, and
    /// that stays put when text is inserted right there.
    QTextCursor keptPoint(int position) const;
    /// The positions of the document from the first line on screen to the
    /// end of the last; false when none is laid out.
    bool visibleRange(int* from, int* to) const;

    /// The lines of the conversation in the document (the read marker is none).
    int lineCount() const;
    /// The block number of the last line of time or earlier; -1 when there is none.
    int lineAt(const QDateTime& time) const;
    /// The block number of the first line later than time; -1 when there is none.
    int firstLineAfter(const QDateTime& time) const;
    /// Puts the cursor on the line of time (of the lines of that time the
    /// last whose text holds text, else the last one at that time or
    /// earlier) and scrolls it into the middle; invalid time or no such
    /// line: the newest line.
    void showLineAt(const QDateTime& time, const QString& text = QString());
    /// The time of the newest line, queued ones included, in ms since the
    /// epoch; -1 when the view holds none. Costs no document work.
    qint64 lastLineMs() const;

    /// The find (the find bar drives it).
    ChatFind& find() { return finder; }
    int findAll(const QString& text) { return finder.all(text); }
    void findStep(bool backwards) { finder.step(backwards); }
    void endFind() { finder.end(); }
    int findCount() const { return finder.count(); }
    int findCurrent() const { return finder.current(); }
    QString findText() const { return finder.text(); }

    /// The text of the read marker's line.
    static QString readMarkerText() { return ReadMarker::text(); }
    /// Whether the user sees the view (its tab is in front). Lines that come
    /// while it is not are preceded by the read marker, moved there from
    /// where it was. A view compact behind builds its document when it
    /// comes in front.
    void setInFront(bool front);
    /// The block number of the read marker's line; -1 when there is none.
    int readMarkerBlock() const;
    /// Puts the read marker before the first line later than readUpTo (the
    /// lines up to then were read elsewhere); none when no line is later.
    void placeReadMarker(const QDateTime& readUpTo);
    /// Whether the user sees the view (setInFront()).
    bool isInFront() const { return inFront; }

signals:
    /// A link was clicked.
    void anchorClicked(const QUrl& link);
    /// The context menu for a point is being made; anchor is the link there
    /// (empty: none). A receiver may add entries to menu.
    void menuAboutToShow(QMenu* menu, const QString& anchor);
    /// "Reply" was chosen on the line with this id.
    void replyRequested(const QString& msgid);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    /// Copies images as their alt text.
    QMimeData* createMimeDataFromSelection() const override;

private:
    void scheduleFlush();
    /// Inserts queued lines for at most budgetMs (0: all of them).
    void insertPending(int budgetMs);
    /// Puts the queued lines into the store only (the view has no document).
    void storePending();
    void dropOldLines();
    /// Whether a flood waits at a flush in a view whose user sees its end
    /// and does nothing with it: its tail alone is worth showing.
    bool floodsInFront() const;
    /// The lines the newest screen needs: one a row of the viewport, and one more.
    int screenLines() const;
    /// Keeps the document's lines in the store only and shows the tail.
    void enterTail();
    /// Puts the store's newest screen of lines into the emptied document.
    void showTail();
    /// Builds the whole scrollback and shows the place back rows above the
    /// end (-1: the place shown now, counted from the end).
    void leaveTail(int back = -1);
    /// Forgets the document, keeping its lines in the store (a view compact
    /// behind that is not in front or among the ones most recently in front).
    void releaseDocument();
    /// Builds the document again from the store when its format collection
    /// (which never forgets a format) grew far beyond what its lines use;
    /// quiet: the lines came after a quiet spell.
    void compactFormats(bool quiet);
    /// Shows the end once the document is built in a visible view.
    void showEnd();
    /// Puts one rendered line into the cursor's block (of this document or a scratch one).
    void insertLine(QTextCursor& cursor, const QString& html);
    /// Puts one line of a shape into the cursor's block.
    void insertFilled(QTextCursor& cursor, const QString& shape, const QStringList& fields);
    /// Puts a stored line into the cursor's block.
    void insertStored(QTextCursor& cursor, const LineStore::Line& line);
    /// The text a stored line shows.
    QString plainTextOf(const LineStore::Line& line) const;
    /// The time index forgets what a document emptied from outside (the
    /// /clear command) held.
    void syncTimes() const;
    /// The block number of a line of the time index.
    int blockOfLine(int line) const;

    // A queued line: HTML, or a shape with its fields, and its time.
    struct PendingLine
    {
        QString html;       // or the shape
        QStringList fields; // empty for a line of HTML
        qint64 time;        // ms since the epoch
    };
    /// Puts line in place of the stored line at (store and document).
    void replaceStored(int at, const PendingLine& line);
    /// Notes the id of the line just stored, and forgets the ids of lines gone.
    void noteId(const QString& id, const QString& origin);
    void enqueue(PendingLine line);
    /// Whether a queued line is a line of its own: an empty one is none while the view holds nothing.
    bool takesLine(const PendingLine& line) const;
    /// Keeps a queued line in the store and its time in the time index.
    /// number: the line's among the lines ever queued.
    void storeLine(const PendingLine& line, qint64 number);
    /// Puts lines above the document's first line, in one edit.
    void insertAtTop(const QList<PendingLine>& lines);
    /// Whether the view holds the read marker's line.
    bool hasMarker() const { return built ? readMarker.isSet() : markerLine >= 0; }

    QList<PendingLine> pending;
    QList<PendingLine> older;     // lines collected to go above the first one (prependOlder())
    bool collectingOlder = false; // queued lines are older ones
    mutable LineShapes shapes;    // parses shapes on first use, also when a line's text is read
    QTimer flushTimer;
    QElapsedTimer sinceFlush;
    QElapsedTimer sinceShown;
    QString pressedAnchor;
    LineImages* images;      // child of this
    mutable LineTimes times; // of the lines in the store
    mutable LineStore store; // the view's lines (the document is built from it)
    bool built = true;       // the document holds the store's lines (and the read marker)
    bool tailShown = false;  // not built: the document holds the store's newest lines (isTailShown())
    int storedSinceTail = 0; // lines stored since the tail was last shown
    Clock* clock = Clock::system();
    ClockTimer* scrollbackTimer; // builds the scrollback once a flood shown by its tail is quiet; child of this
    bool compactBehind = false;
    int markerLine = -1;       // without a document: the stored line the read marker is before; -1: none
    int formatsAfterBuild = 0; // the document's formats when it was last built
    qint64 lastQueuedMs = -1;  // when the last line was queued, by clock; -1: never
    bool quietLine = false;    // a line that ended a quiet spell is queued

    qint64 queuedTotal = 0;  // lines ever queued (the first pending one is queuedTotal - pending.size())
    qint64 markBefore = -1;  // the queued line the read marker goes before; -1: none due
    qint64 lastStoredMs = 0; // storedAtMs()
    bool inFront = false;    // the user sees the view
    bool markDue = false;    // went behind: the next line queued gets the marker before it
    ReadMarker readMarker;
    bool endDue = false; // lines went in while hidden: the view shows the end when it is shown

    ChatFind finder;

    // The lines with an id (replies, reactions and deletions name them):
    // id -> the line's serial in the store and its sender; the ids in the
    // order their lines came, so those of lines gone are forgotten. Both
    // hold at most one entry per line of the scrollback.
    struct IdLine
    {
        qint64 serial;
        QString origin;
    };
    QHash<QString, IdLine> idLines;
    std::deque<std::pair<qint64, QString>> idOrder;
    QString nextId;     // for the next line queued
    QString nextOrigin; // its sender
    // The ids of queued lines (most have none, and a queued line holds
    // nothing for it): the line's number among the lines ever queued.
    struct QueuedId
    {
        qint64 number;
        QString id;
        QString origin;
    };
    QList<QueuedId> queuedIds;
    int replaceAt = -1; // the stored line the next line queued replaces; -1: none
    std::function<bool()> replyCheck;
};

// The text view of a conversation tab: rendered lines are queued and put into
// the document together, at most once per event-loop pass and every
// flushInterval milliseconds, and laid out only where they are seen.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVector>

class LineImages;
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
 * Two things live in the view only, never in a log: the matches of a find
 * (the ones on screen highlighted with extra selections, one of them
 * current; the rest are positions only, so a find costs the same whether a
 * word is on every line or on none) and the read
 * marker, one line that separates the lines seen from those that came while
 * the view was behind other tabs. The marker is not a line of the
 * conversation: the scrollback keeps scrollbackLines lines besides it.
 */
class ChatView : public QPlainTextEdit
{
    Q_OBJECT
    /// Lines queued and not yet in the document (read by the host's probes).
    Q_PROPERTY(int pendingLines READ pendingLines)

public:
    /// Lines kept per view; older lines are removed.
    static constexpr int scrollbackLines = 10000;
    /// The least time between two flushes, in milliseconds: the view is
    /// repainted at most this often during a flood.
    static constexpr int flushInterval = 40;
    /// The most time, in milliseconds, one pass of the event loop spends
    /// putting queued lines into the document; the rest follow in the next.
    static constexpr int sliceBudgetMs = 5;
    /// Line shapes kept parsed (see canFill()), for all views together: a
    /// template's lines have one for each colour they come in.
    static constexpr int maxShapes = 256;

    explicit ChatView(QWidget* parent = nullptr);

    /// Queues a line; html empty gives an empty line (none while the document is empty).
    void queueLine(const QString& html);

    /// The fields of a filled line, in the order queueFilled() takes them.
    /// A formatted message is several fields: MessageField is the text of
    /// its first piece, the further pieces (and its links' targets) follow,
    /// up to maxFields in all.
    enum Field { TimeField, OriginField, OriginInTagField, MessageField, FieldCount };
    static constexpr int maxFields = 64;
    /// The marks a line's shape (its template's HTML, see queueFilled())
    /// holds where its fields go: one private-use character per field, from
    /// firstMark on, in Field order.
    static constexpr ushort firstMark = 0xE000;
    static QChar markOf(int field) { return QChar(ushort(firstMark + field)); }
    /// Whether text holds any of the marks.
    static bool holdsMark(const QString& text);
    /// Whether text put into HTML as escaped text shows as it is: no
    /// whitespace that HTML folds (only single blanks between other
    /// characters), no line or object characters, none of the marks.
    static bool isFillable(const QString& text);
    /// Whether lines of this shape can be queued with queueFilled(): its
    /// HTML (under the document's style sheet) is one line of text with no
    /// images. The shape is parsed once and kept.
    bool canFill(const QString& shape);
    /// Queues a line of a shape canFill() took, with its fields (Field
    /// order, then the message's further fields; each fillable or empty
    /// where the shape has no mark for it, a link target as the HTML had it):
    /// the line is what the shape would show with the fields' text in place
    /// of their marks, without parsing HTML again.
    void queueFilled(const QString& shape, const QStringList& fields);
    /// Lines put in from a parsed shape (for tests).
    int filledLines() const { return filledCount; }
    int pendingLines() const { return pending.size(); }
    /// Whether the document and the queue hold no line.
    bool isEmptyLog() const;
    /// Puts the queued lines into the document in one edit, keeps the user's
    /// selection, drops lines beyond the scrollback and shows the end.
    Q_INVOKABLE void flushLines();
    /// The queued lines go in at the next pass of the event loop, without
    /// waiting out flushInterval: the burst they came in is over.
    void flushSoon();
    /// The link under a point of the viewport, empty when there is none.
    QString anchorAt(const QPoint& pos) const;
    /// The folder whose image files lines may show (the data folder); empty:
    /// none. Resources and data URLs are shown too, nothing from the network.
    void setImageFolder(const QString& folder);

    /// Highlights every match of text (without regard to case) and makes
    /// the newest one current; returns how many there are. Empty text ends
    /// the find.
    int findAll(const QString& text);
    /// Makes the next match (backwards: the previous one) current, wrapping
    /// around, and scrolls to it. Lines that came since are searched first.
    void findStep(bool backwards);
    /// Removes the highlights and the match's selection; the view follows
    /// new lines again.
    void endFind();
    int findCount() const { return hits.size(); }
    /// The current match, counted from 1; 0 when there is none.
    int findCurrent() const { return current + 1; }
    /// The text searched for; empty when no find is open.
    QString findText() const { return needle; }

    /// The text of the read marker's line.
    static QString readMarkerText();
    /// Whether the user sees the view (its tab is in front). Lines that come
    /// while it is not are preceded by the read marker, moved there from
    /// where it was.
    void setInFront(bool front);
    /// The block number of the read marker's line; -1 when there is none.
    int readMarkerBlock() const;

signals:
    /// A link was clicked.
    void anchorClicked(const QUrl& link);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    /// Copies images as their alt text.
    QMimeData* createMimeDataFromSelection() const override;

private:
    void scheduleFlush();
    /// Scrolls to the newest line, or, while the view is hidden, when it is shown.
    void followEnd();
    /// Inserts queued lines for at most budgetMs (0: all of them).
    void insertPending(int budgetMs);
    void dropOldLines();
    /// Puts one rendered line into the cursor's block.
    void insertLine(QTextCursor& cursor, const QString& html);
    /// Puts one line of a shape into the cursor's block.
    void insertFilled(QTextCursor& cursor, const QString& shape, const QStringList& fields);

    // A queued line: HTML, or a shape with its fields.
    struct PendingLine
    {
        QString html;       // or the shape
        QStringList fields; // empty for a line of HTML
    };
    void enqueue(PendingLine line);
    // A piece of a parsed shape: text in one format, marks in either.
    struct ShapeRun
    {
        QString text;
        QTextCharFormat format;
        bool textMarked = false;
        QVector<int> markedProperties; // string properties of format that hold marks
    };
    struct Shape
    {
        bool usable = false;
        QVector<ShapeRun> runs;
    };
    const Shape& shapeOf(const QString& shape);
    /// Takes the read marker out of the document, if it is there.
    void removeReadMarker();
    /// Puts the read marker in as the cursor's next block.
    void insertReadMarker(QTextCursor& cursor);
    /// Makes the current match the selection and scrolls to it.
    void showMatches();
    /// The matches on screen as extra selections, the current one marked.
    void highlightVisible();
    /// Fills hits with the matches of needle.
    void search();
    /// Searches again when the document changed since; the current match
    /// stays the one at or after where it was.
    void resyncFind();
    /// Makes hits[index] the current match (-1: none).
    void setCurrent(int index);
    /// A cursor at position that the document moves with its edits, and
    /// that stays put when text is inserted right there.
    QTextCursor keptPoint(int position) const;

    QList<PendingLine> pending;
    // The shapes of every view, parsed under one style sheet or another.
    struct ShapeCache;
    static ShapeCache& shapeCache();
    QString sheet;     // the style sheet sheetKey stands for
    int sheetKey = -1; // in the shape cache's generation sheetGeneration
    int sheetGeneration = -1;
    int filledCount = 0;
    QTimer flushTimer;
    QElapsedTimer sinceFlush;
    QElapsedTimer sinceShown;
    QString pressedAnchor;
    LineImages* images; // child of this

    qint64 queuedTotal = 0; // lines ever queued (the first pending one is queuedTotal - pending.size())
    qint64 markBefore = -1; // the queued line the read marker goes before; -1: none due
    bool inFront = false;   // the user sees the view
    bool markDue = false;   // went behind: the next line queued gets the marker before it
    QTextCursor readMarker; // at the start of the marker's block; null when there is none
    bool endDue = false;    // lines went in while hidden: the view shows the end when it is shown

    QString needle;
    QVector<int> hits; // where each match starts, in order
    int current = -1;
    QTextCursor currentMatch;  // at the start of the current match, moved with the text
    QString foldedText;        // the document's text case-folded, while a find is open
    int foldedRevision = -1;   // the document's revision foldedText is of
    int searchedRevision = -1; // the document's revision when needle was searched for
};

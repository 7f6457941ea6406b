// The text view of a conversation tab: rendered lines are queued and put into
// the document together, at most once per event-loop pass and every
// flushInterval milliseconds, and laid out only where they are seen.
#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

class LineImages;
class QTextCursor;
class QUrl;

/**
 * A read-only view of rendered lines (HTML, one text block each). A plain
 * text view lays out only the blocks on screen, so a line costs the same at
 * any scrollback, where a rich text view lays out the whole document.
 * Lines wait in a queue until the next flush; whatever reads the document
 * (text, cursor, blocks) calls flushLines() first. At most scrollbackLines
 * lines are kept: older ones go, and the user's selection stays on the text
 * it was on (it shrinks where that text went).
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

    explicit ChatView(QWidget* parent = nullptr);

    /// Queues a line; html empty gives an empty line (none while the document is empty).
    void queueLine(const QString& html);
    int pendingLines() const { return pending.size(); }
    /// Whether the document and the queue hold no line.
    bool isEmptyLog() const;
    /// Puts the queued lines into the document in one edit, keeps the user's
    /// selection, drops lines beyond the scrollback and shows the end.
    Q_INVOKABLE void flushLines();
    /// The link under a point of the viewport, empty when there is none.
    QString anchorAt(const QPoint& pos) const;
    /// The folder whose image files lines may show (the data folder); empty:
    /// none. Resources and data URLs are shown too, nothing from the network.
    void setImageFolder(const QString& folder);

signals:
    /// A link was clicked.
    void anchorClicked(const QUrl& link);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    /// Copies images as their alt text.
    QMimeData* createMimeDataFromSelection() const override;

private:
    void scheduleFlush();
    /// Inserts queued lines for at most budgetMs (0: all of them).
    void insertPending(int budgetMs);
    void dropOldLines();
    /// Puts one rendered line into the cursor's block.
    void insertLine(QTextCursor& cursor, const QString& html);

    QStringList pending;
    QTimer flushTimer;
    QElapsedTimer sinceFlush;
    QElapsedTimer sinceShown;
    QString pressedAnchor;
    LineImages* images; // child of this
};

#include "chatview.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>

ChatView::ChatView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere); // as the text browser wrapped
    viewport()->setMouseTracking(true);
    flushTimer.setSingleShot(true);
    connect(&flushTimer, &QTimer::timeout, this, [this] { insertPending(sliceBudgetMs); });
}

void ChatView::queueLine(const QString& html)
{
    pending.append(html);
    // Once the queue holds a whole scrollback, everything older goes as soon
    // as it is in: such lines are not put in at all, and a flood faster than
    // the view shows only its newest lines.
    if (pending.size() > scrollbackLines)
        pending.removeFirst();
    scheduleFlush();
}

bool ChatView::isEmptyLog() const
{
    return document()->isEmpty() && pending.isEmpty();
}

// The first line after a quiet spell shows in the next pass of the event
// loop; during a flood the lines wait until flushInterval has passed.
void ChatView::scheduleFlush()
{
    if (flushTimer.isActive())
        return;
    const qint64 since = sinceFlush.isValid() ? sinceFlush.elapsed() : flushInterval;
    flushTimer.start(int(qBound<qint64>(0, flushInterval - since, flushInterval)));
}

void ChatView::flushLines()
{
    insertPending(0);
}

// A budget bounds the time one pass of the event loop spends here: what is
// left goes in during the next pass.
void ChatView::insertPending(int budgetMs)
{
    flushTimer.stop();
    if (pending.isEmpty())
        return;
    QElapsedTimer clock;
    clock.start();
    if (!sinceFlush.isValid() || sinceFlush.hasExpired(flushInterval))
        sinceFlush.start();
    QTextDocument* doc = document();
    // The user's selection, if it ends at the end, would grow with the new lines.
    const QTextCursor user = textCursor();
    const bool hadSelection = user.hasSelection();
    const int anchor = user.anchor();
    const int position = user.position();

    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    int done = 0;
    while (done < pending.size()) {
        const QString& html = pending.at(done++);
        // Every line is a text block of its own; an empty first line leaves
        // the document empty, and the next line is the first.
        if (!doc->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        if (!html.isEmpty())
            cursor.insertHtml(html);
        if (budgetMs > 0 && done % 16 == 0 && clock.hasExpired(budgetMs))
            break;
    }
    cursor.endEditBlock();
    pending.erase(pending.begin(), pending.begin() + done);

    if (hadSelection) {
        const QTextCursor now = textCursor();
        if (now.anchor() != anchor || now.position() != position) {
            QTextCursor kept(doc);
            kept.setPosition(anchor);
            kept.setPosition(position, QTextCursor::KeepAnchor);
            setTextCursor(kept);
        }
    }
    dropOldLines();
    // While a flood is put in slice by slice, the view is painted (and
    // follows the end) every flushInterval, not after every slice.
    const bool show = pending.isEmpty() || !sinceShown.isValid() || sinceShown.hasExpired(flushInterval);
    if (show) {
        sinceShown.start();
        viewport()->setUpdatesEnabled(true);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        viewport()->setUpdatesEnabled(false);
    }
    if (!pending.isEmpty())
        flushTimer.start(0);
}

// The user's cursor moves with the text it is on: a selection in the lines
// that stay keeps its text, one in the lines that go shrinks to what is left.
void ChatView::dropOldLines()
{
    QTextDocument* doc = document();
    const int excess = doc->blockCount() - scrollbackLines;
    if (excess <= 0)
        return;
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

// The plain text layout does not find anchors by position: the block under
// the point is laid out already (it is on screen), and its line tells the
// character.
QString ChatView::anchorAt(const QPoint& pos) const
{
    const QTextBlock block = cursorForPosition(pos).block();
    if (!block.isValid() || !block.layout())
        return QString();
    const QRectF box = blockBoundingGeometry(block).translated(contentOffset());
    if (!box.contains(pos))
        return QString();
    const QPointF local = QPointF(pos) - box.topLeft();
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const QRectF text = line.naturalTextRect().translated(layout->position());
        if (local.y() < text.top() || local.y() >= text.bottom() || local.x() < text.left()
            || local.x() >= text.right())
            continue;
        const int at
            = block.position() + line.xToCursor(local.x() - layout->position().x(), QTextLine::CursorOnCharacter);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.contains(at))
                return fragment.charFormat().isAnchor() ? fragment.charFormat().anchorHref() : QString();
        }
        return QString();
    }
    return QString();
}

void ChatView::mousePressEvent(QMouseEvent* event)
{
    pressedAnchor = event->button() == Qt::LeftButton ? anchorAt(event->pos()) : QString();
    QPlainTextEdit::mousePressEvent(event);
}

void ChatView::mouseMoveEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseMoveEvent(event);
    viewport()->setCursor(anchorAt(event->pos()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
}

// A click on a link, not a selection that happens to end on one, follows it.
void ChatView::mouseReleaseEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || pressedAnchor.isEmpty())
        return;
    const QString anchor = anchorAt(event->pos());
    const QString pressed = pressedAnchor;
    pressedAnchor.clear();
    if (anchor == pressed && !textCursor().hasSelection())
        emit anchorClicked(QUrl(anchor));
}

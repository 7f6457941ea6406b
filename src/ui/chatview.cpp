#include "chatview.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// What a note starts with in a line's HTML (see setLineNote()): no text of a
// line holds it, since the text in it is escaped.
const QString noteMark = QStringLiteral("<br><span class=\"note\">");
// The views most recently in front, the latest first: the first
// ChatView::keptDocuments keep their documents.
QList<ChatView*>& recentlyInFront()
{
    static QList<ChatView*> views;
    return views;
}
} // namespace

ChatView::ChatView(QWidget* parent)
    : QPlainTextEdit(parent)
    , shapes(document())
    , readMarker(document())
    , finder(this)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere); // as the text browser wrapped
    viewport()->setMouseTracking(true);
    images = new LineImages(this);
    // Scrolling shows other matches of a find.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { finder.scrolled(); });
    document()->documentLayout()->registerHandler(QTextFormat::ImageObject, images);
    flushTimer.setSingleShot(true);
    connect(&flushTimer, &QTimer::timeout, this, [this] { insertPending(sliceBudgetMs); });
    // Only the user's own scrolling triggers an action (arrows, page steps,
    // dragging, the wheel): that reads back, so the scrollback is built.
    // The tail holds a screen: a step or a page back is counted against the
    // whole scrollback, not cut short at the tail's top.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
        if (!tailShown)
            return;
        const QScrollBar* bar = verticalScrollBar();
        int back = bar->maximum() - bar->sliderPosition();
        if (action == QAbstractSlider::SliderSingleStepSub)
            back = bar->singleStep();
        else if (action == QAbstractSlider::SliderPageStepSub)
            back = bar->pageStep();
        else if (action == QAbstractSlider::SliderToMinimum)
            back = std::numeric_limits<int>::max();
        leaveTail(back);
    });
    scrollbackTimer = nullptr;
    setClock(nullptr);
}

void ChatView::setClock(Clock* source)
{
    clock = source ? source : Clock::system();
    const bool waiting = scrollbackTimer && scrollbackTimer->isActive();
    delete scrollbackTimer;
    scrollbackTimer = clock->createTimer(this);
    scrollbackTimer->setSingleShot(true);
    connect(scrollbackTimer, &ClockTimer::timeout, this, [this] {
        if (!tailShown)
            return;
        if (!isQuiet()) {
            scrollbackTimer->start(quietMs - (clock->elapsed() - lastQueuedMs));
            return;
        }
        buildDocument();
    });
    if (waiting)
        scrollbackTimer->start(quietMs);
}

ChatView::~ChatView()
{
    recentlyInFront().removeOne(this);
}

void ChatView::setCompactBehind(bool compact)
{
    compactBehind = compact;
    if (compact && !inFront && !recentlyInFront().contains(this))
        releaseDocument();
}

void ChatView::queueLine(const QString& html, const QDateTime& time)
{
    enqueue({html, QStringList(), LineTimes::msOf(time)});
}

void ChatView::queueFilled(const QString& shape, const QStringList& fields, const QDateTime& time)
{
    Q_ASSERT(fields.size() >= LineShapes::FieldCount && fields.size() <= LineShapes::maxFields);
    enqueue({shape, fields, LineTimes::msOf(time)});
}

void ChatView::enqueue(PendingLine line)
{
    if (replaceAt >= 0) {
        const int at = replaceAt;
        replaceAt = -1;
        replaceStored(at, line);
        return;
    }
    if (collectingOlder) {
        nextId = QString(); // older lines are found by no id
        older.append(std::move(line));
        return;
    }
    if (!nextId.isNull()) {
        queuedIds.append({queuedTotal, nextId, nextOrigin});
        nextId = QString();
        nextOrigin = QString();
    }
    if (markDue) {
        markDue = false;
        markBefore = queuedTotal;
    }
    ++queuedTotal;
    if (isQuiet())
        quietLine = true;
    lastQueuedMs = clock->elapsed();
    // Without a document nothing is painted: the line goes into the store
    // at once, and nothing is held for it but its compact form.
    if (!built) {
        pending.append(std::move(line));
        storePending();
        if (!tailShown) {
            lastStoredMs = QDateTime::currentMSecsSinceEpoch();
            return;
        }
        ++storedSinceTail;
        scheduleFlush();
        return;
    }
    pending.append(std::move(line));
    // Once the queue holds a whole scrollback, everything older goes as soon
    // as it is in: such lines are not put in at all, and a flood faster than
    // the view shows only its newest lines.
    if (pending.size() > scrollbackLines)
        pending.removeFirst();
    scheduleFlush();
}

bool ChatView::isEmptyLog() const
{
    syncTimes();
    return store.isEmpty() && pending.isEmpty() && !hasMarker();
}

// The first line after a quiet spell shows in the next pass of the event
// loop; during a flood the lines wait until flushInterval has passed.
void ChatView::scheduleFlush()
{
    if (flushTimer.isActive())
        return;
    const int interval = tailShown ? tailInterval : flushInterval;
    const qint64 since = sinceFlush.isValid() ? sinceFlush.elapsed() : interval;
    flushTimer.start(int(qBound<qint64>(0, interval - since, interval)));
}

// A view showing its tail shows the newest lines once the burst is over,
// yet at most every flushInterval while bursts keep ending.
void ChatView::flushSoon()
{
    if (tailShown && storedSinceTail > 0) {
        const qint64 since = sinceFlush.isValid() ? sinceFlush.elapsed() : flushInterval;
        flushTimer.start(int(qBound<qint64>(0, flushInterval - since, flushInterval)));
        return;
    }
    if (!pending.isEmpty())
        flushTimer.start(0);
}

// Whatever reads the document reads all of it: a view showing its tail
// builds the scrollback first.
void ChatView::flushLines()
{
    if (tailShown)
        buildDocument();
    insertPending(0);
}

// A budget bounds the time one pass of the event loop spends here: what is
// left goes in during the next pass.
void ChatView::insertPending(int budgetMs)
{
    flushTimer.stop();
    if (tailShown) {
        sinceFlush.start();
        showTail();
        return;
    }
    if (pending.isEmpty())
        return;
    QElapsedTimer spent;
    spent.start();
    if (!sinceFlush.isValid() || sinceFlush.hasExpired(flushInterval))
        sinceFlush.start();
    syncTimes();
    if (!built) {
        storePending();
        return;
    }
    if (budgetMs > 0 && floodsInFront()) {
        enterTail();
        return;
    }
    QTextDocument* doc = document();
    // The user's selection (or a find's match) stays on its text: its ends
    // are held by cursors the document moves with its edits (the read
    // marker taken out before it, say), which stay put when lines go in
    // where they are, so a selection that ends at the end does not grow.
    QTextCursor selectionFrom;
    QTextCursor selectionTo;
    if (textCursor().hasSelection()) {
        selectionFrom = keptPoint(textCursor().anchor());
        selectionTo = keptPoint(textCursor().position());
    }

    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    const qint64 firstNumber = queuedTotal - pending.size();
    int done = 0;
    while (done < pending.size()) {
        // Lines the queue dropped were never seen: the marker goes before the
        // first line that is put in.
        if (markBefore >= 0 && firstNumber + done >= markBefore) {
            markBefore = -1;
            readMarker.append(cursor);
        }
        const PendingLine& line = pending.at(done++);
        // Every line is a text block of its own; an empty first line leaves
        // the document empty, and the next line is the first.
        if (!doc->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        if (!line.fields.isEmpty())
            insertFilled(cursor, line.html, line.fields);
        else
            insertLine(cursor, line.html);
        if (!doc->isEmpty())
            storeLine(line, firstNumber + done - 1);
        if (budgetMs > 0 && done % 16 == 0 && spent.hasExpired(budgetMs))
            break;
    }
    cursor.endEditBlock();
    pending.erase(pending.begin(), pending.begin() + done);

    if (!selectionFrom.isNull()) {
        const QTextCursor now = textCursor();
        if (now.anchor() != selectionFrom.position() || now.position() != selectionTo.position()) {
            QTextCursor kept(doc);
            kept.setPosition(selectionFrom.position());
            kept.setPosition(selectionTo.position(), QTextCursor::KeepAnchor);
            setTextCursor(kept);
        }
    }
    dropOldLines();
    compactFormats(quietLine && pending.isEmpty());
    quietLine = false;
    // While a flood is put in slice by slice, the view is painted (and
    // follows the end) every flushInterval, not after every slice.
    const bool show = pending.isEmpty() || !sinceShown.isValid() || sinceShown.hasExpired(flushInterval);
    if (show) {
        sinceShown.start();
        viewport()->setUpdatesEnabled(true);
        if (!finder.isOpen()) // a find keeps its match in sight
            followEnd();
    } else {
        viewport()->setUpdatesEnabled(false);
    }
    if (!pending.isEmpty())
        flushTimer.start(0);
}

// A flood faster than the view can paint: of the lines that come between
// two flushes the user sees a screen at most, and a line put into the
// document costs a hundred times what it costs in the store. So the lines go
// into the store, and the document holds the newest screen only, put in
// again at every flush; the whole scrollback is built when the flood is
// quiet or the user reads back. The view looks the same all along: it
// showed its end, and shows the end of the same lines.
bool ChatView::floodsInFront() const
{
    if (!inFront || !isVisible() || finder.isOpen() || textCursor().hasSelection())
        return false;
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() == bar->maximum() && pending.size() > floodScreens * screenLines();
}

int ChatView::screenLines() const
{
    const int spacing = qMax(1, fontMetrics().lineSpacing());
    return qMax(16, viewport()->height() / spacing + 1);
}

void ChatView::enterTail()
{
    syncTimes();
    markerLine = readMarker.blockNumber();
    readMarker.dropped();
    built = false;
    tailShown = true;
    setExtraSelections({});
    storePending();
    showTail();
}

void ChatView::showTail()
{
    QTextDocument* doc = document();
    doc->clear(); // its format collection too
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (int i = qMax(0, store.size() - screenLines()); i < store.size(); ++i) {
        if (!doc->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        insertStored(cursor, store.at(i));
    }
    cursor.endEditBlock();
    storedSinceTail = 0;
    viewport()->setUpdatesEnabled(true);
    followEnd();
    scrollbackTimer->start(quietMs);
}

void ChatView::leaveTail(int back)
{
    QScrollBar* bar = verticalScrollBar();
    if (back < 0)
        back = bar->maximum() - bar->sliderPosition();
    buildDocument();
    bar->setSliderPosition(bar->maximum() - qMin(back, bar->maximum() - bar->minimum()));
}

// An empty line is none while the view holds nothing (no line, no marker).
bool ChatView::takesLine(const PendingLine& line) const
{
    return !line.fields.isEmpty() || !line.html.isEmpty() || !store.isEmpty() || hasMarker();
}

void ChatView::storeLine(const PendingLine& line, qint64 number)
{
    if (line.fields.isEmpty())
        store.appendHtml(line.html);
    else
        store.appendFilled(line.html, line.fields);
    times.append(line.time);
    if (queuedIds.isEmpty())
        return;
    while (!queuedIds.isEmpty() && queuedIds.first().number < number)
        queuedIds.removeFirst(); // of a line that was never stored
    if (!queuedIds.isEmpty() && queuedIds.first().number == number) {
        const QueuedId queued = queuedIds.takeFirst();
        noteId(queued.id, queued.origin);
    }
}

void ChatView::noteId(const QString& id, const QString& origin)
{
    const qint64 serial = store.serialOf(store.size() - 1);
    idLines.insert(id, {serial, origin});
    idOrder.emplace_back(serial, id);
    const qint64 firstKept = store.serialOf(0);
    while (!idOrder.empty() && idOrder.front().first < firstKept) {
        const auto gone = idLines.constFind(idOrder.front().second);
        if (gone != idLines.constEnd() && gone->serial == idOrder.front().first)
            idLines.erase(gone);
        idOrder.pop_front();
    }
}

void ChatView::setNextLineId(const QString& msgid, const QString& origin)
{
    nextId = msgid;
    nextOrigin = origin;
}

// A line still queued is put in first (a reply or a deletion may follow
// its message at once); nothing is put in for an id the view never had.
ChatView::IdentifiedLine ChatView::findLine(const QString& msgid)
{
    IdentifiedLine found;
    if (msgid.isEmpty())
        return found;
    const bool queued
        = std::any_of(queuedIds.cbegin(), queuedIds.cend(), [&](const QueuedId& line) { return line.id == msgid; });
    if (queued)
        flushLines();
    syncTimes();
    const auto known = idLines.constFind(msgid);
    if (known == idLines.constEnd())
        return found;
    found.line = store.lineOf(known->serial);
    if (found.line < 0)
        return found;
    found.origin = known->origin;
    found.time = QDateTime::fromMSecsSinceEpoch(times.at(found.line));
    return found;
}

QString ChatView::lineText(int line) const
{
    return line >= 0 && line < store.size() ? plainTextOf(store.at(line)) : QString();
}

void ChatView::replaceNextLine(int line)
{
    replaceAt = line;
}

void ChatView::replaceStored(int at, const PendingLine& line)
{
    if (at < 0 || at >= store.size())
        return;
    if (line.fields.isEmpty())
        store.replaceHtml(at, line.html);
    else
        store.replaceFilled(at, line.html, line.fields);
    if (tailShown) {
        buildDocument();
        return;
    }
    if (!built)
        return;
    QTextCursor cursor(document()->findBlockByNumber(blockOfLine(at)));
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setCharFormat(QTextCharFormat());
    if (line.fields.isEmpty())
        insertLine(cursor, line.html);
    else
        insertFilled(cursor, line.html, line.fields);
    cursor.endEditBlock();
}

void ChatView::setLineNote(int line, const QString& html)
{
    if (line < 0 || line >= store.size())
        return;
    const LineStore::Line stored = store.at(line);
    QString text = stored.text;
    if (stored.filled)
        text = LineShapes::filledHtml(stored.shape, LineStore::fieldsOf(stored));
    const int oldNote = text.indexOf(noteMark);
    if (oldNote >= 0)
        text.truncate(oldNote);
    if (!html.isEmpty())
        text += noteMark + html + QLatin1String("</span>");
    replaceStored(line, {text, QStringList(), 0});
}

// Older lines go in front of the store and the time index, and above the
// document's first line; a read marker's place moves down with the lines.
int ChatView::prependOlder()
{
    QList<PendingLine> lines;
    lines.swap(older);
    flushLines(); // the store and the document hold the same lines
    syncTimes();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const PendingLine& line) { return line.fields.isEmpty() && line.html.isEmpty(); }),
                lines.end());
    const int room = scrollbackLines - store.size();
    if (room <= 0 || lines.isEmpty())
        return 0;
    if (lines.size() > room)
        lines.erase(lines.begin(), lines.end() - room);
    LineStore before;
    std::vector<qint64> beforeTimes;
    beforeTimes.reserve(size_t(lines.size()));
    for (const PendingLine& line : std::as_const(lines)) {
        if (line.fields.isEmpty())
            before.appendHtml(line.html);
        else
            before.appendFilled(line.html, line.fields);
        beforeTimes.push_back(line.time);
    }
    store.prepend(std::move(before));
    times.prepend(beforeTimes);
    if (built)
        insertAtTop(lines);
    else if (markerLine >= 0)
        markerLine += lines.size();
    return lines.size();
}

void ChatView::insertAtTop(const QList<PendingLine>& lines)
{
    QScrollBar* bar = verticalScrollBar();
    const int fromEnd = bar->maximum() - bar->value();
    QTextDocument* doc = document();
    // A marker in the first block would lose its look when that block is
    // split: it is put back before the line it was before.
    const bool markerFirst = readMarker.blockNumber() == 0;
    if (markerFirst)
        readMarker.remove();
    const bool wasEmpty = doc->isEmpty();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        const PendingLine& line = lines.at(i);
        if (!line.fields.isEmpty())
            insertFilled(cursor, line.html, line.fields);
        else
            insertLine(cursor, line.html);
    }
    if (!wasEmpty)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.endEditBlock();
    const QTextBlock after = doc->findBlockByNumber(lines.size());
    if (markerFirst && after.isValid()) {
        readMarker.insertBefore(after);
    } else if (markerFirst) {
        cursor.movePosition(QTextCursor::End);
        readMarker.append(cursor);
    }
    bar->setValue(bar->maximum() - fromEnd);
}

// Without a document a line costs its packing only: the queue goes at once.
void ChatView::storePending()
{
    syncTimes();
    const qint64 firstNumber = queuedTotal - pending.size();
    for (int i = 0; i < pending.size(); ++i) {
        if (markBefore >= 0 && firstNumber + i >= markBefore) {
            markBefore = -1;
            markerLine = store.size();
        }
        if (takesLine(pending.at(i)))
            storeLine(pending.at(i), firstNumber + i);
    }
    pending.clear();
    dropOldLines();
    endDue = true;
}

void ChatView::insertStored(QTextCursor& cursor, const LineStore::Line& line)
{
    if (line.filled)
        insertFilled(cursor, line.shape, LineStore::fieldsOf(line));
    else
        insertLine(cursor, line.text);
}

// All in one edit: the document lays out nothing until it is shown, and
// then only the lines on screen.
void ChatView::buildDocument()
{
    if (tailShown) {
        tailShown = false;
        storedSinceTail = 0;
        scrollbackTimer->stop();
        document()->clear();
    }
    if (!built)
        storePending();
    syncTimes();
    if (built) {
        flushLines();
        return;
    }
    built = true;
    QTextDocument* doc = document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    int none = 0; // leading lines that showed nothing: no lines, as when they came
    for (int i = 0; i < store.size(); ++i) {
        if (i == markerLine)
            readMarker.append(cursor);
        if (!doc->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        insertStored(cursor, store.at(i));
        if (doc->isEmpty())
            ++none;
    }
    if (markerLine >= store.size())
        readMarker.append(cursor);
    markerLine = -1;
    cursor.endEditBlock();
    store.dropFirst(none);
    times.dropFirst(none);
    formatsAfterBuild = doc->allFormats().size();
    showEnd();
}

void ChatView::showEnd()
{
    if (!isVisible()) {
        endDue = true;
        return;
    }
    QResizeEvent same(viewport()->size(), viewport()->size());
    QPlainTextEdit::resizeEvent(&same);
    if (!finder.isOpen())
        followEnd();
    endDue = false;
}

// The read marker's place is kept as the line it is before. What showed in
// the view (its scroll position, a selection) is not kept: it shows its
// newest lines when it is built again.
void ChatView::releaseDocument()
{
    if (tailShown && compactBehind && !inFront) {
        tailShown = false;
        storedSinceTail = 0;
        scrollbackTimer->stop();
        document()->clear();
        return;
    }
    if (!built || !compactBehind || inFront || finder.isOpen())
        return;
    syncTimes();
    markerLine = readMarker.blockNumber();
    readMarker.dropped();
    built = false;
    setExtraSelections({});
    // Clearing it also empties its format collection.
    document()->clear();
    // The lines still queued go in before any that come now.
    storePending();
}

// The document keeps every format it was ever given: a line with a link
// of its own adds one that stays after the line went. Built again from the
// store, the document holds the formats of its lines only. That costs about
// what putting its lines in did: done once twice the formats of the last
// build are there, at a line after a quiet spell (none during a flood, where
// it would add to every line's cost), or during a flood once the formats
// grew by floodFormats. Not while the user reads back, selects or finds.
void ChatView::compactFormats(bool quiet)
{
    const int formats = document()->allFormats().size(); // shared, not copied
    if (formats <= qMax(2 * formatsAfterBuild, scrollbackLines))
        return;
    if (!quiet && formats <= formatsAfterBuild + floodFormats)
        return;
    const QScrollBar* bar = verticalScrollBar();
    if (finder.isOpen() || textCursor().hasSelection() || (isVisible() && bar->value() != bar->maximum()))
        return;
    const bool front = inFront;
    const bool compact = compactBehind;
    inFront = false;
    compactBehind = true;
    releaseDocument();
    inFront = front;
    compactBehind = compact;
    buildDocument();
}

bool ChatView::isQuiet() const
{
    return lastQueuedMs < 0 || clock->elapsed() - lastQueuedMs >= quietMs;
}

QTextCursor ChatView::keptPoint(int position) const
{
    QTextCursor point(document());
    point.setPosition(position);
    point.setKeepPositionOnInsert(true);
    return point;
}

// A hidden text editor does not keep its scroll range: it takes every line
// but the last for scrollable, so its end there is the last line at the top.
// The end is shown again once the view is.
void ChatView::followEnd()
{
    endDue = !isVisible();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// The editor works its scroll range out again on a resize, not when it is
// shown: a resize event of the viewport's own size does that and nothing else.
void ChatView::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    QResizeEvent same(viewport()->size(), viewport()->size());
    QPlainTextEdit::resizeEvent(&same);
    if (endDue && !finder.isOpen())
        followEnd();
    endDue = false;
}

// A view that shows the end keeps showing it when it gets lower or higher
// (a tab coming back to the front is resized after it is shown).
void ChatView::resizeEvent(QResizeEvent* event)
{
    const QScrollBar* bar = verticalScrollBar();
    const bool atEnd = isVisible() && !finder.isOpen() && bar->value() == bar->maximum();
    QPlainTextEdit::resizeEvent(event);
    if (tailShown && event->size().height() > event->oldSize().height())
        showTail(); // a screen more
    else if (atEnd)
        followEnd();
}

void ChatView::setImageFolder(const QString& folder)
{
    images->folder = folder;
}

// A line whose HTML is text in one block goes in as it is. Block elements
// (paragraphs, divs, list items, table cells) would each start a block of
// their own, and a line break a line within it: their text goes into the
// one block, joined by a space, so that a line stays one line of the view
// and the scrollback counts lines. An image the view does not show is put
// in as its alt text.
void ChatView::insertLine(QTextCursor& cursor, const QString& html)
{
    if (html.isEmpty())
        return;
    const QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(html, cursor.document());
    const QString plain = fragment.toPlainText();
    if (!plain.contains(QLatin1Char('\n')) && !plain.contains(QChar::ObjectReplacementCharacter)) {
        cursor.insertFragment(fragment);
        return;
    }
    QTextDocument scratch;
    QTextCursor(&scratch).insertFragment(fragment);
    const bool keepBreaks = html.contains(linesOpening()) || html.contains(noteMark);
    bool spaceDue = false; // between the text of one block and the next
    for (QTextBlock block = scratch.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment piece = it.fragment();
            QTextCharFormat format = piece.charFormat();
            if (spaceDue) {
                cursor.insertText(QStringLiteral(" "), format);
                spaceDue = false;
            }
            if (!format.isImageFormat()) {
                const QString text = piece.text();
                cursor.insertText(keepBreaks ? text : QString(text).replace(QChar::LineSeparator, QLatin1Char(' ')),
                                  format);
                continue;
            }
            const QTextImageFormat imageFormat = format.toImageFormat();
            if (!images->image(imageFormat.name()).isNull()) {
                for (int i = 0; i < piece.length(); ++i)
                    cursor.insertImage(imageFormat);
                continue;
            }
            const QString alt = shownText(piece, 0, piece.length());
            format.setObjectType(QTextFormat::NoObject);
            format.clearProperty(QTextFormat::ImageName);
            format.clearProperty(QTextFormat::ImageAltText);
            cursor.insertText(alt, format);
        }
        spaceDue = spaceDue || !block.text().isEmpty();
    }
}

void ChatView::insertFilled(QTextCursor& cursor, const QString& shape, const QStringList& fields)
{
    if (shapes.insert(cursor, shape, fields))
        return;
    // Only a style sheet changed while the line waited could do this: the
    // line is put in as HTML.
    insertLine(cursor, LineShapes::filledHtml(shape, fields));
}

// The text editor's own copy fills its plain text in when it is read, with
// an object character for each image: the copy here takes its HTML only.
QMimeData* ChatView::createMimeDataFromSelection() const
{
    const std::unique_ptr<QMimeData> rich(QPlainTextEdit::createMimeDataFromSelection());
    auto* data = new QMimeData;
    if (rich && rich->hasHtml())
        data->setHtml(rich->html());
    const QTextCursor selection = textCursor();
    if (!selection.hasSelection())
        return data;
    const int from = selection.selectionStart();
    const int to = selection.selectionEnd();
    QString text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from)
            text += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = qMax(from, fragment.position());
            const int end = qMin(to, fragment.position() + fragment.length());
            if (start < end)
                text += shownText(fragment, start - fragment.position(), end - fragment.position());
        }
    }
    data->setText(text);
    return data;
}

// The user's cursor moves with the text it is on: a selection in the lines
// that stay keeps its text, one in the lines that go shrinks to what is left.
// A marker among the lines that go goes with them, and was no line.
void ChatView::dropOldLines()
{
    const int excess = store.size() - scrollbackLines;
    if (excess <= 0)
        return;
    store.dropFirst(excess);
    times.dropFirst(excess);
    if (!built) {
        markerLine = markerLine < excess ? -1 : markerLine - excess;
        return;
    }
    QTextDocument* doc = document();
    const int marker = readMarker.blockNumber();
    const bool markerGoes = marker >= 0 && marker < excess;
    // The marker's block before the lines that stay counts among the blocks that go.
    const int cut = doc->findBlockByNumber(markerGoes ? excess + 1 : excess).position();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.setPosition(cut, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    if (markerGoes)
        readMarker.dropped();
}

// The read marker

void ChatView::setInFront(bool front)
{
    if (front == inFront)
        return;
    inFront = front;
    // Going behind: the next line is the first one not seen. Coming back
    // before any came: the marker stays where it was.
    markDue = !front;
    QList<ChatView*>& recent = recentlyInFront();
    if (!front) {
        if (!recent.contains(this)) // pushed out while it was in front elsewhere
            releaseDocument();
        return;
    }
    recent.removeOne(this);
    recent.prepend(this);
    if (!built)
        buildDocument();
    while (recent.size() > keptDocuments)
        recent.takeLast()->releaseDocument();
}

int ChatView::readMarkerBlock() const
{
    const_cast<ChatView*>(this)->flushLines();
    return built ? readMarker.blockNumber() : markerLine;
}

// Placed by time, the marker is where it was said to be, not before the
// next line that comes while the view is behind.
void ChatView::placeReadMarker(const QDateTime& readUpTo)
{
    flushLines();
    syncTimes();
    markDue = false;
    markBefore = -1;
    const int line = times.firstAfter(LineTimes::msOf(readUpTo));
    if (!built) {
        markerLine = line >= times.size() ? -1 : line;
        return;
    }
    if (line >= times.size()) {
        readMarker.remove();
        return;
    }
    readMarker.insertBefore(document()->findBlockByNumber(blockOfLine(line)));
}

// The time index

// Lines of one time are told apart by their text (a burst gets one second).
void ChatView::showLineAt(const QDateTime& time, const QString& text)
{
    if (!built)
        buildDocument();
    int block = time.isValid() ? lineAt(time) : -1;
    if (block < 0) {
        moveCursor(QTextCursor::End);
        followEnd();
        return;
    }
    const int first = firstLineAfter(time.addMSecs(-1));
    for (QTextBlock at = document()->findBlockByNumber(block);
         !text.isEmpty() && at.isValid() && at.blockNumber() >= first; at = at.previous()) {
        if (at.text().contains(text)) {
            block = at.blockNumber();
            break;
        }
    }
    setTextCursor(QTextCursor(document()->findBlockByNumber(block)));
    centerCursor();
}

qint64 ChatView::lastLineMs() const
{
    if (!pending.isEmpty())
        return pending.last().time;
    syncTimes();
    return times.size() > 0 ? times.at(times.size() - 1) : -1;
}

// The /clear command empties the document from outside: its lines go from
// the store too.
void ChatView::syncTimes() const
{
    if (built && document()->isEmpty() && !store.isEmpty()) {
        times.clear();
        store.clear();
    }
}

int ChatView::blockOfLine(int line) const
{
    const int marker = built ? readMarker.blockNumber() : markerLine;
    return marker >= 0 && marker <= line ? line + 1 : line;
}

int ChatView::lineCount() const
{
    const_cast<ChatView*>(this)->flushLines();
    syncTimes();
    return store.size();
}

QString ChatView::plainText() const
{
    syncTimes();
    if (built)
        return document()->toPlainText();
    QStringList lines;
    for (int i = 0; i < store.size(); ++i) {
        if (i == markerLine)
            lines << ReadMarker::text();
        lines << plainTextOf(store.at(i));
    }
    if (markerLine >= store.size())
        lines << ReadMarker::text();
    return lines.join(QLatin1Char('\n'));
}

// As the document's plain text has it: a filled line from its shape's
// pieces, another one put into a scratch document (with this one's style sheet).
QString ChatView::plainTextOf(const LineStore::Line& line) const
{
    QString text;
    if (!line.filled || !shapes.text(line.shape, LineStore::fieldsOf(line), &text)) {
        QTextDocument scratch;
        scratch.setDefaultStyleSheet(document()->defaultStyleSheet());
        QTextCursor cursor(&scratch);
        const_cast<ChatView*>(this)->insertStored(cursor, line);
        return scratch.toPlainText();
    }
    return text.replace(QChar::Nbsp, QLatin1Char(' '));
}

int ChatView::lineAt(const QDateTime& time) const
{
    const int count = lineCount();
    const int line = count > 0 ? times.lastAtOrBefore(LineTimes::msOf(time)) : -1;
    return line < 0 ? -1 : blockOfLine(line);
}

int ChatView::firstLineAfter(const QDateTime& time) const
{
    const int count = lineCount();
    const int line = count > 0 ? times.firstAfter(LineTimes::msOf(time)) : count;
    return line >= count ? -1 : blockOfLine(line);
}

bool ChatView::visibleRange(int* from, int* to) const
{
    const QTextBlock top = firstVisibleBlock();
    const QTextBlock bottom = cursorForPosition(QPoint(viewport()->width() - 1, viewport()->height() - 1)).block();
    if (!top.isValid() || !bottom.isValid())
        return false;
    *from = top.position();
    *to = bottom.position() + bottom.length();
    return true;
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

// A click, a key or a menu in a view showing its tail builds the
// scrollback first: the user selects, copies or reads back.
void ChatView::keyPressEvent(QKeyEvent* event)
{
    if (tailShown)
        leaveTail();
    QPlainTextEdit::keyPressEvent(event);
}

void ChatView::contextMenuEvent(QContextMenuEvent* event)
{
    if (tailShown)
        leaveTail();
    QMenu* menu = contextMenuAt(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// The standard menu, made as QPlainTextEdit makes its own, with whatever the
// link under the point adds (a nick's entries) in front.
QMenu* ChatView::contextMenuAt(const QPoint& pos)
{
    QMenu* menu = createStandardContextMenu(pos);
    const QList<QAction*> standard = menu->actions();
    for (QAction* action : standard)
        menu->removeAction(action);
    emit menuAboutToShow(menu, anchorAt(pos));
    if (!menu->isEmpty())
        menu->addSeparator();
    menu->addActions(standard);
    const QString msgid = replyCheck && replyCheck() ? idAt(pos) : QString();
    if (!msgid.isEmpty()) {
        menu->addSeparator();
        QAction* reply = menu->addAction(tr("Reply"));
        connect(reply, &QAction::triggered, this, [this, msgid] { emit replyRequested(msgid); });
    }
    return menu;
}

// The ids are in the order of their lines: found by the line's serial.
QString ChatView::idAt(const QPoint& pos) const
{
    if (!built || idOrder.empty())
        return QString();
    const int block = cursorForPosition(pos).blockNumber();
    const int marker = readMarker.blockNumber();
    if (block == marker && marker >= 0)
        return QString();
    const int line = marker >= 0 && block > marker ? block - 1 : block;
    const qint64 serial = store.serialOf(line);
    const auto at = std::lower_bound(idOrder.cbegin(), idOrder.cend(), serial,
                                     [](const std::pair<qint64, QString>& id, qint64 s) { return id.first < s; });
    if (at == idOrder.cend() || at->first != serial || idLines.value(at->second).serial != serial)
        return QString();
    return at->second;
}

void ChatView::mousePressEvent(QMouseEvent* event)
{
    if (tailShown)
        leaveTail();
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

#include "chatview.moc"

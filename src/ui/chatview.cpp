#include "chatview.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QUrl>

#include <algorithm>
#include <memory>

/**
 * The images of the lines. The plain text layout has no image handler of its
 * own (it draws nothing for an image), so the view registers this one. Only
 * the plug-in's resources, data URLs and files inside the image folder are
 * shown; nothing is fetched from the network, and no file outside that folder
 * is read. An image that is not shown is replaced by its alt text.
 */
class LineImages : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    /// The largest image file read, and the largest image drawn.
    static constexpr qint64 maxFileBytes = 256 * 1024;
    static constexpr int maxSide = 1024;

    using QObject::QObject;

    QString folder;

    /// The image a line's template names; null when it is not shown.
    QImage image(const QString& name)
    {
        const auto known = cache.constFind(name);
        if (known != cache.constEnd())
            return *known;
        const QImage loaded = load(name);
        if (!loaded.isNull())
            cache.insert(name, loaded);
        return loaded;
    }

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override
    {
        const QTextImageFormat imageFormat = format.toImageFormat();
        const QSizeF natural = cache.value(imageFormat.name()).size();
        if (natural.isEmpty())
            return QSizeF();
        // A width or height from the template; one alone keeps the proportions.
        const qreal width = imageFormat.width();
        const qreal height = imageFormat.height();
        if (width > 0 && height > 0)
            return QSizeF(width, height);
        if (width > 0)
            return QSizeF(width, natural.height() * width / natural.width());
        if (height > 0)
            return QSizeF(natural.width() * height / natural.height(), height);
        return natural;
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override
    {
        const QImage shown = cache.value(format.toImageFormat().name());
        if (!shown.isNull())
            painter->drawImage(rect, shown);
    }

private:
    QImage load(const QString& name) const
    {
        if (name.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
            return decode(dataUrlPayload(name));
        const QUrl url(name);
        if (name.startsWith(QLatin1String(":/")) || url.scheme() == QLatin1String("qrc"))
            return read(QLatin1Char(':') + (url.scheme() == QLatin1String("qrc") ? url.path() : name.mid(1)));
        QString path;
        if (url.isLocalFile())
            path = url.toLocalFile();
        else if (url.scheme().isEmpty() && url.host().isEmpty())
            path = url.path();
        if (path.isEmpty() || folder.isEmpty())
            return QImage(); // another scheme (http, ...) or another machine: never fetched
        // Inside the folder only, links resolved: "../x.png" and absolute paths elsewhere are refused.
        const QString root = QFileInfo(folder).canonicalFilePath();
        const QFileInfo file(QDir(folder).absoluteFilePath(path));
        const QString real = file.canonicalFilePath();
        if (root.isEmpty() || !real.startsWith(root + QLatin1Char('/')))
            return QImage();
        // A FIFO would wait for a writer, a folder reads as nothing.
        const QFileInfo target(real);
        if (!target.isFile() || !target.isReadable() || target.size() > maxFileBytes)
            return QImage();
        return read(real);
    }

    // "data:[type][;base64],payload": Qt's own decoder of data URLs is private.
    static QByteArray dataUrlPayload(const QString& url)
    {
        const int comma = url.indexOf(QLatin1Char(','));
        if (comma < 0)
            return QByteArray();
        const QByteArray payload = QByteArray::fromPercentEncoding(url.mid(comma + 1).toLatin1());
        const bool base64 = url.leftRef(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
        return base64 ? QByteArray::fromBase64(payload) : payload;
    }

    static QImage decode(const QByteArray& bytes)
    {
        QImage result;
        if (!bytes.isEmpty())
            result.loadFromData(bytes);
        return fits(result.size()) ? result : QImage();
    }

    // The size is asked first: a small file may claim a huge picture.
    static QImage read(const QString& path)
    {
        QImageReader reader(path);
        return fits(reader.size()) ? reader.read() : QImage();
    }

    static bool fits(const QSize& size)
    {
        return size.isValid() && size.width() <= maxSide && size.height() <= maxSide;
    }

    QHash<QString, QImage> cache; // names of the templates (at most a few), shown images only
};

namespace {

// Characters from..to of a fragment as text: each image as its alt text.
QString shownText(const QTextFragment& fragment, int from, int to)
{
    const QTextCharFormat format = fragment.charFormat();
    if (format.isImageFormat())
        return format.stringProperty(QTextFormat::ImageAltText).repeated(to - from);
    return fragment.text().mid(from, to - from).replace(QChar::Nbsp, QLatin1Char(' '));
}

} // namespace

ChatView::ChatView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere); // as the text browser wrapped
    viewport()->setMouseTracking(true);
    images = new LineImages(this);
    // Scrolling shows other matches of a find.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!needle.isEmpty()) {
            resyncFind();
            highlightVisible();
        }
    });
    document()->documentLayout()->registerHandler(QTextFormat::ImageObject, images);
    flushTimer.setSingleShot(true);
    connect(&flushTimer, &QTimer::timeout, this, [this] { insertPending(sliceBudgetMs); });
}

void ChatView::queueLine(const QString& html)
{
    enqueue({html, QStringList()});
}

void ChatView::enqueue(PendingLine line)
{
    if (markDue) {
        markDue = false;
        markBefore = queuedTotal;
    }
    ++queuedTotal;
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

void ChatView::flushSoon()
{
    if (!pending.isEmpty())
        flushTimer.start(0);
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
            insertReadMarker(cursor);
        }
        const PendingLine& line = pending.at(done++);
        // Every line is a text block of its own; an empty first line leaves
        // the document empty, and the next line is the first.
        if (!doc->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        if (!line.fields.isEmpty())
            insertFilled(cursor, line.html, line.fields);
        else if (!line.html.isEmpty())
            insertLine(cursor, line.html);
        if (budgetMs > 0 && done % 16 == 0 && clock.hasExpired(budgetMs))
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
    // While a flood is put in slice by slice, the view is painted (and
    // follows the end) every flushInterval, not after every slice.
    const bool show = pending.isEmpty() || !sinceShown.isValid() || sinceShown.hasExpired(flushInterval);
    if (show) {
        sinceShown.start();
        viewport()->setUpdatesEnabled(true);
        if (needle.isEmpty()) // a find keeps its match in sight
            followEnd();
    } else {
        viewport()->setUpdatesEnabled(false);
    }
    if (!pending.isEmpty())
        flushTimer.start(0);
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
    if (endDue && needle.isEmpty())
        followEnd();
    endDue = false;
}

// A view that shows the end keeps showing it when it gets lower or higher
// (a tab coming back to the front is resized after it is shown).
void ChatView::resizeEvent(QResizeEvent* event)
{
    const QScrollBar* bar = verticalScrollBar();
    const bool atEnd = isVisible() && needle.isEmpty() && bar->value() == bar->maximum();
    QPlainTextEdit::resizeEvent(event);
    if (atEnd)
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
    const QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(html, document());
    const QString plain = fragment.toPlainText();
    if (!plain.contains(QLatin1Char('\n')) && !plain.contains(QChar::ObjectReplacementCharacter)) {
        cursor.insertFragment(fragment);
        return;
    }
    QTextDocument scratch;
    QTextCursor(&scratch).insertFragment(fragment);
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
                cursor.insertText(piece.text().replace(QChar::LineSeparator, QLatin1Char(' ')), format);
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

// Filled lines
//
// Parsing a line's HTML (with the style sheet's rules for each element) is
// most of what a line costs, and nearly every line is its template around a
// message of text, formatting and links: such a line's shape, its HTML with
// marks for the fields (the time, the origin, each piece of the message's
// text, each link's target), is parsed once, and its lines are its pieces
// with the fields' text put in. That gives the document what parsing the
// whole line would: the fields hold no markup and no whitespace that HTML
// folds (isFillable()), so their text comes out of the parser as it went in,
// and the marks are single ordinary characters that fold nothing around them
// either.

namespace {

bool isMark(ushort u)
{
    return u >= ChatView::firstMark && u < ChatView::firstMark + ChatView::maxFields;
}

// The marks in text replaced by their fields.
QString filledText(const QString& text, const QStringList& fields)
{
    QString filled;
    filled.reserve(text.size() + fields.value(ChatView::MessageField).size());
    for (const QChar c : text) {
        if (isMark(c.unicode()))
            filled += fields.value(c.unicode() - ChatView::firstMark);
        else
            filled += c;
    }
    return filled;
}

} // namespace

bool ChatView::holdsMark(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isMark(c.unicode()); });
}

bool ChatView::isFillable(const QString& text)
{
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (u < 0x20 || isMark(u) || u == QChar::ObjectReplacementCharacter)
            return false;
        if (c.isSpace() && (u != ' ' || i == 0 || i == size - 1 || text.at(i - 1).isSpace()))
            return false;
    }
    return true;
}

// Tabs share their templates and style sheet: a shape parsed for one view
// serves every view whose document has the same style sheet. Formats are
// values, whichever document they came from.
struct ChatView::ShapeCache
{
    QHash<QString, int> sheets;               // style sheet -> its key
    QHash<QPair<int, QString>, Shape> shapes; // (style sheet key, shape)
    int generation = 0;                       // counts the clearings
};

ChatView::ShapeCache& ChatView::shapeCache()
{
    static ShapeCache cache;
    return cache;
}

const ChatView::Shape& ChatView::shapeOf(const QString& shape)
{
    ShapeCache& cache = shapeCache();
    if (cache.shapes.size() >= maxShapes || cache.sheets.size() >= maxShapes) {
        cache.shapes.clear();
        cache.sheets.clear();
        ++cache.generation;
    }
    const QString styleSheet = document()->defaultStyleSheet();
    if (sheetGeneration != cache.generation || styleSheet != sheet) {
        sheet = styleSheet;
        sheetGeneration = cache.generation;
        auto known = cache.sheets.constFind(sheet);
        sheetKey = known != cache.sheets.constEnd() ? *known : *cache.sheets.insert(sheet, cache.sheets.size());
    }
    const QPair<int, QString> key(sheetKey, shape);
    auto it = cache.shapes.constFind(key);
    if (it != cache.shapes.constEnd())
        return *it;

    Shape parsed;
    const QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(shape, document());
    QTextDocument scratch;
    QTextCursor(&scratch).insertFragment(fragment);
    bool usable = scratch.blockCount() == 1;
    for (auto piece = scratch.firstBlock().begin(); usable && !piece.atEnd(); ++piece) {
        const QTextFragment run = piece.fragment();
        ShapeRun part;
        part.text = run.text();
        part.format = run.charFormat();
        part.textMarked = holdsMark(part.text);
        // Images and line breaks take the long way (see insertLine()).
        usable = !part.format.isImageFormat() && !part.text.contains(QChar::ObjectReplacementCharacter)
            && !part.text.contains(QChar::LineSeparator);
        const QMap<int, QVariant> properties = part.format.properties();
        for (auto p = properties.cbegin(); usable && p != properties.cend(); ++p) {
            // A mark in an attribute: the origin in a link's target, say,
            // or a link's own in the message. The message's text goes
            // nowhere but into text.
            if (p.value().userType() == QMetaType::QString) {
                const QString value = p.value().toString();
                if (value.contains(markOf(MessageField)))
                    usable = false;
                else if (holdsMark(value))
                    part.markedProperties.append(p.key());
            } else if (p.value().userType() == QMetaType::QStringList) {
                usable = !holdsMark(p.value().toStringList().join(QString()));
            }
        }
        parsed.runs.append(part);
    }
    parsed.usable = usable;
    if (!usable)
        parsed.runs.clear();
    return *cache.shapes.insert(key, parsed);
}

bool ChatView::canFill(const QString& shape)
{
    return shapeOf(shape).usable;
}

void ChatView::queueFilled(const QString& shape, const QStringList& fields)
{
    Q_ASSERT(fields.size() >= FieldCount && fields.size() <= maxFields);
    enqueue({shape, fields});
}

void ChatView::insertFilled(QTextCursor& cursor, const QString& shape, const QStringList& fields)
{
    const Shape& parsed = shapeOf(shape);
    if (!parsed.usable) {
        // Only a style sheet changed while the line waited could do this:
        // the line is put in as HTML.
        QStringList escaped;
        for (const QString& field : fields)
            escaped << field.toHtmlEscaped();
        insertLine(cursor, filledText(shape, escaped));
        return;
    }
    ++filledCount;
    for (const ShapeRun& run : parsed.runs) {
        const QString text = run.textMarked ? filledText(run.text, fields) : run.text;
        if (text.isEmpty())
            continue;
        if (run.markedProperties.isEmpty()) {
            cursor.insertText(text, run.format);
            continue;
        }
        QTextCharFormat format = run.format;
        for (const int property : run.markedProperties)
            format.setProperty(property, filledText(format.stringProperty(property), fields));
        cursor.insertText(text, format);
    }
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
void ChatView::dropOldLines()
{
    QTextDocument* doc = document();
    const bool marked = !readMarker.isNull();
    const int excess = doc->blockCount() - scrollbackLines - (marked ? 1 : 0);
    if (excess <= 0)
        return;
    const int cut = doc->findBlockByNumber(excess).position();
    // A marker among the lines that go goes with them, and was no line.
    const bool markerGoes = marked && readMarker.position() < cut;
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.setPosition(cut, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    if (markerGoes) {
        readMarker = QTextCursor();
        doc->firstBlock().setUserState(-1);
        dropOldLines();
    }
}

// The read marker

namespace {
constexpr int readMarkerState = 0x52454144; // the marker block's user state
} // namespace

QString ChatView::readMarkerText()
{
    return QStringLiteral("----- new lines since you last looked -----");
}

void ChatView::setInFront(bool front)
{
    if (front == inFront)
        return;
    inFront = front;
    // Going behind: the next line is the first one not seen. Coming back
    // before any came: the marker stays where it was.
    markDue = !front;
}

int ChatView::readMarkerBlock() const
{
    const_cast<ChatView*>(this)->flushLines();
    return readMarker.isNull() ? -1 : readMarker.block().blockNumber();
}

void ChatView::removeReadMarker()
{
    if (readMarker.isNull())
        return;
    const QTextBlock block = readMarker.block();
    readMarker = QTextCursor();
    if (!block.isValid() || block.userState() != readMarkerState)
        return;
    QTextCursor cut(document());
    if (block.previous().isValid()) {
        // Its line and the break before it: the line before keeps its format.
        cut.setPosition(block.position() - 1);
        cut.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    } else if (block.next().isValid()) {
        cut.setPosition(block.position());
        cut.setPosition(block.next().position(), QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        document()->firstBlock().setUserState(-1);
    } else {
        cut.select(QTextCursor::Document);
        cut.removeSelectedText();
        document()->firstBlock().setUserState(-1);
    }
}

void ChatView::insertReadMarker(QTextCursor& cursor)
{
    removeReadMarker();
    cursor.movePosition(QTextCursor::End);
    if (!document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    QTextCharFormat format;
    format.setForeground(QColor(0xc0, 0x30, 0x30));
    cursor.insertText(readMarkerText(), format);
    cursor.block().setUserState(readMarkerState);
    readMarker = QTextCursor(cursor.block());
}

// Find

// One search of the document's text: a plain text document's positions are
// those of its plain text (a block break is one character, an image too).
// Only the matches on screen get an extra selection (a cursor each, which
// the document would otherwise move at every edit).
int ChatView::findAll(const QString& text)
{
    flushLines();
    needle = text;
    if (needle.isEmpty()) {
        endFind();
        return 0;
    }
    search();
    setCurrent(hits.size() - 1);
    showMatches();
    return hits.size();
}

// Typing searches again at every key in the same text: the text, folded
// character by character (so that positions stay those of the document),
// is kept until the document changes. QString's own case-insensitive
// search folds both sides at every comparison, several times slower.
void ChatView::search()
{
    hits.clear();
    const int revision = document()->revision();
    searchedRevision = revision;
    if (foldedRevision != revision) {
        foldedText = document()->toPlainText();
        for (QChar& c : foldedText)
            c = c.toCaseFolded();
        foldedRevision = revision;
    }
    QString key = needle;
    for (QChar& c : key)
        c = c.toCaseFolded();
    for (int at = foldedText.indexOf(key); at >= 0; at = foldedText.indexOf(key, at + key.size()))
        hits.append(at);
}

void ChatView::resyncFind()
{
    if (needle.isEmpty() || document()->revision() == searchedRevision)
        return;
    const int at = currentMatch.isNull() ? -1 : currentMatch.position();
    search();
    const auto found = std::lower_bound(hits.cbegin(), hits.cend(), at);
    setCurrent(hits.isEmpty() ? -1 : found == hits.cend() ? hits.size() - 1 : int(found - hits.cbegin()));
}

void ChatView::setCurrent(int index)
{
    current = index;
    currentMatch = current >= 0 ? keptPoint(hits.at(current)) : QTextCursor();
}

void ChatView::findStep(bool backwards)
{
    if (needle.isEmpty())
        return;
    flushLines();
    resyncFind();
    if (hits.isEmpty())
        return;
    setCurrent(backwards ? (current + hits.size() - 1) % hits.size() : (current + 1) % hits.size());
    showMatches();
}

// The match was the selection: it goes with the find.
void ChatView::endFind()
{
    needle.clear();
    hits.clear();
    foldedText.clear();
    foldedRevision = -1;
    setCurrent(-1);
    setExtraSelections({});
    QTextCursor plain = textCursor();
    if (plain.hasSelection()) {
        plain.clearSelection();
        setTextCursor(plain);
    }
    followEnd();
}

void ChatView::showMatches()
{
    if (current >= 0) {
        // The match becomes the selection, so Ctrl+C copies it.
        QTextCursor at(document());
        at.setPosition(hits.at(current));
        at.setPosition(hits.at(current) + needle.size(), QTextCursor::KeepAnchor);
        setTextCursor(at);
        ensureCursorVisible();
    }
    highlightVisible();
}

void ChatView::highlightVisible()
{
    if (needle.isEmpty() || hits.isEmpty() || document()->revision() != searchedRevision) {
        // Positions of another text would highlight the wrong words.
        if (!extraSelections().isEmpty())
            setExtraSelections({});
        return;
    }
    const QTextBlock top = firstVisibleBlock();
    QTextBlock bottom = cursorForPosition(QPoint(viewport()->width() - 1, viewport()->height() - 1)).block();
    if (!top.isValid() || !bottom.isValid())
        return;
    const int from = top.position();
    const int to = bottom.position() + bottom.length();
    QTextCharFormat plain;
    plain.setBackground(QColor(0xff, 0xee, 0x80));
    QTextCharFormat marked;
    marked.setBackground(QColor(0xff, 0x96, 0x32));
    QList<QTextEdit::ExtraSelection> shown;
    for (auto it = std::lower_bound(hits.cbegin(), hits.cend(), from); it != hits.cend() && *it < to; ++it) {
        QTextEdit::ExtraSelection match;
        match.cursor = QTextCursor(document());
        match.cursor.setPosition(*it);
        match.cursor.setPosition(*it + needle.size(), QTextCursor::KeepAnchor);
        match.format = int(it - hits.cbegin()) == current ? marked : plain;
        shown.append(match);
    }
    setExtraSelections(shown);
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

#include "chatview.moc"

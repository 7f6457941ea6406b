/*
 * Loads, caches and draws the images a line's template names, and parses line shapes into runs of
 * text and formats so that later lines are filled in without parsing HTML again.
 * LineImages::image() loads a name once and caches only images that loaded; intrinsicSize() and
 * drawObject() read nothing but that cache, so an image is sized and drawn only after image() has
 * loaded it. LineShapes::shapeOf() parses each shape once per style sheet into one cache shared by
 * every LineShapes; insert() and text() then put the fields in place of the marks in each run's
 * text and marked properties. When that cache fills up it is emptied and its generation counted,
 * which makes each LineShapes look up its style sheet's key again on its next use.
 */
#include "lineshapes.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>

#include <algorithm>

QImage LineImages::image(const QString& name)
{
    // A name that failed to load is not cached, so it is tried again on every call.
    const auto known = cache.constFind(name);
    if (known != cache.constEnd())
        return *known;
    const QImage loaded = load(name);
    if (!loaded.isNull())
        cache.insert(name, loaded);
    return loaded;
}

QSizeF LineImages::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    const QTextImageFormat imageFormat = format.toImageFormat();
    // A name image() has not loaded gives a null image here, whose empty size means no size at
    // all.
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

void LineImages::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format)
{
    const QImage shown = cache.value(format.toImageFormat().name());
    if (!shown.isNull())
        painter->drawImage(rect, shown);
}

QImage LineImages::load(const QString& name) const
{
    // A data URL is decoded before it is parsed as a QUrl, and its scheme is matched in any case.
    if (name.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return decode(dataUrlPayload(name));
    const QUrl url(name);
    // ":/icons/a.png" is read as it stands; "qrc:/icons/a.png" becomes ':' + "/icons/a.png", the
    // same resource.
    if (name.startsWith(QLatin1String(":/")) || url.scheme() == QLatin1String("qrc"))
        return read(QLatin1Char(':') + (url.scheme() == QLatin1String("qrc") ? url.path() : name.mid(1)));
    QString path;
    // A file URL or a bare path with neither scheme nor host is taken relative to folder.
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
    // The added '/' keeps a sibling such as "imagesX" from passing as inside "images"; a file that
    // does not exist has an empty canonical path and is refused here.
    if (root.isEmpty() || !real.startsWith(root + QLatin1Char('/')))
        return QImage();
    // A FIFO would wait for a writer, a folder reads as nothing.
    const QFileInfo target(real);
    if (!target.isFile() || !target.isReadable() || target.size() > maxFileBytes)
        return QImage();
    return read(real);
}

// "data:[type][;base64],payload": Qt's own decoder of data URLs is private.
QByteArray LineImages::dataUrlPayload(const QString& url)
{
    // The first comma ends the header; for "data:image/png;base64,AAA" the header ends in
    // ";base64", so the percent-decoded payload is then base64-decoded.
    const int comma = url.indexOf(QLatin1Char(','));
    if (comma < 0)
        return QByteArray();
    const QByteArray payload = QByteArray::fromPercentEncoding(url.mid(comma + 1).toLatin1());
    const bool base64 = url.leftRef(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
    return base64 ? QByteArray::fromBase64(payload) : payload;
}

QImage LineImages::decode(const QByteArray& bytes)
{
    QImage result;
    if (!bytes.isEmpty())
        result.loadFromData(bytes);
    // A null image has an invalid size, so bytes that do not decode give a null image.
    return fits(result.size()) ? result : QImage();
}

// The size is asked first: a small file may claim a huge picture.
QImage LineImages::read(const QString& path)
{
    QImageReader reader(path);
    // When the reader cannot tell the size without decoding, the size is invalid and nothing is
    // read.
    return fits(reader.size()) ? reader.read() : QImage();
}

bool LineImages::fits(const QSize& size)
{
    // maxSide itself still fits: a 1024x1024 image is shown, a 1025x1 one is not.
    return size.isValid() && size.width() <= maxSide && size.height() <= maxSide;
}

// Characters from..to of a fragment as text: each image as its alt text.
QString shownText(const QTextFragment& fragment, int from, int to)
{
    const QTextCharFormat format = fragment.charFormat();
    // An image fragment holds one character per image, so each character between from and to gives
    // the alt text once.
    if (format.isImageFormat())
        return format.stringProperty(QTextFormat::ImageAltText).repeated(to - from);
    return fragment.text().mid(from, to - from).replace(QChar::Nbsp, QLatin1Char(' '));
}

namespace {

bool isMark(ushort u)
{
    // The marks are the maxFields characters from firstMark on, 0xE000 up to 0xE03F.
    return u >= LineShapes::firstMark && u < LineShapes::firstMark + LineShapes::maxFields;
}

} // namespace

// The marks in text replaced by their fields.
QString LineShapes::filledHtml(const QString& shape, const QStringList& fields)
{
    QStringList escaped;
    escaped.reserve(fields.size());
    for (const QString& field : fields)
        escaped << field.toHtmlEscaped();
    return filledText(shape, escaped);
}

QString LineShapes::filledText(const QString& text, const QStringList& fields)
{
    QString filled;
    // Room for the text and the first piece of the message, usually the longest field.
    filled.reserve(text.size() + fields.value(MessageField).size());
    for (const QChar c : text) {
        if (isMark(c.unicode()))
            filled += fields.value(c.unicode() - firstMark);
        else
            filled += c;
    }
    return filled;
}

bool LineShapes::holdsMark(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isMark(c.unicode()); });
}

bool LineShapes::isFillable(const QString& text)
{
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (u < 0x20 || isMark(u) || u == QChar::ObjectReplacementCharacter)
            return false;
        // "a b" passes; "a  b", " a", "a " and a non-breaking space anywhere fail, since HTML
        // would fold or change them.
        if (c.isSpace() && (u != ' ' || i == 0 || i == size - 1 || text.at(i - 1).isSpace()))
            return false;
    }
    return true;
}

// Tabs share their templates and style sheet: a shape parsed for one view
// serves every view whose document has the same style sheet. Formats are
// values, whichever document they came from.
struct LineShapes::Cache
{
    QHash<QString, int> sheets;               // style sheet -> its key
    QHash<QPair<int, QString>, Shape> shapes; // (style sheet key, shape)
    int generation = 0;                       // counts the clearings
};

LineShapes::Cache& LineShapes::cache()
{
    static Cache shared;
    return shared;
}

LineShapes::LineShapes(QTextDocument* document)
    : document(document)
{
}

const LineShapes::Shape& LineShapes::shapeOf(const QString& shape)
{
    Cache& shared = cache();
    // Both tables are emptied together, and the new generation makes every LineShapes find its
    // style sheet's key again.
    if (shared.shapes.size() >= maxShapes || shared.sheets.size() >= maxShapes) {
        shared.shapes.clear();
        shared.sheets.clear();
        ++shared.generation;
    }
    const QString styleSheet = document->defaultStyleSheet();
    if (sheetGeneration != shared.generation || styleSheet != sheet) {
        sheet = styleSheet;
        sheetGeneration = shared.generation;
        auto known = shared.sheets.constFind(sheet);
        // A new sheet's key is the table's size, which stays distinct within a generation because
        // the table only grows until it is cleared.
        sheetKey = known != shared.sheets.constEnd() ? *known : *shared.sheets.insert(sheet, shared.sheets.size());
    }
    const QPair<int, QString> key(sheetKey, shape);
    auto it = shared.shapes.constFind(key);
    if (it != shared.shapes.constEnd())
        return *it;

    Shape parsed;
    // The document is passed so that the fragment is parsed under its default style sheet.
    const QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(shape, document);
    QTextDocument scratch;
    QTextCursor(&scratch).insertFragment(fragment);
    // More than one block means the shape spans several lines, which cannot be filled.
    bool usable = scratch.blockCount() == 1;
    for (auto piece = scratch.firstBlock().begin(); usable && !piece.atEnd(); ++piece) {
        const QTextFragment run = piece.fragment();
        ShapeRun part;
        part.text = run.text();
        part.format = run.charFormat();
        part.textMarked = holdsMark(part.text);
        // Images and line breaks take the long way (see ChatView::insertLine()).
        usable = !part.format.isImageFormat() && !part.text.contains(QChar::ObjectReplacementCharacter)
            && !part.text.contains(QChar::LineSeparator);
        const QMap<int, QVariant> properties = part.format.properties();
        for (auto p = properties.cbegin(); usable && p != properties.cend(); ++p) {
            // A mark in an attribute: the origin in a link's target, say,
            // or a link's own in the message. The message's text goes
            // nowhere but into text.
            if (p.value().userType() == QMetaType::QString) {
                const QString value = p.value().toString();
                // The message's mark in any string property, such as a link's target, makes the
                // whole shape unusable.
                if (value.contains(markOf(MessageField)))
                    usable = false;
                else if (holdsMark(value))
                    part.markedProperties.append(p.key());
            } else if (p.value().userType() == QMetaType::QStringList) {
                // A list of strings cannot be filled, so any mark in one makes the shape unusable.
                usable = !holdsMark(p.value().toStringList().join(QString()));
            }
        }
        parsed.runs.append(part);
    }
    parsed.usable = usable;
    // Unusable shapes are cached as well, so that they are never parsed again, but with no runs
    // kept.
    if (!usable)
        parsed.runs.clear();
    return *shared.shapes.insert(key, parsed);
}

bool LineShapes::canFill(const QString& shape)
{
    return shapeOf(shape).usable;
}

bool LineShapes::insert(QTextCursor& cursor, const QString& shape, const QStringList& fields)
{
    const Shape& parsed = shapeOf(shape);
    if (!parsed.usable)
        return false;
    // Counted once per line, before its runs go in.
    ++filledCount;
    for (const ShapeRun& run : parsed.runs) {
        const QString text = run.textMarked ? filledText(run.text, fields) : run.text;
        // A run that holds only an empty field puts nothing in.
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
    return true;
}

bool LineShapes::text(const QString& shape, const QStringList& fields, QString* text)
{
    const Shape& parsed = shapeOf(shape);
    if (!parsed.usable)
        return false;
    // text is left as it was when the shape is unusable.
    text->clear();
    for (const ShapeRun& run : parsed.runs)
        *text += run.textMarked ? filledText(run.text, fields) : run.text;
    return true;
}

// The pieces a conversation view puts its lines together from: the images a
// line's template names, and the parsed shapes of filled lines.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextObjectInterface>
#include <QVector>

class QTextCursor;
class QTextDocument;
class QTextFragment;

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
    QImage image(const QString& name);

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override;

private:
    QImage load(const QString& name) const;
    static QByteArray dataUrlPayload(const QString& url);
    static QImage decode(const QByteArray& bytes);
    static QImage read(const QString& path);
    static bool fits(const QSize& size);

    QHash<QString, QImage> cache; // names of the templates (at most a few), shown images only
};

/// Characters from..to of a fragment as text: each image as its alt text.
QString shownText(const QTextFragment& fragment, int from, int to);

/**
 * Filled lines. Parsing a line's HTML (with the style sheet's rules for each
 * element) is most of what a line costs, and nearly every line is its
 * template around a message of text, formatting and links: such a line's
 * shape, its HTML with marks for the fields (the time, the origin, each piece
 * of the message's text, each link's target), is parsed once, and its lines
 * are its pieces with the fields' text put in. That gives the document what
 * parsing the whole line would: the fields hold no markup and no whitespace
 * that HTML folds (isFillable()), so their text comes out of the parser as it
 * went in, and the marks are single ordinary characters that fold nothing
 * around them either.
 *
 * One per view: the shapes themselves are kept for all views together.
 */
class LineShapes
{
public:
    /// Line shapes kept parsed (see canFill()), for all views together: a
    /// template's lines have one for each colour they come in, times the
    /// colours of their speakers' nicks (a busy channel's lines come in
    /// hundreds of shapes then; a cache that overflows parses every line).
    static constexpr int maxShapes = 4096;

    /// The fields of a filled line, in the order insert() takes them.
    /// A formatted message is several fields: MessageField is the text of
    /// its first piece, the further pieces (and its links' targets) follow,
    /// up to maxFields in all.
    enum Field { TimeField, OriginField, OriginInTagField, MessageField, FieldCount };
    static constexpr int maxFields = 64;
    /// The marks a line's shape (its template's HTML) holds where its fields
    /// go: one private-use character per field, from firstMark on, in Field order.
    static constexpr ushort firstMark = 0xE000;
    static QChar markOf(int field) { return QChar(ushort(firstMark + field)); }
    /// Whether text holds any of the marks.
    static bool holdsMark(const QString& text);
    /// Whether text put into HTML as escaped text shows as it is: no
    /// whitespace that HTML folds (only single blanks between other
    /// characters), no line or object characters, none of the marks.
    static bool isFillable(const QString& text);
    /// The marks in text replaced by their fields.
    static QString filledText(const QString& text, const QStringList& fields);
    /// A shape filled with its fields as HTML (each field escaped): the
    /// line as it goes in where the shape's parsed form cannot serve.
    static QString filledHtml(const QString& shape, const QStringList& fields);

    /// Shapes parsed under the style sheet of document.
    explicit LineShapes(QTextDocument* document);

    /// Whether lines of this shape can be filled: its HTML (under the
    /// document's style sheet) is one line of text with no images. The shape
    /// is parsed once and kept.
    bool canFill(const QString& shape);
    /// Puts a line of shape with its fields (see ChatView::queueFilled())
    /// into the cursor's block; false, and nothing put in, when the shape
    /// cannot be filled (any more: the style sheet changed since).
    bool insert(QTextCursor& cursor, const QString& shape, const QStringList& fields);
    /// The text a line of shape with its fields shows, into text; false when
    /// the shape cannot be filled (see insert()).
    bool text(const QString& shape, const QStringList& fields, QString* text);
    /// Lines put in from a parsed shape (for tests).
    int filledLines() const { return filledCount; }

private:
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
    // The shapes of every view, parsed under one style sheet or another.
    struct Cache;
    static Cache& cache();

    QTextDocument* document;
    QString sheet;     // the style sheet sheetKey stands for
    int sheetKey = -1; // in the shape cache's generation sheetGeneration
    int sheetGeneration = -1;
    int filledCount = 0;
};

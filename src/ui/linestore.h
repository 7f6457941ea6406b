// A conversation view's lines in a compact form: what its document is built
// from, and all a view behind other tabs keeps of them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>
#include <vector>

/**
 * The lines of a view, oldest first, as they were queued: a filled line as
 * its shape (a number in a table of the view's shapes) and its fields, any
 * other line as its HTML, the text packed as UTF-8. Lines are kept
 * back to back in blocks of blockLines lines, so that a line costs its text
 * and 8 bytes, with no allocation of its own: a line of 80 characters about
 * 110 bytes, against about 450 in a document (its UTF-16 text, fragments,
 * block and formats). A view whose tab is not in front keeps its lines here
 * only and builds its document from them when it comes to the front again.
 */
class LineStore
{
public:
    /// Lines per block: the oldest block goes once all its lines went.
    static constexpr int blockLines = 256;
    /// Distinct shapes kept in the table; a line of a further shape is kept
    /// as its HTML (so that text from outside cannot grow the table without end).
    static constexpr int maxShapes = 1024;

    /// A line unpacked: a filled line's shape and its fields joined by
    /// fieldSeparator, or a line's HTML.
    struct Line
    {
        bool filled = false;
        QString shape;
        QString text;
    };
    /// Between two fields of a line: fillable text holds no control
    /// character (see LineShapes::isFillable()).
    static constexpr char16_t fieldSeparator = 0x1f;

    /// Appends a line of HTML, or a line of shape with its fields.
    void appendHtml(const QString& html);
    void appendFilled(const QString& shape, const QStringList& fields);
    /// Appends a line as at() gave it.
    void appendLine(const Line& line);
    /// The lines of older go before these (the store is made again: a view
    /// asks for older lines seldom, and blocks have no room in front).
    void prepend(LineStore older);
    /// The oldest count lines go.
    void dropFirst(int count);
    void clear();

    int size() const { return count; }
    bool isEmpty() const { return count == 0; }
    Line at(int line) const;
    /// The fields of a filled line.
    static QStringList fieldsOf(const Line& line) { return line.text.split(QChar(fieldSeparator)); }

private:
    struct Block
    {
        QByteArray bytes;          // the lines' text back to back
        std::vector<quint32> ends; // where each line's text ends in bytes
        std::vector<qint32> kinds; // per line: (shape number + 1, 0 for HTML) << 1 | UTF-16
    };
    void append(const QStringList& parts, int shape);

    std::deque<Block> blocks;
    int first = 0; // the first line's place in the first block
    int count = 0;
    QVector<QString> shapes;        // the shapes of the filled lines, by number
    QHash<QString, int> shapeIndex; // shape -> its number
    int lastShape = -1;             // the number of the last line's shape
};

// A conversation view's lines in a compact form: what its document is built
// from, and all a view behind other tabs keeps of them.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>

/**
 * The lines of a view, oldest first, as they were queued: a filled line as
 * a shared reference to its shape and its fields packed as one UTF-8 byte
 * array, any other line as its HTML packed the same way. A line of 80
 * characters costs about 150 bytes here, against about 450 in a document
 * (its UTF-16 text, fragments, block and formats); a view whose tab is not in
 * front keeps its lines here only and builds its document when it comes to
 * the front again.
 */
class LineStore
{
public:
    /// How many distinct shapes are shared before the table starts anew (a
    /// line keeps its shape either way; only the sharing with lines to come ends).
    static constexpr int maxSharedShapes = 512;

    struct Line
    {
        QString shape;     // null: packed is the line's HTML
        QByteArray packed; // the fields, or the HTML (see pack())
        bool isFilled() const { return !shape.isNull(); }
    };

    /// Appends a line of HTML, or a line of shape with its fields.
    void appendHtml(const QString& html);
    void appendFilled(const QString& shape, const QStringList& fields);
    /// The oldest count lines go.
    void dropFirst(int count);
    void clear();

    int size() const { return int(lines.size()); }
    bool isEmpty() const { return lines.empty(); }
    const Line& at(int line) const { return lines.at(size_t(line)); }

    /// The HTML of a line of HTML; the fields of a filled line.
    static QString htmlOf(const Line& line) { return unpack(line.packed); }
    static QStringList fieldsOf(const Line& line);

private:
    /// UTF-8, or UTF-16 where the text holds a surrogate (UTF-8 would not
    /// give a lone one back); the first byte tells which.
    static QByteArray pack(const QString& text);
    static QString unpack(const QByteArray& packed);

    std::deque<Line> lines;
    QSet<QString> shapes; // shared by the lines of the same shape
};

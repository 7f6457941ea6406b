// The read marker of a conversation view: one line that separates the lines
// seen from those that came while the view was behind other tabs.
#pragma once

#include <QString>
#include <QTextCursor>

class QTextBlock;
class QTextDocument;

/**
 * The marker's line in a view's document. It is not a line of the
 * conversation: the view keeps it out of its scrollback count and its time
 * index, and no log ever holds it. The document moves it with its edits.
 */
class ReadMarker
{
public:
    explicit ReadMarker(QTextDocument* document);

    /// The text of the marker's line.
    static QString text();

    /// Whether the document holds the marker.
    bool isSet() const;
    /// Its block number; -1 when there is none.
    int blockNumber() const;
    /// Where its line starts; -1 when there is none.
    int position() const;

    /// Takes the marker's line out of the document, if it is there.
    void remove();
    /// Puts the marker in as the cursor's next block, at the end.
    void append(QTextCursor& cursor);
    /// Puts the marker in as the line before block (from where it was).
    void insertBefore(const QTextBlock& block);
    /// The marker's line went with the lines before it (the scrollback).
    void dropped();

private:
    /// Makes the cursor's block the marker's line.
    void write(QTextCursor& cursor);

    QTextDocument* document;
    QTextCursor at; // at the start of the marker's block; null when there is none
};

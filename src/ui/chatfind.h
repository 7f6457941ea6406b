// The find of a conversation view, which its find bar drives.
#pragma once

#include <QString>
#include <QTextCursor>
#include <QVector>

class ChatView;

/**
 * The matches of a find live in the view only, never in a log: the ones on
 * screen are highlighted with extra selections, one of them current; the rest
 * are positions only, so a find costs the same whether a word is on every
 * line or on none.
 */
class ChatFind
{
public:
    explicit ChatFind(ChatView* view);

    /// Highlights every match of text (without regard to case) and makes
    /// the newest one current; returns how many there are. Empty text ends
    /// the find.
    int all(const QString& text);
    /// Makes the next match (backwards: the previous one) current, wrapping
    /// around, and scrolls to it. Lines that came since are searched first.
    void step(bool backwards);
    /// Removes the highlights and the match's selection; the view follows
    /// new lines again.
    void end();
    /// Whether a find is open (the view then keeps its match in sight).
    bool isOpen() const { return !needle.isEmpty(); }
    int count() const { return hits.size(); }
    /// The current match, counted from 1; 0 when there is none.
    int current() const { return currentIndex + 1; }
    /// The text searched for; empty when no find is open.
    QString text() const { return needle; }
    /// The view scrolled: the matches now on screen are highlighted.
    void scrolled();

private:
    /// Makes the current match the selection and scrolls to it.
    void showMatches();
    /// The matches on screen as extra selections, the current one marked.
    void highlightVisible();
    /// Fills hits with the matches of needle.
    void search();
    /// Searches again when the document changed since; the current match
    /// stays the one at or after where it was.
    void resync();
    /// Makes hits[index] the current match (-1: none).
    void setCurrent(int index);

    ChatView* view;
    QString needle;
    QVector<int> hits; // where each match starts, in order
    int currentIndex = -1;
    QTextCursor currentMatch;  // at the start of the current match, moved with the text
    QString foldedText;        // the document's text case-folded, while a find is open
    int foldedRevision = -1;   // the document's revision foldedText is of
    int searchedRevision = -1; // the document's revision when needle was searched for
};

#include "chatfind.h"

#include "chatview.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

ChatFind::ChatFind(ChatView* view)
    : view(view)
{
}

// One search of the document's text: a plain text document's positions are
// those of its plain text (a block break is one character, an image too).
// Only the matches on screen get an extra selection (a cursor each, which
// the document would otherwise move at every edit).
int ChatFind::all(const QString& text)
{
    view->flushLines();
    needle = text;
    if (needle.isEmpty()) {
        end();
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
void ChatFind::search()
{
    hits.clear();
    const int revision = view->document()->revision();
    searchedRevision = revision;
    if (foldedRevision != revision) {
        foldedText = view->document()->toPlainText();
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

void ChatFind::resync()
{
    if (needle.isEmpty() || view->document()->revision() == searchedRevision)
        return;
    const int at = currentMatch.isNull() ? -1 : currentMatch.position();
    search();
    const auto found = std::lower_bound(hits.cbegin(), hits.cend(), at);
    setCurrent(hits.isEmpty() ? -1 : found == hits.cend() ? hits.size() - 1 : int(found - hits.cbegin()));
}

void ChatFind::setCurrent(int index)
{
    currentIndex = index;
    currentMatch = currentIndex >= 0 ? view->keptPoint(hits.at(currentIndex)) : QTextCursor();
}

void ChatFind::step(bool backwards)
{
    if (needle.isEmpty())
        return;
    view->flushLines();
    resync();
    if (hits.isEmpty())
        return;
    setCurrent(backwards ? (currentIndex + hits.size() - 1) % hits.size() : (currentIndex + 1) % hits.size());
    showMatches();
}

// The match was the selection: it goes with the find.
void ChatFind::end()
{
    needle.clear();
    hits.clear();
    foldedText.clear();
    foldedRevision = -1;
    setCurrent(-1);
    view->setExtraSelections({});
    QTextCursor plain = view->textCursor();
    if (plain.hasSelection()) {
        plain.clearSelection();
        view->setTextCursor(plain);
    }
    view->followEnd();
}

void ChatFind::showMatches()
{
    if (currentIndex >= 0) {
        // The match becomes the selection, so Ctrl+C copies it.
        QTextCursor at(view->document());
        at.setPosition(hits.at(currentIndex));
        at.setPosition(hits.at(currentIndex) + needle.size(), QTextCursor::KeepAnchor);
        view->setTextCursor(at);
        view->ensureCursorVisible();
    }
    highlightVisible();
}

void ChatFind::highlightVisible()
{
    if (needle.isEmpty() || hits.isEmpty() || view->document()->revision() != searchedRevision) {
        // Positions of another text would highlight the wrong words.
        if (!view->extraSelections().isEmpty())
            view->setExtraSelections({});
        return;
    }
    int from = 0;
    int to = 0;
    if (!view->visibleRange(&from, &to))
        return;
    QTextCharFormat plain;
    plain.setBackground(QColor(0xff, 0xee, 0x80));
    QTextCharFormat marked;
    marked.setBackground(QColor(0xff, 0x96, 0x32));
    QList<QTextEdit::ExtraSelection> shown;
    for (auto it = std::lower_bound(hits.cbegin(), hits.cend(), from); it != hits.cend() && *it < to; ++it) {
        QTextEdit::ExtraSelection match;
        match.cursor = QTextCursor(view->document());
        match.cursor.setPosition(*it);
        match.cursor.setPosition(*it + needle.size(), QTextCursor::KeepAnchor);
        match.format = int(it - hits.cbegin()) == currentIndex ? marked : plain;
        shown.append(match);
    }
    view->setExtraSelections(shown);
}

// Scrolling shows other matches.
void ChatFind::scrolled()
{
    if (needle.isEmpty())
        return;
    resync();
    highlightVisible();
}

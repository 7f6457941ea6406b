#include "readmarker.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

namespace {
constexpr int readMarkerState = 0x52454144; // the marker block's user state
} // namespace

ReadMarker::ReadMarker(QTextDocument* document)
    : document(document)
{
}

QString ReadMarker::text()
{
    return QStringLiteral("----- new lines since you last looked -----");
}

// A document emptied from outside (the /clear command) took the line with it.
bool ReadMarker::isSet() const
{
    return !at.isNull() && at.block().userState() == readMarkerState;
}

int ReadMarker::blockNumber() const
{
    return isSet() ? at.block().blockNumber() : -1;
}

int ReadMarker::position() const
{
    return isSet() ? at.position() : -1;
}

void ReadMarker::dropped()
{
    at = QTextCursor();
    document->firstBlock().setUserState(-1);
}

void ReadMarker::remove()
{
    if (at.isNull())
        return;
    const QTextBlock block = at.block();
    at = QTextCursor();
    if (!block.isValid() || block.userState() != readMarkerState)
        return;
    QTextCursor cut(document);
    if (block.previous().isValid()) {
        // Its line and the break before it: the line before keeps its format.
        cut.setPosition(block.position() - 1);
        cut.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    } else if (block.next().isValid()) {
        cut.setPosition(block.position());
        cut.setPosition(block.next().position(), QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        document->firstBlock().setUserState(-1);
    } else {
        cut.select(QTextCursor::Document);
        cut.removeSelectedText();
        document->firstBlock().setUserState(-1);
    }
}

void ReadMarker::append(QTextCursor& cursor)
{
    remove();
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    write(cursor);
}

// A block break put in at the end of the line before is a block of its own
// between the two; before the first line, the break goes in at the start and
// the first block (now empty) becomes the marker's.
void ReadMarker::insertBefore(const QTextBlock& block)
{
    const int old = blockNumber();
    const int number = block.blockNumber() - (old >= 0 && old < block.blockNumber() ? 1 : 0);
    remove();
    const QTextBlock target = document->findBlockByNumber(number);
    QTextCursor cursor(document);
    if (target.previous().isValid()) {
        cursor.setPosition(target.position() - 1);
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    } else {
        cursor.setPosition(0);
        cursor.insertBlock(target.blockFormat(), target.charFormat());
        cursor.setPosition(0);
        document->findBlockByNumber(1).setUserState(-1);
    }
    write(cursor);
}

void ReadMarker::write(QTextCursor& cursor)
{
    QTextCharFormat format;
    format.setForeground(QColor(0xc0, 0x30, 0x30));
    cursor.insertText(text(), format);
    cursor.block().setUserState(readMarkerState);
    at = QTextCursor(cursor.block());
}

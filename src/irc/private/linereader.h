// Splits what a server sends into lines, within the protocol's size limits.
// Private to the IRC layer: the session's protocol reads through it.
#pragma once

#include <QByteArray>

/**
 * Bytes go in as they arrive; complete lines come out. A line ends at any
 * CR or LF (so no line can carry either), a NUL cuts it there, and blank
 * lines are skipped. A line is at most what the protocol allows: 510 bytes
 * of message (512 with its CRLF), after up to 8191 bytes of IRCv3 tags
 * ("@...", its space included). A longer line is cut to that size and ends
 * in "…" ("..." when the rest is not UTF-8); the bytes beyond are dropped
 * as they arrive, so a line that never ends costs no more than the limit.
 */
class LineReader
{
public:
    static constexpr int maxMessageBytes = 510;
    static constexpr int maxTagBytes = 8191;
    /// The longest line takeLine() gives.
    static constexpr int maxLineBytes = maxTagBytes + maxMessageBytes;

    /// Adds received bytes.
    void append(const QByteArray& bytes);
    /// The next complete line, without its line end and without blanks around it;
    /// false when no complete line is held.
    bool takeLine(QByteArray* line);
    /// Forgets everything held, the unfinished line included (a new connection).
    void reset();
    /// The bytes held: complete lines not taken yet and the unfinished line.
    int pendingBytes() const { return data.size() - start; }

private:
    QByteArray data;
    int start = 0;         // where the bytes not yet taken begin in data
    int cutLineStart = -1; // in data: the unfinished line that was cut, if any
    bool dropping = false; // the rest of a cut line is still arriving
};

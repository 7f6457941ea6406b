#include "linereader.h"

#include <QTextCodec>

#include <algorithm>
#include <cstring>

namespace {

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The first CR or LF in [from, to), or to: the first LF, then a CR before
// it (two memchr() calls read a line in a few steps, not byte by byte).
const char* findLineEnd(const char* from, const char* to)
{
    const void* lineFeed = std::memchr(from, '\n', size_t(to - from));
    const char* end = lineFeed ? static_cast<const char*>(lineFeed) : to;
    const void* carriageReturn = std::memchr(from, '\r', size_t(end - from));
    return carriageReturn ? static_cast<const char*>(carriageReturn) : end;
}

// How long the line that begins at line may be: its tags (up to their space)
// and then the message part.
int lineLimit(const char* line, int size)
{
    if (size == 0 || line[0] != '@')
        return LineReader::maxMessageBytes;
    const int tagSearch = std::min(size, LineReader::maxTagBytes);
    const void* space = std::memchr(line, ' ', size_t(tagSearch));
    if (!space)
        return LineReader::maxTagBytes;
    return int(static_cast<const char*>(space) - line) + 1 + LineReader::maxMessageBytes;
}

bool isUtf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Cuts a line that was longer than its limit: room is made for the mark
// without splitting a UTF-8 character, and the mark shows the cut.
void markCut(QByteArray* line, int limit)
{
    static const QByteArray ellipsis("\xE2\x80\xA6");
    int keep = std::min(line->size(), limit - ellipsis.size());
    while (keep > 0 && keep < line->size() && (uchar(line->at(keep)) & 0xC0) == 0x80)
        --keep; // a continuation byte: the character starts earlier
    line->truncate(keep);
    *line = line->trimmed();
    *line += isUtf8(*line) ? ellipsis : QByteArray("...");
}

} // namespace

void LineReader::append(const QByteArray& bytes)
{
    const char* from = bytes.constData();
    const char* end = from + bytes.size();
    if (dropping) {
        from = findLineEnd(from, end);
        if (from == end)
            return;
        dropping = false; // the line end itself completes the cut line
    }
    if (start > 0) {
        data.remove(0, start);
        if (cutLineStart >= 0)
            cutLineStart -= start;
        start = 0;
    }
    data.append(from, int(end - from));

    // The unfinished line is kept only up to its limit.
    int lineStart = data.size();
    while (lineStart > start && !isLineEnd(data.at(lineStart - 1)))
        --lineStart;
    const int held = data.size() - lineStart;
    const int limit = lineLimit(data.constData() + lineStart, held);
    if (held > limit) {
        data.truncate(lineStart + limit);
        cutLineStart = lineStart;
        dropping = true;
    }
}

bool LineReader::takeLine(QByteArray* line)
{
    while (start < data.size()) {
        const char* begin = data.constData() + start;
        const char* end = findLineEnd(begin, data.constData() + data.size());
        if (end == data.constData() + data.size())
            return false; // unfinished
        const int lineStart = start;
        const int size = int(end - begin);
        start += size + 1;

        const int limit = lineLimit(begin, size);
        bool cut = size > limit || lineStart == cutLineStart;
        if (lineStart == cutLineStart)
            cutLineStart = -1;
        QByteArray taken(begin, std::min(size, limit));
        const int nul = taken.indexOf('\0');
        if (nul >= 0) {
            taken.truncate(nul);
            cut = false; // nothing after a NUL was ever part of the line
        }
        taken = taken.trimmed();
        if (taken.isEmpty())
            continue;
        if (cut)
            markCut(&taken, limit);
        *line = taken;
        return true;
    }
    return false;
}

void LineReader::reset()
{
    data.clear();
    start = 0;
    cutLineStart = -1;
    dropping = false;
}

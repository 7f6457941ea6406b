#include "linestore.h"

#include "lineshapes.h"

#include <algorithm>

namespace {

// Appends text to out as UTF-8, ASCII without a conversion of its own (the
// text of nearly every line); false, and nothing appended, when it holds a
// surrogate, which UTF-8 would not give back when it is a lone one.
bool appendUtf8(QByteArray& out, QStringView text)
{
    const int start = out.size();
    const int size = int(text.size());
    out.resize(start + size);
    char* to = out.data() + start;
    const QChar* from = text.data();
    // Without an early way out, the compiler makes this loop wide.
    ushort all = 0;
    for (int i = 0; i < size; ++i) {
        const ushort u = from[i].unicode();
        all |= u;
        to[i] = char(u);
    }
    if (all < 0x80)
        return true;
    out.resize(start);
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); }))
        return false;
    out += text.toUtf8();
    return true;
}

} // namespace

void LineStore::appendHtml(const QString& html)
{
    append({html}, -1);
}

void LineStore::appendFilled(const QString& shape, const QStringList& fields)
{
    // Lines in a row mostly share their shape: compared before it is hashed.
    if (lastShape >= 0 && shapes.at(lastShape) == shape) {
        append(fields, lastShape);
        return;
    }
    const int number = shapeNumber(shape);
    if (number < 0) {
        // As the view would put it in if the shape could not be filled.
        append({LineShapes::filledHtml(shape, fields)}, -1);
        return;
    }
    lastShape = number;
    append(fields, number);
}

int LineStore::shapeNumber(const QString& shape)
{
    auto known = shapeIndex.constFind(shape);
    if (known != shapeIndex.constEnd())
        return *known;
    if (shapes.size() >= maxShapes)
        return -1;
    shapes.append(shape);
    return *shapeIndex.insert(shape, shapes.size() - 1);
}

void LineStore::appendLine(const Line& line)
{
    if (line.filled)
        appendFilled(line.shape, fieldsOf(line));
    else
        appendHtml(line.text);
}

void LineStore::prepend(LineStore older)
{
    const qint64 firstSerial = gone;
    for (int i = 0; i < count; ++i)
        older.appendLine(at(i));
    const int added = older.count - count;
    *this = std::move(older);
    gone = firstSerial - added; // the lines kept keep their serials
}

// The parts joined by fieldSeparator: UTF-8, or UTF-16 where they hold a
// surrogate.
bool LineStore::pack(QByteArray& bytes, const QStringList& parts)
{
    const int start = bytes.size();
    bool wide = false;
    for (int i = 0; i < parts.size() && !wide; ++i) {
        if (i > 0)
            bytes += char(fieldSeparator);
        wide = !appendUtf8(bytes, parts.at(i));
    }
    if (wide) {
        bytes.resize(start);
        const QString text = parts.join(QChar(fieldSeparator));
        bytes.append(reinterpret_cast<const char*>(text.constData()), text.size() * int(sizeof(QChar)));
    }
    return wide;
}

void LineStore::append(const QStringList& parts, int shape)
{
    if (blocks.empty() || int(blocks.back().ends.size()) == blockLines) {
        if (!blocks.empty())
            blocks.back().bytes.squeeze();
        blocks.emplace_back();
        blocks.back().bytes.reserve(blockLines * 128);
        blocks.back().ends.reserve(blockLines);
        blocks.back().kinds.reserve(blockLines);
    }
    Block& block = blocks.back();
    const bool wide = pack(block.bytes, parts);
    block.ends.push_back(quint32(block.bytes.size()));
    block.kinds.push_back(((shape + 1) << 1) | (wide ? 1 : 0));
    ++count;
}

void LineStore::replaceHtml(int line, const QString& html)
{
    replace(line, {html}, -1);
}

void LineStore::replaceFilled(int line, const QString& shape, const QStringList& fields)
{
    const int number = shapeNumber(shape);
    if (number >= 0) {
        replace(line, fields, number);
        return;
    }
    replace(line, {LineShapes::filledHtml(shape, fields)}, -1);
}

// Only the line's block is packed again: a block holds blockLines lines.
void LineStore::replace(int line, const QStringList& parts, int shape)
{
    if (line < 0 || line >= count)
        return;
    const int place = first + line;
    Block& block = blocks.at(size_t(place / blockLines));
    const size_t index = size_t(place % blockLines);
    const quint32 start = index > 0 ? block.ends.at(index - 1) : 0;
    const quint32 end = block.ends.at(index);
    QByteArray packed;
    const bool wide = pack(packed, parts);
    block.bytes.replace(int(start), int(end - start), packed);
    const qint64 delta = qint64(packed.size()) - qint64(end - start);
    for (size_t i = index; i < block.ends.size(); ++i)
        block.ends[i] = quint32(qint64(block.ends[i]) + delta);
    block.kinds[index] = ((shape + 1) << 1) | (wide ? 1 : 0);
}

LineStore::Line LineStore::at(int line) const
{
    const int place = first + line;
    const Block& block = blocks.at(size_t(place / blockLines));
    const int index = place % blockLines;
    const quint32 start = index > 0 ? block.ends.at(size_t(index - 1)) : 0;
    const int bytes = int(block.ends.at(size_t(index)) - start);
    const char* data = block.bytes.constData() + start;
    const qint32 kind = block.kinds.at(size_t(index));
    Line result;
    result.text = kind & 1 ? QString(reinterpret_cast<const QChar*>(data), bytes / int(sizeof(QChar)))
                           : QString::fromUtf8(data, bytes);
    const int shape = (kind >> 1) - 1;
    result.filled = shape >= 0;
    if (result.filled)
        result.shape = shapes.at(shape);
    return result;
}

void LineStore::dropFirst(int lines)
{
    lines = std::min(lines, count);
    count -= lines;
    gone += lines;
    first += lines;
    while (!blocks.empty() && first >= blockLines) {
        blocks.pop_front();
        first -= blockLines;
    }
    if (count == 0)
        clear();
}

// The shapes go with the last line.
void LineStore::clear()
{
    gone += count;
    blocks.clear();
    first = 0;
    count = 0;
    shapes.clear();
    shapeIndex.clear();
    lastShape = -1;
}

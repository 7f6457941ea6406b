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
    auto known = shapeIndex.constFind(shape);
    if (known == shapeIndex.constEnd()) {
        if (shapes.size() >= maxShapes) {
            // As the view would put it in if the shape could not be filled.
            QStringList escaped;
            for (const QString& field : fields)
                escaped << field.toHtmlEscaped();
            append({LineShapes::filledText(shape, escaped)}, -1);
            return;
        }
        known = shapeIndex.insert(shape, shapes.size());
        shapes.append(shape);
    }
    lastShape = *known;
    append(fields, *known);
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
    for (int i = 0; i < count; ++i)
        older.appendLine(at(i));
    *this = std::move(older);
}

// The parts joined by fieldSeparator: UTF-8, or UTF-16 where they hold a
// surrogate.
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
    const int start = block.bytes.size();
    bool wide = false;
    for (int i = 0; i < parts.size() && !wide; ++i) {
        if (i > 0)
            block.bytes += char(fieldSeparator);
        wide = !appendUtf8(block.bytes, parts.at(i));
    }
    if (wide) {
        block.bytes.resize(start);
        const QString text = parts.join(QChar(fieldSeparator));
        block.bytes.append(reinterpret_cast<const char*>(text.constData()), text.size() * int(sizeof(QChar)));
    }
    block.ends.push_back(quint32(block.bytes.size()));
    block.kinds.push_back(((shape + 1) << 1) | (wide ? 1 : 0));
    ++count;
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
    blocks.clear();
    first = 0;
    count = 0;
    shapes.clear();
    shapeIndex.clear();
    lastShape = -1;
}

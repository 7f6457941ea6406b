#include "linestore.h"

#include <algorithm>

namespace {
// Between two fields: fillable text holds no control character (see LineShapes::isFillable()).
constexpr char fieldSeparator = '\x1f';
constexpr char utf8Tag = '8';
constexpr char utf16Tag = 'w';
} // namespace

QByteArray LineStore::pack(const QString& text)
{
    const bool surrogates = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
    if (surrogates) {
        QByteArray packed(1, utf16Tag);
        packed.append(reinterpret_cast<const char*>(text.constData()), text.size() * int(sizeof(QChar)));
        return packed;
    }
    QByteArray packed;
    packed.reserve(text.size() + 1);
    packed += utf8Tag;
    packed += text.toUtf8();
    packed.squeeze();
    return packed;
}

QString LineStore::unpack(const QByteArray& packed)
{
    if (packed.isEmpty())
        return QString();
    if (packed.at(0) == utf16Tag)
        return QString(reinterpret_cast<const QChar*>(packed.constData() + 1),
                       (packed.size() - 1) / int(sizeof(QChar)));
    return QString::fromUtf8(packed.constData() + 1, packed.size() - 1);
}

void LineStore::appendHtml(const QString& html)
{
    lines.push_back({QString(), pack(html)});
}

void LineStore::appendFilled(const QString& shape, const QStringList& fields)
{
    // A null shape would read as a line of HTML.
    auto known = shapes.constFind(shape.isNull() ? QStringLiteral("") : shape);
    if (known == shapes.constEnd()) {
        if (shapes.size() >= maxSharedShapes)
            shapes.clear();
        known = shapes.insert(shape.isNull() ? QStringLiteral("") : shape);
    }
    lines.push_back({*known, pack(fields.join(QLatin1Char(fieldSeparator)))});
}

QStringList LineStore::fieldsOf(const Line& line)
{
    return unpack(line.packed).split(QLatin1Char(fieldSeparator));
}

void LineStore::dropFirst(int count)
{
    lines.erase(lines.begin(), lines.begin() + std::min<qint64>(count, qint64(lines.size())));
}

void LineStore::clear()
{
    lines.clear();
    shapes.clear();
}

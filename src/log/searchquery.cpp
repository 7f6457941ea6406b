#include "searchquery.h"

#include <algorithm>

namespace {

// A word of punctuation alone holds no token and would match no line.
bool hasToken(const QString& word)
{
    return std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

QDate dateOf(const QString& value)
{
    return QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
}

// One blank-separated part, or a quoted phrase with its blanks; pos moves past it.
QString nextPart(const QString& typed, int& pos, bool* quoted)
{
    while (pos < typed.size() && typed.at(pos).isSpace())
        ++pos;
    *quoted = pos < typed.size() && typed.at(pos) == QLatin1Char('"');
    if (*quoted) {
        const int end = typed.indexOf(QLatin1Char('"'), pos + 1);
        const int stop = end < 0 ? typed.size() : end;
        const QString phrase = typed.mid(pos + 1, stop - pos - 1);
        pos = stop + 1;
        return phrase;
    }
    const int start = pos;
    while (pos < typed.size() && !typed.at(pos).isSpace())
        ++pos;
    return typed.mid(start, pos - start);
}

} // namespace

SearchQuery SearchQuery::parse(const QString& typed)
{
    SearchQuery query;
    int pos = 0;
    while (pos < typed.size()) {
        bool quoted = false;
        const QString part = nextPart(typed, pos, &quoted);
        if (quoted) {
            if (hasToken(part))
                query.phrases.append(part.simplified());
            continue;
        }
        const int colon = part.indexOf(QLatin1Char(':'));
        const QString key = colon > 0 ? part.left(colon).toLower() : QString();
        const QString value = part.mid(colon + 1);
        if (key == QLatin1String("from") && !value.isEmpty())
            query.from.append(value);
        else if (key == QLatin1String("in") && !value.isEmpty())
            query.in.append(value);
        else if (key == QLatin1String("network") && !value.isEmpty())
            query.networks.append(value);
        else if (key == QLatin1String("after") || key == QLatin1String("before")) {
            const QDate date = dateOf(value);
            if (!date.isValid())
                query.problems.append(QStringLiteral("%1: takes a date as YYYY-MM-DD").arg(key));
            else
                (key == QLatin1String("after") ? query.after : query.before) = date;
        } else if (hasToken(part)) {
            query.words.append(part);
        }
    }
    return query;
}

bool SearchQuery::isEmpty() const
{
    return words.isEmpty() && phrases.isEmpty() && from.isEmpty() && in.isEmpty() && networks.isEmpty()
        && !after.isValid() && !before.isValid();
}

QStringList SearchQuery::terms() const
{
    QStringList all;
    for (const QString& word : words)
        all.append(word.endsWith(QLatin1Char('*')) ? word.chopped(1) : word);
    return all + phrases;
}

QString SearchQuery::quoted(const QString& s)
{
    QString escaped = s;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Every word and phrase is one quoted string (the tokenizer splits it as it
// splits the lines), so AND, OR, NEAR, column names and brackets in what was
// typed are words like any other; a trailing * stays outside the quotes, the
// one operator the user may use.
QString SearchQuery::textMatch() const
{
    QStringList parts;
    for (const QString& word : words) {
        const bool prefix = word.size() > 1 && word.endsWith(QLatin1Char('*'));
        parts.append(prefix ? quoted(word.chopped(1)) + QLatin1String(" *") : quoted(word));
    }
    for (const QString& phrase : phrases)
        parts.append(quoted(phrase));
    return parts.join(QLatin1Char(' '));
}

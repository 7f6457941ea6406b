/*
 * Decides whether a message text mentions us. Our nick is compared through the server fold given
 * at construction, and highlights through Unicode case folding. Either one counts only when it
 * stands as a word, as containsWord checks. setHighlights keeps each trimmed word twice: as given,
 * for display, and pre-folded, for matching. The nick is stored raw and folded at each test.
 */
#include "mentionmatcher.h"

#include "casemapping.h"

const QString MentionMatcher::highlightsKey = QStringLiteral("misc/highlights");

namespace {

// Reads the whole code point at at, joining a valid surrogate pair; a lone surrogate comes back as
// its own unit.
uint codePointAt(const QString& text, int at)
{
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(at + 1));
    return c.unicode();
}

// The mirror of codePointAt for the character that ends just before at, so at must be at least 1.
uint codePointBefore(const QString& text, int at)
{
    const QChar c = text.at(at - 1);
    if (c.isLowSurrogate() && at >= 2 && text.at(at - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(at - 2), c);
    return c.unicode();
}

QString caseFolded(const QString& text)
{
    return text.toCaseFolded();
}

} // namespace

MentionMatcher::MentionMatcher(NameFold fold)
    : fold(std::move(fold))
{
}

void MentionMatcher::setNick(const QString& nick)
{
    ownNick = nick;
}

void MentionMatcher::setHighlights(const QStringList& list)
{
    words.clear();
    foldedWords.clear();
    for (const QString& word : list) {
        const QString trimmed = word.trimmed();
        if (trimmed.isEmpty())
            continue;
        words.append(trimmed);
        foldedWords.append(caseFolded(trimmed));
    }
}

QStringList MentionMatcher::parseHighlights(const QVariant& value)
{
    // QSettings reads an unquoted "a, b" as a list; a quoted one as a string.
    const QStringList parts
        = value.type() == QVariant::StringList ? value.toStringList() : value.toString().split(QLatin1Char(','));
    QStringList result;
    for (const QString& part : parts) {
        // A list item may still hold commas (a value written as a list of "a,b").
        for (const QString& each : part.split(QLatin1Char(','))) {
            const QString trimmed = each.trimmed();
            if (!trimmed.isEmpty())
                result.append(trimmed);
        }
    }
    return result;
}

bool MentionMatcher::isNickCharacter(uint ucs4)
{
    return ::isNickCharacter(ucs4);
}

bool MentionMatcher::containsWord(const QString& text, const QString& needle)
{
    if (needle.isEmpty())
        return false;
    // A boundary is checked only on a side where the needle itself has a nick character there, so
    // a needle "(bob" may follow a letter but "bob" may not.
    const bool wordStart = isNickCharacter(codePointAt(needle, 0));
    const bool wordEnd = isNickCharacter(codePointBefore(needle, needle.size()));
    // Every occurrence is tried, each search starting one past the last hit: in "bobby bob" the
    // first "bob" fails at its end and the second, ending the text, passes.
    for (int at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
        const int end = at + needle.size();
        const bool startFree = !wordStart || at == 0 || !isNickCharacter(codePointBefore(text, at));
        const bool endFree = !wordEnd || end == text.size() || !isNickCharacter(codePointAt(text, end));
        if (startFree && endFree)
            return true;
    }
    return false;
}

bool MentionMatcher::namesNick(const QString& text) const
{
    // Folded now, not when set: the server's case mapping may arrive after the nick.
    return !ownNick.isEmpty() && containsWord(fold(text), fold(ownNick));
}

bool MentionMatcher::hasHighlight(const QString& text) const
{
    // With no highlights the text is never folded.
    if (foldedWords.isEmpty())
        return false;
    const QString folded = caseFolded(text);
    for (const QString& word : foldedWords) {
        if (containsWord(folded, word))
            return true;
    }
    return false;
}

bool MentionMatcher::isMention(const QString& text, bool isPrivate) const
{
    return isPrivate || namesNick(text) || hasHighlight(text);
}

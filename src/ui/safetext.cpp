#include "safetext.h"

#include <QVector>

namespace SafeText {

namespace {

// Bidi control characters, as UAX #9 names them.
constexpr char32_t lre = 0x202A, rle = 0x202B, pdf = 0x202C, lro = 0x202D, rlo = 0x202E;
constexpr char32_t lri = 0x2066, rli = 0x2067, fsi = 0x2068, pdi = 0x2069;

bool isEmbedding(char32_t c)
{
    return c == lre || c == rle || c == lro || c == rlo;
}

bool isIsolate(char32_t c)
{
    return c == lri || c == rli || c == fsi;
}

// Characters that end a paragraph for the bidi algorithm (class B), apart
// from CR and LF, which a line from the server does not hold.
bool endsParagraph(char32_t c)
{
    return c == 0x2029 || (c >= 0x1C && c <= 0x1E) || c == 0x85;
}

// Calls f(code point, offset, length in UTF-16 units) for each character;
// a lone surrogate is passed as it is.
template <typename F>
void forEachCharacter(const QString& text, F f)
{
    for (int i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, text.at(i + 1)), i, 2);
            i += 2;
        } else {
            f(char32_t(c.unicode()), i, 1);
            ++i;
        }
    }
}

} // namespace

bool isHidden(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F)             // control characters
        || c == 0x061C || c == 0x200E || c == 0x200F        // marks
        || (c >= lre && c <= rlo) || (c >= lri && c <= pdi) // embeddings, overrides, isolates
        || (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF // zero width
        || c == 0x2028 || c == 0x2029;                                                 // separators
}

QString escapedCharacter(char32_t c)
{
    return QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

QString standalone(const QString& name)
{
    // Most names hold nothing to escape: they are shared, not copied.
    bool plain = true;
    forEachCharacter(name, [&](char32_t c, int, int) { plain = plain && !isHidden(c); });
    if (plain)
        return name;
    QString safe;
    safe.reserve(name.size());
    forEachCharacter(name, [&](char32_t c, int at, int length) {
        if (isHidden(c))
            safe += escapedCharacter(c);
        else
            safe += name.midRef(at, length);
    });
    return safe;
}

QString isolatedName(const QString& name)
{
    return QChar(firstStrongIsolate) + standalone(name) + QChar(popDirectionalIsolate);
}

bool canReorder(const QString& name)
{
    bool can = false;
    forEachCharacter(name, [&](char32_t c, int, int) {
        if (can)
            return;
        switch (QChar::direction(uint(c))) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN: can = true; break;
        default: can = isHidden(c);
        }
    });
    return can;
}

QString nameInLine(const QString& name)
{
    return canReorder(name) ? isolatedName(name) : name;
}

QString label(const QString& name)
{
    return standalone(name).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString isolatedText(const QString& text)
{
    // The pairing follows UAX #9 (BD9, X6a, X7): a PDI closes the latest
    // open isolate and the embeddings opened after it; a PDF closes the
    // latest embedding unless an isolate was opened after it. Controls left
    // unpaired are escaped: an unpaired PDI would close the isolate this
    // text is wrapped in and let what follows it out.
    struct Open
    {
        int at; // index into characters
        bool isolate;
    };
    struct Character
    {
        char32_t code;
        int at;
        int length;
        bool paired;
    };
    QVector<Character> characters;
    QVector<Open> open;
    forEachCharacter(text, [&](char32_t c, int at, int length) {
        characters.append({c, at, length, false});
        const int index = characters.size() - 1;
        if (isEmbedding(c) || isIsolate(c)) {
            open.append({index, isIsolate(c)});
        } else if (c == pdf) {
            if (!open.isEmpty() && !open.last().isolate) {
                characters[open.takeLast().at].paired = true;
                characters[index].paired = true;
            }
        } else if (c == pdi) {
            int isolate = open.size() - 1;
            while (isolate >= 0 && !open.at(isolate).isolate)
                --isolate;
            if (isolate >= 0) {
                // Embeddings opened inside the isolate end with it, as the
                // algorithm ends them; they are left unpaired, so escaped:
                // what they would have changed is visible instead.
                characters[open.at(isolate).at].paired = true;
                characters[index].paired = true;
                open.resize(isolate);
            }
        } else if (endsParagraph(c)) {
            open.clear(); // whatever is open stays unpaired
        }
    });

    QString safe;
    safe.reserve(text.size() + 2);
    safe += QChar(firstStrongIsolate);
    for (const Character& c : characters) {
        const bool control = isEmbedding(c.code) || isIsolate(c.code) || c.code == pdf || c.code == pdi;
        if ((control && !c.paired) || endsParagraph(c.code))
            safe += escapedCharacter(c.code);
        else
            safe += text.midRef(c.at, c.length);
    }
    safe += QChar(popDirectionalIsolate);
    return safe;
}

} // namespace SafeText

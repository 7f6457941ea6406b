#include "ircformat.h"

#include <IrcTextFormat>

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

// The target of a link the pattern found, or empty when the text is not to
// become a link: only web and mail addresses do (a click on a file: or smb:
// link would hand local resources to the desktop).
QString linkTarget(const QString& found)
{
    const int colon = found.indexOf(QLatin1Char(':'));
    if (colon > 0 && found.midRef(colon).startsWith(QLatin1String(":/"))) {
        const QString scheme = found.left(colon).toLower();
        const bool web
            = scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp");
        return web ? found : QString();
    }
    if (found.startsWith(QLatin1String("ftp"), Qt::CaseInsensitive) && !found.contains(QLatin1Char('@')))
        return QLatin1String("ftp://") + found;
    if (found.contains(QLatin1Char('@')) && !found.contains(QLatin1Char('/')))
        return QLatin1String("mailto:") + found;
    return QLatin1String("http://") + found;
}

void appendAnchor(QString& html, const QString& found, const QString& target)
{
    // the attribute is quoted with ' and must not end early
    QString href = QString::fromLatin1(QUrl(target).toEncoded());
    href.replace(QLatin1Char('\''), QLatin1String("%27"));
    html += QLatin1String("<a href='");
    html += href;
    html += QLatin1String("'>");
    html += found.toHtmlEscaped();
    html += QLatin1String("</a>");
}

// The formatting codes: bold, colour, hex colour, reset, monospace,
// reverse, italic, strike-through, underline.
enum : ushort {
    Bold = 0x02,
    Colour = 0x03,
    HexColour = 0x04,
    Reset = 0x0f,
    Monospace = 0x11,
    Reverse = 0x16,
    Italic = 0x1d,
    StrikeThrough = 0x1e,
    Underline = 0x1f
};

bool isFormattingCode(ushort u)
{
    return u == Bold || u == Colour || u == HexColour || u == Reset || u == Monospace || u == Reverse || u == Italic
        || u == StrikeThrough || u == Underline;
}

bool isHexDigit(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Control characters other than the formatting codes and the tab are not
// shown.
QString withoutControls(const QString& text)
{
    const auto isDropped = [](QChar c) {
        const ushort u = c.unicode();
        return (u < 0x20 && u != '\t' && !isFormattingCode(u)) || (u >= 0x7f && u <= 0x9f);
    };
    if (std::none_of(text.cbegin(), text.cend(), isDropped))
        return text; // shared, not copied
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && !isFormattingCode(u)) || (u >= 0x7f && u <= 0x9f))
            continue;
        clean += c;
    }
    return clean;
}

// The library's pattern, whose mail addresses end after at most five letters
// of the top-level domain ("x@ok.example" would link "x@ok.exampl").
QString linkPattern()
{
    QString pattern = IrcTextFormat().urlPattern();
    pattern.replace(QLatin1String("[.][a-z]{1,5}[^\\s/"), QLatin1String("[.][a-z]+[^\\s/"));
    return pattern;
}

const char* const colourNames[16]
    = {"white",  "black",      "blue", "green",     "red",       "brown", "purple", "orange",
       "yellow", "lightgreen", "cyan", "lightcyan", "lightblue", "pink",  "gray",   "lightgray"};

// Up to two digits right at from; -1 when there is none there.
int colourNumber(const QString& text, int& at)
{
    int value = -1;
    for (int n = 0; n < 2 && at < text.size() && isDigit(text.at(at)); ++n, ++at)
        value = (value < 0 ? 0 : value * 10) + (text.at(at).unicode() - '0');
    return value;
}

// "#rrggbb" of the six hex digits right at at (which then moves past them);
// empty when there are not six there. Nothing but checked digits reaches a
// style.
QString hexColour(const QString& text, int& at)
{
    if (at + 6 > text.size())
        return QString();
    QString colour(7, QLatin1Char('#'));
    for (int k = 0; k < 6; ++k) {
        const QChar c = text.at(at + k);
        if (!isHexDigit(c))
            return QString();
        colour[k + 1] = c.toLower();
    }
    at += 6;
    return colour;
}

/// Turns formatting codes into nested spans. Every span is closed again: a
/// code that ends one style closes the spans opened after it and opens them
/// again, and the end of the text closes all. The colours are one span
/// (text and background, swapped while reversed).
class SpanWriter
{
public:
    explicit SpanWriter(QString& html)
        : html(html)
    {
    }

    void toggle(ushort code)
    {
        if (isOpen(code))
            close(code);
        else
            open(code, styleOf(code));
    }

    // Colour numbers come only right after the code: up to two digits for the
    // text, then a comma and up to two for the background. A code without
    // them ends the colours; one with the text colour alone keeps the
    // background.
    int colour(const QString& text, int at)
    {
        const int fg = colourNumber(text, at);
        if (fg < 0) {
            foreground.clear();
            background.clear();
        } else {
            foreground = QLatin1String(fg < 16 ? colourNames[fg] : "black");
            if (at + 1 < text.size() && text.at(at) == QLatin1Char(',') && isDigit(text.at(at + 1))) {
                ++at;
                const int bg = colourNumber(text, at);
                background = bg < 16 ? QLatin1String(colourNames[bg]) : QString();
            }
        }
        showColours();
        return at;
    }

    // The same with six hex digits for each colour ("\x04" "ff8000,000080").
    int hexColours(const QString& text, int at)
    {
        const QString fg = hexColour(text, at);
        if (fg.isEmpty()) {
            foreground.clear();
            background.clear();
        } else {
            foreground = fg;
            int after = at + 1;
            if (at < text.size() && text.at(at) == QLatin1Char(',')) {
                const QString bg = hexColour(text, after);
                if (!bg.isEmpty()) {
                    background = bg;
                    at = after;
                }
            }
        }
        showColours();
        return at;
    }

    void reverse()
    {
        reversed = !reversed;
        showColours();
    }

    void reset()
    {
        while (!open_.empty()) {
            html += QLatin1String("</span>");
            open_.pop_back();
        }
        foreground.clear();
        background.clear();
        reversed = false;
    }

private:
    struct Span
    {
        ushort code;
        QString style;
    };

    static QString styleOf(ushort code)
    {
        switch (code) {
        case Bold: return QStringLiteral("font-weight: bold");
        case Italic: return QStringLiteral("font-style: italic");
        case Underline: return QStringLiteral("text-decoration: underline");
        case StrikeThrough: return QStringLiteral("text-decoration: line-through");
        default: return QStringLiteral("font-family: monospace");
        }
    }

    // Reversed, the text takes the background's colour and the background
    // the text's; where one is not set, white text on black.
    void showColours()
    {
        close(Colour);
        const QString fg = reversed ? (background.isEmpty() ? QStringLiteral("white") : background) : foreground;
        const QString bg = reversed ? (foreground.isEmpty() ? QStringLiteral("black") : foreground) : background;
        QString style;
        if (!fg.isEmpty())
            style = QLatin1String("color: ") + fg;
        if (!bg.isEmpty()) {
            if (!style.isEmpty())
                style += QLatin1String("; ");
            style += QLatin1String("background-color: ") + bg;
        }
        if (!style.isEmpty())
            open(Colour, style);
    }

    bool isOpen(ushort code) const
    {
        for (const Span& span : open_) {
            if (span.code == code)
                return true;
        }
        return false;
    }

    void open(ushort code, QString style)
    {
        html += QLatin1String("<span style='");
        html += style;
        html += QLatin1String("'>");
        open_.push_back({code, std::move(style)});
    }

    void close(ushort code)
    {
        if (!isOpen(code))
            return;
        std::vector<Span> reopen;
        while (open_.back().code != code) {
            html += QLatin1String("</span>");
            reopen.push_back(std::move(open_.back()));
            open_.pop_back();
        }
        html += QLatin1String("</span>");
        open_.pop_back();
        for (auto it = reopen.rbegin(); it != reopen.rend(); ++it)
            open(it->code, it->style);
    }

    QString& html;
    std::vector<Span> open_;
    QString foreground; // a colour name or "#rrggbb"; empty: none set
    QString background;
    bool reversed = false;
};

void appendEscaped(QString& html, QChar c)
{
    switch (c.unicode()) {
    case '&': html += QLatin1String("&amp;"); break;
    case '<': html += QLatin1String("&lt;"); break;
    case '>': html += QLatin1String("&gt;"); break;
    default: html += c;
    }
}

// A character that goes into the HTML as it is: no formatting code, blank,
// tab or character to escape (the controls are gone by then).
bool isPlainCharacter(ushort u)
{
    return u >= 0x20 ? u != '&' && u != '<' && u != '>' && u != ' ' : u != '\t' && !isFormattingCode(u);
}

struct Link
{
    int start;
    int end;
    QString target;
};

// How far the colour numbers after a colour code at "at" reach.
int colourEnd(const QString& text, int at)
{
    if (colourNumber(text, at) < 0)
        return at;
    if (at + 1 < text.size() && text.at(at) == QLatin1Char(',') && isDigit(text.at(at + 1))) {
        ++at;
        colourNumber(text, at);
    }
    return at;
}

// The same after a hex colour code.
int hexColourEnd(const QString& text, int at)
{
    if (hexColour(text, at).isEmpty())
        return at;
    int after = at + 1;
    if (at < text.size() && text.at(at) == QLatin1Char(',') && !hexColour(text, after).isEmpty())
        return after;
    return at;
}

// Whether the text holds what every link the pattern finds holds: "://" (or
// ":/"), "www", "ftp", an "@", or a dot right before a letter (a domain).
// Most lines hold none of these, and are spared the pattern.
// One pass, with "www" and "ftp" compared in ASCII: no other character
// folds to these letters, and a search that ignores case folds every
// character of the text.
bool mayHoldLink(const QString& text)
{
    const auto lower
        = [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z') ? c.unicode() + 0x20 : c.unicode(); };
    const QChar* chars = text.constData();
    const int size = text.size();
    for (int i = 0; i + 1 < size; ++i) {
        const QChar next = chars[i + 1];
        switch (chars[i].unicode()) {
        case '@': return true;
        case ':':
            if (next == QLatin1Char('/'))
                return true;
            break;
        case '.':
            if (next.unicode() >= 0x80 || next.isLetter())
                return true;
            break;
        case 'w':
        case 'W':
            if (i + 2 < size && lower(next) == 'w' && lower(chars[i + 2]) == 'w')
                return true;
            break;
        case 'f':
        case 'F':
            if (i + 2 < size && lower(next) == 't' && lower(chars[i + 2]) == 'p')
                return true;
            break;
        default: break;
        }
    }
    return false;
}

// Links are found with one compiled pattern, in the text with the numbers
// of colour codes blanked out, so that a link neither starts in them nor
// runs into them; a formatting code ends a link.
std::vector<Link> findLinks(const QString& text)
{
    static const QRegularExpression links(linkPattern(), QRegularExpression::CaseInsensitiveOption);
    std::vector<Link> found;
    if (!mayHoldLink(text))
        return found;
    QString scanned = text;
    for (int i = 0; i < scanned.size(); ++i) {
        const ushort u = text.at(i).unicode();
        if (u == Colour || u == HexColour) {
            const int end = u == Colour ? colourEnd(text, i + 1) : hexColourEnd(text, i + 1);
            for (int k = i + 1; k < end; ++k)
                scanned[k] = QChar(Colour);
            i = end - 1;
        }
    }
    QRegularExpressionMatchIterator it = links.globalMatch(scanned);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int start = match.capturedStart();
        int end = start;
        while (end < match.capturedEnd() && scanned.at(end).unicode() >= 0x20)
            ++end;
        if (end == start)
            continue;
        QString target = linkTarget(text.mid(start, end - start));
        if (!target.isEmpty())
            found.push_back({start, end, std::move(target)});
    }
    return found;
}

// Whether the text is its own HTML: no formatting or control code, nothing
// to escape, no run of blanks to keep wide and nothing a link could be made
// of. Most lines of a busy channel are such text, and are shared, not copied.
bool isOwnHtml(const QString& text)
{
    const QChar* chars = text.constData();
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const ushort u = chars[i].unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == '&' || u == '<' || u == '>')
            return false;
        if (u == ' ' && i + 1 < size && chars[i + 1].unicode() == ' ')
            return false;
    }
    return !mayHoldLink(text);
}

} // namespace

namespace {

// Tab stops, in characters.
constexpr int tabWidth = 8;

// A run of blanks and tabs at from, kept as sent (HTML folds a run into one
// blank): a tab reaches the next tab stop, and every blank but the last of
// the run is a no-break space, which HTML keeps, so the line still wraps at
// the run's end. A lone blank goes as it is, unless one HTML folds it into
// came right before it (with a formatting code between them). column counts
// the characters shown so far; returns where the run ends.
int appendBlanks(QString& html, const QString& text, int from, int& column, bool& afterBlank)
{
    int width = 0;
    int at = from;
    for (; at < text.size(); ++at) {
        const ushort u = text.at(at).unicode();
        if (u == ' ')
            ++width;
        else if (u == '\t')
            width += tabWidth - (column + width) % tabWidth;
        else
            break;
    }
    column += width;
    for (int k = 1; k < width; ++k)
        html += QChar(QChar::Nbsp);
    const bool folds = width == 1 && afterBlank;
    html += folds ? QChar(QChar::Nbsp) : QChar(QLatin1Char(' '));
    afterBlank = !folds;
    return at;
}

} // namespace

// One pass over the text: links (found first) go in whole, formatting codes
// become spans, runs of blanks stay as wide as sent, the rest is escaped.
QString IrcFormat::toHtml(const QString& message)
{
    if (isOwnHtml(message))
        return message;
    const QString text = withoutControls(message);
    const std::vector<Link> links = findLinks(text);
    QString html;
    html.reserve(text.size() + text.size() / 4 + int(links.size()) * 48);
    SpanWriter spans(html);
    auto link = links.cbegin();
    const int size = text.size();
    int column = 0;
    bool afterBlank = false; // the last character shown is a blank HTML folds the next one into
    for (int i = 0; i < size;) {
        if (link != links.cend() && link->start == i) {
            appendAnchor(html, text.mid(link->start, link->end - link->start), link->target);
            column += link->end - link->start;
            afterBlank = false;
            i = link->end;
            ++link;
            continue;
        }
        const QChar c = text.at(i++);
        switch (c.unicode()) {
        case Bold:
        case Italic:
        case Underline:
        case StrikeThrough:
        case Monospace: spans.toggle(c.unicode()); break;
        case Reverse: spans.reverse(); break;
        case Colour: i = spans.colour(text, i); break;
        case HexColour: i = spans.hexColours(text, i); break;
        case Reset: spans.reset(); break;
        case ' ':
        case '\t': i = appendBlanks(html, text, i - 1, column, afterBlank); break;
        default: {
            // The run of characters that need nothing goes in at once.
            const int stop = link != links.cend() ? link->start : size;
            int end = i;
            while (end < stop && isPlainCharacter(text.at(end).unicode()))
                ++end;
            appendEscaped(html, c);
            html.append(text.constData() + i, end - i);
            column += 1 + (end - i);
            afterBlank = false;
            i = end;
        }
        }
    }
    spans.reset();
    return html;
}

bool IrcFormat::isOpenableLink(const QUrl& url)
{
    static const QStringList schemes
        = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"), QStringLiteral("mailto")};
    return url.isValid() && schemes.contains(url.scheme().toLower());
}

// The library's own conversion leaves the hex colour, monospace and
// strike-through codes in the text.
QString IrcFormat::toPlainText(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    const int size = text.size();
    for (int i = 0; i < size;) {
        const ushort u = text.at(i++).unicode();
        if (u == Colour)
            i = colourEnd(text, i);
        else if (u == HexColour)
            i = hexColourEnd(text, i);
        else if (!isFormattingCode(u))
            plain += QChar(u);
    }
    return plain;
}

#include "ircformat.h"

#include <IrcTextFormat>

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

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

// The formatting codes: bold, colour, reset, reverse, italic, underline.
enum : ushort {
    Bold = 0x02,
    Colour = 0x03,
    HexColour = 0x04,
    Reset = 0x0f,
    Reverse = 0x16,
    Italic = 0x1d,
    Underline = 0x1f
};

bool isFormattingCode(ushort u)
{
    return u == Bold || u == Colour || u == Reset || u == Reverse || u == Italic || u == Underline;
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

// Control characters other than the formatting codes are not shown; a hex
// colour (0x04 RRGGBB[,RRGGBB]) goes with its digits, a tab becomes a blank.
QString withoutControls(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const ushort u = text.at(i).unicode();
        if (u == '\t') {
            clean += QLatin1Char(' ');
        } else if (u == HexColour) {
            const auto sixHex = [&](int from) {
                if (from + 6 > size)
                    return false;
                for (int k = from; k < from + 6; ++k) {
                    if (!isHexDigit(text.at(k)))
                        return false;
                }
                return true;
            };
            if (sixHex(i + 1)) {
                i += 6;
                if (i + 1 < size && text.at(i + 1) == QLatin1Char(',') && sixHex(i + 2))
                    i += 7;
            }
        } else if ((u < 0x20 && !isFormattingCode(u)) || (u >= 0x7f && u <= 0x9f)) {
            continue;
        } else {
            clean += text.at(i);
        }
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

/// Turns formatting codes into nested spans. Every span is closed again: a
/// code that ends one style closes the spans opened after it and opens them
/// again, and the end of the text closes all.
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
            open(code, QString());
    }

    // Colour numbers come only right after the code: up to two digits for the
    // text, then a comma and up to two for the background. A code without
    // them ends the colour.
    int colour(const QString& text, int at)
    {
        const int fg = colourNumber(text, at);
        if (fg < 0) {
            close(Colour);
            background = -1;
            return at;
        }
        if (at + 1 < text.size() && text.at(at) == QLatin1Char(',') && isDigit(text.at(at + 1))) {
            ++at;
            background = colourNumber(text, at);
        }
        close(Colour);
        QString style = QLatin1String("color: ") + QLatin1String(fg < 16 ? colourNames[fg] : "black");
        if (background >= 0) {
            style += QLatin1String("; background-color: ");
            style += QLatin1String(background < 16 ? colourNames[background] : "transparent");
        }
        open(Colour, style);
        return at;
    }

    void reset()
    {
        while (!open_.empty()) {
            html += QLatin1String("</span>");
            open_.pop_back();
        }
        background = -1;
    }

private:
    struct Span
    {
        ushort code;
        QString style;
    };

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
        if (style.isEmpty()) {
            switch (code) {
            case Bold: style = QStringLiteral("font-weight: bold"); break;
            case Italic: style = QStringLiteral("font-style: italic"); break;
            case Underline: style = QStringLiteral("text-decoration: underline"); break;
            default: style = QStringLiteral("text-decoration: inverse"); break; // reverse
            }
        }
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
    int background = -1; // kept while a colour code gives the text colour only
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

// Whether the text holds what every link the pattern finds holds: "://" (or
// ":/"), "www", "ftp", an "@", or a dot right before a letter (a domain).
// Most lines hold none of these, and are spared the pattern.
bool mayHoldLink(const QString& text)
{
    const int size = text.size();
    for (int i = 0; i + 1 < size; ++i) {
        const ushort u = text.at(i).unicode();
        const QChar next = text.at(i + 1);
        if (u == '@' || (u == ':' && next == QLatin1Char('/'))
            || (u == '.' && (next.unicode() >= 0x80 || next.isLetter())))
            return true;
    }
    return text.contains(QLatin1String("www"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("ftp"), Qt::CaseInsensitive);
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
        if (text.at(i).unicode() == Colour) {
            const int end = colourEnd(text, i + 1);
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

} // namespace

// One pass over the text: links (found first) go in whole, formatting codes
// become spans, the rest is escaped.
QString IrcFormat::toHtml(const QString& message)
{
    const QString text = withoutControls(message);
    const std::vector<Link> links = findLinks(text);
    QString html;
    html.reserve(text.size() + text.size() / 4 + int(links.size()) * 48);
    SpanWriter spans(html);
    auto link = links.cbegin();
    const int size = text.size();
    for (int i = 0; i < size;) {
        if (link != links.cend() && link->start == i) {
            appendAnchor(html, text.mid(link->start, link->end - link->start), link->target);
            i = link->end;
            ++link;
            continue;
        }
        const QChar c = text.at(i++);
        switch (c.unicode()) {
        case Bold:
        case Italic:
        case Underline:
        case Reverse: spans.toggle(c.unicode()); break;
        case Colour: i = spans.colour(text, i); break;
        case Reset: spans.reset(); break;
        default: appendEscaped(html, c);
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

QString IrcFormat::toPlainText(const QString& text)
{
    return IrcTextFormat().toPlainText(text);
}

#include "ircformat.h"

#include <IrcTextFormat>

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

// The target of a link the formatter's pattern found, or empty when the text
// is not to become a link: only web and mail addresses do (a click on a file:
// or smb: link would hand local resources to the desktop).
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

QString anchor(const QString& found, const QString& target)
{
    // the attribute is quoted with ' and must not end early
    QString href = QString::fromLatin1(QUrl(target).toEncoded());
    href.replace(QLatin1Char('\''), QLatin1String("%27"));
    return QLatin1String("<a href='") + href + QLatin1String("'>") + found.toHtmlEscaped() + QLatin1String("</a>");
}

// The formatter escapes '&' and '<' but leaves '>' alone.
QString escapeClosingBrackets(const QString& html)
{
    QString out;
    out.reserve(html.size() + 16);
    bool inTag = false;
    for (const QChar c : html) {
        if (c == QLatin1Char('<'))
            inTag = true;
        if (c == QLatin1Char('>') && !inTag)
            out += QLatin1String("&gt;");
        else
            out += c;
        if (c == QLatin1Char('>'))
            inTag = false;
    }
    return out;
}

// A link waits as "\1<number>\1" while the formatter runs: the formatter
// passes that control character through, and the text itself holds none.
const QChar mark(0x01);

// Control characters other than the formatting codes the formatter knows
// (bold, colour, reset, reverse, italic, underline) are not shown; a hex
// colour (0x04 RRGGBB[,RRGGBB]) goes with its digits, a tab becomes a blank.
QString withoutControls(const QString& text)
{
    static const QRegularExpression hexColour(QStringLiteral("\\x{4}(?:[0-9a-fA-F]{6}(?:,[0-9a-fA-F]{6})?)?"));
    static const QRegularExpression controls(
        QStringLiteral("[\\x{0}\\x{1}\\x{5}-\\x{8}\\x{a}-\\x{e}\\x{10}-\\x{15}\\x{17}-\\x{1c}\\x{1e}\\x{7f}-\\x{9f}]"));
    QString clean = text;
    clean.replace(QLatin1Char('\t'), QLatin1Char(' '));
    clean.remove(hexColour);
    clean.remove(controls);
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

// The library's formatter with its own link finding switched off; it ends
// with this library.
IrcTextFormat& linklessFormat()
{
    static IrcTextFormat format;
    if (!format.urlPattern().isEmpty())
        format.setUrlPattern(QString());
    return format;
}

} // namespace

// Links are found here with one compiled pattern (the formatter compiles its
// own for every call, which costs more than all the rest of a line); each
// link waits as a numbered mark while the formatter turns colours and
// escapes the text, so formatting around a link stays intact.
QString IrcFormat::toHtml(const QString& message)
{
    IrcTextFormat& format = linklessFormat();
    static const QRegularExpression links(linkPattern(), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression formattingCode(QStringLiteral("[\\x00-\\x1f]"));
    static const QRegularExpression marks(QStringLiteral("\\x{1}(\\d+)\\x{1}"));

    const QString text = withoutControls(message);
    QString marked;
    QStringList anchors;
    int from = 0;
    QRegularExpressionMatchIterator it = links.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString found = match.captured(0).section(formattingCode, 0, 0); // a formatting code ends it
        const QString target = found.isEmpty() ? QString() : linkTarget(found);
        if (target.isEmpty())
            continue;
        marked += text.midRef(from, match.capturedStart() - from);
        marked += mark + QString::number(anchors.size()) + mark;
        anchors << anchor(found, target);
        from = match.capturedStart() + found.size();
    }
    if (anchors.isEmpty())
        return escapeClosingBrackets(format.toHtml(text));
    marked += text.midRef(from);
    const QString formatted = escapeClosingBrackets(format.toHtml(marked));
    QString html;
    html.reserve(formatted.size() + anchors.size() * 32);
    int done = 0;
    QRegularExpressionMatchIterator placed = marks.globalMatch(formatted);
    while (placed.hasNext()) {
        const QRegularExpressionMatch match = placed.next();
        html += formatted.midRef(done, match.capturedStart() - done);
        html += anchors.value(match.captured(1).toInt());
        done = match.capturedEnd();
    }
    html += formatted.midRef(done);
    return html;
}

bool IrcFormat::isOpenableLink(const QUrl& url)
{
    static const QStringList schemes
        = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"), QStringLiteral("mailto")};
    return url.isValid() && schemes.contains(url.scheme().toLower());
}

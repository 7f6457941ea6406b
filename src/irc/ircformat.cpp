#include "ircformat.h"

#include <IrcTextFormat>

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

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

const ushort firstMark = 0xE000; // private use: stands in for a link while the formatter runs
const ushort lastMark = 0xF8FF;

bool holdsMarks(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= firstMark && c.unicode() <= lastMark; });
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
// link waits as one private-use character while the formatter turns colours
// and escapes the text, so formatting around a link stays intact.
QString IrcFormat::toHtml(const QString& text)
{
    IrcTextFormat& format = linklessFormat();
    static const QRegularExpression links(IrcTextFormat().urlPattern(), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression formattingCode(QStringLiteral("[\\x00-\\x1f]"));

    QString marked;
    QStringList anchors;
    int from = 0;
    // a text that holds such characters itself gets no links
    QRegularExpressionMatchIterator it = links.globalMatch(holdsMarks(text) ? QString() : text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString found = match.captured(0).section(formattingCode, 0, 0); // a formatting code ends it
        const QString target = found.isEmpty() ? QString() : linkTarget(found);
        if (target.isEmpty() || anchors.size() > lastMark - firstMark)
            continue;
        marked += text.midRef(from, match.capturedStart() - from);
        marked += QChar(ushort(firstMark + anchors.size()));
        anchors << anchor(found, target);
        from = match.capturedStart() + found.size();
    }
    if (anchors.isEmpty())
        return escapeClosingBrackets(format.toHtml(text));
    marked += text.midRef(from);
    QString html = escapeClosingBrackets(format.toHtml(marked));
    for (int i = anchors.size() - 1; i >= 0; --i)
        html.replace(QChar(ushort(firstMark + i)), anchors.at(i));
    return html;
}

bool IrcFormat::isOpenableLink(const QUrl& url)
{
    static const QStringList schemes
        = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"), QStringLiteral("mailto")};
    return url.isValid() && schemes.contains(url.scheme().toLower());
}

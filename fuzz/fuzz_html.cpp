// IRC text to HTML and into a rendered line: whatever the text, the HTML holds
// only the tags the formatter and the link finder make, links only to web and
// mail addresses, and no control characters; an origin cannot add markup and
// the message arrives in the line unchanged.
#include "chattab.h"
#include "myircsession.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what, const QString& input, const QString& output)
{
    fprintf(stderr, "fuzz_html: %s\n  input:  %s\n  output: %s\n", what,
            input.toUtf8().toPercentEncoding(" <>'\"/:=#&;").constData(),
            output.toUtf8().toPercentEncoding(" <>'\"/:=#&;").constData());
    abort();
}

// Every '<' opens a tag the formatter makes (span with a style, b, i, u, a
// link) or closes one; a span's style holds only the declarations the
// formatter writes, each colour a name or six hex digits; a link leads to
// http(s), ftp or mailto only (or nowhere: an address QUrl rejects gets an
// empty, inert href).
const char* badMarkup(const QString& html)
{
    static const QRegularExpression tag(
        QStringLiteral("\\G<(?:/(?:span|a|b|i|u|s)|(?:b|i|u|s)|span style='([^'<>]*)'|a href='([^'<>]*)')>"));
    static const QString colour = QStringLiteral("(?:[a-z]+|#[0-9a-f]{6})");
    static const QRegularExpression style(
        QStringLiteral("^(?:font-weight: bold|font-style: italic|text-decoration: (?:underline|line-through)"
                       "|font-family: monospace|color: %1(?:; background-color: %1)?|background-color: %1)$")
            .arg(colour));
    static const QRegularExpression safeLink(QStringLiteral("^(?:https?|ftp|mailto):"),
                                             QRegularExpression::CaseInsensitiveOption);
    for (int at = html.indexOf(QLatin1Char('<')); at >= 0; at = html.indexOf(QLatin1Char('<'), at + 1)) {
        const QRegularExpressionMatch match
            = tag.match(html, at, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
        if (!match.hasMatch())
            return "a '<' that opens no known tag";
        if (match.capturedStart(1) >= 0 && !style.match(match.captured(1)).hasMatch())
            return "a style the formatter does not write";
        if (match.capturedLength(2) > 0 && !safeLink.match(match.captured(2)).hasMatch())
            return "a link to something other than a web or mail address";
    }
    return nullptr;
}

// C0 controls and DEL; tab and line breaks are white space to HTML.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7f)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string originBytes = input.ConsumeRandomLengthString(64);
    const std::string textBytes = input.ConsumeRemainingBytesAsString();
    const QString origin = QString::fromUtf8(originBytes.data(), int(originBytes.size()));
    const QString text = QString::fromUtf8(textBytes.data(), int(textBytes.size()));

    const QString html = MyIrcSession::messageToHtml(text);
    if (const char* problem = badMarkup(html))
        fail(problem, text, html);
    if (hasControlCharacter(html))
        fail("a control character in the HTML", text, html);

    // The line as a conversation shows it: the origin goes into the template
    // twice, once inside a quoted attribute, and may add no markup and no
    // quote; the message's HTML arrives as it is.
    static const QString templateText = loadTextResource(QStringLiteral("chat.tpl"), QString());
    if (templateText.isEmpty())
        fail("no chat.tpl in the bundle", text, QString());
    const QString time = QStringLiteral("12:00");
    const QString line = renderLine(templateText, origin, html, LineColor::Detail, time);
    const QString bare = renderLine(templateText, QString(), html, LineColor::Detail, time);
    for (const QChar c : {QLatin1Char('<'), QLatin1Char('>'), QLatin1Char('"'), QLatin1Char('\'')}) {
        if (line.count(c) != bare.count(c))
            fail("the origin added markup", origin, line);
    }
    if (!line.contains(html))
        fail("the message's HTML was changed in the line", text, line);
    return 0;
}

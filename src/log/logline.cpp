#include "logline.h"

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Skips up to max characters that pass test; returns the new position.
template <typename Test>
int skip(const QString& text, int pos, int max, Test test)
{
    const int end = qMin(text.size(), pos + max);
    while (pos < end && test(text.at(pos)))
        ++pos;
    return pos;
}

// A hex colour has exactly six digits; anything else is not a colour.
int skipHexColour(const QString& text, int pos)
{
    return skip(text, pos, 6, isHexDigit) - pos == 6 ? pos + 6 : pos;
}

bool breaksLine(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

} // namespace

QString LogLine::stamp(const QDateTime& time)
{
    const QDateTime when = time.isValid() ? time : QDateTime::currentDateTime();
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The log layer sees Qt Core only (the IRC library's own plain-text
// conversion is not at hand here), and the codes are a fixed, small set.
QString LogLine::stripFormatting(const QString& text)
{
    QString out;
    out.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        const ushort c = text.at(i).unicode();
        ++i;
        switch (c) {
        case 0x02:
        case 0x0F:
        case 0x11:
        case 0x16:
        case 0x1D:
        case 0x1E:
        case 0x1F: break;
        case 0x03: {
            const int fg = skip(text, i, 2, isDigit);
            if (fg > i && fg + 1 < text.size() && text.at(fg) == QLatin1Char(',') && isDigit(text.at(fg + 1)))
                i = skip(text, fg + 1, 2, isDigit);
            else
                i = fg;
            break;
        }
        case 0x04: {
            const int fg = skipHexColour(text, i);
            if (fg > i && fg < text.size() && text.at(fg) == QLatin1Char(',') && skipHexColour(text, fg + 1) > fg + 1)
                i = fg + 7;
            else
                i = fg;
            break;
        }
        default: out += QChar(c); break;
        }
    }
    return out;
}

QString LogLine::oneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (breaksLine(c))
            c = QLatin1Char(' ');
    }
    return out;
}

QString LogLine::format(const QDateTime& time, Kind kind, const QString& nick, const QString& text)
{
    const QString body = oneLine(stripFormatting(text));
    const QString who = oneLine(stripFormatting(nick));
    QString line = stamp(time);
    line += QLatin1Char(' ');
    switch (kind) {
    case Message: line += QLatin1Char('<') + who + QLatin1String("> "); break;
    case Action: line += QLatin1String("* ") + who + QLatin1Char(' '); break;
    case Notice: line += QLatin1Char('-') + who + QLatin1String("- "); break;
    case Event: line += QLatin1String("-- "); break;
    }
    return line + body;
}

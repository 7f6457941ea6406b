#include "secretmask.h"

#include <QVector>

namespace {

struct Span
{
    int start;
    int end;
};

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The words of a line, as positions, so that what is not masked is kept
// exactly as typed (spacing included).
QVector<Span> words(const QString& text, int from = 0)
{
    QVector<Span> out;
    int i = from;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text.at(i)))
            ++i;
        if (i == text.size())
            break;
        const int start = i;
        while (i < text.size() && !isBlank(text.at(i)))
            ++i;
        out.append({start, i});
    }
    return out;
}

QStringRef wordAt(const QString& text, const Span& span)
{
    return text.midRef(span.start, span.end - span.start);
}

bool isWord(const QString& text, const Span& span, const char* word)
{
    return wordAt(text, span).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A services command that carries a secret.
struct Rule
{
    const char* words[2]; // the command (one or two words, any case)
    int keep;             // arguments kept before the secret
    bool alone;           // with no more than keep arguments, the last one is the secret
    bool toEnd;           // the secret runs to the end of the line (a password may hold spaces)
    bool channelKeeps;    // a channel as first argument is one more argument kept
};

const Rule rules[] = {
    {{"IDENTIFY", nullptr}, 1, true, true, false},   // IDENTIFY [account|#chan] pass
    {{"ID", nullptr}, 1, true, true, false},         //
    {{"LOGIN", nullptr}, 1, true, true, false},      // LOGIN [account] pass (OperServ, X)
    {{"AUTH", nullptr}, 1, true, true, false},       // AUTH account pass (Q)
    {{"REGISTER", nullptr}, 0, false, false, true},  // REGISTER pass email; ChanServ: REGISTER #chan pass desc
    {{"GHOST", nullptr}, 1, false, true, false},     // GHOST nick pass
    {{"RECOVER", nullptr}, 1, false, true, false},   //
    {{"RELEASE", nullptr}, 1, false, true, false},   //
    {{"REGAIN", nullptr}, 1, false, true, false},    //
    {{"GROUP", nullptr}, 1, false, true, false},     // GROUP nick pass
    {{"DROP", nullptr}, 1, false, true, false},      // DROP nick pass
    {{"SET", "PASSWORD"}, 0, false, true, false},    // SET PASSWORD pass
    {{"SET", "PASS"}, 0, false, true, false},        //
    {{"SASET", "PASSWORD"}, 1, false, true, false},  // SASET PASSWORD nick pass
    {{"SETPASS", nullptr}, 2, false, true, false},   // SETPASS nick key pass
    {{"NEWPASS", nullptr}, 0, false, true, false},   // NEWPASS old new new (Q)
    {{"VERIFY", "REGISTER"}, 1, false, true, false}, // VERIFY REGISTER nick code
};

bool isChannel(const QStringRef& word)
{
    return word.startsWith(QLatin1Char('#')) || word.startsWith(QLatin1Char('&'));
}

const Span none = {-1, -1};

bool isSpan(const Span& span)
{
    return span.start >= 0;
}

// The span moved by offset (a part of a line looked at alone).
Span shifted(const Span& span, int offset)
{
    return isSpan(span) ? Span{span.start + offset, span.end + offset} : none;
}

// Where the secret argument of rule is in text; args are the words after
// the command.
Span ruleSpan(const QString& text, const Rule& rule, const QVector<Span>& args)
{
    int keep = rule.keep;
    if (rule.channelKeeps && !args.isEmpty() && isChannel(wordAt(text, args.first())))
        ++keep;
    int secret;
    if (args.size() > keep)
        secret = keep;
    else if (rule.alone && !args.isEmpty())
        secret = args.size() - 1;
    else
        return none;
    return {args.at(secret).start, rule.toEnd ? int(text.size()) : args.at(secret).end};
}

// The bot a services shortcut (a slash command, or a raw command the
// servers take) talks to; empty for other commands.
QString servicesBot(const QStringRef& command)
{
    static const struct
    {
        const char* names[2];
        const char* bot;
    } bots[] = {
        {{"nickserv", "ns"}, "NickServ"}, {{"chanserv", "cs"}, "ChanServ"}, {{"operserv", "os"}, "OperServ"},
        {{"hostserv", "hs"}, "HostServ"}, {{"memoserv", "ms"}, "MemoServ"}, {{"botserv", "bs"}, "BotServ"},
    };
    for (const auto& entry : bots) {
        for (const char* name : entry.names) {
            if (command.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QLatin1String(entry.bot);
        }
    }
    return QString();
}

// Everything from the argument at index on; none when there is none.
Span fromArgument(const QString& line, const QVector<Span>& tokens, int index)
{
    return tokens.size() <= index ? none : Span{tokens.at(index).start, int(line.size())};
}

// /oper name pass and OPER name pass.
Span operSpan(const QString& line, const QVector<Span>& tokens)
{
    static const Rule oper = {{"OPER", nullptr}, 1, true, true, false};
    return ruleSpan(line, oper, tokens.mid(1));
}

// The secret of a message text to target.
Span textSpan(const QString& target, const QString& text)
{
    if (!SecretMask::isServicesTarget(target))
        return none;
    const QVector<Span> tokens = words(text);
    for (const Rule& rule : rules) {
        const int length = rule.words[1] ? 2 : 1;
        if (tokens.size() < length || !isWord(text, tokens.at(0), rule.words[0])
            || (rule.words[1] && !isWord(text, tokens.at(1), rule.words[1])))
            continue;
        return ruleSpan(text, rule, tokens.mid(length));
    }
    return none;
}

// The secret of the text from start on, sent to target.
Span textSpanFrom(const QString& line, int start, const QString& target)
{
    return shifted(textSpan(target, line.mid(start)), start);
}

// The secret of a raw IRC line.
Span rawSpan(const QString& line)
{
    QVector<Span> tokens = words(line);
    // A prefix (":nick!user@host") is not the command.
    if (!tokens.isEmpty() && line.at(tokens.first().start) == QLatin1Char(':'))
        tokens.removeFirst();
    if (tokens.isEmpty())
        return none;
    const Span command = tokens.first();
    if (isWord(line, command, "PASS") || isWord(line, command, "AUTHENTICATE"))
        return fromArgument(line, tokens, 1);
    if (isWord(line, command, "OPER"))
        return operSpan(line, tokens);
    if (isWord(line, command, "PRIVMSG") || isWord(line, command, "NOTICE")) {
        if (tokens.size() < 3)
            return none;
        int start = tokens.at(2).start;
        if (line.at(start) == QLatin1Char(':'))
            ++start;
        return textSpanFrom(line, start, wordAt(line, tokens.at(1)).toString());
    }
    if (isWord(line, command, "IDENTIFY"))
        return textSpanFrom(line, command.start, QStringLiteral("NickServ"));
    const QString bot = servicesBot(wordAt(line, command));
    if (!bot.isEmpty() && tokens.size() > 1) {
        int start = tokens.at(1).start;
        if (line.at(start) == QLatin1Char(':'))
            ++start;
        return textSpanFrom(line, start, bot);
    }
    return none;
}

// The secret of a line typed in the input line.
Span commandSpan(const QString& line)
{
    if (!line.startsWith(QLatin1Char('/')))
        return none;
    const QVector<Span> tokens = words(line);
    const QStringRef command = wordAt(line, tokens.first()).mid(1);
    auto is = [&command](const char* name) { return command.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };

    if (is("msg") || is("query") || is("notice") || is("privmsg"))
        return tokens.size() < 3 ? none : textSpanFrom(line, tokens.at(2).start, wordAt(line, tokens.at(1)).toString());
    if (is("quote") || is("raw"))
        return tokens.size() < 2 ? none : shifted(rawSpan(line.mid(tokens.at(1).start)), tokens.at(1).start);
    if (is("oper"))
        return operSpan(line, tokens);
    if (is("pass"))
        return fromArgument(line, tokens, 1);
    const QString bot = servicesBot(command);
    if (!bot.isEmpty() && tokens.size() > 1)
        return textSpanFrom(line, tokens.at(1).start, bot);
    return none;
}

// text with the span replaced by the mask.
QString masked(const QString& text, const Span& span)
{
    return isSpan(span) ? text.left(span.start) + SecretMask::mask() + text.midRef(span.end) : text;
}

} // namespace

namespace SecretMask {

bool isServicesTarget(const QString& target)
{
    return target.endsWith(QLatin1String("serv"), Qt::CaseInsensitive) || target.contains(QLatin1Char('@'))
        || target.compare(QLatin1String("Q"), Qt::CaseInsensitive) == 0
        || target.compare(QLatin1String("X"), Qt::CaseInsensitive) == 0;
}

QString maskSecrets(const QString& target, const QString& text)
{
    return masked(text, textSpan(target, text));
}

QString maskRawLine(const QString& line)
{
    return masked(line, rawSpan(line));
}

QString maskCommandLine(const QString& line)
{
    return masked(line, commandSpan(line));
}

QString secretOfRawLine(const QString& line)
{
    const Span span = rawSpan(line);
    return isSpan(span) ? line.mid(span.start, span.end - span.start) : QString();
}

} // namespace SecretMask

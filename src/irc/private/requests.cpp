#include "requests.h"

#include "networkstate.h"
#include "sessionlink.h"

#include <QPair>
#include <QRegularExpression>
#include <QVector>

#include <algorithm>

namespace {

// A text typed with line breaks goes out as one message per line; an empty
// text stays one (empty) message.
QStringList messageLines(QString text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    QStringList lines = text.remove(QChar()).split(lineBreaks, Qt::SkipEmptyParts);
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

// The UTF-8 size of the character at i, and how many QChars it takes.
QPair<int, int> utf8Size(const QString& text, int i)
{
    const ushort c = text.at(i).unicode();
    if (c < 0x80)
        return {1, 1};
    if (c < 0x800)
        return {2, 1};
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return {4, 2};
    return {3, 1}; // a lone surrogate goes out as U+FFFD, three bytes too
}

} // namespace

Requests::Requests(SessionLink* link, NetworkState* state)
    : link(link)
    , state(state)
{
}

// A middle parameter (target, channel, key, nick) is one word that cannot be
// taken for the trailing parameter.
bool Requests::isValidParameter(const QString& param)
{
    static const QRegularExpression unsafe(QStringLiteral("[ \\r\\n\\x{0}]"));
    return !param.isEmpty() && !param.startsWith(QLatin1Char(':')) && !param.contains(unsafe);
}

QString Requests::trailingParameter(const QString& text)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    const int end = text.indexOf(lineBreak);
    QString param = end < 0 ? text : text.left(end);
    return param.remove(QChar());
}

QString Requests::identWord(const QString& ident)
{
    static const QRegularExpression separator(QStringLiteral("[\\s\\x{0}]"));
    const int end = ident.indexOf(separator);
    return end < 0 ? ident : ident.left(end);
}

// Parts of at most limit bytes in UTF-8, cut at the last space that fits,
// else between two characters. The space at a cut is dropped (peers would
// show it in front of the next part): the parts joined with one space, where
// they were cut at a space, are the line. Of several blanks in a row the cut
// takes the first, so that no part ends with a blank, which servers drop.
QStringList Requests::splitToFit(const QString& line, int limit)
{
    QStringList parts;
    int start = 0;
    while (start < line.size()) {
        int end = start;
        int bytes = 0;
        int lastSpace = -1;
        while (end < line.size()) {
            const QPair<int, int> size = utf8Size(line, end);
            if (bytes + size.first > limit)
                break;
            if (line.at(end) == QLatin1Char(' '))
                lastSpace = end;
            bytes += size.first;
            end += size.second;
        }
        int next = end;
        if (end < line.size()) {
            int cut = line.at(end) == QLatin1Char(' ') ? end : lastSpace;
            while (cut > start && line.at(cut - 1) == QLatin1Char(' '))
                --cut;
            if (cut > start) {
                end = cut;
                next = cut + 1;
            }
        }
        if (end == start) // no room at all: one character, which the send refuses
            next = end += utf8Size(line, start).second;
        parts.append(line.mid(start, end - start));
        start = next;
    }
    if (parts.isEmpty())
        parts.append(line);
    return parts;
}

// "QUIT :" and the reason fit in one line: a longer reason is cut where
// splitToFit() would cut it (the server would cut it anywhere).
QString Requests::quitReason(const QString& reason)
{
    const QString quitHead = QStringLiteral("QUIT :");
    return splitToFit(trailingParameter(reason), longestLine - 2 - quitHead.size()).value(0);
}

bool Requests::isMessageTarget(const QString& name) const
{
    if (!isValidParameter(name))
        return false;
    return state->isChannel(name) || !state->nickPrefixes().contains(name.at(0));
}

// Anything but nick characters ("," "!" "@" "*" ".", a channel's type)
// would make the name a list, mask or server.
bool Requests::isNickName(const QString& name) const
{
    if (!isValidParameter(name) || state->isChannel(name))
        return false;
    const QChar first = name.at(0);
    if (first.isDigit() || first == QLatin1Char('-'))
        return false;
    const QVector<uint> characters = name.toUcs4();
    return std::all_of(characters.cbegin(), characters.cend(), [](uint c) { return isNickCharacter(c); });
}

QList<Requests::TextPart> Requests::textParts(const QString& receiver, const QString& text, bool isAction,
                                              int reserved) const
{
    const QString head = QStringLiteral("PRIVMSG ") + receiver + QStringLiteral(" :");
    const QString actionStart = QStringLiteral("\001ACTION ");
    const int room = longestLine - 2 - head.toUtf8().size() - (isAction ? actionStart.size() + 1 : 0) - reserved;
    QList<TextPart> parts;
    for (const QString& line : messageLines(text)) {
        for (const QString& part : splitToFit(line, qMin(longestText, room))) {
            const bool goesOut = isAction || !part.isEmpty();
            parts.append({part, goesOut, isAction ? actionStart + part + QLatin1Char('\001') : part});
        }
    }
    return parts;
}

bool Requests::privmsg(const QString& receiver, const QString& wireText, const QString& tags)
{
    return link->send(tags.isEmpty() ? QStringLiteral("PRIVMSG") : tags + QStringLiteral(" PRIVMSG"), {receiver},
                      wireText);
}

// Escaped as the message-tags specification has it, so that no id can end
// the tag, the tags or the line.
QString Requests::replyTag(const QString& msgid)
{
    if (msgid.isEmpty() || msgid.toUtf8().size() > maxReplyIdBytes)
        return QString();
    QString value;
    for (const QChar c : msgid) {
        switch (c.unicode()) {
        case ';': value += QLatin1String("\\:"); break;
        case ' ': value += QLatin1String("\\s"); break;
        case '\\': value += QLatin1String("\\\\"); break;
        case '\r': value += QLatin1String("\\r"); break;
        case '\n': value += QLatin1String("\\n"); break;
        case 0: break;
        default: value += c;
        }
    }
    return QStringLiteral("@+draft/reply=") + value;
}

// The bounds are the server's (its draft/multiline value); a line is cut to
// fit the 512 bytes a line may have with the batch's tags in front.
QList<QList<Requests::BatchLine>> Requests::multilineBatches(const QString& receiver, const QString& text, int maxBytes,
                                                             int maxLines) const
{
    const QStringList lines = messageLines(text);
    if (lines.size() < 2 || maxBytes <= 0)
        return {};
    const QString head
        = QStringLiteral("@batch=ffffffff;draft/multiline-concat PRIVMSG ") + receiver + QStringLiteral(" :");
    const int room = qMin(longestText, longestLine - 2 - int(head.toUtf8().size()));
    QList<QList<BatchLine>> batches{QList<BatchLine>()};
    int bytes = 0;
    for (const QString& line : lines) {
        bool concat = false;
        for (const QString& part : splitToFit(line, room)) {
            const int needed = int(part.toUtf8().size());
            if (needed > maxBytes)
                return {};
            const bool first = batches.last().isEmpty();
            const int size = needed + (first || concat ? 0 : 1); // a line break before it
            if (!first && ((maxLines > 0 && batches.last().size() >= maxLines) || bytes + size > maxBytes)) {
                // The next batch; the rest of a cut line starts it as a line of its own.
                batches.append(QList<BatchLine>());
                bytes = 0;
                concat = false;
            }
            bytes += batches.last().isEmpty() ? needed : needed + (concat ? 0 : 1);
            batches.last().append({part, concat});
            concat = true;
        }
    }
    return batches;
}

bool Requests::multiline(const QString& receiver, const QList<BatchLine>& lines)
{
    const QString reference = QString::number(++batchCount, 16);
    QStringList wire{QStringLiteral("BATCH +") + reference + QStringLiteral(" draft/multiline ") + receiver};
    for (const BatchLine& line : lines) {
        wire.append(QStringLiteral("@batch=") + reference
                    + (line.concat ? QStringLiteral(";draft/multiline-concat") : QString())
                    + QStringLiteral(" PRIVMSG ") + receiver + QStringLiteral(" :") + trailingParameter(line.text));
    }
    wire.append(QStringLiteral("BATCH -") + reference);
    return link->sendLines(wire);
}

bool Requests::nick(const QString& nick)
{
    return link->send(QStringLiteral("NICK"), {nick});
}

bool Requests::join(const QString& channel, const QString& key)
{
    QStringList params{channel};
    if (!key.isEmpty())
        params.append(key);
    if (!link->send(QStringLiteral("JOIN"), params))
        return false;
    state->noteJoinRequested(channel, key);
    return true;
}

// A JOIN names several channels, separated by commas, and their keys in the
// same order after them: so the keyed ones go first, and the ones without a
// key after them take none. Fifty channels joined again after a
// reconnection are then a few lines, not fifty lines through the pacing.
// A line the link refuses (a name it cannot carry) is tried channel by
// channel, so that only that channel fails.
int Requests::joinAll(const QList<QPair<QString, QString>>& channels)
{
    QList<QPair<QString, QString>> ordered;
    ordered.reserve(channels.size());
    int asked = 0;
    for (const auto& channel : channels) {
        if (channel.first.contains(QLatin1Char(',')) || channel.second.contains(QLatin1Char(',')))
            asked += join(channel.first, channel.second) ? 1 : 0; // no list can carry it
        else if (!channel.second.isEmpty())
            ordered.append(channel);
    }
    for (const auto& channel : channels) {
        if (channel.second.isEmpty() && !channel.first.contains(QLatin1Char(',')))
            ordered.append(channel);
    }
    QList<QPair<QString, QString>> line;
    int bytes = 0;
    const auto flush = [&] {
        if (line.size() == 1) {
            asked += join(line.first().first, line.first().second) ? 1 : 0;
        } else if (line.size() > 1) {
            QStringList names, keys;
            for (const auto& [name, key] : std::as_const(line)) {
                names.append(name);
                if (!key.isEmpty())
                    keys.append(key);
            }
            QStringList params{names.join(QLatin1Char(','))};
            if (!keys.isEmpty())
                params.append(keys.join(QLatin1Char(',')));
            const bool sent = link->send(QStringLiteral("JOIN"), params);
            for (const auto& [name, key] : std::as_const(line)) {
                if (sent)
                    state->noteJoinRequested(name, key);
                asked += sent || join(name, key) ? 1 : 0; // refused: channel by channel
            }
        }
        line.clear();
        bytes = 0;
    };
    for (const auto& channel : std::as_const(ordered)) {
        const int more
            = channel.first.toUtf8().size() + 1 + (channel.second.isEmpty() ? 0 : channel.second.toUtf8().size() + 1);
        if (!line.isEmpty() && bytes + more > longestText)
            flush();
        line.append(channel);
        bytes += more;
    }
    flush();
    return asked;
}

bool Requests::part(const QString& channel, const QString& reason)
{
    const bool sent = reason.isEmpty() ? link->send(QStringLiteral("PART"), {channel})
                                       : link->send(QStringLiteral("PART"), {channel}, reason);
    if (sent)
        state->noteLeaving(channel);
    return sent;
}

bool Requests::whois(const QString& nick)
{
    return sendAwaited(QStringLiteral("WHOIS"), {nick, nick});
}

bool Requests::topic(const QString& channel, const QString& text)
{
    return text.isNull() ? sendAwaited(QStringLiteral("TOPIC"), {channel})
                         : sendAwaited(QStringLiteral("TOPIC"), {channel}, text);
}

bool Requests::kick(const QString& channel, const QString& nick, const QString& reason)
{
    return reason.isEmpty() ? sendAwaited(QStringLiteral("KICK"), {channel, nick})
                            : sendAwaited(QStringLiteral("KICK"), {channel, nick}, reason);
}

bool Requests::mode(const QString& target, const QStringList& modesAndArguments)
{
    return sendAwaited(QStringLiteral("MODE"), QStringList{target} + modesAndArguments);
}

bool Requests::away(const QString& text)
{
    return text.isEmpty() ? link->send(QStringLiteral("AWAY"), {}) : link->send(QStringLiteral("AWAY"), {}, text);
}

bool Requests::notice(const QString& target, const QString& text)
{
    return isMessageTarget(target) && link->send(QStringLiteral("NOTICE"), {target}, text);
}

bool Requests::invite(const QString& nick, const QString& channel)
{
    return sendAwaited(QStringLiteral("INVITE"), {nick, channel});
}

bool Requests::ctcp(const QString& command, const QString& target, const QString& text)
{
    QString body = trailingParameter(text);
    body.remove(QLatin1Char('\001'));
    return isMessageTarget(target) && !body.isEmpty()
        && link->send(command, {target}, QLatin1Char('\001') + body + QLatin1Char('\001'));
}

bool Requests::ctcpRequest(const QString& target, const QString& request)
{
    return ctcp(QStringLiteral("PRIVMSG"), target, request);
}

bool Requests::ctcpReply(const QString& target, const QString& reply)
{
    return ctcp(QStringLiteral("NOTICE"), target, reply);
}

bool Requests::names(const QString& channel)
{
    return sendAwaited(QStringLiteral("NAMES"), {channel});
}

bool Requests::list(const QString& mask)
{
    return mask.isEmpty() ? sendAwaited(QStringLiteral("LIST"), {}) : sendAwaited(QStringLiteral("LIST"), {mask});
}

// The whole line goes as the command word of send(), which checks only the
// parameters: so the line itself is checked here.
bool Requests::quote(const QString& line)
{
    const bool unsafe = std::any_of(line.cbegin(), line.cend(), [](QChar c) {
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.isNull();
    });
    if (line.trimmed().isEmpty() || unsafe)
        return false;
    // A line typed with tags of its own keeps them, and gets no label.
    return line.startsWith(QLatin1Char('@')) ? link->send(line, {}) : sendAwaited(line, {});
}

bool Requests::setName(const QString& realName)
{
    return !trailingParameter(realName).trimmed().isEmpty()
        && sendAwaited(QStringLiteral("SETNAME"), {}, trailingParameter(realName));
}

bool Requests::sendAwaited(const QString& command, const QStringList& middle, const QString& trailing)
{
    return link->send(command, middle, trailing, labelTags ? labelTags() : QString());
}

// A msgid is the server's word, passed back as it came: one that could
// change the line (a blank, a leading ':', CR, LF) is not used.
QString Requests::historyPoint(const QString& msgid, const QDateTime& time)
{
    if (!msgid.isEmpty() && isValidParameter(msgid))
        return QStringLiteral("msgid=") + msgid;
    if (time.isValid())
        return QStringLiteral("timestamp=") + time.toUTC().toString(Qt::ISODateWithMs);
    return QString();
}

bool Requests::chatHistoryLatest(const QString& target, int limit)
{
    return link->sendNow(QStringLiteral("CHATHISTORY"),
                         {QStringLiteral("LATEST"), target, QStringLiteral("*"), QString::number(limit)});
}

bool Requests::chatHistoryAfter(const QString& target, const QString& point, int limit)
{
    return !point.isEmpty()
        && link->sendNow(QStringLiteral("CHATHISTORY"),
                         {QStringLiteral("AFTER"), target, point, QString::number(limit)});
}

bool Requests::chatHistoryBefore(const QString& target, const QString& point, int limit)
{
    return !point.isEmpty()
        && link->sendNow(QStringLiteral("CHATHISTORY"),
                         {QStringLiteral("BEFORE"), target, point, QString::number(limit)});
}

bool Requests::chatHistoryTargets(const QDateTime& from, const QDateTime& to, int limit)
{
    return link->sendNow(QStringLiteral("CHATHISTORY"),
                         {QStringLiteral("TARGETS"), historyPoint(QString(), from), historyPoint(QString(), to),
                          QString::number(limit)});
}

bool Requests::monitor(const QString& sign, const QStringList& nicks)
{
    return !nicks.isEmpty() && link->send(QStringLiteral("MONITOR"), {sign, nicks.join(QLatin1Char(','))});
}

bool Requests::who(const QString& channel, const QString& fields)
{
    return link->send(QStringLiteral("WHO"), {channel, fields});
}

bool Requests::ison(const QStringList& nicks)
{
    return !nicks.isEmpty() && link->send(QStringLiteral("ISON"), nicks);
}

bool Requests::markRead(const QString& target, const QDateTime& time)
{
    return time.isValid() && isMessageTarget(target)
        && link->send(QStringLiteral("MARKREAD"), {target, historyPoint(QString(), time)});
}

#include "whoisformatter.h"

#include <QLocale>

namespace {

enum Code {
    RPL_WHOISCERTFP = 276,
    RPL_AWAY = 301,
    RPL_WHOISUSER = 311,
    RPL_WHOISSERVER = 312,
    RPL_WHOISOPERATOR = 313,
    RPL_WHOISIDLE = 317,
    RPL_ENDOFWHOIS = 318,
    RPL_WHOISCHANNELS = 319,
    RPL_WHOISACCOUNT = 330,
    RPL_WHOISACTUALLY = 338,
    RPL_WHOISHOST = 378,
    RPL_WHOISSECURE = 671,
};

/// The parameters from the nick on, as they came.
QString joined(const QStringList& params)
{
    return params.mid(1).join(QLatin1Char(' ')).trimmed();
}

/// A number of seconds or an epoch time; -1 when the text is none.
qint64 number(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

/// The server's own words without a leading verb ("is connecting from" -> "connecting from").
QString withoutVerb(const QString& text, const QString& verb)
{
    const QString prefix = verb + QLatin1Char(' ');
    return text.startsWith(prefix, Qt::CaseInsensitive) ? text.mid(prefix.size()) : text;
}

} // namespace

QString WhoisFormatter::duration(qint64 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("0 s");
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds / 3600 % 24;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 rest = seconds % 60;
    QStringList parts;
    if (days)
        parts.append(QStringLiteral("%1 %2").arg(days).arg(days == 1 ? "day" : "days"));
    if (hours)
        parts.append(QStringLiteral("%1 h").arg(hours));
    if (minutes)
        parts.append(QStringLiteral("%1 min").arg(minutes));
    if (rest)
        parts.append(QStringLiteral("%1 s").arg(rest));
    return parts.join(QLatin1Char(' '));
}

QString WhoisFormatter::date(const QDateTime& when, const QDateTime& now)
{
    const QDateTime local = when.toLocalTime();
    const bool thisYear = local.date().year() == now.toLocalTime().date().year();
    // English month names whatever the locale, like the rest of the page's texts.
    return QLocale::c().toString(local, thisYear ? QStringLiteral("MMM d HH:mm") : QStringLiteral("MMM d yyyy HH:mm"));
}

QStringList WhoisFormatter::lines(int code, const QStringList& params, const QDateTime& now)
{
    const QString last = params.size() > 2 ? params.constLast() : QString();
    switch (code) {
    case RPL_WHOISUSER:
        // nick user host * :real name
        if (params.size() >= 4) {
            QStringList result{QStringLiteral("user@host: %1@%2").arg(params.at(2), params.at(3))};
            if (params.size() >= 6 && !params.at(5).isEmpty())
                result.append(QStringLiteral("real name: %1").arg(params.at(5)));
            return result;
        }
        break;
    case RPL_WHOISSERVER:
        // nick server :server info
        if (params.size() >= 3) {
            const QString info = params.value(3);
            return {info.isEmpty() ? QStringLiteral("on server %1").arg(params.at(2))
                                   : QStringLiteral("on server %1 (%2)").arg(params.at(2), info)};
        }
        break;
    case RPL_WHOISOPERATOR:
        // nick :is an IRC operator (servers word it their own way)
        return {params.size() >= 3 && !last.isEmpty() ? last : QStringLiteral("is an IRC operator")};
    case RPL_WHOISIDLE: {
        // nick idle [signon] :seconds idle[, signon time]
        const qint64 idle = number(params.value(2));
        if (idle < 0)
            break;
        QStringList result{QStringLiteral("idle %1").arg(duration(idle))};
        const qint64 signOn = params.size() >= 5 ? number(params.at(3)) : -1;
        if (signOn > 0)
            result.append(
                QStringLiteral("signed on %1").arg(date(QDateTime::fromSecsSinceEpoch(signOn, Qt::UTC), now)));
        return result;
    }
    case RPL_ENDOFWHOIS: return {QStringLiteral("End of /WHOIS list.")};
    case RPL_WHOISCHANNELS:
        // nick :@#a +#b #c
        if (params.size() >= 3)
            return {QStringLiteral("channels: %1").arg(params.mid(2).join(QLatin1Char(' ')).simplified())};
        break;
    case RPL_WHOISACCOUNT:
        // nick account :is logged in as
        if (params.size() >= 3)
            return {QStringLiteral("logged in as %1").arg(params.at(2))};
        break;
    case RPL_WHOISSECURE: return {QStringLiteral("uses a secure connection")};
    case RPL_WHOISACTUALLY:
        // nick [user@host] ip :actually using host (the servers differ)
        if (params.size() >= 4)
            return {
                QStringLiteral("actually using host %1").arg(params.mid(2, params.size() - 3).join(QLatin1Char(' ')))};
        break;
    case RPL_WHOISHOST:
        // nick :is connecting from *@host ip
        if (params.size() >= 3)
            return {withoutVerb(last, QStringLiteral("is"))};
        break;
    case RPL_WHOISCERTFP:
        // nick :has client certificate fingerprint HEX
        if (params.size() >= 3)
            return {withoutVerb(last, QStringLiteral("has"))};
        break;
    case RPL_AWAY:
        // nick :away message
        if (params.size() >= 3)
            return {QStringLiteral("away: %1").arg(last)};
        break;
    default: break;
    }
    const QString text = joined(params);
    return text.isEmpty() ? QStringList() : QStringList{text};
}

QStringList WhoisFormatter::lines(const QList<WhoisReply>& replies, const QDateTime& now)
{
    QStringList result;
    for (const WhoisReply& reply : replies)
        result += lines(reply.code, reply.params, now);
    return result;
}

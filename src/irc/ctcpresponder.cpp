/*
 * Builds the replies to CTCP requests and caps how many go out with a sliding window of answer
 * times taken from the injected clock. reply() checks the command, trims and tests the window,
 * then formats the answer. Text echoed back from the sender passes through wireSafe() first.
 */
#include "ctcpresponder.h"

#include <QLocale>

CtcpResponder::CtcpResponder(const QString& version, Clock* clock)
    : version(wireSafe(version, 64))
    , clock(clock)
{
}

QString CtcpResponder::clientInfo()
{
    return QStringLiteral("ACTION CLIENTINFO PING TIME VERSION");
}

bool CtcpResponder::answers(const QString& command)
{
    const QString name = command.toUpper();
    return name == QLatin1String("VERSION") || name == QLatin1String("PING") || name == QLatin1String("TIME")
        || name == QLatin1String("CLIENTINFO");
}

QString CtcpResponder::reply(const QString& command, const QString& argument)
{
    if (!answers(command))
        return QString();
    // Drops answer times that have left the window: with now at 25000, an answer at 15000 goes
    // (15000 <= 25000 - 10000) while one at 15001 still counts.
    const qint64 now = clock->elapsed();
    while (!answered.isEmpty() && answered.constFirst() <= now - windowMs)
        answered.removeFirst();
    // Only answered requests take a slot, since unknown commands returned before the window was
    // touched.
    if (answered.size() >= maxAnswers)
        return QString();
    answered.append(now);

    const QString name = command.toUpper();
    if (name == QLatin1String("VERSION"))
        return QStringLiteral("VERSION Tellrin %1 (Qt %2)").arg(version, QString::fromLatin1(qVersion()));
    if (name == QLatin1String("PING")) {
        const QString echo = wireSafe(argument, maxArgumentBytes);
        // A PING without an argument, or one wireSafe() emptied, is answered with the bare name.
        return echo.isEmpty() ? name : name + QLatin1Char(' ') + echo;
    }
    if (name == QLatin1String("TIME")) {
        // Fixed English names, whatever the user's locale: the asker's client reads it.
        const QString local
            = QLocale::c().toString(clock->now().toLocalTime(), QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
        return QStringLiteral("TIME ") + local;
    }
    return QStringLiteral("CLIENTINFO ") + clientInfo();
}

QString CtcpResponder::statusLine(const QString& nick, const QString& command)
{
    return QStringLiteral("%1 asked for %2").arg(nick, wireSafe(command.toUpper(), maxCommandLength));
}

QString CtcpResponder::wireSafe(const QString& text, int maxBytes)
{
    QString safe;
    safe.reserve(text.size());
    int bytes = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort code = c.unicode();
        // Code 1 is the CTCP delimiter; an echoed one would end the reply early.
        if (code == '\r' || code == '\n' || code == 0 || code == 1)
            continue;
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (c.isSurrogate() && !pair)
            continue; // half a character: it cannot be encoded
        // UTF-8 length of the character: "é" (0xE9) counts 2, a surrogate pair 4.
        const int size = pair ? 4 : code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
        // Stopping here keeps a prefix, and a pair is added whole, so no character is split.
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        safe += c;
        if (pair)
            safe += text.at(++i);
    }
    return safe;
}

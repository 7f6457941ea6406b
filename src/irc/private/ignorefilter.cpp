#include "ignorefilter.h"

#include "networkstate.h"

#include <IrcConnection>
#include <IrcMessage>

#include <QRegularExpression>

IgnoreFilter::IgnoreFilter(IrcConnection* connection, const NetworkState* state, QObject* parent)
    : QObject(parent)
    , connection(connection)
    , state(state)
{
}

// Put on again at every change, so that it stays the filter installed last
// (the library asks the last one first).
void IgnoreFilter::setMasks(const QStringList& list)
{
    masks = list;
    compiled = false;
    connection->removeMessageFilter(this);
    if (!masks.isEmpty())
        connection->installMessageFilter(this);
}

// IRC masks know only * and ?; Qt's wildcards would read "[" and "]", which
// are nick characters, as sets. So the mask is escaped and its two
// wildcards put back.
void IgnoreFilter::compile() const
{
    matchers.clear();
    for (const QString& mask : masks) {
        QString pattern = QRegularExpression::escape(state->foldCase(mask));
        pattern.replace(QLatin1String("\\*"), QLatin1String(".*")).replace(QLatin1String("\\?"), QLatin1String("."));
        Matcher matcher;
        matcher.pattern = QRegularExpression(QLatin1String("\\A(?:") + pattern + QLatin1String(")\\z"),
                                             QRegularExpression::DotMatchesEverythingOption);
        matcher.hostMask = mask.contains(QLatin1Char('!')) || mask.contains(QLatin1Char('@'));
        matchers.append(matcher);
    }
    compiledFor = state->caseMapping();
    compiled = true;
}

// Compiled again when the server announced another case mapping since.
bool IgnoreFilter::isIgnored(const QString& prefix) const
{
    if (masks.isEmpty())
        return false;
    if (!compiled || compiledFor != state->caseMapping())
        compile();
    const QString full = state->foldCase(prefix);
    const QString nickOnly = full.left(full.indexOf(QLatin1Char('!')));
    for (const Matcher& matcher : qAsConst(matchers)) {
        if (matcher.pattern.match(matcher.hostMask ? full : nickOnly).hasMatch())
            return true;
    }
    return false;
}

// True drops the message: it reaches neither the session nor the library.
bool IgnoreFilter::messageFilter(IrcMessage* message)
{
    switch (message->type()) {
    case IrcMessage::Private:
    case IrcMessage::Notice:
    case IrcMessage::Invite: return isIgnored(message->prefix());
    case IrcMessage::Unknown: // a typing notice is the sender's too
        return message->command() == QLatin1String("TAGMSG") && isIgnored(message->prefix());
    default: return false;
    }
}

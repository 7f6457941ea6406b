#include "sessionrouter.h"

#include "myircsession.h"

#include <IrcNetwork>

namespace {

// The replies with a handling of their own.
enum Reply {
    RPL_WELCOME = 1,
    RPL_WHOISUSER = 311,
    RPL_ENDOFWHOIS = 318,
    RPL_TOPIC = 332,
    RPL_TOPICWHOTIME = 333,
    RPL_NAMREPLY = 353,
    RPL_ENDOFNAMES = 366,
    RPL_MOTD = 372,
    RPL_MOTDSTART = 375,
    RPL_ENDOFMOTD = 376,
};

// Replies such as 332 or 324 also come as summary messages of another type
// with the numeric as their command; the raw numeric has been routed already.
bool isSummaryOfNumeric(const IrcMessage* message)
{
    bool numeric = false;
    message->command().toInt(&numeric);
    return numeric && message->type() != IrcMessage::Numeric;
}

QStringList numericParameters(const IrcNumericMessage* message)
{
    QStringList params = message->parameters();
    if (message->code() == RPL_TOPICWHOTIME && params.size() > 2) {
        QString& setter = params[2]; // "nick!user@host" -> "nick"
        for (const QChar mark : {QLatin1Char('!'), QLatin1Char('@')}) {
            const int cut = setter.indexOf(mark);
            if (cut >= 0)
                setter.truncate(cut);
        }
    }
    return params;
}

} // namespace

SessionRouter::SessionRouter(MyIrcSession* session)
    : session(session)
{
}

void SessionRouter::reset()
{
    motd.clear();
    whois.clear();
    inWhois = false;
    pendingNames.clear();
    welcomed = false;
}

void SessionRouter::route(IrcMessage* message)
{
    if (isSummaryOfNumeric(message))
        return;
    switch (message->type()) {
    case IrcMessage::Numeric: return onNumeric(static_cast<IrcNumericMessage*>(message));
    case IrcMessage::Join: return onJoin(static_cast<IrcJoinMessage*>(message));
    case IrcMessage::Part: return onPart(static_cast<IrcPartMessage*>(message));
    case IrcMessage::Quit: return onQuit(static_cast<IrcQuitMessage*>(message));
    case IrcMessage::Nick: return onNick(static_cast<IrcNickMessage*>(message));
    case IrcMessage::Mode: return onMode(static_cast<IrcModeMessage*>(message));
    case IrcMessage::Topic: return onTopic(static_cast<IrcTopicMessage*>(message));
    case IrcMessage::Invite: return onInvite(static_cast<IrcInviteMessage*>(message));
    case IrcMessage::Kick: return onKick(static_cast<IrcKickMessage*>(message));
    case IrcMessage::Private: return onPrivate(static_cast<IrcPrivateMessage*>(message));
    case IrcMessage::Notice: return onNotice(static_cast<IrcNoticeMessage*>(message));
    // Answered or handled by the library, or summaries of raw numerics.
    case IrcMessage::Ping:
    case IrcMessage::Capability:
    case IrcMessage::Batch:
    case IrcMessage::Names:
    case IrcMessage::Motd:
    case IrcMessage::Whois:
    case IrcMessage::Whowas:
    case IrcMessage::WhoReply: return;
    default: return onUnknown(message); // Unknown, Error, Pong, Account, Away, HostChange
    }
}

void SessionRouter::onNumeric(IrcNumericMessage* message)
{
    const QStringList params = message->parameters();
    switch (message->code()) {
    case RPL_WELCOME: onWelcome(message); break;
    case RPL_TOPIC: emit target(QString(), params.value(1))->topic(params.value(2)); break;
    case RPL_NAMREPLY: onNamesLine(message); break;
    case RPL_ENDOFNAMES: onNamesEnd(params.value(1)); break;
    case RPL_MOTDSTART: motd.clear(); break;
    case RPL_MOTD: motd.append(params.value(1)); break;
    case RPL_ENDOFMOTD: emit session->serverBuffer(key)->motdReceived(motd); break;
    default: collectWhois(message->code(), params); break;
    }
    emit session->serverBuffer(key)->numericMessageReceived(message->nick(), uint(message->code()),
                                                            numericParameters(message));
}

void SessionRouter::onWelcome(IrcNumericMessage* message)
{
    welcomed = true;
    session->confirmNick(message->parameters().value(0), key);
    renameServerBuffer(message->nick());
}

void SessionRouter::onNamesLine(IrcNumericMessage* message)
{
    const QStringList params = message->parameters();
    const QString channel = params.value(params.size() - 2);
    MyIrcBuffer* buffer = target(QString(), channel);
    const QString channelKey = channel.toLower();
    if (!pendingNames.contains(channelKey))
        buffer->clearNicks(key); // a fresh listing replaces the old one
    QStringList& nicks = pendingNames[channelKey];

    const QStringList prefixes = message->network()->prefixes();
    const QStringList modes = message->network()->modes();
    for (const QString& entry : params.value(params.size() - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString letters; // "@+bob" -> "ov" (several prefixes with multi-prefix)
        int i = 0;
        for (; i < entry.size(); ++i) {
            const int prefix = prefixes.indexOf(entry.at(i));
            if (prefix < 0)
                break;
            letters += modes.value(prefix);
        }
        const QString nick = entry.mid(i);
        buffer->addNick(nick, letters, key);
        nicks.append(nick);
    }
}

void SessionRouter::onNamesEnd(const QString& channel)
{
    if (channel == QLatin1String("*")) { // the end of a listing of every channel
        const QStringList channels = pendingNames.keys();
        for (const QString& each : channels)
            onNamesEnd(each);
        return;
    }
    const bool listed = pendingNames.contains(channel.toLower());
    const QStringList nicks = pendingNames.take(channel.toLower());
    MyIrcBuffer* buffer = listed ? target(QString(), channel) : session->findBuffer(channel);
    if (buffer)
        emit buffer->names(nicks);
}

// Everything from a 311 up to the closing 318 is one whois answer; the 318
// delivers it even when empty (e.g. after "no such nick").
void SessionRouter::collectWhois(int code, const QStringList& params)
{
    if (code == RPL_WHOISUSER)
        inWhois = true;
    if (code == RPL_ENDOFWHOIS) {
        emit session->serverBuffer(key)->whoisReceived(whois);
        whois.clear();
        inWhois = false;
    } else if (inWhois) {
        whois.append(params);
    }
}

void SessionRouter::onJoin(IrcJoinMessage* message)
{
    MyIrcBuffer* buffer = target(message->nick(), message->channel());
    if (!buffer->hasNick(message->nick()))
        buffer->addNick(message->nick(), QString(), key);
    emit buffer->joined(message->nick());
}

void SessionRouter::onPart(IrcPartMessage* message)
{
    if (isOwn(message->nick())) {
        // Confirmed: the conversation is over, the buffer goes away.
        if (MyIrcBuffer* buffer = session->findBuffer(message->channel())) {
            session->removeBuffer(buffer);
            buffer->deleteLater();
        }
        return;
    }
    MyIrcBuffer* buffer = target(message->nick(), message->channel());
    buffer->dropNick(message->nick(), key);
    emit buffer->parted(message->nick(), message->reason());
}

void SessionRouter::onQuit(IrcQuitMessage* message)
{
    const QList<MyIrcBuffer*> buffers = session->buffers();
    for (MyIrcBuffer* buffer : buffers) {
        if (buffer->dropNick(message->nick(), key))
            emit buffer->quit(message->nick(), message->reason());
    }
}

void SessionRouter::onNick(IrcNickMessage* message)
{
    const QString oldNick = message->oldNick();
    const QString newNick = message->newNick();
    if (isOwn(oldNick))
        session->confirmNick(newNick, key);
    const QList<MyIrcBuffer*> buffers = session->buffers();
    for (MyIrcBuffer* buffer : buffers) {
        if (buffer->renameNick(oldNick, newNick, key))
            emit buffer->nickChanged(oldNick, newNick);
        if (buffer->receiver().compare(oldNick, Qt::CaseInsensitive) == 0) {
            session->renameBuffer(buffer, newNick, false, key);
            emit buffer->receiverChanged(newNick);
        }
    }
}

void SessionRouter::onMode(IrcModeMessage* message)
{
    MyIrcBuffer* buffer = target(message->nick(), message->target());
    if (message->network()->isChannel(message->target())) // (kind() says User for channels)
        applyModes(buffer, message);
    emit buffer->modeChanged(message->nick(), message->mode(), message->arguments().join(QLatin1Char(' ')));
}

// Pairs the mode letters with their arguments; only the nick prefixes
// (op, voice, ...) change the name list.
void SessionRouter::applyModes(MyIrcBuffer* buffer, IrcModeMessage* message)
{
    const IrcNetwork* network = message->network();
    const QString nickModes = network->modes().join(QString());
    const QString alwaysArg = network->channelModes(IrcNetwork::TypeA | IrcNetwork::TypeB).join(QString());
    const QString argWhenSet = network->channelModes(IrcNetwork::TypeC).join(QString());
    const QStringList args = message->arguments();
    bool adding = true;
    int next = 0;
    for (const QChar letter : message->mode()) {
        if (letter == QLatin1Char('+') || letter == QLatin1Char('-')) {
            adding = letter == QLatin1Char('+');
        } else if (nickModes.contains(letter)) {
            buffer->setNickMode(args.value(next++), letter, adding, key);
        } else if (alwaysArg.contains(letter) || (adding && argWhenSet.contains(letter))) {
            ++next;
        }
    }
}

void SessionRouter::onTopic(IrcTopicMessage* message)
{
    emit target(message->nick(), message->channel())->topicChanged(message->nick(), message->topic());
}

void SessionRouter::onInvite(IrcInviteMessage* message)
{
    emit session->serverBuffer(key)->invited(message->nick(), message->user(), message->channel());
}

void SessionRouter::onKick(IrcKickMessage* message)
{
    // Also when we are the one kicked: the buffer stays, the view decides.
    MyIrcBuffer* buffer = target(message->nick(), message->channel());
    buffer->dropNick(message->user(), key);
    emit buffer->kicked(message->nick(), message->user(), message->reason());
}

void SessionRouter::onPrivate(IrcPrivateMessage* message)
{
    if (message->isRequest()) {
        emit session->serverBuffer(key)->ctcpRequestReceived(message->nick(), message->content());
        return;
    }
    MyIrcBuffer* buffer = target(message->nick(), message->target());
    if (message->isAction())
        emit buffer->ctcpActionReceived(message->nick(), message->content());
    else
        emit buffer->messageReceived(message->nick(), message->content());
}

void SessionRouter::onNotice(IrcNoticeMessage* message)
{
    if (message->isReply()) {
        emit session->serverBuffer(key)->ctcpReplyReceived(message->nick(), message->content());
        return;
    }
    // Before the welcome, a server's notice tells its real name.
    if (!welcomed && !message->prefix().contains(QLatin1Char('!')))
        renameServerBuffer(message->nick());
    emit target(message->nick(), message->target())->noticeReceived(message->nick(), message->content());
}

void SessionRouter::onUnknown(IrcMessage* message)
{
    emit session->serverBuffer(key)->unknownMessageReceived(message->nick(), message->parameters());
}

// The default buffer takes the server's own name, and keeps answering to
// the host name too.
void SessionRouter::renameServerBuffer(const QString& serverName)
{
    MyIrcBuffer* buffer = session->serverBuffer(key);
    if (serverName.isEmpty() || buffer->receiver() == serverName)
        return;
    session->renameBuffer(buffer, serverName, true, key);
    emit buffer->receiverChanged(serverName);
}

MyIrcBuffer* SessionRouter::target(const QString& sender, const QString& receiver)
{
    return session->buffer(resolve(sender, receiver), key);
}

// Masks and the own nick as target mean "to us": that is the sender's
// conversation (ours with the server when we or the server sent it).
QString SessionRouter::resolve(const QString& sender, const QString& receiver) const
{
    QString name = receiver;
    if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')))
        name = session->nick();
    if (isOwn(name))
        name = isOwn(sender) ? session->host() : sender;
    if (name.isEmpty() || name.compare(QLatin1String("AUTH"), Qt::CaseInsensitive) == 0)
        name = session->host();
    return name;
}

bool SessionRouter::isOwn(const QString& nick) const
{
    return nick.compare(session->nick(), Qt::CaseInsensitive) == 0;
}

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
    ERR_FIRST = 400,
    ERR_NOSUCHSERVER = 402,
    ERR_ERRONEUSNICKNAME = 432,
    ERR_NICKNAMEINUSE = 433,
    ERR_NICKCOLLISION = 436,
    ERR_UNAVAILRESOURCE = 437,
    ERR_NICKTOOFAST = 438,
    ERR_BANNEDFROMCHAN = 474,
    ERR_BADCHANNELKEY = 475,
    ERR_RESTRICTED = 484,
    ERR_LAST = 599,
};

// Error replies that the views show in their own words: a nick in use while
// registering (the views try another), banned, wrong key.
bool isErrorReply(int code, bool welcomed)
{
    return code >= ERR_FIRST && code <= ERR_LAST && (code != ERR_NICKNAMEINUSE || welcomed)
        && code != ERR_BANNEDFROMCHAN && code != ERR_BADCHANNELKEY;
}

// Replies that refuse a nick change.
bool isNickRefusal(int code)
{
    switch (code) {
    case ERR_ERRONEUSNICKNAME:
    case ERR_NICKNAMEINUSE:
    case ERR_NICKCOLLISION:
    case ERR_UNAVAILRESOURCE:
    case ERR_NICKTOOFAST:
    case ERR_RESTRICTED: return true;
    default: return false;
    }
}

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

// Where a nick prefix ("@", "+") stands in the network's list; -1 when c is none.
// Compared as characters: a names reply asks this for every nick.
int prefixIndex(const QStringList& prefixes, QChar c)
{
    for (int i = 0; i < prefixes.size(); ++i) {
        const QString& prefix = prefixes.at(i);
        if (prefix.size() == 1 && prefix.at(0) == c)
            return i;
    }
    return -1;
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
    whoisAsked.clear();
    whoisClosed.clear();
    pendingNames.clear();
    welcomed = false;
    const QList<MyIrcBuffer*> buffers = session->buffers();
    for (MyIrcBuffer* buffer : buffers)
        buffer->clearNicks(key);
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
    bool told = false;
    switch (message->code()) {
    case RPL_WELCOME: onWelcome(message); break;
    case RPL_TOPIC:
        if (MyIrcBuffer* buffer = channel(params.value(1)))
            emit buffer->topic(params.value(2));
        break;
    case RPL_NAMREPLY: onNamesLine(message); break;
    case RPL_ENDOFNAMES: onNamesEnd(params.value(1)); break;
    case RPL_MOTDSTART: motd.clear(); break;
    case RPL_MOTD: motd.append(params.value(1)); break;
    case RPL_ENDOFMOTD: emit session->serverBuffer(key)->motdReceived(motd); break;
    default: told = collectWhois(message->code(), params); break;
    }
    if (!told && isErrorReply(message->code(), welcomed))
        reportError(message);
    if (welcomed && isNickRefusal(message->code()))
        session->nickRefused(key);
    emit session->serverBuffer(key)->numericMessageReceived(message->nick(), uint(message->code()),
                                                            numericParameters(message));
}

void SessionRouter::onWelcome(IrcNumericMessage* message)
{
    welcomed = true;
    session->confirmNick(message->parameters().value(0), key);
    session->loggedIn(key);
    renameServerBuffer(message->nick());
}

// "SUBJECT: TEXT" is the views' business; the subject is the parameter after
// our nick, when there is one besides the text.
void SessionRouter::reportError(IrcNumericMessage* message)
{
    const QStringList params = message->parameters();
    const QString subject = params.size() >= 3 ? params.at(1) : QString();
    emit session->errorReplyReceived(subject, params.value(params.size() - 1));
}

void SessionRouter::onNamesLine(IrcNumericMessage* message)
{
    const QStringList params = message->parameters();
    const QString name = params.value(params.size() - 2);
    MyIrcBuffer* buffer = channel(name);
    if (!buffer)
        return; // a channel we are not in
    const QString channelKey = name.toLower();
    if (!pendingNames.contains(channelKey))
        buffer->clearNicks(key); // a fresh listing replaces the old one
    QStringList& nicks = pendingNames[channelKey];

    const QStringList prefixes = message->network()->prefixes();
    const QStringList modes = message->network()->modes();
    for (const QString& entry : params.value(params.size() - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString letters; // "@+bob" -> "ov" (several prefixes with multi-prefix)
        int i = 0;
        for (; i < entry.size(); ++i) {
            const int prefix = prefixIndex(prefixes, entry.at(i));
            if (prefix < 0)
                break;
            letters += modes.value(prefix);
        }
        const QString nick = entry.mid(i);
        if (nick.isEmpty())
            continue;
        buffer->addNick(nick, letters, key);
        nicks.append(nick);
    }
}

void SessionRouter::onNamesEnd(const QString& name)
{
    if (name == QLatin1String("*")) { // the end of a listing of every channel
        const QStringList channels = pendingNames.keys();
        for (const QString& each : channels)
            onNamesEnd(each);
        return;
    }
    const QStringList nicks = pendingNames.take(name.toLower());
    if (MyIrcBuffer* buffer = channel(name))
        emit buffer->names(nicks);
}

void SessionRouter::whoisSent(const QString& nick)
{
    whoisAsked.insert(session->foldCase(nick));
    whoisClosed.remove(session->foldCase(nick));
}

// Everything from a 311 up to the closing 318 is one whois answer; the 318
// delivers it even when empty (e.g. after "no such nick"). We ask in the
// form "WHOIS nick nick" (the nick's own server answers, idle time
// included), which some servers answer for a missing nick with 402, no such
// server, and maybe no 318: the 402 then says that the nick does not exist
// and ends the answer, and a 318 after it is not a second one.
bool SessionRouter::collectWhois(int code, const QStringList& params)
{
    const QString nick = session->foldCase(params.value(1));
    const bool missing = code == ERR_NOSUCHSERVER && whoisAsked.remove(nick);
    if (missing) {
        emit session->errorReplyReceived(params.value(1), QStringLiteral("No such nick"));
        whoisClosed.insert(nick);
    } else if (code == RPL_ENDOFWHOIS) {
        whoisAsked.remove(nick);
        if (whoisClosed.remove(nick))
            return false; // ended at its 402
    }
    if (code == RPL_WHOISUSER)
        inWhois = true;
    if (code == RPL_ENDOFWHOIS || missing) {
        emit session->serverBuffer(key)->whoisReceived(whois);
        whois.clear();
        inWhois = false;
    } else if (inWhois) {
        whois.append(params);
    }
    return missing;
}

// Only our own join makes a channel's buffer.
void SessionRouter::onJoin(IrcJoinMessage* message)
{
    MyIrcBuffer* buffer = nullptr;
    if (isOwn(message->nick())) {
        session->channelJoined(message->channel(), key);
        buffer = target(message->nick(), message->channel());
    } else {
        buffer = channel(message->channel());
    }
    if (!buffer)
        return;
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
        session->channelLeft(message->channel(), key);
        return;
    }
    MyIrcBuffer* buffer = channel(message->channel());
    if (!buffer)
        return;
    buffer->dropNick(message->nick(), key);
    emit buffer->parted(message->nick(), message->reason());
}

void SessionRouter::onQuit(IrcQuitMessage* message)
{
    const QList<MyIrcBuffer*> buffers = session->buffers();
    for (MyIrcBuffer* buffer : buffers) {
        const bool listed = buffer->dropNick(message->nick(), key);
        if (listed || buffer->receiver().compare(message->nick(), Qt::CaseInsensitive) == 0)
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
        bool changed = buffer->renameNick(oldNick, newNick, key);
        if (buffer->receiver().compare(oldNick, Qt::CaseInsensitive) == 0) {
            // the query follows its partner
            session->renameBuffer(buffer, newNick, false, key);
            emit buffer->receiverChanged(newNick);
            changed = true;
        }
        if (changed)
            emit buffer->nickChanged(oldNick, newNick);
    }
}

void SessionRouter::onMode(IrcModeMessage* message)
{
    MyIrcBuffer* buffer = nullptr;
    if (message->network()->isChannel(message->target())) { // (kind() says User for channels)
        buffer = channel(message->target());
        if (!buffer)
            return;
        applyModes(buffer, message);
    } else {
        buffer = target(message->nick(), message->target());
    }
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
        } else if (letter == QLatin1Char('k')) { // the key a rejoin needs
            session->setChannelKey(buffer->receiver(), adding ? args.value(next) : QString(), key);
            if (adding || alwaysArg.contains(letter))
                ++next;
        } else if (alwaysArg.contains(letter) || (adding && argWhenSet.contains(letter))) {
            ++next;
        }
    }
}

void SessionRouter::onTopic(IrcTopicMessage* message)
{
    if (MyIrcBuffer* buffer = channel(message->channel()))
        emit buffer->topicChanged(message->nick(), message->topic());
}

void SessionRouter::onInvite(IrcInviteMessage* message)
{
    emit session->serverBuffer(key)->invited(message->nick(), message->user(), message->channel());
}

void SessionRouter::onKick(IrcKickMessage* message)
{
    // Also when we are the one kicked: the buffer stays, the view decides.
    MyIrcBuffer* buffer = channel(message->channel());
    if (!buffer)
        return;
    buffer->dropNick(message->user(), key);
    emit buffer->kicked(message->nick(), message->user(), message->reason());
}

void SessionRouter::onPrivate(IrcPrivateMessage* message)
{
    if (message->isRequest()) {
        emit session->serverBuffer(key)->ctcpRequestReceived(message->nick(), message->content());
        return;
    }
    bool stray = false;
    MyIrcBuffer* buffer = textTarget(message, message->target(), &stray);
    if (stray && message->isAction())
        emit session->serverBuffer(key)->strayActionReceived(message->nick(), message->target(), message->content());
    else if (stray)
        emit session->serverBuffer(key)->strayMessageReceived(message->nick(), message->target(), message->content());
    else if (buffer && message->isAction())
        emit buffer->ctcpActionReceived(message->nick(), message->content());
    else if (buffer)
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
    bool stray = false;
    MyIrcBuffer* buffer = textTarget(message, message->target(), &stray);
    if (stray)
        emit session->serverBuffer(key)->strayMessageReceived(message->nick(), message->target(), message->content());
    else if (buffer)
        emit buffer->noticeReceived(message->nick(), message->content());
}

void SessionRouter::onUnknown(IrcMessage* message)
{
    if (message->type() == IrcMessage::Error)
        session->serverClosing(static_cast<IrcErrorMessage*>(message)->error(), key);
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

MyIrcBuffer* SessionRouter::channel(const QString& name) const
{
    return session->isChannel(name) ? session->findBuffer(name) : nullptr;
}

MyIrcBuffer* SessionRouter::textTarget(IrcMessage* message, const QString& receiver, bool* stray)
{
    *stray = false;
    if (isForUs(receiver))
        return target(message->nick(), receiver);
    // "@#chan": to the operators of a channel
    const QStringList prefixes = message->network()->prefixes();
    QString name = receiver;
    while (!channel(name) && name.size() > 1 && prefixes.contains(name.left(1)))
        name.remove(0, 1);
    if (MyIrcBuffer* buffer = channel(name))
        return buffer;
    *stray = !(session->isChannel(name) && session->isLeaving(name));
    return nullptr;
}

// Our nick, a mask ("$*.org"), or no one in particular before the login.
bool SessionRouter::isForUs(const QString& receiver) const
{
    return receiver.isEmpty() || receiver.compare(QLatin1String("AUTH"), Qt::CaseInsensitive) == 0
        || receiver.contains(QLatin1Char('*')) || receiver.contains(QLatin1Char('?')) || isOwn(receiver);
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

#include "sessionrouter.h"

#include "buffertable.h"
#include "eventclock.h"
#include "historyfetch.h"
#include "myircsession.h"
#include "networkstate.h"
#include "presencemonitor.h"
#include "replydesk.h"
#include "requests.h"

#include <IrcNetwork>
#include <QPointer>

namespace {

// The replies with a handling of their own.
enum Reply {
    RPL_WELCOME = 1,
    RPL_CREATED = 3,
    RPL_ISUPPORT = 5,
    RPL_AWAY = 301,
    RPL_ISON = 303,
    RPL_ENDOFWHO = 315,
    RPL_WHOISBOT = 335,
    RPL_WHOREPLY = 352,
    RPL_WHOSPCRPL = 354,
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
    ERR_NOMOTD = 422,
    ERR_ERRONEUSNICKNAME = 432,
    ERR_NICKNAMEINUSE = 433,
    ERR_NICKCOLLISION = 436,
    ERR_UNAVAILRESOURCE = 437,
    ERR_NICKTOOFAST = 438,
    ERR_CHANNELISFULL = 471,
    ERR_INVITEONLYCHAN = 473,
    ERR_BANNEDFROMCHAN = 474,
    ERR_BADCHANNELKEY = 475,
    ERR_NEEDREGGEDNICK = 477,
    ERR_RESTRICTED = 484,
    ERR_LAST = 599,
    RPL_MONONLINE = 730,
    RPL_MONOFFLINE = 731,
    ERR_MONLISTFULL = 734,
};

bool isErrorReply(int code)
{
    return code >= ERR_FIRST && code <= ERR_LAST;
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
// A command that starts with a letter is no number: every message but the
// numerics is spared the conversion.
bool isSummaryOfNumeric(const IrcMessage* message)
{
    const QString command = message->command();
    if (command.isEmpty() || command.at(0).isLetter())
        return false;
    bool numeric = false;
    command.toInt(&numeric);
    return numeric && message->type() != IrcMessage::Numeric;
}

// The join refusals, by code; false for any other reply.
bool joinRefusal(int code, MyIrcSession::JoinRefusal* why)
{
    switch (code) {
    case ERR_CHANNELISFULL: *why = MyIrcSession::JoinRefusal::ChannelFull; return true;
    case ERR_INVITEONLYCHAN: *why = MyIrcSession::JoinRefusal::InviteOnly; return true;
    case ERR_BANNEDFROMCHAN: *why = MyIrcSession::JoinRefusal::Banned; return true;
    case ERR_BADCHANNELKEY: *why = MyIrcSession::JoinRefusal::WrongKey; return true;
    case ERR_NEEDREGGEDNICK: *why = MyIrcSession::JoinRefusal::NeedsAccount; return true;
    default: return false;
    }
}

QHash<QString, QString> tagsOf(const IrcMessage* message)
{
    QHash<QString, QString> tags;
    const QVariantMap map = message->tags();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        tags.insert(it.key(), it.value().toString());
    return tags;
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

// Our WHOX: token, channel, user, host, nick, flags, account, real name
// (the server answers them in this order, whatever order they are asked in).
const QString whoxToken = QStringLiteral("152");
const QString whoxFields = QStringLiteral("%tcuhnfar,") + whoxToken;

bool isStandardReply(const QString& command)
{
    return command == QLatin1String("FAIL") || command == QLatin1String("WARN") || command == QLatin1String("NOTE");
}

} // namespace

SessionRouter::SessionRouter(NetworkState* state, BufferTable* buffers, ReplyDesk* replies, PresenceMonitor* presence,
                             const EventClock* clock)
    : state(state)
    , table(buffers)
    , replies(replies)
    , presence(presence)
    , clock(clock)
    , pendingNames(state->mappingInForce())
    , cutNames(state->mappingInForce())
    , whoAfterNames(state->mappingInForce())
{
}

void SessionRouter::reset()
{
    motd.clear();
    motdOpen = false;
    motdCut = false;
    whois.clear();
    whoisCodes.clear();
    inWhois = false;
    whoisCut = false;
    whoisAsked.clear();
    whoisClosed.clear();
    pendingNames.clear();
    cutNames.clear();
    whoAfterNames.clear();
    batches.clear();
    currentBatch = nullptr;
    registeredAt = QDateTime();
    awayShown.clear();
    whoQueue.clear();
    whoAsked.clear();
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers)
        buffer->clearNicks();
}

// The session took a "time" tag of the usual form out of the line before
// the library saw it (see TimeTag); the library has read any other form
// into timeStamp() (its own default there is the moment of parsing, hence
// the look at the tag).
QDateTime SessionRouter::eventTime(IrcMessage* message) const
{
    if (state->hasCapability(QStringLiteral("server-time"))) {
        if (clock->lineTime().valid)
            return clock->at(clock->lineTime().utcMs);
        if (message->tags().contains(QStringLiteral("time"))) {
            const QDateTime told = message->timeStamp();
            if (told.isValid())
                return clock->at(told.toMSecsSinceEpoch());
        }
    }
    return clock->now();
}

bool SessionRouter::isTimed(IrcMessage* message) const
{
    return clock->lineTime().valid || message->tags().contains(QStringLiteral("time"));
}

// A batch of replayed lines: chathistory (the server's) or a bouncer's playback.
static bool isHistoryBatch(const QString& type)
{
    return type == QLatin1String("chathistory") || type == QLatin1String("draft/chathistory")
        || type == QLatin1String("znc.in/playback");
}

bool SessionRouter::isHistory(IrcMessage* message, const QDateTime& time)
{
    const QString reference = message->tags().value(QStringLiteral("batch")).toString();
    if (!reference.isEmpty() && state->hasCapability(QStringLiteral("batch"))) {
        auto open = batches.find(reference);
        if (open != batches.end()) {
            const bool expired = ++open->lines > batchLines || clock->elapsed() - open->openedAt > batchMs;
            if (expired) {
                finishMultiline(*open);
                batches.erase(open); // shown as it stands; what follows is live
            } else {
                currentBatch = &*open;
                if (open->history)
                    return true;
            }
        }
    }
    return registeredAt.isValid() && time.isValid() && time < registeredAt && isTimed(message);
}

// "BATCH +ref type params", "BATCH -ref"; a batch inside a history batch is history too.
void SessionRouter::onBatch(IrcBatchMessage* message)
{
    if (!state->hasCapability(QStringLiteral("batch")))
        return;
    const QString reference = message->parameters().value(0);
    if (reference.startsWith(QLatin1Char('-'))) {
        const auto closed = batches.find(reference.mid(1));
        if (closed == batches.end())
            return;
        finishMultiline(*closed);
        const int lines = closed->lines;
        batches.erase(closed);
        if (history && history->isWaiting())
            history->batchClosed(reference.mid(1), lines);
        return;
    }
    if (!reference.startsWith(QLatin1Char('+')) || reference.size() < 2)
        return;
    if (batches.size() >= maxOpenBatches) { // a server that never closes them costs no more than this
        auto oldest = batches.begin();
        for (auto it = batches.begin(); it != batches.end(); ++it) {
            if (it->openedAt < oldest->openedAt)
                oldest = it;
        }
        finishMultiline(*oldest);
        batches.erase(oldest);
    }
    OpenBatch batch;
    batch.history = isHistoryBatch(message->batch()) || currentHistory;
    batch.multiline = message->batch() == QLatin1String("draft/multiline");
    if (history && history->isWaiting())
        batch.older = history->batchOpened(reference.mid(1), message->batch(), message->parameters().value(2));
    batch.openedAt = clock->elapsed();
    batches.insert(reference.mid(1), batch);
}

BufferEvent SessionRouter::eventOf(IrcMessage* message, BufferEvent::Kind kind) const
{
    BufferEvent event;
    event.kind = kind;
    event.time = eventTime(message);
    event.history = currentHistory;
    event.older = currentBatch && currentBatch->older;
    event.origin = message->nick();
    event.own = isOwn(event.origin);
    const TimeTag& told = clock->lineTime();
    if (told.valid || !message->tags().isEmpty()) {
        event.tags = tagsOf(message);
        if (told.valid)
            event.tags.insert(QStringLiteral("time"), QString::fromLatin1(told.text));
    }
    return event;
}

void SessionRouter::route(IrcMessage* message)
{
    if (isSummaryOfNumeric(message))
        return;
    // Only while labeled requests await their answers does a message's
    // label count; every other message pays one check.
    if (replies->awaitsLabels()) {
        const QVariantMap tags = message->tags();
        const bool acknowledged = replies->enterReply(message->command(), message->parameters(),
                                                      tags.value(QStringLiteral("label")).toString(),
                                                      tags.value(QStringLiteral("batch")).toString());
        if (!acknowledged)
            dispatch(message);
        replies->leaveReply();
        return;
    }
    dispatch(message);
}

void SessionRouter::dispatch(IrcMessage* message)
{
    currentBatch = nullptr;
    currentHistory = isHistory(message, eventTime(message));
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
    case IrcMessage::Batch: return onBatch(static_cast<IrcBatchMessage*>(message));
    case IrcMessage::Away: onAway(message); return onUnknown(message);
    case IrcMessage::Account: onAccount(static_cast<IrcAccountMessage*>(message)); return onUnknown(message);
    case IrcMessage::HostChange: onHostChange(static_cast<IrcHostChangeMessage*>(message)); return onUnknown(message);
    case IrcMessage::Ping:
    case IrcMessage::Capability:
    case IrcMessage::Names:
    case IrcMessage::Motd:
    case IrcMessage::Whois:
    case IrcMessage::Whowas:
    case IrcMessage::WhoReply: return;
    case IrcMessage::Unknown:
        // The library knows no TAGMSG; only what it carries is read here.
        if (message->command() == QLatin1String("TAGMSG"))
            return onTagMessage(message);
        if (message->command() == QLatin1String("REDACT"))
            return onRedact(message);
        if (message->command() == QLatin1String("MARKREAD"))
            return onReadMarker(message);
        if (history && history->isWaiting() && onHistoryReply(message))
            return;
        if (message->command() == QLatin1String("SETNAME"))
            return onSetName(message);
        if (isStandardReply(message->command()))
            replies->takeStandardReply(message->command(), message->parameters(), currentHistory);
        return onUnknown(message);
    default: return onUnknown(message); // Error, Pong
    }
}

void SessionRouter::onNumeric(IrcNumericMessage* message)
{
    const QStringList params = message->parameters();
    const int code = message->code();
    bool told = false;
    bool spoken = true; // an event or a signal of its own; the others are the reply desk's to tell
    switch (code) {
    case RPL_WELCOME: onWelcome(message); break;
    case RPL_ISUPPORT: onServerSupport(message); break;
    case RPL_TOPIC:
        if (MyIrcBuffer* buffer = channel(params.value(1))) {
            BufferEvent topic = eventOf(message, BufferEvent::Topic);
            topic.target = params.value(1);
            topic.text = params.value(2);
            buffer->deliver(topic);
        } else {
            spoken = false;
        }
        break;
    case RPL_NAMREPLY: onNamesLine(message); break;
    case RPL_WHOREPLY: onWhoReply(params); break;
    case RPL_WHOSPCRPL:
        if (params.value(1) == whoxToken)
            onWhoxReply(params);
        else
            spoken = false;
        break;
    case RPL_ENDOFWHO:
        if (!whoAsked.isEmpty() && state->isSameName(params.value(1), whoAsked))
            onWhoEnd();
        spoken = false; // the reply table keeps it silent
        break;
    case RPL_AWAY:
        // During a whois the away text is part of its answer; otherwise it
        // tells who we are writing to is away.
        if (inWhois) {
            noteAway(params);
            told = collectWhois(message, params);
        } else {
            onAwayReply(message);
        }
        break;
    case RPL_ENDOFNAMES: onNamesEnd(message, params.value(1)); break;
    // The watched nicks: the views hear of them from the presence monitor.
    case RPL_ISON: spoken = presence->takeIsonReply(params.value(1)); break;
    case RPL_MONONLINE:
    case RPL_MONOFFLINE: presence->takeMonitorReply(code == RPL_MONONLINE, params.value(params.size() - 1)); break;
    case ERR_MONLISTFULL: presence->takeMonitorListFull(params); break;
    case RPL_MOTDSTART: onMotdStart(); break;
    case RPL_MOTD: onMotdLine(message, params.value(1)); break;
    case RPL_ENDOFMOTD: onMotdEnd(message); break;
    default:
        if (code == RPL_WHOISBOT)
            setBot(params.value(1));
        spoken
            = inWhois || code == RPL_WHOISUSER || code == RPL_ENDOFWHOIS || code <= RPL_CREATED || isErrorReply(code);
        told = collectWhois(message, params);
        break;
    }
    const Refusal refusal = refusalOf(message);
    // A refused nick or join has a signal of its own, and a nick refused
    // while registering is the session's to retry: no error reply for those.
    if (!told && isErrorReply(code) && refusal == Refusal::None)
        reportError(message);
    if (state->isRegistered() && refusal == Refusal::Nick)
        state->restoreConfirmedNick();

    // The welcome's lines are texts to show; the other replies are data.
    const bool welcomeText = code >= RPL_WELCOME && code <= RPL_CREATED && params.size() >= 2;
    BufferEvent reply = eventOf(message, welcomeText ? BufferEvent::Welcome : BufferEvent::Numeric);
    reply.code = uint(code);
    reply.params = numericParameters(message);
    if (welcomeText)
        reply.text = params.at(1);
    table->serverBuffer()->deliver(reply);
    replies->takeReply(reply, spoken);

    reportRefusal(message, refusal);
    if (code == RPL_ENDOFMOTD || code == ERR_NOMOTD)
        state->motdDone();
}

void SessionRouter::onWelcome(IrcNumericMessage* message)
{
    registeredAt = eventTime(message); // the server's clock when it tells its time
    currentHistory = false;
    state->welcome(message->parameters().value(0));
    renameServerBuffer(message, message->nick());
}

// The library reads most of ISUPPORT itself, but keeps no CASEMAPPING (nor
// CLIENTTAGDENY, which says what typing notices may go out), and
// its channel types are no help either: it cannot tell an announced
// CHANTYPES from its own default ("#"), and in 3.7 it did not hold the
// announced value yet when the 005 of a registration burst was delivered.
// Its MONITOR limit outlives the connection (a server of the next one
// without MONITOR would seem to have it). So these tokens are read here.
// "-TOKEN" takes an announcement back.
void SessionRouter::onServerSupport(IrcNumericMessage* message)
{
    const QStringList params = message->parameters();
    for (int i = 1; i < params.size() - 1; ++i) { // our nick first, a text last
        const QString& token = params.at(i);
        const int equals = token.indexOf(QLatin1Char('='));
        const QString name = token.left(equals);
        const QString value = equals < 0 ? QStringLiteral("") : token.mid(equals + 1);
        if (name == QLatin1String("CHANTYPES"))
            state->setChannelTypes(value); // empty: no channels at all
        else if (name == QLatin1String("-CHANTYPES"))
            state->setChannelTypes(QString());
        else if (name == QLatin1String("CASEMAPPING"))
            state->setCaseMapping(caseMappingNamed(value));
        else if (name == QLatin1String("-CASEMAPPING"))
            state->setCaseMapping(CaseMapping::Rfc1459);
        else if (name == QLatin1String("MONITOR"))
            state->setMonitorLimit(qMax(0, value.toInt())); // no value: no limit
        else if (name == QLatin1String("-MONITOR"))
            state->setMonitorLimit(-1);
        else if (history && (name == QLatin1String("CHATHISTORY") || name == QLatin1String("-CHATHISTORY")))
            history->setServerLimit(value.toInt()); // no value, or taken back: no limit of the server's
        else if (name == QLatin1String("CLIENTTAGDENY"))
            state->setClientTagDeny(value);
        else if (name == QLatin1String("-CLIENTTAGDENY"))
            state->setClientTagDeny(QString());
        else if (name == QLatin1String("WHOX") || name == QLatin1String("-WHOX"))
            state->setWhox(name.at(0) != QLatin1Char('-'));
        else if (name == QLatin1String("BOT"))
            state->setBotMode(value.size() == 1 ? value.at(0) : QChar());
        else if (name == QLatin1String("-BOT"))
            state->setBotMode(QChar());
        else if (name == QLatin1String("UTF8ONLY") || name == QLatin1String("-UTF8ONLY"))
            state->setUtf8Only(name.at(0) != QLatin1Char('-'));
    }
}

// While registering, a nick refused for whatever reason (in use, held by
// services, erroneous, ...) is the session's to replace; only a 438 (too
// fast) is told as it is. A 437 about a channel (a channel held back after
// a split) refuses no nick: it is an error reply about that channel.
SessionRouter::Refusal SessionRouter::refusalOf(IrcNumericMessage* message) const
{
    const int code = message->code();
    MyIrcSession::JoinRefusal why;
    if (joinRefusal(code, &why))
        return Refusal::Join;
    if (!isNickRefusal(code))
        return Refusal::None;
    const QStringList params = message->parameters();
    if (code == ERR_UNAVAILRESOURCE && params.size() >= 3 && state->isChannel(params.at(1)))
        return Refusal::None;
    return state->isRegistered() || code == ERR_NICKTOOFAST ? Refusal::Nick : Refusal::Registration;
}

// The named signals for refused nicks and joins, and the retry of a nick
// refused while registering, after the reply itself has been delivered.
void SessionRouter::reportRefusal(IrcNumericMessage* message, Refusal refusal)
{
    const QStringList params = message->parameters();
    const QString reason = params.value(params.size() - 1);
    const QString subject = params.size() >= 3 ? params.at(1) : QString();
    MyIrcSession::JoinRefusal why;
    if (refusal == Refusal::Join && joinRefusal(message->code(), &why))
        emit joinRefused(subject, reason, why);
    else if (refusal == Refusal::Nick)
        emit nickRefused(subject.isEmpty() ? state->nick() : subject, reason);
    else if (refusal == Refusal::Registration)
        state->retryNick(subject.isEmpty() ? state->requestedNick() : subject, reason);
}

// "SUBJECT: TEXT" is the views' business; the subject is the parameter after
// our nick, when there is one besides the text.
void SessionRouter::reportError(IrcNumericMessage* message)
{
    const QStringList params = message->parameters();
    const QString subject = params.size() >= 3 ? params.at(1) : QString();
    emit errorReplyReceived(subject, params.value(params.size() - 1));
}

// A listing replaces the name list; the buffer reports it when it ends.
void SessionRouter::onNamesLine(IrcNumericMessage* message)
{
    const QStringList params = message->parameters();
    const QString name = params.value(params.size() - 2);
    MyIrcBuffer* buffer = channel(name);
    const bool asked = replies->isNamesAsked(name); // its answer is shown as well
    if ((!buffer && !asked) || cutNames.contains(name))
        return; // a channel we are not in, or the rest of a listing past its bound
    if (buffer && !pendingNames.contains(name)) {
        buffer->beginNames(); // a fresh listing replaces the old one
        pendingNames.insert(name, QStringList());
    }
    QStringList nicks = pendingNames.take(name); // not shared while it grows
    QStringList listed;                          // with their prefixes, for the desk when asked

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
        // userhost-in-names: "nick!user@host"
        const int bang = entry.indexOf(QLatin1Char('!'), i);
        const QString nick = bang < 0 ? entry.mid(i) : entry.mid(i, bang - i);
        if (nick.isEmpty())
            continue;
        if (nicks.size() >= MyIrcSession::maxListedNames) {
            // Shown as it stands; the rest of this listing is dropped up to its end.
            pendingNames.insert(name, nicks);
            onNamesEnd(message, name);
            cutNames.insert(name, true);
            return;
        }
        if (buffer) {
            buffer->addNick(nick, letters);
            if (bang >= 0)
                buffer->setNickUserHost(nick, entry.mid(bang + 1));
        }
        nicks.append(nick);
        if (asked)
            listed.append(entry.left(i) + nick);
    }
    pendingNames.insert(name, nicks);
    if (asked)
        replies->takeNames(name, listed);
}

void SessionRouter::onNamesEnd(IrcMessage* message, const QString& name)
{
    if (name == QLatin1String("*")) { // the end of a listing of every channel
        const QStringList channels = pendingNames.names();
        for (const QString& each : channels)
            onNamesEnd(message, each);
        cutNames.clear();
        return;
    }
    // A channel too big to ask about is not asked (its listing passed its bound, or maxWhoxNicks).
    const bool whoWanted = !whoAfterNames.isEmpty() && whoAfterNames.remove(name);
    if (cutNames.remove(name))
        return; // shown when it passed its bound
    const QStringList nicks = pendingNames.take(name);
    if (MyIrcBuffer* buffer = channel(name)) {
        buffer->endNames();
        BufferEvent names = eventOf(message, BufferEvent::Names);
        names.target = buffer->receiver();
        names.params = nicks;
        buffer->deliver(names);
        if (whoWanted && nicks.size() <= MyIrcSession::maxWhoxNicks)
            askWho(buffer->receiver());
    }
}

void SessionRouter::whoisSent(const QString& nick)
{
    whoisAsked.insert(state->foldCase(nick));
    whoisClosed.remove(state->foldCase(nick));
}

// Everything from a 311 up to the closing 318 is one whois answer; the 318
// delivers it even when empty (e.g. after "no such nick"). We ask in the
// form "WHOIS nick nick" (the nick's own server answers, idle time
// included), which some servers answer for a missing nick with 402, no such
// server, and maybe no 318: the 402 then says that the nick does not exist
// and ends the answer, and a 318 after it is not a second one.
bool SessionRouter::collectWhois(IrcMessage* message, const QStringList& params)
{
    const int code = static_cast<IrcNumericMessage*>(message)->code();
    const QString nick = state->foldCase(params.value(1));
    const bool missing = code == ERR_NOSUCHSERVER && whoisAsked.remove(nick);
    if (missing) {
        emit errorReplyReceived(params.value(1), QStringLiteral("No such nick"));
        whoisClosed.insert(nick);
    } else if (code == RPL_ENDOFWHOIS) {
        whoisAsked.remove(nick);
        if (whoisClosed.remove(nick))
            return false; // ended at its 402
    }
    if (code == RPL_WHOISUSER) {
        inWhois = true;
        whoisCut = false;
    }
    if (code == RPL_ENDOFWHOIS || missing) {
        if (!whoisCut)
            deliverWhois(message);
        whoisCut = false;
    } else if (inWhois) {
        addWhoisReply(message, params, code);
    }
    return missing;
}

// Past its bound a whois is shown as it stands, with a last line that says
// so; its further replies are dropped up to its end (or the next whois).
void SessionRouter::addWhoisReply(IrcMessage* message, const QStringList& params, int code)
{
    if (whois.size() < MyIrcSession::maxWhoisReplies) {
        whois.append(params);
        whoisCodes.append(QString::number(code));
        return;
    }
    whois.append(
        QStringList{params.value(0), QStringLiteral("(cut: more than %1 replies)").arg(MyIrcSession::maxWhoisReplies)});
    whoisCodes.append(QStringLiteral("0")); // no reply of the server's: shown as it stands
    deliverWhois(message);
    whoisCut = true;
}

// An answer without replies (the nick does not exist: its error reply says
// so) makes no event. The answer names the nick as the server spells it.
void SessionRouter::deliverWhois(IrcMessage* message)
{
    if (whois.isEmpty()) {
        whoisCodes.clear();
        inWhois = false;
        return;
    }
    BufferEvent answer = eventOf(message, BufferEvent::Whois);
    answer.target = whois.constFirst().value(1);
    answer.replies.swap(whois);
    answer.params.swap(whoisCodes); // each reply's code, for the view's wording
    whoisCodes.clear();
    whois.clear();
    inWhois = false;
    if (!replies->takeLabeledEvent(answer)) // a /whois typed in a tab answered there
        table->serverBuffer()->deliver(answer);
}

// The MOTD is shown once, at its end; a second end (the server repeats it)
// shows nothing. Past its bound it is shown as it stands, with a last line
// that says so, and its further lines are dropped up to its end.
void SessionRouter::onMotdStart()
{
    motd.clear();
    motdOpen = true;
    motdCut = false;
}

void SessionRouter::onMotdLine(IrcMessage* message, const QString& line)
{
    if (motdCut)
        return;
    motdOpen = true;
    if (motd.size() < MyIrcSession::maxMotdLines) {
        motd.append(line);
        return;
    }
    motd.append(QStringLiteral("(cut: more than %1 lines)").arg(MyIrcSession::maxMotdLines));
    deliverMotd(message);
    motdCut = true;
}

void SessionRouter::onMotdEnd(IrcMessage* message)
{
    if (motdOpen)
        deliverMotd(message);
    motdCut = false;
}

void SessionRouter::deliverMotd(IrcMessage* message)
{
    BufferEvent lines = eventOf(message, BufferEvent::Motd);
    lines.params.swap(motd);
    motdOpen = false;
    table->serverBuffer()->deliver(lines);
}

// Only our own join makes a channel's buffer.
void SessionRouter::onJoin(IrcJoinMessage* message)
{
    MyIrcBuffer* buffer = nullptr;
    if (isOwn(message->nick())) {
        state->channelJoined(message->channel());
        const bool fresh = !table->find(message->channel());
        buffer = target(message->nick(), message->channel());
        // A new conversation begins with what was said before, as history;
        // one joined again goes on with what was said while we were away.
        if (!currentHistory)
            emit historyWanted(message->channel(), fresh); // asked when the server keeps history
        if (!currentHistory && state->hasWhox())
            whoAfterNames.insert(message->channel(), true);
    } else {
        buffer = channel(message->channel());
    }
    if (!buffer)
        return;
    if (!buffer->hasNick(message->nick()))
        buffer->addNick(message->nick(), QString());
    if (!message->ident().isEmpty())
        buffer->setNickUserHost(message->nick(), message->ident() + QLatin1Char('@') + message->host());
    if (state->hasCapability(QStringLiteral("extended-join"))) {
        buffer->setNickAccount(message->nick(), message->account());
        buffer->setNickRealName(message->nick(), message->realName());
    }
    BufferEvent joined = eventOf(message, BufferEvent::Joined);
    joined.target = buffer->receiver();
    buffer->deliver(joined);
}

void SessionRouter::onPart(IrcPartMessage* message)
{
    if (isOwn(message->nick())) {
        // Confirmed: the conversation is over, the buffer goes away.
        if (MyIrcBuffer* buffer = table->find(message->channel())) {
            table->remove(buffer);
            buffer->deleteLater();
        }
        state->channelLeft(message->channel());
        return;
    }
    MyIrcBuffer* buffer = channel(message->channel());
    if (!buffer)
        return;
    buffer->dropNick(message->nick());
    BufferEvent parted = eventOf(message, BufferEvent::Parted);
    parted.target = buffer->receiver();
    parted.text = message->reason();
    buffer->deliver(parted);
}

void SessionRouter::onQuit(IrcQuitMessage* message)
{
    BufferEvent quit = eventOf(message, BufferEvent::Quit);
    quit.text = message->reason();
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers) {
        const bool listed = buffer->dropNick(message->nick());
        if (listed || state->isSameName(buffer->receiver(), message->nick()))
            buffer->deliver(quit);
    }
}

void SessionRouter::onNick(IrcNickMessage* message)
{
    const QString oldNick = message->oldNick();
    const QString newNick = message->newNick();
    BufferEvent changed = eventOf(message, BufferEvent::NickChanged); // own: judged by the old nick
    changed.origin = oldNick;
    changed.text = newNick;
    if (isOwn(oldNick))
        state->confirmNick(newNick);
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers) {
        bool reaches = buffer->renameNick(oldNick, newNick);
        QPointer<MyIrcBuffer> replaced;
        if (state->isSameName(buffer->receiver(), oldNick)) {
            // the query follows its partner, also onto another query's name
            replaced = table->rename(buffer, newNick, false);
            BufferEvent renamed = eventOf(message, BufferEvent::ReceiverChanged);
            renamed.text = newNick;
            buffer->deliver(renamed);
            reaches = true;
        }
        const QPointer<MyIrcBuffer> alive(buffer);
        if (reaches)
            buffer->deliver(changed);
        if (replaced && alive)
            emit queryMerged(replaced, buffer, oldNick);
    }
}

void SessionRouter::onMode(IrcModeMessage* message)
{
    MyIrcBuffer* buffer = nullptr;
    if (state->isChannel(message->target())) { // (kind() says User for channels)
        buffer = channel(message->target());
        if (!buffer)
            return;
        applyModes(buffer, message);
    } else {
        // A nick's modes (ours, set by us, the server or services, e.g. +r
        // after a login) are the server's business, never a conversation.
        buffer = table->serverBuffer();
    }
    BufferEvent mode = eventOf(message, BufferEvent::ModeChanged);
    mode.target = message->target();
    mode.text = message->mode();
    mode.params = message->arguments();
    buffer->deliver(mode);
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
            buffer->setNickMode(args.value(next++), letter, adding);
        } else if (letter == QLatin1Char('k')) { // the key a rejoin needs
            state->setChannelKey(buffer->receiver(), adding ? args.value(next) : QString());
            if (adding || alwaysArg.contains(letter))
                ++next;
        } else if (alwaysArg.contains(letter) || (adding && argWhenSet.contains(letter))) {
            ++next;
        }
    }
}

void SessionRouter::onTopic(IrcTopicMessage* message)
{
    if (MyIrcBuffer* buffer = channel(message->channel())) {
        BufferEvent topic = eventOf(message, BufferEvent::TopicChanged);
        topic.target = buffer->receiver();
        topic.text = message->topic();
        buffer->deliver(topic);
    }
}

// An invitation for us goes to Status; with invite-notify the server tells
// the members of a channel of others' invitations to it, which that
// channel's tab shows (ours it answered with 341 already).
void SessionRouter::onInvite(IrcInviteMessage* message)
{
    BufferEvent invite = eventOf(message, BufferEvent::Invited);
    invite.target = message->user();
    invite.text = message->channel();
    if (isOwn(invite.target)) {
        table->serverBuffer()->deliver(invite);
    } else if (MyIrcBuffer* buffer = channel(invite.text)) {
        if (!invite.own)
            buffer->deliver(invite);
    }
}

void SessionRouter::onKick(IrcKickMessage* message)
{
    // Also when we are the one kicked: the buffer stays, the view decides.
    if (isOwn(message->user()))
        state->channelLeft(message->channel());
    MyIrcBuffer* buffer = channel(message->channel());
    if (!buffer)
        return;
    buffer->dropNick(message->user());
    BufferEvent kick = eventOf(message, BufferEvent::Kicked);
    kick.target = message->user();
    kick.text = message->reason();
    buffer->deliver(kick);
}

void SessionRouter::onPrivate(IrcPrivateMessage* message)
{
    if (currentBatch && currentBatch->multiline && collectMultiline(message))
        return;
    BufferEvent text = eventOf(message, BufferEvent::Message);
    text.target = message->target(); // asked once, the routing below uses it too
    text.text = message->content();
    if (message->isRequest()) {
        if (isEcho(message))
            return; // our own request, echoed: nothing to answer
        text.kind = BufferEvent::CtcpRequest;
        table->serverBuffer()->deliver(text);
        replies->takeCtcp(text);
        return;
    }
    if (MyIrcBuffer* buffer = privateTarget(message, &text))
        buffer->deliver(text);
}

MyIrcBuffer* SessionRouter::privateTarget(IrcPrivateMessage* message, BufferEvent* text)
{
    bool stray = false;
    MyIrcBuffer* buffer = textTarget(message, text->target, &stray);
    if (stray && isEcho(message)) { // ours to a nick, echoed: that conversation
        stray = false;
        buffer = table->findOrCreate(text->target);
    }
    if (stray) {
        text->kind = message->isAction() ? BufferEvent::StrayAction : BufferEvent::StrayMessage;
        return table->serverBuffer();
    }
    text->kind = message->isAction() ? BufferEvent::Action : BufferEvent::Message;
    if (buffer && !text->tags.isEmpty())
        noteSenderTags(buffer, *text);
    return buffer;
}

// The lines of a draft/multiline batch are one message: joined by line
// breaks, a line tagged draft/multiline-concat without one. The first line
// gives the message its time, sender, tags and place; a CTCP inside is no
// line of it (the batch may hold none) and goes as any other.
bool SessionRouter::collectMultiline(IrcPrivateMessage* message)
{
    if (message->isRequest() || message->isAction())
        return false;
    OpenBatch& batch = *currentBatch;
    if (batch.cut)
        return true;
    const QString line = message->content();
    const bool concat = message->tags().contains(QStringLiteral("draft/multiline-concat"));
    if (batch.textLines == 0) {
        batch.message = eventOf(message, BufferEvent::Message);
        batch.message.target = message->target();
        batch.buffer = privateTarget(message, &batch.message);
    }
    const int bytes = line.size() * 2; // as held (UTF-16)
    if (batch.textLines >= MyIrcSession::maxMultilineLines
        || batch.textBytes + bytes > MyIrcSession::maxMultilineBytes) {
        batch.cut = true;
        batch.message.text
            += QStringLiteral("\n(the rest of this message was dropped: it is longer than %1 lines or %2 KiB)")
                   .arg(MyIrcSession::maxMultilineLines)
                   .arg(MyIrcSession::maxMultilineBytes / 1024);
        batch.message.multiline = true;
        return true;
    }
    if (batch.textLines > 0 && !concat) {
        batch.message.text += QLatin1Char('\n');
        batch.message.multiline = true;
    }
    batch.message.text += line;
    batch.textBytes += bytes;
    ++batch.textLines;
    return true;
}

void SessionRouter::finishMultiline(OpenBatch& batch)
{
    if (!batch.multiline || batch.textLines == 0)
        return;
    batch.textLines = 0;
    if (batch.buffer)
        batch.buffer->deliver(batch.message);
}

void SessionRouter::onNotice(IrcNoticeMessage* message)
{
    BufferEvent text = eventOf(message, BufferEvent::Notice);
    text.target = message->target(); // asked once, the routing below uses it too
    text.text = message->content();
    if (message->isReply()) {
        if (isEcho(message))
            return; // our own reply, echoed
        text.kind = BufferEvent::CtcpReply;
        table->serverBuffer()->deliver(text);
        replies->takeCtcp(text);
        return;
    }
    // Before the welcome, a server's notice tells its real name.
    if (!state->isRegistered() && !message->prefix().contains(QLatin1Char('!')))
        renameServerBuffer(message, message->nick());
    bool stray = false;
    MyIrcBuffer* buffer = textTarget(message, text.target, &stray);
    if (stray && isEcho(message)) {
        stray = false;
        buffer = table->findOrCreate(text.target);
    }
    if (stray) {
        text.kind = BufferEvent::StrayMessage;
        table->serverBuffer()->deliver(text);
    } else if (buffer) {
        if (!text.tags.isEmpty())
            noteSenderTags(buffer, text);
        buffer->deliver(text);
    }
}

// away-notify: "AWAY :text" when someone goes away, "AWAY" when back; the
// next away period gets its reply shown again.
void SessionRouter::onAway(IrcMessage* message)
{
    const QString nick = message->nick();
    const QString text = message->parameters().value(0);
    if (text.isEmpty())
        awayShown.remove(state->foldCase(nick));
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers)
        buffer->setNickAway(nick, !text.isEmpty(), text);
}

void SessionRouter::onAccount(IrcAccountMessage* message)
{
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers)
        buffer->setNickAccount(message->nick(), message->account());
}

void SessionRouter::onHostChange(IrcHostChangeMessage* message)
{
    const QString userHost = message->user() + QLatin1Char('@') + message->host();
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers)
        buffer->setNickUserHost(message->nick(), userHost);
}

// 352: our nick, channel, user, host, server, nick, flags ("H" here, "G"
// gone), "hops real name".
void SessionRouter::onWhoReply(const QStringList& params)
{
    if (params.size() < 8)
        return;
    const QString nick = params.at(5);
    const QString realName = params.at(7).section(QLatin1Char(' '), 1);
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers) {
        if (!buffer->hasNick(nick))
            continue;
        buffer->setNickUserHost(nick, params.at(2) + QLatin1Char('@') + params.at(3));
        buffer->setNickRealName(nick, realName);
        if (!state->botMode().isNull() && params.at(6).contains(state->botMode()))
            buffer->setNickBot(nick, true);
        const bool gone = params.at(6).startsWith(QLatin1Char('G'));
        if (gone != buffer->nickInfo(nick).away)
            buffer->setNickAway(nick, gone, gone ? buffer->nickInfo(nick).awayText : QString());
    }
}

// One WHO at a time: a bouncer's burst joins many channels at once, and
// each answer fills a whole name list.
void SessionRouter::askWho(const QString& channel)
{
    if (whoAsked.isEmpty()) {
        whoAsked = channel;
        emit whoWanted(channel, whoxFields);
    } else if (!whoQueue.contains(channel, Qt::CaseInsensitive)) {
        whoQueue.append(channel);
    }
}

void SessionRouter::onWhoEnd()
{
    whoAsked.clear();
    while (!whoQueue.isEmpty()) {
        const QString next = whoQueue.takeFirst();
        if (channel(next)) { // still in it
            askWho(next);
            return;
        }
    }
}

// 354 to our WHOX: our nick, token, channel, user, host, nick, flags ("H"
// here, "G" gone, the bot letter), account ("0": none), real name. Only the
// channel asked about is filled, each nick in one change.
void SessionRouter::onWhoxReply(const QStringList& params)
{
    if (params.size() < 9)
        return;
    MyIrcBuffer* buffer = channel(params.at(2));
    const QString& nick = params.at(5);
    if (!buffer || !buffer->hasNick(nick))
        return;
    const QString& flags = params.at(6);
    const QChar bot = state->botMode();
    buffer->updateNickInfo(nick, [&](NickInfo& info) {
        info.userHost = params.at(3) + QLatin1Char('@') + params.at(4);
        info.account = params.at(7) == QLatin1String("0") ? QString() : params.at(7);
        if (!params.at(8).isEmpty())
            info.realName = params.at(8);
        info.away = flags.startsWith(QLatin1Char('G'));
        if (!info.away)
            info.awayText.clear();
        if (!bot.isNull() && flags.contains(bot))
            info.bot = true;
    });
}

// ":nick!user@host SETNAME :new real name", ours included.
void SessionRouter::onSetName(IrcMessage* message)
{
    const QString realName = message->parameters().value(0);
    if (realName.isEmpty())
        return;
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers)
        buffer->setNickRealName(message->nick(), realName);
}

// account-tag: the sender's account with each message; the "bot" tag (or
// its older vendor name) marks a bot. A message without them costs three
// look-ups; the channel's list tells whether anything changed, and only
// then do the other lists hear of it.
void SessionRouter::noteSenderTags(MyIrcBuffer* buffer, const BufferEvent& event)
{
    const auto account = event.tags.constFind(QStringLiteral("account"));
    const bool bot
        = event.tags.contains(QStringLiteral("bot")) || event.tags.contains(QStringLiteral("inspircd.org/bot"));
    if ((account == event.tags.cend() && !bot) || event.history || !state->isChannel(buffer->receiver()))
        return; // only a channel's list has the sender's row
    const NickInfo known = buffer->nickInfo(event.origin);
    if (account != event.tags.cend() && known.account != *account) {
        const QList<MyIrcBuffer*> buffers = table->buffers();
        for (MyIrcBuffer* each : buffers)
            each->setNickAccount(event.origin, *account);
    }
    if (bot && !known.bot)
        setBot(event.origin);
}

void SessionRouter::setBot(const QString& nick)
{
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers)
        buffer->setNickBot(nick, true);
}

// params: [0] our nick, [1] the away nick, [2] the away text.
bool SessionRouter::noteAway(const QStringList& params)
{
    if (params.size() < 3)
        return false;
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers)
        buffer->setNickAway(params.at(1), true, params.constLast());
    return true;
}

void SessionRouter::onAwayReply(IrcNumericMessage* message)
{
    const QStringList params = message->parameters();
    const QString nick = params.value(1);
    const QString text = params.value(params.size() - 1);
    if (!noteAway(params))
        return;
    MyIrcBuffer* query = table->find(nick);
    if (!query || state->isChannel(nick) || query == table->defaultBuffer())
        return;
    QString& shown = awayShown[state->foldCase(nick)];
    if (shown == text)
        return; // the same away period
    shown = text;
    BufferEvent away = eventOf(message, BufferEvent::AwayReply);
    away.origin = nick;
    away.own = false;
    away.target = nick;
    away.text = text;
    query->deliver(away);
}

// A typing notice (the client-only tag "+typing") from someone else to a
// channel we are in, or to us in a conversation that is open: it opens
// none. Replayed ones are old news; other tags of a TAGMSG are not shown.
void SessionRouter::onTagMessage(IrcMessage* message)
{
    const QVariantMap tags = message->tags();
    const QVariant reaction = tags.value(QStringLiteral("+draft/react"));
    if (reaction.isValid())
        return onReaction(message, reaction.toString(), tags.value(QStringLiteral("+draft/reply")).toString());
    const QVariant typing = tags.value(QStringLiteral("+typing"));
    if (!typing.isValid())
        return onUnknown(message);
    const QString nick = message->nick();
    const QString value = typing.toString();
    const bool active = value == QLatin1String("active") || value == QLatin1String("paused");
    if (currentHistory || isOwn(nick) || (!active && value != QLatin1String("done")))
        return;
    MyIrcBuffer* buffer = tagTarget(nick, message->parameters().value(0));
    if (buffer)
        buffer->deliverTyping(nick, active);
}

MyIrcBuffer* SessionRouter::tagTarget(const QString& nick, const QString& receiver)
{
    MyIrcBuffer* buffer = isOwn(receiver) ? table->find(nick) : channel(receiver);
    if (!buffer && isOwn(nick) && !state->isChannel(receiver))
        buffer = table->find(receiver); // ours to a nick, echoed
    return buffer == table->serverBuffer() ? nullptr : buffer;
}

// A reaction names the message it is for; one without is none.
void SessionRouter::onReaction(IrcMessage* message, const QString& reaction, const QString& msgid)
{
    if (msgid.isEmpty() || reaction.isEmpty())
        return onUnknown(message); // told as any TAGMSG of no known meaning
    MyIrcBuffer* buffer = tagTarget(message->nick(), message->parameters().value(0));
    if (!buffer)
        return;
    BufferEvent event = eventOf(message, BufferEvent::Reaction);
    event.target = message->parameters().value(0);
    event.text = reaction;
    event.params = QStringList{msgid};
    buffer->deliver(event);
}

void SessionRouter::onRedact(IrcMessage* message)
{
    const QStringList params = message->parameters();
    if (params.size() < 2 || params.at(1).isEmpty())
        return onUnknown(message);
    MyIrcBuffer* buffer = tagTarget(message->nick(), params.at(0));
    if (!buffer)
        return;
    BufferEvent event = eventOf(message, BufferEvent::Redacted);
    event.target = params.at(0);
    event.text = params.value(2);
    event.params = QStringList{params.at(1)};
    buffer->deliver(event);
}

// The server tells the marker on joining and whenever it moves; "*" is
// none. A conversation we have no buffer for gets none made: nothing shows it.
void SessionRouter::onReadMarker(IrcMessage* message)
{
    const QStringList params = message->parameters();
    const QString value = params.value(1);
    const QLatin1String key("timestamp=");
    if (!value.startsWith(key))
        return;
    const QDateTime time = QDateTime::fromString(value.mid(key.size()), Qt::ISODateWithMs);
    MyIrcBuffer* buffer = table->find(params.value(0));
    if (time.isValid() && buffer && buffer != table->serverBuffer())
        buffer->deliverReadMarker(time.toLocalTime());
}

// "CHATHISTORY TARGETS target time" lists a conversation with lines in the
// span asked for; "FAIL CHATHISTORY CODE ..." refuses a request (and is
// shown as any other reply).
bool SessionRouter::onHistoryReply(IrcMessage* message)
{
    const QStringList params = message->parameters();
    if (message->command() == QLatin1String("CHATHISTORY") && params.value(0) == QLatin1String("TARGETS")) {
        history->targetListed(params.value(1), QDateTime::fromString(params.value(2), Qt::ISODateWithMs));
        return true;
    }
    if (message->command() == QLatin1String("FAIL") && params.value(0) == QLatin1String("CHATHISTORY"))
        history->refused(params.mid(1));
    return false;
}

void SessionRouter::onUnknown(IrcMessage* message)
{
    if (message->type() == IrcMessage::Error)
        emit serverClosing(static_cast<IrcErrorMessage*>(message)->error());
    BufferEvent unknown = eventOf(message, BufferEvent::Unknown);
    unknown.text = message->command();
    unknown.params = message->parameters();
    table->serverBuffer()->deliver(unknown);
}

// The default buffer takes the server's own name, and keeps answering to
// the host name too.
void SessionRouter::renameServerBuffer(IrcMessage* message, const QString& serverName)
{
    MyIrcBuffer* buffer = table->serverBuffer();
    if (serverName.isEmpty() || buffer->receiver() == serverName)
        return;
    table->rename(buffer, serverName, true);
    BufferEvent renamed = eventOf(message, BufferEvent::ReceiverChanged);
    renamed.text = serverName;
    buffer->deliver(renamed);
}

MyIrcBuffer* SessionRouter::target(const QString& sender, const QString& receiver)
{
    return table->findOrCreate(resolve(sender, receiver));
}

MyIrcBuffer* SessionRouter::channel(const QString& name) const
{
    return state->isChannel(name) ? table->find(name) : nullptr;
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
    *stray = !(state->isChannel(name) && state->isLeaving(name));
    return nullptr;
}

// Our nick, a mask ("$*.org"), or no one in particular before the login.
bool SessionRouter::isForUs(const QString& receiver) const
{
    return receiver.isEmpty() || receiver.compare(QLatin1String("AUTH"), Qt::CaseInsensitive) == 0 || isMask(receiver)
        || isOwn(receiver);
}

bool SessionRouter::isMask(const QString& receiver) const
{
    if (receiver == QLatin1String("*"))
        return true;
    const QChar first = receiver.isEmpty() ? QChar() : receiver.at(0);
    if (first != QLatin1Char('$') && first != QLatin1Char('#'))
        return false;
    return (receiver.contains(QLatin1Char('*')) || receiver.contains(QLatin1Char('?')))
        && (first == QLatin1Char('$') || !channel(receiver));
}

// Masks and the own nick as target mean "to us": that is the sender's
// conversation (ours with the server when we or the server sent it).
QString SessionRouter::resolve(const QString& sender, const QString& receiver) const
{
    QString name = receiver;
    if (isMask(name))
        name = state->nick();
    if (isOwn(name))
        name = isOwn(sender) ? table->hostName() : sender;
    if (name.isEmpty() || name.compare(QLatin1String("AUTH"), Qt::CaseInsensitive) == 0)
        name = table->hostName();
    return name;
}

// With echo-message the server sends our own messages back to us.
bool SessionRouter::isEcho(IrcMessage* message) const
{
    return isOwn(message->nick()) && state->hasCapability(QStringLiteral("echo-message"))
        && Requests::isValidParameter(message->parameters().value(0));
}

bool SessionRouter::isOwn(const QString& nick) const
{
    return state->isSameName(nick, state->nick());
}

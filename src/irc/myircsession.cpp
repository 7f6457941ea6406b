/*
 * Assembles an IRC session around one SessionLink: AccountLogin and Capabilities work on its
 * IrcConnection, NetworkState holds what the server announced, BufferTable makes MyIrcBuffer
 * children through createBuffer(), Requests builds outgoing commands, and SessionRouter turns
 * incoming messages into buffer events. Each incoming message goes from the link's message sink to
 * the login, which sees it first, and otherwise to the router. Outgoing text goes through
 * sendText() or sendMultiline(), which show the text in the buffer themselves unless the server
 * echoes it. The link's opening and closed signals bracket a connection: opening adopts the
 * default buffer and resets per-connection state, and closed clears the router, the history, the
 * state and the presence watch. Most public methods forward to one of these collaborators, and the
 * receiving flag tells them whether the current work runs while an incoming message is being
 * handled.
 */
#include "myircsession.h"

#include "accountlogin.h"
#include "buffertable.h"
#include "byname.h"
#include "capabilities.h"
#include "eventclock.h"
#include "historyfetch.h"
#include "ignorefilter.h"
#include "ircformat.h"
#include "networkstate.h"
#include "presencemonitor.h"
#include "replydesk.h"
#include "requests.h"
#include "sessionlink.h"
#include "sessionrouter.h"

#include <IrcConnection>
#include <IrcMessage>

#include <QPointer>
#include <QScopedValueRollback>

#include <utility>

// The order of construction matters: the link comes first because the login, negotiation and state
// all take its connection; Requests needs the link and the state, and the router needs the table,
// the reply desk and the presence monitor.
MyIrcSession::MyIrcSession(QObject* parent)
    : QObject(parent)
    , eventClock(std::make_unique<EventClock>())
    , link(new SessionLink(this))
{
    qRegisterMetaType<MyIrcSession::LinkFailure>();
    qRegisterMetaType<MyIrcSession::Presence>();
    IrcConnection* connection = link->ircConnection();
    login = new AccountLogin(connection);
    SessionLink* const wire = link;
    // The callback captures the link pointer itself, so it does not depend on this.
    negotiation
        = new Capabilities(connection, login, [wire](const QSet<QString>& available, const QSet<QString>& active) {
              wire->publishCapabilities(available, active);
          });
    link->setNegotiation(login, negotiation);
    state = new NetworkState(connection->network(), negotiation, this);
    table = new BufferTable(
        state, [this](const QString& receiver) { return createBuffer(receiver); }, this);
    requests = std::make_unique<Requests>(link, state);
    replyDesk = new ReplyDesk(this);
    // Each outgoing request can ask the reply desk for a label, so that replies can be matched to
    // it.
    requests->setLabeler([desk = replyDesk] { return desk->labelForRequest(); });
    link->setUtf8Only([state = state] { return state->isUtf8Only(); });
    presence = new PresenceMonitor(requests.get(), state, eventClock.get(), this);
    router = std::make_unique<SessionRouter>(state, table, replyDesk, presence, eventClock.get());
    ignoreFilter = new IgnoreFilter(connection, state, this);
    link->setRegistrationNick([this] { return state->requestedNick(); });
    link->setLineTimeSink(eventClock->lineTimeSink());
    // receiving is true while a message is handled and is restored afterwards, also when a handler
    // runs nested. A message that the login consumes, such as part of the account login, never
    // reaches the router.
    link->setMessageSink([this](IrcMessage* message) {
        const QScopedValueRollback<bool> delivering(receiving, true);
        if (!login->handle(message))
            router->route(message);
    });
    // The default buffer must exist before anyone hears of the connection.
    connect(link, &SessionLink::opening, this, [this] {
        table->adoptServerBuffer(host());
        startConnection();
    });
    // history is assigned further down; this lambda reads the member when it runs, not when it is
    // connected.
    connect(link, &SessionLink::closed, this, [this] {
        router->reset(); // no names, no channels
        history->reset();
        state->endConnection();
        presence->stop();
    });
    // Every index keyed by folded names is rebuilt, down to each buffer's own name list.
    connect(state, &NetworkState::caseMappingChanged, this, [this] {
        table->refold();
        router->refold();
        presence->refold();
        const QList<MyIrcBuffer*> all = table->buffers();
        for (MyIrcBuffer* each : all)
            each->refoldNicks();
    });
    connect(state, &NetworkState::nickChosen, this, &MyIrcSession::requestNick);
    connect(state, &NetworkState::registered, this, &MyIrcSession::onRegistered);
    connect(state, &NetworkState::ready, presence, &PresenceMonitor::start);
    connect(router.get(), &SessionRouter::serverClosing, this, &MyIrcSession::onServerClosing);
    history = new HistoryFetch(requests.get(), state, table, eventClock.get(), this);
    router->setHistoryFetch(history);
    connect(router.get(), &SessionRouter::historyWanted, history, &HistoryFetch::channelJoined);
    connect(state, &NetworkState::ready, history, &HistoryFetch::loginDone);
    connect(history, &HistoryFetch::fetched, this, [this](const QString& target, int lines, bool older) {
        if (MyIrcBuffer* buffer = table->find(target))
            emit historyFetched(buffer, lines, older);
    });
    connect(router.get(), &SessionRouter::whoWanted, this,
            [this](const QString& channel, const QString& fields) { requests->who(channel, fields); });
    forwardSignals();
    // The parent receives the connection and buffer signals in its on_ slots when it has them; the
    // connections are looked up by name.
    if (parent) {
        connectByName(this, "connected()", parent, "on_connected()");
        connectByName(this, "disconnected()", parent, "on_disconnected()");
        connectByName(this, "bufferAdded(MyIrcBuffer*)", parent, "on_bufferAdded(MyIrcBuffer*)");
        connectByName(this, "bufferRemoved(MyIrcBuffer*)", parent, "on_bufferRemoved(MyIrcBuffer*)");
    }
}

// These connections re-emit the collaborators' signals as the session's own. errorReplyReceived
// has two sources, the router and the reply desk.
void MyIrcSession::forwardSignals()
{
    connect(link, &SessionLink::connected, this, &MyIrcSession::connected);
    connect(link, &SessionLink::disconnected, this, &MyIrcSession::disconnected);
    connect(link, &SessionLink::socketError, this, &MyIrcSession::socketError);
    connect(link, &SessionLink::attemptFailed, this, &MyIrcSession::attemptFailed);
    connect(link, &SessionLink::certificateRejected, this, &MyIrcSession::certificateRejected);
    connect(link, &SessionLink::secureConnectionEstablished, this, &MyIrcSession::secureConnectionEstablished);
    connect(link, &SessionLink::secureConnectionFailed, this, &MyIrcSession::secureConnectionFailed);
    connect(link, &SessionLink::accountPasswordWithheld, this, &MyIrcSession::accountPasswordWithheld);
    connect(link, &SessionLink::clientCertificateFailed, this, &MyIrcSession::clientCertificateFailed);
    connect(link, &SessionLink::secureUpgrade, this, &MyIrcSession::secureUpgrade);
    connect(link, &SessionLink::securePolicyReceived, this, &MyIrcSession::securePolicyReceived);
    connect(link, &SessionLink::linesHandled, this, &MyIrcSession::linesHandled);
    connect(link, &SessionLink::caughtUp, this, &MyIrcSession::caughtUp);
    connect(link, &SessionLink::linkFailed, this, &MyIrcSession::linkFailed);
    connect(login, &AccountLogin::loggedIn, this, &MyIrcSession::accountLoggedIn);
    connect(login, &AccountLogin::failed, this, &MyIrcSession::accountLoginFailed);
    connect(login, &AccountLogin::notOffered, this, &MyIrcSession::accountLoginNotOffered);
    connect(state, &NetworkState::ready, this, &MyIrcSession::ready);
    connect(state, &NetworkState::nickRetry, this, &MyIrcSession::nickRetry);
    connect(state, &NetworkState::nickRetryExhausted, this, &MyIrcSession::nickRetryExhausted);
    connect(table, &BufferTable::added, this, &MyIrcSession::bufferAdded);
    connect(table, &BufferTable::removed, this, &MyIrcSession::bufferRemoved);
    connect(router.get(), &SessionRouter::errorReplyReceived, this, &MyIrcSession::errorReplyReceived);
    connect(router.get(), &SessionRouter::nickRefused, this, &MyIrcSession::nickRefused);
    connect(router.get(), &SessionRouter::joinRefused, this, &MyIrcSession::joinRefused);
    connect(router.get(), &SessionRouter::queryMerged, this, &MyIrcSession::queryMerged);
    connect(replyDesk, &ReplyDesk::errorReplyReceived, this, &MyIrcSession::errorReplyReceived);
    connect(presence, &PresenceMonitor::presenceChanged, this, &MyIrcSession::presenceChanged);
    connect(presence, &PresenceMonitor::limitReached, this, &MyIrcSession::presenceLimitReached);
}

MyIrcSession::~MyIrcSession()
{
    // Closed here, while this is still a whole session, so that receivers of
    // disconnected() see a consistent object; afterwards nothing reaches us.
    link->shutDown();
    // The buffers are children of this object and are destroyed after this body runs; cutting
    // their connections to the table means the table hears nothing of that destruction.
    const QList<MyIrcBuffer*> all = table->buffers();
    for (MyIrcBuffer* each : all)
        each->disconnect(table);
}

// These accessors read what NetworkState holds for the current connection.
QString MyIrcSession::nick() const
{
    return state->nick();
}

QString MyIrcSession::requestedNick() const
{
    return state->requestedNick();
}

bool MyIrcSession::isRegistered() const
{
    return state->isRegistered();
}

// An unusable nick (empty, several words, line breaks) is refused outright.
void MyIrcSession::setNick(const QString& nick)
{
    if (!isValidParameter(nick))
        return;
    // A nick chosen by hand starts the automatic retries over.
    state->resumeNickRetries();
    requestNick(nick);
}

void MyIrcSession::requestNick(const QString& nick)
{
    // The state takes the new requested nick and returns the previous one. When connected, NICK is
    // sent, and only once it has gone out are the previous nick noted and nickRequested() emitted.
    // When not connected, the nick is kept for the next attempt.
    const QString previous = state->requestNick(nick);
    if (isSocketConnected()) {
        if (!requests->nick(nick))
            return;
        state->noteNickSent(previous);
        emit nickRequested(nick);
    } else {
        link->setAttemptNick(nick);
    }
    // while an attempt is under way, the protocol registers with the nick asked for
}

bool MyIrcSession::hasCapability(const QString& name) const
{
    return state->hasCapability(name);
}

int MyIrcSession::nickLength() const
{
    return state->nickLength();
}

QString MyIrcSession::nickPrefixes() const
{
    return state->nickPrefixes();
}

QString MyIrcSession::nickModeLetters() const
{
    return state->nickModeLetters();
}

bool MyIrcSession::isChannel(const QString& name) const
{
    return state->isChannel(name);
}

QString MyIrcSession::channelTypes() const
{
    return state->channelTypes();
}

QString MyIrcSession::foldCase(const QString& name) const
{
    return state->foldCase(name);
}

CaseMapping MyIrcSession::caseMapping() const
{
    return state->caseMapping();
}

bool MyIrcSession::isMessageTarget(const QString& name) const
{
    return requests->isMessageTarget(name);
}

bool MyIrcSession::isNickName(const QString& name) const
{
    return requests->isNickName(name);
}

// Static, so it can check text before any session exists.
bool MyIrcSession::isValidParameter(const QString& param)
{
    return Requests::isValidParameter(param);
}

QString MyIrcSession::realName() const
{
    return fullName;
}

void MyIrcSession::setRealName(const QString& name)
{
    // Stored in the form Requests accepts as a trailing parameter.
    fullName = Requests::trailingParameter(name);
}

bool MyIrcSession::changeRealName(const QString& name)
{
    // Short-circuits, so no SETNAME is built without the setname capability.
    return hasCapability(QStringLiteral("setname")) && requests->setName(name);
}

// A lone surrogate would go out as U+FFFD.
bool MyIrcSession::canSend(const QString& text) const
{
    // The text is checked only when the server takes UTF-8 alone.
    return !state->isUtf8Only() || text.isValidUtf16();
}

QString MyIrcSession::ident() const
{
    return identName;
}

void MyIrcSession::setIdent(const QString& ident)
{
    identName = Requests::identWord(ident);
}

void MyIrcSession::setClock(Clock* clock)
{
    // The link is given the clock that the event clock ends up using, rather than the argument
    // itself, and the presence monitor is told of the change.
    eventClock->setSource(clock);
    link->setClock(eventClock->source());
    presence->clockChanged();
}

Clock* MyIrcSession::clock() const
{
    return eventClock->source();
}

int MyIrcSession::autoReconnectDelay() const
{
    return link->autoReconnectDelay();
}

void MyIrcSession::setAutoReconnectDelay(int seconds)
{
    link->setAutoReconnectDelay(seconds);
}

void MyIrcSession::setSecure(bool secure)
{
    link->setSecure(secure);
}

bool MyIrcSession::isSecure() const
{
    return link->isSecure();
}

void MyIrcSession::setTrustedCertificates(const QHash<quint16, QString>& fingerprintByPort)
{
    link->setTrustedCertificates(fingerprintByPort);
}

QString MyIrcSession::trustedCertificate(quint16 port) const
{
    return link->trustedCertificate(port);
}

void MyIrcSession::acceptRejectedCertificateOnce()
{
    link->acceptRejectedCertificateOnce();
}

void MyIrcSession::setServerPassword(const QString& password)
{
    link->setServerPassword(password);
}

void MyIrcSession::setClientCertificate(const QString& pemPath)
{
    link->setClientCertificate(pemPath);
}

void MyIrcSession::setAccountLogin(const QString& account, const QString& password)
{
    link->setAccountLogin(account, password);
}

void MyIrcSession::setPasswordSource(PasswordSource source)
{
    link->setPasswordSource(std::move(source));
}

bool MyIrcSession::holdsPasswords() const
{
    return link->holdsPasswords();
}

int MyIrcSession::queuedReadPasses() const
{
    return link->queuedReadPasses();
}

bool MyIrcSession::isHandlingLines() const
{
    return link->isHandlingLines();
}

bool MyIrcSession::hasInputWaiting() const
{
    return link->hasInputWaiting();
}

QString MyIrcSession::host() const
{
    return link->host();
}

quint16 MyIrcSession::port() const
{
    return link->port();
}

bool MyIrcSession::isSocketConnected() const
{
    return link->isSocketConnected();
}

MyIrcBuffer* MyIrcSession::defaultBuffer() const
{
    return table->defaultBuffer();
}

MyIrcBuffer* MyIrcSession::findBuffer(const QString& receiver) const
{
    return table->find(receiver);
}

QList<MyIrcBuffer*> MyIrcSession::buffers() const
{
    return table->buffers();
}

void MyIrcSession::removeBuffer(MyIrcBuffer* buffer)
{
    // Null and foreign buffers are ignored. For a channel the state marks it as being left before
    // the buffer is taken out of the table.
    if (!buffer || !table->holds(buffer))
        return;
    if (isChannel(buffer->receiver()))
        state->noteLeaving(buffer->receiver());
    table->remove(buffer);
}

QString MyIrcSession::channelKey(const QString& channel) const
{
    return state->channelKey(channel);
}

bool MyIrcSession::isInChannel(const QString& channel) const
{
    return state->isInChannel(channel);
}

bool MyIrcSession::isJoinRequested(const QString& channel) const
{
    return state->isJoinRequested(channel);
}

bool MyIrcSession::isLeaving(const QString& channel) const
{
    return state->isLeaving(channel);
}

void MyIrcSession::connectToServer(const QString& host, quint16 port)
{
    connectToServer(host, port, port);
}

void MyIrcSession::connectToServer(const QString& host, quint16 firstPort, quint16 lastPort)
{
    const QString wantedNick = state->requestedNick();
    // An empty ident or real name falls back to the requested nick: nick "ana" with no ident and
    // real name "Ana B" registers user "ana" and real name "Ana B".
    link->connectToServer(host, firstPort, lastPort, wantedNick, identName.isEmpty() ? wantedNick : identName,
                          fullName.isEmpty() ? wantedNick : fullName);
}

void MyIrcSession::disconnectFromServer()
{
    link->disconnectFromServer();
}

bool MyIrcSession::quit(const QString& reason)
{
    return link->quit(reason);
}

bool MyIrcSession::join(const QString& channel, const QString& key)
{
    return requests->join(channel, key);
}

int MyIrcSession::joinAll(const QList<QPair<QString, QString>>& channels)
{
    return requests->joinAll(channels);
}

bool MyIrcSession::part(const QString& channel, const QString& reason)
{
    return requests->part(channel, reason);
}

bool MyIrcSession::whois(const QString& nick)
{
    if (!requests->whois(nick))
        return false;
    // The router is told only after WHOIS has gone out, so it can match the replies to the
    // request.
    router->whoisSent(nick);
    return true;
}

bool MyIrcSession::message(const QString& receiver, const QString& text)
{
    return sendText(receiver, text, false);
}

bool MyIrcSession::action(const QString& receiver, const QString& text)
{
    return sendText(receiver, text, true);
}

// Each part is shown before it is sent, also when it cannot be sent; an
// empty message only opens the conversation.
bool MyIrcSession::reply(const QString& receiver, const QString& text, const QString& msgid)
{
    return sendText(receiver, text, false, canReply() ? msgid : QString());
}

bool MyIrcSession::canReply() const
{
    return state->allowsClientTag(QStringLiteral("draft/reply"));
}

bool MyIrcSession::sendText(const QString& receiver, const QString& text, bool isAction, const QString& replyTo)
{
    if (!isMessageTarget(receiver) || !canSend(text))
        return false; // neither shown nor sent
    // Ours even when a startup command sends it while a reply is delivered.
    const QScopedValueRollback<bool> ours(receiving, false);
    // Delivering an echo can lead a receiver to delete the buffer; the QPointer then turns null,
    // and later parts are no longer shown.
    const QPointer<MyIrcBuffer> target = table->findOrCreate(receiver);
    // With echo-message the server shows what it took, with its time; an
    // empty text (opening the conversation) never goes out and is shown here.
    const bool serverEchoes = state->hasCapability(QStringLiteral("echo-message")) && isSocketConnected();
    const QString tags = Requests::replyTag(replyTo);
    // Only plain messages without a reply tag try a batch. When sendMultiline() produces no batch,
    // the text goes out line by line below.
    if (!isAction && tags.isEmpty() && canSendMultiline() && sendMultiline(target, receiver, text, serverEchoes))
        return true;
    bool sent = true;
    const QList<Requests::TextPart> parts
        = requests->textParts(receiver, text, isAction, tags.isEmpty() ? 0 : int(tags.toUtf8().size()) + 1);
    for (const Requests::TextPart& part : parts) {
        // A part is shown here when the server will not echo it, or when it never goes out (as
        // with the empty text that only opens a conversation).
        if (target && !(serverEchoes && part.goesOut)) {
            BufferEvent echo;
            echo.kind = isAction ? BufferEvent::Action : BufferEvent::Message;
            echo.time = eventClock->now();
            echo.origin = nick();
            echo.target = receiver;
            echo.text = part.text;
            echo.own = true;
            if (!tags.isEmpty())
                echo.tags.insert(QStringLiteral("+draft/reply"), replyTo);
            target->deliver(echo);
        }
        if (part.goesOut) {
            const bool partSent = requests->privmsg(receiver, part.wireText, tags);
            // One failed part makes the result false, but the later parts are still sent.
            sent = sent && partSent;
        }
    }
    return sent;
}

bool MyIrcSession::topic(const QString& channel, const QString& text)
{
    return requests->topic(channel, text);
}

bool MyIrcSession::kick(const QString& channel, const QString& nick, const QString& reason)
{
    return requests->kick(channel, nick, reason);
}

bool MyIrcSession::mode(const QString& target, const QStringList& modesAndArguments)
{
    return requests->mode(target, modesAndArguments);
}

bool MyIrcSession::away(const QString& text)
{
    return requests->away(text);
}

bool MyIrcSession::notice(const QString& target, const QString& text)
{
    return requests->notice(target, text);
}

bool MyIrcSession::invite(const QString& nick, const QString& channel)
{
    return requests->invite(nick, channel);
}

bool MyIrcSession::ctcpRequest(const QString& target, const QString& request)
{
    return requests->ctcpRequest(target, request);
}

bool MyIrcSession::ctcpReply(const QString& target, const QString& reply)
{
    return requests->ctcpReply(target, reply);
}

bool MyIrcSession::names(const QString& channel)
{
    return requests->names(channel);
}

bool MyIrcSession::list(const QString& mask)
{
    return requests->list(mask);
}

bool MyIrcSession::hasReadMarkers() const
{
    // The string is built once, on first use.
    static const QString readMarker = QStringLiteral("draft/read-marker");
    return state->hasCapability(readMarker);
}

bool MyIrcSession::markRead(const QString& target, const QDateTime& time)
{
    if (!hasReadMarkers() || !isSocketConnected() || !time.isValid())
        return false;
    MyIrcBuffer* buffer = findBuffer(target);
    // A time at or before what the buffer already records is not sent. A target without a buffer
    // is still marked.
    if (buffer && buffer->readUpTo().isValid() && time <= buffer->readUpTo())
        return false;
    if (!requests->markRead(target, time))
        return false;
    // The buffer records the time only after the request went out.
    if (buffer)
        buffer->noteReadUpTo(time);
    return true;
}

bool MyIrcSession::quote(const QString& line)
{
    return requests->quote(line);
}

void MyIrcSession::setIgnoreMasks(const QStringList& masks)
{
    ignoreFilter->setMasks(masks);
}

bool MyIrcSession::isIgnored(const QString& prefix) const
{
    return ignoreFilter->isIgnored(prefix);
}

void MyIrcSession::setWatchedNicks(const QStringList& nicks)
{
    presence->setNicks(nicks);
}

QStringList MyIrcSession::watchedNicks() const
{
    return presence->nicks();
}

MyIrcSession::Presence MyIrcSession::presenceOf(const QString& nick) const
{
    return presence->presenceOf(nick);
}

MyIrcBuffer* MyIrcSession::createBuffer(const QString& receiver)
{
    // The session is the parent, so it owns every buffer; the table calls this through its
    // factory.
    return new MyIrcBuffer(receiver, this);
}

// A server may send the welcome again: the registration is done once.
void MyIrcSession::onRegistered()
{
    // The link learns of the registration before any receiver of registered() runs.
    link->registrationDone();
    emit registered();
}

void MyIrcSession::onServerClosing(const QString& text)
{
    // The link hears of the closing before receivers see the server's text.
    link->serverClosing();
    emit serverErrorReceived(text);
}

void MyIrcSession::startConnection()
{
    // Runs from the link's opening, after the default buffer is adopted. The buffer list is copied
    // because removeBuffer() changes the table.
    state->startConnection();
    // Parts that were never confirmed: that conversation is over too.
    const QList<MyIrcBuffer*> all = table->buffers();
    for (MyIrcBuffer* each : all) {
        if (state->isLeaving(each->receiver())) {
            // The buffer is deleted later, not at once, since this runs inside a signal handler.
            removeBuffer(each);
            each->deleteLater();
        }
    }
    // After those buffers are gone, the leaving marks are dropped, then the router starts clean.
    state->forgetLeaving();
    router->reset();
}

void MyIrcSession::setSendGate(SendGate gate)
{
    link->setSendGate(std::move(gate));
}

bool MyIrcSession::sendLine(const QString& line)
{
    return link->sendLine(line);
}

void MyIrcSession::setTypingGate(TypingGate gate)
{
    link->setTypingGate(std::move(gate));
}

bool MyIrcSession::canSendMultiline() const
{
    // A batch needs both capabilities and a live socket.
    return state->hasCapability(QStringLiteral("draft/multiline")) && state->hasCapability(QStringLiteral("batch"))
        && isSocketConnected();
}

namespace {
// "max-bytes=4096,max-lines=24" -> the value of one key; 0 when it is missing or no number.
int multilineBound(const QString& value, QLatin1String key)
{
    // Example: in "max-bytes=4096,max-lines=24", "max-lines" gives 24. An item such as
    // "max-bytesX=1" is skipped, because the character after the key must be '='. A value that is
    // not a number converts to 0, and a negative value is raised to 0.
    for (const QStringRef& item : value.splitRef(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (item.startsWith(key) && item.size() > key.size() && item.at(key.size()) == QLatin1Char('='))
            return qMax(0, item.mid(key.size() + 1).toInt());
    }
    return 0;
}
} // namespace

// A server that names no max-bytes takes no batch (the value is required).
bool MyIrcSession::sendMultiline(MyIrcBuffer* target, const QString& receiver, const QString& text, bool serverEchoes)
{
    const QString value = negotiation->value(QStringLiteral("draft/multiline"));
    const int maxBytes = multilineBound(value, QLatin1String("max-bytes"));
    const int maxLines = multilineBound(value, QLatin1String("max-lines"));
    // A missing max-lines gives 0, and the splitting into batches is left to Requests; no batch
    // means the caller sends line by line.
    const QList<QList<Requests::BatchLine>> batches = requests->multilineBatches(receiver, text, maxBytes, maxLines);
    if (batches.isEmpty())
        return false;
    const QPointer<MyIrcBuffer> buffer = target;
    bool sent = true;
    for (const QList<Requests::BatchLine>& batch : batches) {
        if (buffer && !serverEchoes) {
            BufferEvent echo;
            echo.kind = BufferEvent::Message;
            echo.time = eventClock->now();
            echo.origin = nick();
            echo.target = receiver;
            for (const Requests::BatchLine& line : batch)
                echo.text += (line.concat || echo.text.isNull() ? QString() : QStringLiteral("\n")) + line.text;
            echo.multiline = batch.size() > 1;
            echo.own = true;
            buffer->deliver(echo);
        }
        // The request comes before && sent, so each batch is sent even after an earlier one
        // failed.
        sent = requests->multiline(receiver, batch) && sent;
    }
    return sent;
}

void MyIrcSession::setHistoryMarkSource(HistoryMarkSource source)
{
    history->setMarkSource(std::move(source));
}

bool MyIrcSession::canFetchHistory() const
{
    return isRegistered() && hasCapability(QStringLiteral("draft/chathistory"));
}

bool MyIrcSession::fetchOlderHistory(MyIrcBuffer* buffer, const HistoryMark& first, int count)
{
    // The default buffer has no history to fetch, and neither does a buffer the table does not
    // hold.
    return buffer && table->holds(buffer) && buffer != table->defaultBuffer()
        && history->fetchBefore(buffer->receiver(), first, count);
}

bool MyIrcSession::canSendTyping() const
{
    return state->allowsClientTag(QStringLiteral("typing"));
}

bool MyIrcSession::sendTyping(const QString& target, Typing typing)
{
    if (!canSendTyping() || !isMessageTarget(target))
        return false;
    // Active maps to "active" and Paused to "paused"; any other value maps to "done".
    const char* word = typing == Typing::Active ? "active" : typing == Typing::Paused ? "paused" : "done";
    return link->offer(QStringLiteral("@+typing=%1 TAGMSG").arg(QLatin1String(word)), {target});
}

// Read as IRCv3 message tags define the token: "*" denies
// all, "-name" exempts name from it, a plain name denies that one.
bool MyIrcSession::isClientTagAllowed(const QString& clientTagDeny, const QString& tag)
{
    bool all = false;
    bool exempt = false;
    bool denied = false;
    // Examples: "*,-typing" allows "typing" (denied in all, but exempt) and denies "react".
    // "typing" alone denies it, and an empty token allows everything.
    for (const QStringRef& item : clientTagDeny.splitRef(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (item == QLatin1String("*"))
            all = true;
        else if (item.startsWith(QLatin1Char('-')) && item.mid(1) == tag)
            exempt = true;
        else if (item == tag)
            denied = true;
    }
    return all ? exempt : !denied;
}

QString MyIrcSession::messageToHtml(const QString& text)
{
    // The same conversion as IrcFormat::toHtml(), reachable through the session.
    return IrcFormat::toHtml(text);
}

#include "myircsession.h"

#include "byname.h"
#include "ircformat.h"
#include "linereader.h"
#include "sessionrouter.h"

#include <IrcCommand>
#include <IrcConnection>
#include <IrcMessageFilter>
#include <IrcNetwork>
#include <IrcProtocol>

#include <QAbstractSocket>
#include <QRegularExpression>
#include <QScopedValueRollback>

#include <algorithm>
#include <functional>

// The library's handling of one received line (capabilities, registration,
// PING, the network's settings, then delivery) is IrcProtocolPrivate::
// processLine, exported from its private class. Its own reader, which calls
// it, splits lines without any bound and keeps an unfinished line from one
// connection to the next, so the session splits them itself.
IRC_BEGIN_NAMESPACE
class IRC_CORE_EXPORT IrcProtocolPrivate
{
public:
    void processLine(const QByteArray& line);
};
IRC_END_NAMESPACE

/// The library connection as the session uses it: it never answers CTCP
/// requests by itself (version, time, ping, ...).
class SessionConnection : public IrcConnection
{
public:
    using IrcConnection::IrcConnection;

protected:
    IrcCommand* createCtcpReply(IrcPrivateMessage* /*request*/) const override { return nullptr; }
};

namespace {

// The protocol's private part, reached the one way C++ allows from outside:
// through an explicit instantiation, which names a private member legally.
using PrivatePart = QScopedPointer<IrcProtocolPrivate> IrcProtocol::*;
PrivatePart privatePart();
template <PrivatePart member>
struct PrivatePartAccess
{
    friend PrivatePart privatePart() { return member; }
};
template struct PrivatePartAccess<&IrcProtocol::d_ptr>;

bool isLineBreakOrNul(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

/// Registers with the session's current nick, also when the nick was changed
/// while the connection attempt was under way. Reads through a LineReader:
/// lines are bounded, split at any CR or LF and cut at NUL, and whatever of
/// a line was left unfinished by a connection is gone before the next one.
class SessionProtocol : public IrcProtocol
{
public:
    SessionProtocol(IrcConnection* connection, const MyIrcSession* session)
        : IrcProtocol(connection)
        , session(session)
    {
    }

    void open() override
    {
        reader.reset();
        setNickName(session->requestedNick());
        IrcProtocol::open();
    }

    void close() override
    {
        reader.reset();
        IrcProtocol::close();
    }

    void read() override
    {
        reader.append(socket()->readAll());
        QByteArray line;
        while (reader.takeLine(&line))
            (this->*privatePart())->processLine(line);
    }

    // What the library writes by itself (registration, PONG) is one line too.
    bool write(const QByteArray& data) override
    {
        return std::none_of(data.cbegin(), data.cend(), isLineBreakOrNul) && IrcProtocol::write(data);
    }

private:
    const MyIrcSession* session; // owns the connection that owns us
    LineReader reader;
};

/// The one receiver of the library's parsed messages. As a filter that keeps
/// every message, it also keeps the library's composer of summary messages
/// (MOTD, names, whois) from running: in 3.7 that composer dereferences null
/// on an MOTD line without its start. The router reads the raw replies.
class MessageTap : public QObject, public IrcMessageFilter
{
    Q_OBJECT
    Q_INTERFACES(IrcMessageFilter)

public:
    MessageTap(std::function<void(IrcMessage*)> deliver, QObject* parent)
        : QObject(parent)
        , deliver(std::move(deliver))
    {
    }

    bool messageFilter(IrcMessage* message) override
    {
        deliver(message);
        return true;
    }

private:
    std::function<void(IrcMessage*)> deliver;
};

const int defaultNickLength = 30;
const int longestReconnectDelay = 300;
// A line on the wire, CR LF included, is at most 512 bytes; a message's text
// goes out in parts of at most 400, which leaves room for the prefix that
// the server puts in front when it passes the line on.
const int longestLine = 512;
const int longestText = 400;

// The trailing parameter ends at the first line break; NUL never goes out.
QString trailingParameter(const QString& text)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    const int end = text.indexOf(lineBreak);
    QString param = end < 0 ? text : text.left(end);
    return param.remove(QChar());
}

// The first word of an ident, as the USER line needs it.
QString identWord(const QString& ident)
{
    static const QRegularExpression separator(QStringLiteral("[\\s\\x{0}]"));
    const int end = ident.indexOf(separator);
    return end < 0 ? ident : ident.left(end);
}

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

// Parts of at most limit bytes in UTF-8, cut before the last space that
// fits (servers drop a blank at the end of a line, not at its start), else
// between two characters. The parts put together are the line.
QStringList splitToFit(const QString& line, int limit)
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
        if (end < line.size() && lastSpace > start)
            end = lastSpace;
        if (end == start) // no room at all: one character, which the send refuses
            end += utf8Size(line, start).second;
        parts.append(line.mid(start, end - start));
        start = end;
    }
    if (parts.isEmpty())
        parts.append(line);
    return parts;
}

} // namespace

MyIrcSession::MyIrcSession(QObject* parent)
    : QObject(parent)
    , connection(new SessionConnection(this))
    , router(std::make_unique<SessionRouter>(this))
{
    connection->setProtocol(new SessionProtocol(connection, this));
    // The default buffer must exist before anyone hears of the connection.
    connect(connection, &IrcConnection::connecting, this, [this] {
        defaultBufferPtr = findOrCreateBuffer(host());
        startConnection();
    });
    connection->installMessageFilter(new MessageTap(
        [this](IrcMessage* message) {
            const QScopedValueRollback<bool> delivering(receiving, true);
            router->route(message);
        },
        this));
    connect(connection, &IrcConnection::connecting, this, &MyIrcSession::connected);
    connect(connection, &IrcConnection::disconnected, this, [this] { router->reset(); }); // no names, no channels
    connect(connection, &IrcConnection::disconnected, this, &MyIrcSession::disconnected);
    connect(connection, &IrcConnection::socketError, this, &MyIrcSession::socketError);
    if (parent) {
        connectByName(this, "connected()", parent, "on_connected()");
        connectByName(this, "disconnected()", parent, "on_disconnected()");
        connectByName(this, "bufferAdded(MyIrcBuffer*)", parent, "on_bufferAdded(MyIrcBuffer*)");
        connectByName(this, "bufferRemoved(MyIrcBuffer*)", parent, "on_bufferRemoved(MyIrcBuffer*)");
    }
}

MyIrcSession::~MyIrcSession()
{
    // Closed here, while this is still a whole session, so that receivers of
    // disconnected() see a consistent object; afterwards nothing reaches us.
    connection->close();
    connection->disconnect(this);
    for (MyIrcBuffer* each : qAsConst(bufferOrder))
        each->disconnect(this);
}

QString MyIrcSession::nick() const
{
    return confirmedNick.isEmpty() ? wantedNick : confirmedNick;
}

QString MyIrcSession::requestedNick() const
{
    return wantedNick;
}

bool MyIrcSession::isRegistered() const
{
    return router->isWelcomed();
}

// An unusable nick (empty, several words, line breaks) is refused outright.
void MyIrcSession::setNick(const QString& nick)
{
    if (!isValidParameter(nick))
        return;
    wantedNick = nick;
    if (isSocketConnected())
        send(QStringLiteral("NICK"), {nick});
    else if (!connection->isActive())
        connection->setNickName(nick);
    // else: a connection attempt is under way; SessionProtocol registers with it
}

int MyIrcSession::nickLength() const
{
    const int announced = connection->network()->numericLimit(IrcNetwork::NickLength);
    return announced > 0 ? announced : defaultNickLength;
}

QString MyIrcSession::nickPrefixes() const
{
    return connection->network()->prefixes().join(QString());
}

QString MyIrcSession::nickModeLetters() const
{
    return connection->network()->modes().join(QString());
}

bool MyIrcSession::isChannel(const QString& name) const
{
    return connection->network()->isChannel(name);
}

bool MyIrcSession::isMessageTarget(const QString& name) const
{
    if (!isValidParameter(name))
        return false;
    return isChannel(name) || !nickPrefixes().contains(name.at(0));
}

// A middle parameter (target, channel, key, nick) is one word that cannot be
// taken for the trailing parameter.
bool MyIrcSession::isValidParameter(const QString& param)
{
    static const QRegularExpression unsafe(QStringLiteral("[ \\r\\n\\x{0}]"));
    return !param.isEmpty() && !param.startsWith(QLatin1Char(':')) && !param.contains(unsafe);
}

QString MyIrcSession::realName() const
{
    return fullName;
}

void MyIrcSession::setRealName(const QString& name)
{
    fullName = trailingParameter(name);
}

QString MyIrcSession::ident() const
{
    return identName;
}

void MyIrcSession::setIdent(const QString& ident)
{
    identName = identWord(ident);
}

int MyIrcSession::autoReconnectDelay() const
{
    const int delay = connection->reconnectDelay();
    return delay > 0 ? delay : -1;
}

void MyIrcSession::setAutoReconnectDelay(int seconds)
{
    reconnectBase = qMax(0, seconds);
    connection->setReconnectDelay(reconnectBase);
}

QString MyIrcSession::host() const
{
    return connection->host();
}

quint16 MyIrcSession::port() const
{
    return quint16(connection->port());
}

bool MyIrcSession::isSocketConnected() const
{
    const QAbstractSocket* socket = connection->socket();
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

MyIrcBuffer* MyIrcSession::defaultBuffer() const
{
    return defaultBufferPtr;
}

MyIrcBuffer* MyIrcSession::findBuffer(const QString& receiver) const
{
    return bufferTable.value(receiver.toLower());
}

QList<MyIrcBuffer*> MyIrcSession::buffers() const
{
    return bufferOrder;
}

void MyIrcSession::removeBuffer(MyIrcBuffer* buffer)
{
    if (!buffer || !bufferOrder.contains(buffer))
        return;
    if (isChannel(buffer->receiver()))
        leavingChannels.insert(buffer->receiver().toLower());
    forgetBuffer(buffer);
    emit bufferRemoved(buffer);
}

QString MyIrcSession::channelKey(const QString& channel) const
{
    return channelKeys.value(channel.toLower());
}

bool MyIrcSession::isJoinRequested(const QString& channel) const
{
    return joinsRequested.contains(channel.toLower());
}

bool MyIrcSession::isLeaving(const QString& channel) const
{
    return leavingChannels.contains(channel.toLower());
}

void MyIrcSession::connectToServer(const QString& host, quint16 port)
{
    if (connection->isActive())
        return; // one connection at a time; the library would refuse anyway
    connection->setHost(host);
    connection->setPort(port);
    connection->setNickName(wantedNick);
    connection->setUserName(identName.isEmpty() ? wantedNick : identName);
    connection->setRealName(fullName.isEmpty() ? wantedNick : fullName);
    connection->open();
}

void MyIrcSession::disconnectFromServer()
{
    connection->close();
}

// The library sends QUIT only when registered (else it just closes), and
// keeps a QUIT from being followed by a reconnection.
bool MyIrcSession::quit(const QString& reason)
{
    const bool sending = connection->isConnected() && isSocketConnected();
    connection->quit(trailingParameter(reason));
    return sending;
}

bool MyIrcSession::join(const QString& channel, const QString& key)
{
    QStringList params{channel};
    if (!key.isEmpty())
        params.append(key);
    if (!send(QStringLiteral("JOIN"), params))
        return false;
    joinsRequested.insert(channel.toLower());
    joinKeys.insert(channel.toLower(), key);
    return true;
}

bool MyIrcSession::part(const QString& channel, const QString& reason)
{
    const bool sent
        = reason.isEmpty() ? send(QStringLiteral("PART"), {channel}) : send(QStringLiteral("PART"), {channel}, reason);
    if (sent)
        leavingChannels.insert(channel.toLower());
    return sent;
}

bool MyIrcSession::whois(const QString& nick)
{
    return send(QStringLiteral("WHOIS"), {nick, nick});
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
bool MyIrcSession::sendText(const QString& receiver, const QString& text, bool isAction)
{
    if (!isMessageTarget(receiver))
        return false;
    // Ours even when a startup command sends it while a reply is delivered.
    const QScopedValueRollback<bool> ours(receiving, false);
    const QPointer<MyIrcBuffer> target = findOrCreateBuffer(receiver);
    const QString head = QStringLiteral("PRIVMSG ") + receiver + QStringLiteral(" :");
    const QString actionStart = QStringLiteral("\001ACTION ");
    const int room = longestLine - 2 - head.toUtf8().size() - (isAction ? actionStart.size() + 1 : 0);
    bool sent = true;
    for (const QString& line : messageLines(text)) {
        for (const QString& part : splitToFit(line, qMin(longestText, room))) {
            if (target && isAction)
                emit target->ctcpActionReceived(nick(), part);
            else if (target)
                emit target->messageReceived(nick(), part);
            if (isAction || !part.isEmpty()) {
                const QString wireText = isAction ? actionStart + part + QLatin1Char('\001') : part;
                const bool partSent = send(QStringLiteral("PRIVMSG"), {receiver}, wireText);
                sent = sent && partSent;
            }
        }
    }
    return sent;
}

MyIrcBuffer* MyIrcSession::createBuffer(const QString& receiver)
{
    return new MyIrcBuffer(receiver, this);
}

MyIrcBuffer* MyIrcSession::findOrCreateBuffer(const QString& receiver)
{
    if (MyIrcBuffer* known = bufferTable.value(receiver.toLower()))
        return known;
    MyIrcBuffer* created = createBuffer(receiver);
    bufferTable.insert(receiver.toLower(), created);
    bufferOrder.append(created);
    connect(created, &QObject::destroyed, this, [this, created] { forgetBuffer(created); });
    emit bufferAdded(created);
    return created;
}

MyIrcBuffer* MyIrcSession::ensureServerBuffer()
{
    if (!defaultBufferPtr || !bufferOrder.contains(defaultBufferPtr))
        defaultBufferPtr = findOrCreateBuffer(host());
    return defaultBufferPtr;
}

MyIrcBuffer* MyIrcSession::buffer(const QString& receiver, const RouterKey&)
{
    return findOrCreateBuffer(receiver);
}

MyIrcBuffer* MyIrcSession::serverBuffer(const RouterKey&)
{
    return ensureServerBuffer();
}

void MyIrcSession::confirmNick(const QString& nick, const RouterKey&)
{
    if (!nick.isEmpty())
        confirmedNick = nick;
}

void MyIrcSession::nickRefused(const RouterKey&)
{
    if (!confirmedNick.isEmpty())
        wantedNick = confirmedNick;
}

void MyIrcSession::loggedIn(const RouterKey&)
{
    serverErrors = 0;
    connection->setReconnectDelay(qMax(0, reconnectBase));
}

// A server that keeps closing the link (a ban) is asked again less and less often.
void MyIrcSession::serverClosing(const QString& text, const RouterKey&)
{
    if (reconnectBase > 0) {
        const int doubled = reconnectBase << qMin(serverErrors, 16);
        connection->setReconnectDelay(qMin(doubled, qMax(reconnectBase, longestReconnectDelay)));
        ++serverErrors;
    }
    emit serverErrorReceived(text);
}

void MyIrcSession::channelJoined(const QString& channel, const RouterKey&)
{
    const QString name = channel.toLower();
    leavingChannels.remove(name);
    if (joinKeys.contains(name))
        channelKeys.insert(name, joinKeys.take(name));
}

void MyIrcSession::channelLeft(const QString& channel, const RouterKey&)
{
    const QString name = channel.toLower();
    leavingChannels.remove(name);
    channelKeys.remove(name);
}

void MyIrcSession::setChannelKey(const QString& channel, const QString& key, const RouterKey&)
{
    channelKeys.insert(channel.toLower(), key);
}

void MyIrcSession::startConnection()
{
    confirmedNick.clear();
    joinsRequested.clear();
    joinKeys.clear();
    // Parts that were never confirmed: that conversation is over too.
    const QList<MyIrcBuffer*> all = bufferOrder;
    for (MyIrcBuffer* each : all) {
        if (leavingChannels.contains(each->receiver().toLower())) {
            removeBuffer(each);
            each->deleteLater();
        }
    }
    leavingChannels.clear();
    router->reset();
}

void MyIrcSession::forgetBuffer(MyIrcBuffer* buffer)
{
    for (auto it = bufferTable.begin(); it != bufferTable.end();)
        it = it.value() == buffer ? bufferTable.erase(it) : std::next(it);
    bufferOrder.removeAll(buffer);
    if (defaultBufferPtr == buffer)
        defaultBufferPtr.clear();
}

// keepOldKey: the buffer still answers to its old name (the host name of the
// default buffer); a renamed query does not.
void MyIrcSession::renameBuffer(MyIrcBuffer* buffer, const QString& receiver, bool keepOldKey, const RouterKey&)
{
    const QString oldKey = buffer->receiver().toLower();
    if (!keepOldKey && bufferTable.value(oldKey) == buffer)
        bufferTable.remove(oldKey);
    bufferTable.insert(receiver.toLower(), buffer);
    buffer->setReceiver(receiver);
}

bool MyIrcSession::send(const QString& command, const QStringList& middle, const QString& trailing)
{
    if (!isSocketConnected() || !std::all_of(middle.cbegin(), middle.cend(), isValidParameter))
        return false;
    QStringList parts = QStringList{command} + middle;
    if (!trailing.isNull())
        parts.append(QLatin1Char(':') + trailingParameter(trailing));
    if (parts.join(QLatin1Char(' ')).toUtf8().size() + 2 > longestLine)
        return false; // the server would cut it
    return connection->sendCommand(IrcCommand::createQuote(parts));
}

QString MyIrcSession::messageToHtml(const QString& text)
{
    return IrcFormat::toHtml(text);
}

#include "myircsession.moc"

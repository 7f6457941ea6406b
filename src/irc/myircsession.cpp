#include "myircsession.h"

#include "byname.h"
#include "ircformat.h"
#include "linereader.h"
#include "sessionrouter.h"

#include <IrcCommand>
#include <IrcConnection>
#include <IrcMessageFilter>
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
        setNickName(session->nick());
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

// A middle parameter (target, channel, key, nick) is one word that cannot be
// taken for the trailing parameter.
bool isMiddleParameter(const QString& param)
{
    static const QRegularExpression unsafe(QStringLiteral("[ \\r\\n\\x{0}]"));
    return !param.isEmpty() && !param.startsWith(QLatin1Char(':')) && !param.contains(unsafe);
}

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
        router->reset();
    });
    connection->installMessageFilter(new MessageTap(
        [this](IrcMessage* message) {
            const QScopedValueRollback<bool> delivering(receiving, true);
            router->route(message);
        },
        this));
    connect(connection, &IrcConnection::connecting, this, &MyIrcSession::connected);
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
    return currentNick;
}

// An unusable nick (empty, several words, line breaks) is refused outright.
void MyIrcSession::setNick(const QString& nick)
{
    if (!isMiddleParameter(nick))
        return;
    currentNick = nick;
    if (isSocketConnected())
        send(QStringLiteral("NICK"), {nick});
    else if (!connection->isActive())
        connection->setNickName(nick);
    // else: a connection attempt is under way; SessionProtocol registers with it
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
    connection->setReconnectDelay(qMax(0, seconds));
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
    forgetBuffer(buffer);
    emit bufferRemoved(buffer);
}

void MyIrcSession::connectToServer(const QString& host, quint16 port)
{
    if (connection->isActive())
        return; // one connection at a time; the library would refuse anyway
    connection->setHost(host);
    connection->setPort(port);
    connection->setNickName(currentNick);
    connection->setUserName(identName.isEmpty() ? currentNick : identName);
    connection->setRealName(fullName.isEmpty() ? currentNick : fullName);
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
    return send(QStringLiteral("JOIN"), params);
}

bool MyIrcSession::part(const QString& channel, const QString& reason)
{
    return reason.isEmpty() ? send(QStringLiteral("PART"), {channel}) : send(QStringLiteral("PART"), {channel}, reason);
}

bool MyIrcSession::whois(const QString& nick)
{
    return send(QStringLiteral("WHOIS"), {nick, nick});
}

// Each line is shown before it is sent, also when it cannot be sent; an
// empty text only opens the conversation.
bool MyIrcSession::message(const QString& receiver, const QString& text)
{
    // Ours even when a startup command sends it while a reply is delivered.
    const QScopedValueRollback<bool> ours(receiving, false);
    const QPointer<MyIrcBuffer> target = findOrCreateBuffer(receiver);
    bool sent = isMiddleParameter(receiver);
    for (const QString& line : messageLines(text)) {
        if (target)
            emit target->messageReceived(currentNick, line);
        if (!line.isEmpty()) {
            const bool lineSent = send(QStringLiteral("PRIVMSG"), {receiver}, line);
            sent = sent && lineSent;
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
        currentNick = nick;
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
    if (!isSocketConnected() || !std::all_of(middle.cbegin(), middle.cend(), isMiddleParameter))
        return false;
    QStringList parts = QStringList{command} + middle;
    if (!trailing.isNull())
        parts.append(QLatin1Char(':') + trailingParameter(trailing));
    return connection->sendCommand(IrcCommand::createQuote(parts));
}

QString MyIrcSession::messageToHtml(const QString& text)
{
    return IrcFormat::toHtml(text);
}

#include "myircsession.moc"

#include "irc.h"

#include "ircrouter.h"

#include <IrcCommand>
#include <IrcConnection>
#include <IrcProtocol>
#include <IrcTextFormat>

#include <QAbstractSocket>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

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

/// Registers with the session's current nick, also when the nick was changed
/// while the connection attempt was under way.
class SessionProtocol : public IrcProtocol
{
public:
    SessionProtocol(IrcConnection* connection, const MyIrcSession* session)
        : IrcProtocol(connection), session(session) {}

    void open() override
    {
        setNickName(session->nick());
        IrcProtocol::open();
    }

private:
    const MyIrcSession* session; // owns the connection that owns us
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

bool connectByName(QObject* sender, const char* signal, QObject* receiver, const char* slot)
{
    const QMetaObject* senderMeta = sender->metaObject();
    const QMetaObject* receiverMeta = receiver->metaObject();
    const int signalIndex = senderMeta->indexOfSignal(signal);
    const int slotIndex = receiverMeta->indexOfSlot(slot);
    if (signalIndex < 0 || slotIndex < 0)
        return false;
    return QObject::connect(sender, senderMeta->method(signalIndex), receiver,
                            receiverMeta->method(slotIndex), Qt::UniqueConnection);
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
        defaultBufferPtr = buffer(host());
        router->reset();
    });
    connect(connection, &IrcConnection::messageReceived, this, [this](IrcMessage* message) {
        router->route(message);
    });
    connect(connection, &IrcConnection::connecting, this, &MyIrcSession::connected);
    connect(connection, &IrcConnection::disconnected, this, &MyIrcSession::disconnected);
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
    return reason.isEmpty() ? send(QStringLiteral("PART"), {channel})
                            : send(QStringLiteral("PART"), {channel}, reason);
}

bool MyIrcSession::whois(const QString& nick)
{
    return send(QStringLiteral("WHOIS"), {nick, nick});
}

// Each line is shown before it is sent, also when it cannot be sent; an
// empty text only opens the conversation.
bool MyIrcSession::message(const QString& receiver, const QString& text)
{
    const QPointer<MyIrcBuffer> target = buffer(receiver);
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

MyIrcBuffer* MyIrcSession::buffer(const QString& receiver)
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

MyIrcBuffer* MyIrcSession::serverBuffer()
{
    if (!defaultBufferPtr || !bufferOrder.contains(defaultBufferPtr))
        defaultBufferPtr = buffer(host());
    return defaultBufferPtr;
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
void MyIrcSession::renameBuffer(MyIrcBuffer* buffer, const QString& receiver, bool keepOldKey)
{
    if (!keepOldKey && bufferTable.value(buffer->name.toLower()) == buffer)
        bufferTable.remove(buffer->name.toLower());
    bufferTable.insert(receiver.toLower(), buffer);
    buffer->name = receiver;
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

namespace {

// The target of a link the formatter's pattern found, or empty when the text
// is not to become a link: only web and mail addresses do (a click on a file:
// or smb: link would hand local resources to the desktop).
QString linkTarget(const QString& found)
{
    const int colon = found.indexOf(QLatin1Char(':'));
    if (colon > 0 && found.midRef(colon).startsWith(QLatin1String(":/"))) {
        const QString scheme = found.left(colon).toLower();
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https")
            || scheme == QLatin1String("ftp");
        return web ? found : QString();
    }
    if (found.startsWith(QLatin1String("ftp"), Qt::CaseInsensitive) && !found.contains(QLatin1Char('@')))
        return QLatin1String("ftp://") + found;
    if (found.contains(QLatin1Char('@')) && !found.contains(QLatin1Char('/')))
        return QLatin1String("mailto:") + found;
    return QLatin1String("http://") + found;
}

QString anchor(const QString& found, const QString& target)
{
    // the attribute is quoted with ' and must not end early
    QString href = QString::fromLatin1(QUrl(target).toEncoded());
    href.replace(QLatin1Char('\''), QLatin1String("%27"));
    return QLatin1String("<a href='") + href + QLatin1String("'>") + found.toHtmlEscaped() + QLatin1String("</a>");
}

// The formatter escapes '&' and '<' but leaves '>' alone.
QString escapeClosingBrackets(const QString& html)
{
    QString out;
    out.reserve(html.size() + 16);
    bool inTag = false;
    for (const QChar c : html) {
        if (c == QLatin1Char('<'))
            inTag = true;
        if (c == QLatin1Char('>') && !inTag)
            out += QLatin1String("&gt;");
        else
            out += c;
        if (c == QLatin1Char('>'))
            inTag = false;
    }
    return out;
}

const ushort firstMark = 0xE000; // private use: stands in for a link while the formatter runs
const ushort lastMark = 0xF8FF;

bool holdsMarks(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= firstMark && c.unicode() <= lastMark; });
}

} // namespace

// Links are found here with one compiled pattern (the formatter compiles its
// own for every call, which costs more than all the rest of a line); each
// link waits as one private-use character while the formatter turns colours
// and escapes the text, so formatting around a link stays intact.
QString MyIrcSession::messageToHtml(const QString& text)
{
    static IrcTextFormat* const format = [] {
        auto* f = new IrcTextFormat;
        f->setUrlPattern(QString());
        return f;
    }();
    static const QRegularExpression links(IrcTextFormat().urlPattern(), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression formattingCode(QStringLiteral("[\\x00-\\x1f]"));

    QString marked;
    QStringList anchors;
    int from = 0;
    // a text that holds such characters itself gets no links
    QRegularExpressionMatchIterator it = links.globalMatch(holdsMarks(text) ? QString() : text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString found = match.captured(0).section(formattingCode, 0, 0); // a formatting code ends it
        const QString target = found.isEmpty() ? QString() : linkTarget(found);
        if (target.isEmpty() || anchors.size() > lastMark - firstMark)
            continue;
        marked += text.midRef(from, match.capturedStart() - from);
        marked += QChar(ushort(firstMark + anchors.size()));
        anchors << anchor(found, target);
        from = match.capturedStart() + found.size();
    }
    if (anchors.isEmpty())
        return escapeClosingBrackets(format->toHtml(text));
    marked += text.midRef(from);
    QString html = escapeClosingBrackets(format->toHtml(marked));
    for (int i = anchors.size() - 1; i >= 0; --i)
        html.replace(QChar(ushort(firstMark + i)), anchors.at(i));
    return html;
}

MyIrcBuffer::MyIrcBuffer(const QString& receiver, MyIrcSession* session)
    : QObject(session)
    , name(receiver)
{
}

MyIrcBuffer::~MyIrcBuffer() = default;

QString MyIrcBuffer::receiver() const
{
    return name;
}

MyIrcSession* MyIrcBuffer::session() const
{
    return qobject_cast<MyIrcSession*>(parent());
}

QString MyIrcBuffer::visualMode(const QString& nick) const
{
    const QString letters = nickModes.value(nickKey(nick));
    if (letters.contains(QLatin1Char('o')))
        return QStringLiteral("@");
    if (letters.contains(QLatin1Char('v')))
        return QStringLiteral("+");
    return QString();
}

bool MyIrcBuffer::message(const QString& text)
{
    MyIrcSession* owner = session();
    return owner && owner->message(name, text);
}

QString MyIrcBuffer::nickKey(const QString& nick) const
{
    if (nickModes.contains(nick))
        return nick;
    for (auto it = nickModes.cbegin(); it != nickModes.cend(); ++it) {
        if (it.key().compare(nick, Qt::CaseInsensitive) == 0)
            return it.key();
    }
    return QString();
}

bool MyIrcBuffer::dropNick(const QString& nick)
{
    const QString key = nickKey(nick);
    return !key.isNull() && nickModes.remove(key) > 0;
}

void connectBufferSignals(MyIrcBuffer* buffer, QObject* receiver)
{
    struct Wiring { const char* signal; const char* slot; };
    static const Wiring wirings[] = {
        {"topic(QString)", "on_topic(QString)"},
        {"names(QStringList)", "on_names(QStringList)"},
        {"motdReceived(QStringList)", "on_motd(QStringList)"},
        {"whoisReceived(QList<QStringList>)", "on_whois(QList<QStringList>)"},
        {"receiverChanged(QString)", "on_receiverChanged(QString)"},
        {"joined(QString)", "on_joined(QString)"},
        {"parted(QString,QString)", "on_parted(QString,QString)"},
        {"quit(QString,QString)", "on_quit(QString,QString)"},
        {"nickChanged(QString,QString)", "on_nickChanged(QString,QString)"},
        {"modeChanged(QString,QString,QString)", "on_modeChanged(QString,QString,QString)"},
        {"topicChanged(QString,QString)", "on_topicChanged(QString,QString)"},
        {"invited(QString,QString,QString)", "on_invited(QString,QString,QString)"},
        {"kicked(QString,QString,QString)", "on_kicked(QString,QString,QString)"},
        {"messageReceived(QString,QString)", "on_messageReceived(QString,QString)"},
        {"noticeReceived(QString,QString)", "on_noticeReceived(QString,QString)"},
        {"ctcpRequestReceived(QString,QString)", "on_ctcpRequestReceived(QString,QString)"},
        {"ctcpReplyReceived(QString,QString)", "on_ctcpReplyReceived(QString,QString)"},
        {"ctcpActionReceived(QString,QString)", "on_ctcpActionReceived(QString,QString)"},
        {"numericMessageReceived(QString,uint,QStringList)", "on_numericMessageReceived(QString,uint,QStringList)"},
        {"unknownMessageReceived(QString,QStringList)", "on_unknownMessageReceived(QString,QStringList)"},
    };
    if (!buffer || !receiver)
        return;
    for (const Wiring& wiring : wirings)
        connectByName(buffer, wiring.signal, receiver, wiring.slot);
}

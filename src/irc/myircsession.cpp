#include "myircsession.h"

#include "accountlogin.h"
#include "byname.h"
#include "capabilities.h"
#include "clock.h"
#include "ircformat.h"
#include "linereader.h"
#include "protocolentry.h"
#include "replydesk.h"
#include "sessionrouter.h"

#include <IrcCommand>
#include <IrcConnection>
#include <IrcMessage>
#include <IrcMessageFilter>
#include <IrcNetwork>
#include <IrcProtocol>

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QSslCipher>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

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

bool isLineBreakOrNul(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

} // namespace

/// Registers with the session's current nick, also when the nick was changed
/// while the connection attempt was under way. The capability talk is the
/// session's (Capabilities): CAP lines go there, not to the library, and
/// only its own "CAP END" goes out.
/// Reads through a LineReader: lines are bounded, split at any CR or LF and
/// cut at NUL, and whatever of a line was left unfinished by a connection is
/// gone before the next one. When the connection closes, every complete line
/// received before is handled first, in order.
///
/// Against a server that sends faster than we handle: one chain of read
/// passes at a time, and a bounded socket buffer (the kernel's TCP window
/// then slows the server down). Against one that does not read what we
/// send: more than maxOutputBytes waiting ends the link.
class SessionProtocol : public IrcProtocol
{
public:
    SessionProtocol(IrcConnection* connection, const MyIrcSession* session)
        : IrcProtocol(connection)
        , session(session)
    {
    }

    /// Called once per read pass that handled lines; caughtUp when every
    /// complete line received so far has been handled.
    std::function<void(bool caughtUp)> onHeard;
    /// The server password for PASS (empty: none).
    std::function<QString()> serverPassword;
    /// Called (from the event loop, not from inside a write) when the output
    /// passed its bound on the current connection.
    std::function<void()> onOutputJammed;

    void setCapabilities(Capabilities* negotiation) { caps = negotiation; }
    /// Where BATCH lines go instead of the library (see handleLine()).
    void setBatchSink(std::function<void(IrcMessage*)> sink) { batchSink = std::move(sink); }
    // The negotiation's outcome, kept in the library's IrcNetwork.
    void publishCapabilities(const QSet<QString>& available, const QSet<QString>& active)
    {
        setAvailableCapabilities(available);
        setActiveCapabilities(active);
    }

    void open() override
    {
        reader.reset();
        ++generation;
        continuing = false;
        jammed = false;
        passDue = true;
        if (QAbstractSocket* source = socket())
            source->setReadBufferSize(MyIrcSession::readBufferBytes);
        setNickName(session->requestedNick());
        IrcProtocol::open();
    }

    // The library calls this when the socket has closed, before it reports
    // the disconnection: what is left are lines that arrived before the
    // close, in the reader and in the socket's buffer. They are handled now,
    // all of them (the ERROR line that explains the close is usually last),
    // and a read pass still posted is void. The unfinished line goes.
    void close() override
    {
        ++generation;
        continuing = false;
        QAbstractSocket* source = socket();
        QByteArray line;
        for (;;) {
            while (reader.takeLine(&line))
                handleLine(line);
            if (!source || source->bytesAvailable() <= 0)
                break;
            reader.append(source->read(readChunk));
        }
        reader.reset();
        IrcProtocol::close();
    }

    /// Bytes taken from the socket in one pass of the event loop.
    static constexpr int readChunk = 16 * 1024;
    /// Lines handled in one pass, and the time they may take (in
    /// milliseconds); the rest wait for the next pass.
    static constexpr int linesPerPass = 256;
    static constexpr int passBudgetMs = 3;

    // The socket's readyRead. While a pass is posted, or running, that pass
    // (or the one it posts) reads what came: a second chain would only
    // multiply the passes, and the work per pass of the event loop with them.
    void read() override
    {
        if (continuing || inPass)
            return;
        readPass();
    }

    // What the library writes by itself (registration, PONG) is one line too.
    bool write(const QByteArray& data) override
    {
        if (data == "CAP END" && !(caps && caps->isEnding()))
            return true;
        if (jammed || std::any_of(data.cbegin(), data.cend(), isLineBreakOrNul))
            return false;
        if (passDue && data.startsWith("NICK "))
            writePassword();
        const bool written = IrcProtocol::write(data);
        checkOutput();
        return written;
    }

    /// Passes posted and not run yet (stale ones of a closed connection included).
    int queuedPasses() const { return posted; }
    bool isReading() const { return inPass; }

private:
    // The server password goes out where the library would put it, in front
    // of the registration's NICK. The session holds it rather than the
    // library, so that it can be dropped while the connection stays (the
    // library warns about every change of its password while connected).
    void writePassword()
    {
        passDue = false;
        const QString password = serverPassword ? serverPassword() : QString();
        if (password.isEmpty())
            return;
        QByteArray line("PASS :");
        line += password.toUtf8();
        IrcProtocol::write(line);
        line.fill('\0');
    }

    // The library holds back every line of a batch it saw open until the
    // batch ends, without any bound; the session follows batches itself
    // (SessionRouter), so BATCH lines never reach the library and each
    // line is delivered when it comes.
    void handleLine(const QByteArray& line)
    {
        if (caps && caps->takes(line))
            return;
        if (batchSink && Capabilities::commandOf(line).toUpper() == "BATCH") {
            const std::unique_ptr<IrcMessage> message(IrcMessage::fromData(line, connection()));
            if (message && message->type() == IrcMessage::Batch)
                batchSink(message.get());
            return;
        }
        processReceivedLine(this, line);
    }

    // A flood is handled a slice at a time: at most readChunk bytes, and
    // linesPerPass lines or passBudgetMs per pass of the event loop, so that input,
    // painting, timers and the host's other pages get their turn in between.
    // What is left goes on in the next pass. The socket's buffer is bounded:
    // once full, it may not say readyRead again for what it holds, so the
    // chain goes on as long as it holds anything.
    void readPass()
    {
        const int pass = generation;
        QAbstractSocket* source = socket();
        const QScopedValueRollback<bool> running(inPass, true);

        QByteArray line;
        QElapsedTimer clock;
        clock.start();
        int lines = 0;
        bool readSome = false;
        for (;;) {
            while (lines < linesPerPass && pass == generation && reader.takeLine(&line)) {
                handleLine(line);
                if (++lines % 16 == 0 && clock.hasExpired(passBudgetMs))
                    lines = linesPerPass;
            }
            if (lines >= linesPerPass || readSome || pass != generation || !source || source->bytesAvailable() <= 0)
                break;
            reader.append(source->read(readChunk));
            readSome = true;
        }
        if (pass != generation)
            return; // the connection closed meanwhile: close() has handled the rest
        const bool moreLines = lines >= linesPerPass && reader.pendingBytes() > 0;
        const bool more = moreLines || (source && source->bytesAvailable() > 0);
        if (lines > 0 && onHeard)
            onHeard(!more);
        if (more)
            postPass(pass);
    }

    void postPass(int pass)
    {
        if (continuing)
            return;
        continuing = true;
        ++posted;
        QMetaObject::invokeMethod(
            this,
            [this, pass] {
                --posted;
                if (pass != generation)
                    return;
                continuing = false;
                readPass();
            },
            Qt::QueuedConnection);
    }

    // A server that does not read what we send leaves it in the socket's
    // buffer (encrypted, on TLS, in the plain socket's beneath): past the
    // bound nothing more is written, and the link ends from the event loop.
    void checkOutput()
    {
        QAbstractSocket* target = socket();
        if (jammed || !target)
            return;
        qint64 waiting = target->bytesToWrite();
        if (auto* tls = qobject_cast<QSslSocket*>(target))
            waiting += tls->encryptedBytesToWrite();
        if (waiting <= MyIrcSession::maxOutputBytes)
            return;
        jammed = true;
        QMetaObject::invokeMethod(
            this,
            [this, pass = generation] {
                if (pass == generation && onOutputJammed)
                    onOutputJammed();
            },
            Qt::QueuedConnection);
    }

    const MyIrcSession* session;  // owns the connection that owns us
    Capabilities* caps = nullptr; // child of the connection
    std::function<void(IrcMessage*)> batchSink;
    LineReader reader;
    bool continuing = false; // a readPass() of this connection is posted
    bool inPass = false;     // a readPass() is running
    bool jammed = false;     // the output passed its bound: nothing more is written
    bool passDue = false;    // PASS goes out before the registration's NICK
    int posted = 0;          // posted passes not run yet
    int generation = 0;      // a new connection or a close voids what was posted for the last one
};

namespace {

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

// "TLSv1.3" and the like.
QString protocolName(const QSslSocket* socket)
{
    switch (socket->sessionProtocol()) {
    case QSsl::TlsV1_0: return QStringLiteral("TLSv1.0");
    case QSsl::TlsV1_1: return QStringLiteral("TLSv1.1");
    case QSsl::TlsV1_2: return QStringLiteral("TLSv1.2");
    case QSsl::TlsV1_3: return QStringLiteral("TLSv1.3");
    default: return socket->sessionCipher().protocolString();
    }
}

// The verification errors that trusting a certificate for a server waives:
// no trusted authority vouches for it. A name that does not match, an expiry
// and every other error are not waived.
bool isMissingIssuer(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate: return true;
    default: return false;
    }
}

// 64 lower-case hex digits, also from a fingerprint written with colons.
QString normalizedFingerprint(QString fingerprint)
{
    static const QRegularExpression separators(QStringLiteral("[\\s:]"));
    return fingerprint.remove(separators).toLower();
}

// A secret's characters overwritten where they are (when the string is
// their only owner), then dropped.
void overwrite(QString* secret)
{
    if (!secret->isEmpty())
        secret->fill(QChar(u'\0'));
    secret->clear();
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

// Parts of at most limit bytes in UTF-8, cut at the last space that fits,
// else between two characters. The space at a cut is dropped (peers would
// show it in front of the next part): the parts joined with one space, where
// they were cut at a space, are the line. Of several blanks in a row the cut
// takes the first, so that no part ends with a blank, which servers drop.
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
        int next = end;
        if (end < line.size()) {
            int cut = line.at(end) == QLatin1Char(' ') ? end : lastSpace;
            while (cut > start && line.at(cut - 1) == QLatin1Char(' '))
                --cut;
            if (cut > start) {
                end = cut;
                next = cut + 1;
            }
        }
        if (end == start) // no room at all: one character, which the send refuses
            next = end += utf8Size(line, start).second;
        parts.append(line.mid(start, end - start));
        start = next;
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
    , replyDesk(new ReplyDesk(this))
    , login(new AccountLogin(connection))
    , timeSource(Clock::system())
{
    qRegisterMetaType<MyIrcSession::LinkFailure>();
    // The waits between attempts are the session's, on its clock: the
    // library's own reconnection stays off (its delay 0).
    makeTimers();
    protocol = new SessionProtocol(connection, this);
    protocol->onHeard = [this](bool caughtUp) { heardFromServer(caughtUp); };
    protocol->serverPassword = [this] { return serverPassword; };
    protocol->onOutputJammed = [this] { dropLink(LinkFailure::OutputBacklog); };
    SessionProtocol* const lines = protocol;
    negotiation
        = new Capabilities(connection, login, [lines](const QSet<QString>& available, const QSet<QString>& active) {
              lines->publishCapabilities(available, active);
          });
    protocol->setCapabilities(negotiation);
    protocol->setBatchSink([this](IrcMessage* message) {
        const QScopedValueRollback<bool> delivering(receiving, true);
        router->route(message);
    });
    connection->setProtocol(protocol);
    connection->network()->setRequestedCapabilities(Capabilities::wanted());
    // The default buffer must exist before anyone hears of the connection.
    connect(connection, &IrcConnection::connecting, this, [this] {
        adoptServerBuffer();
        startConnection();
    });
    connection->installMessageFilter(new MessageTap(
        [this](IrcMessage* message) {
            const QScopedValueRollback<bool> delivering(receiving, true);
            if (!login->handle(message))
                router->route(message);
        },
        this));
    connect(connection, &IrcConnection::connecting, this, &MyIrcSession::onConnecting);
    connect(connection, &IrcConnection::disconnected, this, [this] {
        router->reset(); // no names, no channels
        watchLink(Watch::None, 0);
    });
    // A TLS connection that never got past its handshake was never announced.
    connect(connection, &IrcConnection::disconnected, this, [this] {
        const bool wasAnnounced = announced;
        announced = false;
        if (wasAnnounced || !connection->isSecure())
            emit disconnected();
    });
    connect(connection, &IrcConnection::socketError, this, &MyIrcSession::socketError);
    connect(connection, &IrcConnection::statusChanged, this, [this](IrcConnection::Status status) {
        if (status == IrcConnection::Connecting)
            attemptOpen = true;
        else if (status == IrcConnection::Error)
            failAttempt(true);
    });
    connect(login, &AccountLogin::loggedIn, this, &MyIrcSession::accountLoggedIn);
    connect(login, &AccountLogin::failed, this, &MyIrcSession::accountLoginFailed);
    connect(login, &AccountLogin::notOffered, this, &MyIrcSession::accountLoginNotOffered);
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
    nickRetryStopped = false;
    requestNick(nick);
}

void MyIrcSession::requestNick(const QString& nick)
{
    const QString previous = std::exchange(wantedNick, nick);
    if (isSocketConnected()) {
        if (!send(QStringLiteral("NICK"), {nick}))
            return;
        if (!isRegistered() && earlierTries.size() < maxNickRetries + 1)
            earlierTries.append(foldCase(previous));
        emit nickRequested(nick);
    } else if (!connection->isActive()) {
        connection->setNickName(nick);
    }
    // else: a connection attempt is under way; SessionProtocol registers with it
}

bool MyIrcSession::hasCapability(const QString& name) const
{
    return negotiation->isActive(name);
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

// The library's own test also skips status prefixes ("@#chan" would be a
// channel) and, before ISUPPORT, knows no "&": the session decides itself.
bool MyIrcSession::isChannel(const QString& name) const
{
    return !name.isEmpty() && channelTypes().contains(name.at(0));
}

QString MyIrcSession::channelTypes() const
{
    return announcedChannelTypes.isNull() ? QStringLiteral("#&") : announcedChannelTypes;
}

QString MyIrcSession::foldCase(const QString& name) const
{
    return ::foldCase(name, mapping);
}

void MyIrcSession::setChannelTypes(const QString& types)
{
    announcedChannelTypes = types;
}

void MyIrcSession::setCaseMapping(CaseMapping caseMapping)
{
    if (caseMapping == mapping)
        return;
    mapping = caseMapping;
    bufferTable.refold();
    joinKeys.refold();
    channelKeys.refold();
    joinsRequested.refold();
    joinedChannels.refold();
    leavingChannels.refold();
    router->refold();
    for (MyIrcBuffer* each : qAsConst(bufferOrder))
        each->refoldNicks();
}

void MyIrcSession::setClock(Clock* clock)
{
    timeSource = clock ? clock : Clock::system();
    delete reconnectTimer;
    delete watchTimer;
    makeTimers();
    watching = Watch::None;
    stampedAt = -1;
}

void MyIrcSession::makeTimers()
{
    reconnectTimer = timeSource->createTimer(this);
    connect(reconnectTimer, &ClockTimer::timeout, this, &MyIrcSession::onReconnectTimeout);
    watchTimer = timeSource->createTimer(this);
    connect(watchTimer, &ClockTimer::timeout, this, &MyIrcSession::onWatchTimeout);
}

// A flood stamps thousands of events in the same millisecond: the clock's
// wall-clock time is asked once per millisecond of its count.
QDateTime MyIrcSession::now() const
{
    const qint64 ms = timeSource->elapsed();
    if (ms != stampedAt || !stamp.isValid()) {
        stampedAt = ms;
        stamp = timeSource->now();
    }
    return stamp;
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
    return reconnectDelay > 0 ? reconnectDelay : -1;
}

void MyIrcSession::setAutoReconnectDelay(int seconds)
{
    reconnectBase = qMax(0, seconds);
    reconnectDelay = reconnectBase;
}

void MyIrcSession::setSecure(bool secure)
{
    secureWanted = secure;
}

bool MyIrcSession::isSecure() const
{
    return secureWanted;
}

void MyIrcSession::setTrustedCertificates(const QHash<quint16, QString>& fingerprintByPort)
{
    trustedFingerprints.clear();
    for (auto it = fingerprintByPort.cbegin(); it != fingerprintByPort.cend(); ++it)
        trustedFingerprints.insert(it.key(), normalizedFingerprint(it.value()));
}

QString MyIrcSession::trustedCertificate(quint16 port) const
{
    return trustedFingerprints.value(port);
}

void MyIrcSession::acceptRejectedCertificateOnce()
{
    allowedOnce = lastRejection;
}

// The passwords are held in copies of our own, so that dropPasswords()
// overwrites the only copy rather than detaching from a shared one.
void MyIrcSession::setServerPassword(const QString& password)
{
    const QString line = trailingParameter(password);
    overwrite(&serverPassword);
    serverPassword = QString(line.unicode(), line.size());
    passwordsDropped = false;
}

void MyIrcSession::setAccountLogin(const QString& account, const QString& password)
{
    accountName = account;
    overwrite(&accountPassword);
    accountPassword = QString(password.unicode(), password.size());
    passwordsDropped = false;
}

void MyIrcSession::setPasswordSource(PasswordSource source)
{
    passwordSource = std::move(source);
}

bool MyIrcSession::holdsPasswords() const
{
    return !accountPassword.isEmpty() || !serverPassword.isEmpty();
}

void MyIrcSession::dropPasswords()
{
    overwrite(&serverPassword);
    overwrite(&accountPassword);
    passwordsDropped = true;
}

int MyIrcSession::queuedReadPasses() const
{
    return protocol->queuedPasses();
}

bool MyIrcSession::isHandlingLines() const
{
    return protocol->isReading();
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
    return bufferTable.value(receiver);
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
        leavingChannels.insert(buffer->receiver(), true);
    forgetBuffer(buffer);
    emit bufferRemoved(buffer);
}

QString MyIrcSession::channelKey(const QString& channel) const
{
    return channelKeys.value(channel);
}

bool MyIrcSession::isInChannel(const QString& channel) const
{
    return joinedChannels.contains(channel);
}

bool MyIrcSession::isJoinRequested(const QString& channel) const
{
    return joinsRequested.contains(channel);
}

bool MyIrcSession::isLeaving(const QString& channel) const
{
    return leavingChannels.contains(channel);
}

void MyIrcSession::connectToServer(const QString& host, quint16 port)
{
    connectToServer(host, port, port);
}

void MyIrcSession::connectToServer(const QString& host, quint16 firstPort, quint16 lastPort)
{
    if (connection->isActive())
        return; // one connection at a time; the library would refuse anyway
    this->firstPort = firstPort;
    this->lastPort = qMax(firstPort, lastPort);
    roundStart = firstPort;
    nextPort = firstPort;
    stopped = false;
    reconnectTimer->stop();
    reached = false;
    announced = false;
    ++attemptSerial;
    prepareSocket();
    connection->setHost(host);
    connection->setPort(firstPort);
    connection->setNickName(wantedNick);
    connection->setUserName(identName.isEmpty() ? wantedNick : identName);
    connection->setRealName(fullName.isEmpty() ? wantedNick : fullName);
    connection->open();
}

void MyIrcSession::prepareSocket()
{
    const bool isTls = qobject_cast<QSslSocket*>(connection->socket()) != nullptr;
    if (secureWanted == isTls)
        return;
    if (!secureWanted) {
        connection->setSocket(new QTcpSocket(connection));
        return;
    }
    // Verifies the peer against the system's authorities and the host name;
    // a certificate that fails ends the handshake unless onSslErrors() accepts it.
    auto* socket = new QSslSocket(connection);
    connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this,
            [this, socket](const QList<QSslError>& errors) { onSslErrors(socket, errors); });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { onEncrypted(socket); });
    connection->setSocket(socket);
}

// The certificate trusted for this host and port has only the errors of a
// missing trusted issuer waived, each for the certificate it was reported
// with; anything else (another name, an expiry) is asked about again.
//
// On a rejection, the registration the library wrote at the TCP connect
// still waits in the socket for the handshake. Aborting the socket first
// drops it unsent; the library's close() alone would flush it, which
// resumes the handshake.
void MyIrcSession::onSslErrors(QSslSocket* socket, const QList<QSslError>& errors)
{
    const QSslCertificate certificate = socket->peerCertificate(); // the leaf
    const QString fingerprint = certificate.isNull()
        ? QString()
        : QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
    CertificateRejection seen{host(), port(), fingerprint, {}};
    QStringList reasons;
    bool trustable = !errors.isEmpty();
    for (const QSslError& error : errors) {
        seen.errors.append(int(error.error()));
        reasons.append(error.errorString());
        trustable = trustable && isMissingIssuer(error.error());
    }
    const bool pinned = !fingerprint.isEmpty() && trustedFingerprints.value(seen.port) == fingerprint;
    const CertificateRejection once = std::exchange(allowedOnce, CertificateRejection());
    const bool yesOnce = !fingerprint.isEmpty() && once.fingerprint == fingerprint && once.host == seen.host
        && once.port == seen.port && std::all_of(seen.errors.cbegin(), seen.errors.cend(), [&once](int error) {
               return once.errors.contains(error);
           });
    if ((pinned && trustable) || yesOnce) {
        socket->ignoreSslErrors(errors); // exactly these: no others in this handshake
        return;
    }
    lastRejection = seen;
    ++attemptSerial; // and no next attempt
    attemptOpen = false;
    reconnectTimer->stop();
    socket->abort();
    connection->close();
    emit certificateRejected(reasons, fingerprint, trustable);
}

void MyIrcSession::onEncrypted(QSslSocket* socket)
{
    allowedOnce = CertificateRejection(); // a yes holds for one handshake
    announced = true;
    watchLink(Watch::Registration, registrationTimeoutMs);
    emit connected();
    emit secureConnectionEstablished(protocolName(socket));
}

void MyIrcSession::onConnecting()
{
    reached = true;
    const bool secure = connection->isSecure();
    if (secure)
        login->start(accountName, accountPassword);
    else
        login->reset();
    negotiation->reset();
    if (secure) {
        watchLink(Watch::Handshake, handshakeTimeoutMs);
        return; // announced once the certificate is accepted
    }
    announced = true;
    watchLink(Watch::Registration, registrationTimeoutMs);
    emit connected();
    if (!accountPassword.isEmpty())
        emit accountPasswordWithheld();
}

// After a failed attempt (refused, dropped, a failed handshake) the next
// one goes to the next port of the range: at once within a round for an
// attempt that was refused, else after the reconnect delay in force.
void MyIrcSession::failAttempt(bool tlsReport)
{
    if (!attemptOpen || firstPort == 0)
        return; // an attempt fails once; a closed connection's late errors do not count
    attemptOpen = false;
    watchLink(Watch::None, 0);
    // A TLS attempt that got its TCP connection and never became secure.
    if (auto* tls = qobject_cast<QSslSocket*>(connection->socket()); tlsReport && tls && reached && !announced)
        emit secureConnectionFailed(tls->errorString());
    const quint16 current = port();
    const quint16 next = current >= lastPort || current < firstPort ? firstPort : quint16(current + 1);
    const bool moveOn = !reached && next != roundStart;
    reached = false;
    if (!moveOn)
        roundStart = next;
    nextPort = next;
    if (moveOn) {
        // The library is still busy with the failure: the next attempt starts after it.
        QTimer::singleShot(0, this, [this, serial = attemptSerial] {
            if (serial == attemptSerial)
                onReconnectTimeout();
        });
    } else {
        scheduleReconnect();
    }
    emit attemptFailed(next);
}

// The link watch. Every phase has its one timeout; the silence phase looks
// at when the server was last heard (stamped once per read pass, so a flood
// costs nothing here) and waits again for the rest when it was heard since.
void MyIrcSession::watchLink(Watch phase, qint64 ms)
{
    watching = phase;
    if (phase == Watch::None)
        watchTimer->stop();
    else
        watchTimer->start(ms);
}

void MyIrcSession::heardFromServer(bool caughtUp)
{
    lastHeard = timeSource->elapsed();
    emit linesHandled();
    if (caughtUp)
        emit this->caughtUp();
}

void MyIrcSession::onWatchTimeout()
{
    const qint64 now = timeSource->elapsed();
    switch (watching) {
    case Watch::None: break;
    case Watch::Handshake: dropLink(LinkFailure::SecureHandshakeTimeout); break;
    case Watch::Registration: dropLink(LinkFailure::RegistrationTimeout); break;
    case Watch::Silence:
        if (now - lastHeard < silenceBeforePingMs) {
            watchLink(Watch::Silence, silenceBeforePingMs - (now - lastHeard));
        } else {
            pingSentAt = now;
            send(QStringLiteral("PING"), {}, host());
            watchLink(Watch::Answer, pingTimeoutMs);
        }
        break;
    case Watch::Answer: // any line since the PING counts as its answer
        if (lastHeard >= pingSentAt)
            watchLink(Watch::Silence, qMax<qint64>(1, silenceBeforePingMs - (now - lastHeard)));
        else
            dropLink(LinkFailure::PingTimeout);
        break;
    }
}

// As a lost connection: the lines received before are handled, the
// disconnection is reported, and the attempt fails with the usual plan
// (the next port or the reconnect delay).
void MyIrcSession::dropLink(LinkFailure why)
{
    static const char* const texts[] = {
        "Secure connection timed out",
        "Registration timed out",
        "Connection timed out",
        "The server is not reading what we send (over 1 MiB waiting)",
    };
    watchLink(Watch::None, 0);
    if (!connection->isActive())
        return;
    const int serial = attemptSerial;
    emit linkFailed(why, QString::fromLatin1(texts[int(why)]));
    if (serial != attemptSerial)
        return; // a receiver closed or reopened meanwhile
    connection->close();
    if (serial == attemptSerial)
        failAttempt(false);
}

void MyIrcSession::scheduleReconnect()
{
    if (stopped || reconnectDelay <= 0)
        return;
    reconnectTimer->start(qint64(reconnectDelay) * 1000);
}

void MyIrcSession::onReconnectTimeout()
{
    if (stopped || connection->isActive())
        return;
    connection->setPort(nextPort);
    openAttempt();
}

// The passwords were dropped after the last registration: they are read
// again (from the store, by the page's source) for the next one.
void MyIrcSession::openAttempt()
{
    if (!passwordsDropped || !passwordSource) {
        connection->open();
        return;
    }
    const int request = ++passwordRequest;
    const QPointer<MyIrcSession> self(this);
    passwordSource([self, request, serial = attemptSerial](const QString& server, const QString& account) {
        if (!self || request != self->passwordRequest || serial != self->attemptSerial || self->stopped
            || self->connection->isActive())
            return;
        self->setServerPassword(server);
        self->setAccountLogin(self->accountName, account);
        self->connection->open();
    });
}

void MyIrcSession::disconnectFromServer()
{
    ++attemptSerial;
    attemptOpen = false;
    stopped = true;
    reconnectTimer->stop();
    watchLink(Watch::None, 0);
    connection->close();
}

// The library sends QUIT only when registered (else it just closes).
bool MyIrcSession::quit(const QString& reason)
{
    const bool sending = connection->isConnected() && isSocketConnected();
    stopped = true;
    reconnectTimer->stop();
    // "QUIT :" and the reason fit in one line: a longer reason is cut where
    // splitToFit() would cut it (the server would cut it anywhere).
    const QString quitHead = QStringLiteral("QUIT :");
    connection->quit(splitToFit(trailingParameter(reason), longestLine - 2 - quitHead.size()).value(0));
    return sending;
}

bool MyIrcSession::join(const QString& channel, const QString& key)
{
    QStringList params{channel};
    if (!key.isEmpty())
        params.append(key);
    if (!send(QStringLiteral("JOIN"), params))
        return false;
    joinsRequested.insert(channel, true);
    joinKeys.insert(channel, key);
    return true;
}

bool MyIrcSession::part(const QString& channel, const QString& reason)
{
    const bool sent
        = reason.isEmpty() ? send(QStringLiteral("PART"), {channel}) : send(QStringLiteral("PART"), {channel}, reason);
    if (sent)
        leavingChannels.insert(channel, true);
    return sent;
}

bool MyIrcSession::whois(const QString& nick)
{
    if (!send(QStringLiteral("WHOIS"), {nick, nick}))
        return false;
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
    // With echo-message the server shows what it took, with its time; an
    // empty text (opening the conversation) never goes out and is shown here.
    const bool serverEchoes = negotiation->isActive(QStringLiteral("echo-message")) && isSocketConnected();
    bool sent = true;
    for (const QString& line : messageLines(text)) {
        for (const QString& part : splitToFit(line, qMin(longestText, room))) {
            const bool goesOut = isAction || !part.isEmpty();
            if (target && !(serverEchoes && goesOut)) {
                BufferEvent echo;
                echo.kind = isAction ? BufferEvent::Action : BufferEvent::Message;
                echo.time = now();
                echo.origin = nick();
                echo.target = receiver;
                echo.text = part;
                echo.own = true;
                target->deliver(echo);
            }
            if (goesOut) {
                const QString wireText = isAction ? actionStart + part + QLatin1Char('\001') : part;
                const bool partSent = send(QStringLiteral("PRIVMSG"), {receiver}, wireText);
                sent = sent && partSent;
            }
        }
    }
    return sent;
}

bool MyIrcSession::topic(const QString& channel, const QString& text)
{
    return text.isNull() ? send(QStringLiteral("TOPIC"), {channel}) : send(QStringLiteral("TOPIC"), {channel}, text);
}

bool MyIrcSession::kick(const QString& channel, const QString& nick, const QString& reason)
{
    return reason.isEmpty() ? send(QStringLiteral("KICK"), {channel, nick})
                            : send(QStringLiteral("KICK"), {channel, nick}, reason);
}

bool MyIrcSession::mode(const QString& target, const QStringList& modesAndArguments)
{
    return send(QStringLiteral("MODE"), QStringList{target} + modesAndArguments);
}

bool MyIrcSession::away(const QString& text)
{
    return text.isEmpty() ? send(QStringLiteral("AWAY"), {}) : send(QStringLiteral("AWAY"), {}, text);
}

bool MyIrcSession::notice(const QString& target, const QString& text)
{
    return isMessageTarget(target) && send(QStringLiteral("NOTICE"), {target}, text);
}

bool MyIrcSession::invite(const QString& nick, const QString& channel)
{
    return send(QStringLiteral("INVITE"), {nick, channel});
}

bool MyIrcSession::ctcpRequest(const QString& target, const QString& request)
{
    QString text = trailingParameter(request);
    text.remove(QLatin1Char('\001'));
    return isMessageTarget(target) && !text.isEmpty()
        && send(QStringLiteral("PRIVMSG"), {target}, QLatin1Char('\001') + text + QLatin1Char('\001'));
}

bool MyIrcSession::ctcpReply(const QString& target, const QString& reply)
{
    QString text = trailingParameter(reply);
    text.remove(QLatin1Char('\001'));
    return isMessageTarget(target) && !text.isEmpty()
        && send(QStringLiteral("NOTICE"), {target}, QLatin1Char('\001') + text + QLatin1Char('\001'));
}

bool MyIrcSession::names(const QString& channel)
{
    return send(QStringLiteral("NAMES"), {channel});
}

bool MyIrcSession::list(const QString& mask)
{
    return mask.isEmpty() ? send(QStringLiteral("LIST"), {}) : send(QStringLiteral("LIST"), {mask});
}

// The whole line goes as the command word of send(), which checks only the
// parameters: so the line itself is checked here.
bool MyIrcSession::quote(const QString& line)
{
    const bool unsafe = std::any_of(line.cbegin(), line.cend(), [](QChar c) {
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.isNull();
    });
    return !line.trimmed().isEmpty() && !unsafe && send(line, {});
}

void MyIrcSession::setIgnoreMasks(const QStringList& masks)
{
    ignoreMasks = masks;
}

// IRC masks know only * and ?; Qt's wildcards would read "[" and "]", which
// are nick characters, as sets. So the mask is escaped and its two
// wildcards put back.
bool MyIrcSession::isIgnored(const QString& prefix) const
{
    if (ignoreMasks.isEmpty())
        return false;
    const QString full = foldCase(prefix);
    const QString nickOnly = full.left(full.indexOf(QLatin1Char('!')));
    for (const QString& mask : ignoreMasks) {
        QString pattern = QRegularExpression::escape(foldCase(mask));
        pattern.replace(QLatin1String("\\*"), QLatin1String(".*")).replace(QLatin1String("\\?"), QLatin1String("."));
        const QRegularExpression matcher(QLatin1String("\\A(?:") + pattern + QLatin1String(")\\z"),
                                         QRegularExpression::DotMatchesEverythingOption);
        const bool hostMask = mask.contains(QLatin1Char('!')) || mask.contains(QLatin1Char('@'));
        if (matcher.match(hostMask ? full : nickOnly).hasMatch())
            return true;
    }
    return false;
}

MyIrcBuffer* MyIrcSession::createBuffer(const QString& receiver)
{
    return new MyIrcBuffer(receiver, this);
}

MyIrcBuffer* MyIrcSession::findOrCreateBuffer(const QString& receiver)
{
    if (MyIrcBuffer* known = bufferTable.value(receiver))
        return known;
    MyIrcBuffer* created = createBuffer(receiver);
    bufferTable.insert(receiver, created);
    bufferOrder.append(created);
    connect(created, &QObject::destroyed, this, [this, created] { forgetBuffer(created); });
    emit bufferAdded(created);
    return created;
}

// There is one conversation with the server, whatever the server is
// called: a connection to another host (the setting changed) renames it
// rather than making a second one, so the lines, the login's commands and
// the rejoins stay with the Status tab.
void MyIrcSession::adoptServerBuffer()
{
    if (!defaultBufferPtr || !bufferOrder.contains(defaultBufferPtr)) {
        defaultBufferPtr = findOrCreateBuffer(host());
        return;
    }
    if (bufferTable.value(host()) == defaultBufferPtr)
        return; // the same host: the buffer keeps the server's own name
    bufferTable.removeValue(defaultBufferPtr.data());
    if (!bufferTable.value(host()))
        bufferTable.insert(host(), defaultBufferPtr);
    defaultBufferPtr->setReceiver(host());
}

MyIrcBuffer* MyIrcSession::ensureServerBuffer()
{
    if (!defaultBufferPtr || !bufferOrder.contains(defaultBufferPtr))
        defaultBufferPtr = findOrCreateBuffer(host());
    return defaultBufferPtr;
}

MyIrcBuffer* MyIrcSession::buffer(const QString& receiver)
{
    return findOrCreateBuffer(receiver);
}

MyIrcBuffer* MyIrcSession::serverBuffer()
{
    return ensureServerBuffer();
}

void MyIrcSession::confirmNick(const QString& nick)
{
    if (!nick.isEmpty())
        confirmedNick = nick;
}

void MyIrcSession::restoreConfirmedNick()
{
    if (!confirmedNick.isEmpty())
        wantedNick = confirmedNick;
}

// The number goes onto the nick asked for last, and the count never
// restarts: guest, then guest0, then guest01; never past the server's
// length nor longestRetryNick (a server may announce any NICKLEN), and at
// most maxNickRetries times per registration. Then the wait is for the
// user's /nick: further refusals until then are not answered. A refusal
// of a nick asked for before the last one is late (a server that answered
// one NICK twice): the plan has moved on already.
void MyIrcSession::retryNick(const QString& refusedNick, const QString& reason)
{
    if (nickRetryStopped || (!isSameName(refusedNick, wantedNick) && earlierTries.contains(foldCase(refusedNick))))
        return;
    const QString newNick = requestedNick() + QString::number(nickRetryCount);
    if (nickTries >= maxNickRetries || newNick.size() > qMin(nickLength(), longestRetryNick)) {
        nickRetryStopped = true;
        emit nickRetryExhausted(refusedNick, reason);
        return;
    }
    ++nickRetryCount;
    ++nickTries;
    requestNick(newNick);
    emit nickRetry(newNick, refusedNick, reason);
}

// A server may send the welcome again: the registration is done once.
void MyIrcSession::loggedIn()
{
    serverErrors = 0;
    reconnectDelay = reconnectBase;
    if (watching == Watch::Registration || watching == Watch::Handshake) {
        lastHeard = timeSource->elapsed();
        watchLink(Watch::Silence, silenceBeforePingMs);
    }
    dropPasswords();
    emit registered();
}

// Not before the welcome: a server may send the end of the MOTD early.
void MyIrcSession::motdDone()
{
    if (readyEmitted || !isRegistered())
        return;
    readyEmitted = true;
    emit ready();
}

// A server that keeps closing the link (a ban) is asked again less and less often.
void MyIrcSession::serverClosing(const QString& text)
{
    if (reconnectBase > 0) {
        const int doubled = reconnectBase << qMin(serverErrors, 16);
        reconnectDelay = qMin(doubled, qMax(reconnectBase, longestReconnectDelay));
        ++serverErrors;
    }
    emit serverErrorReceived(text);
}

void MyIrcSession::channelJoined(const QString& channel)
{
    leavingChannels.remove(channel);
    joinedChannels.insert(channel, true);
    if (joinKeys.contains(channel))
        channelKeys.insert(channel, joinKeys.take(channel));
}

void MyIrcSession::channelLeft(const QString& channel)
{
    leavingChannels.remove(channel);
    joinedChannels.remove(channel);
    // The key stays: /hop after a kick joins with it again.
}

void MyIrcSession::setChannelKey(const QString& channel, const QString& key)
{
    channelKeys.insert(channel, key);
}

void MyIrcSession::startConnection()
{
    confirmedNick.clear();
    readyEmitted = false;
    nickTries = 0;
    nickRetryStopped = false;
    earlierTries.clear();
    joinsRequested.clear();
    joinedChannels.clear();
    joinKeys.clear();
    // Until its ISUPPORT says otherwise, the server is taken to use the defaults.
    announcedChannelTypes.clear();
    setCaseMapping(CaseMapping::Rfc1459);
    // Parts that were never confirmed: that conversation is over too.
    const QList<MyIrcBuffer*> all = bufferOrder;
    for (MyIrcBuffer* each : all) {
        if (leavingChannels.contains(each->receiver())) {
            removeBuffer(each);
            each->deleteLater();
        }
    }
    leavingChannels.clear();
    router->reset();
}

void MyIrcSession::forgetBuffer(MyIrcBuffer* buffer)
{
    bufferTable.removeValue(buffer);
    bufferOrder.removeAll(buffer);
    if (defaultBufferPtr == buffer)
        defaultBufferPtr.clear();
}

// keepOldName: the buffer still answers to its old name (the host name of the
// default buffer); a renamed query does not. A query renamed onto the name
// of another query takes its place: two buffers of one name would each get
// part of the conversation (what we send goes to the one the name finds).
MyIrcBuffer* MyIrcSession::renameBuffer(MyIrcBuffer* buffer, const QString& receiver, bool keepOldName)
{
    const QString oldName = buffer->receiver();
    MyIrcBuffer* replaced = nullptr;
    if (!keepOldName) {
        if (bufferTable.value(oldName) == buffer)
            bufferTable.remove(oldName);
        MyIrcBuffer* holder = bufferTable.value(receiver);
        if (holder && holder != buffer && holder != defaultBufferPtr && !isChannel(holder->receiver())) {
            forgetBuffer(holder);
            replaced = holder;
        }
    }
    bufferTable.insert(receiver, buffer);
    buffer->setReceiver(receiver);
    return replaced;
}

bool MyIrcSession::send(const QString& command, const QStringList& middle, const QString& trailing)
{
    if (!isSocketConnected() || !std::all_of(middle.cbegin(), middle.cend(), isValidParameter))
        return false;
    QStringList parts = QStringList{command} + middle;
    if (!trailing.isNull())
        parts.append(QLatin1Char(':') + trailingParameter(trailing));
    const QString line = parts.join(QLatin1Char(' '));
    if (line.toUtf8().size() + 2 > longestLine)
        return false; // the server would cut it
    if (sendGate) {
        sendGate(line);
        return true;
    }
    // The library leaves a command without a parent to deleteLater() once
    // sent; ours goes with this call instead. Its parameters may hold string
    // data of this library's image (the command word), and a deferred delete
    // that runs after an unload would read it there.
    const std::unique_ptr<IrcCommand> quote(IrcCommand::createQuote(parts));
    quote->setParent(this);
    return connection->sendCommand(quote.get());
}

void MyIrcSession::setSendGate(SendGate gate)
{
    sendGate = std::move(gate);
}

// The line was checked by send() when it was handed to the gate.
bool MyIrcSession::sendLine(const QString& line)
{
    if (!isSocketConnected())
        return false;
    return connection->sendRaw(line);
}

QString MyIrcSession::messageToHtml(const QString& text)
{
    return IrcFormat::toHtml(text);
}

#include "myircsession.moc"

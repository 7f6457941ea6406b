#include "sessionlink.h"

#include "accountlogin.h"
#include "capabilities.h"
#include "clientcertificate.h"
#include "clock.h"
#include "linereader.h"
#include "protocolentry.h"
#include "requests.h"
#include "timetag.h"

#include <IrcCommand>
#include <IrcConnection>
#include <IrcMessage>
#include <IrcMessageFilter>
#include <IrcNetwork>
#include <IrcProtocol>

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSslCipher>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include <sys/ioctl.h>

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

/// Registers with the session's current nick (registrationNick), also when the nick was changed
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
    explicit SessionProtocol(IrcConnection* connection)
        : IrcProtocol(connection)
    {
    }

    /// The nick the registration asks for.
    std::function<QString()> registrationNick;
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
    /// Where the "time" tag of the line being handled goes (see handleLine()).
    void setLineTimeSink(TimeTag* sink) { lineTime = sink; }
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
        if (registrationNick)
            setNickName(registrationNick());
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
    /// The time the passes of every connection may take together in one
    /// round of the event loop's posted events (several networks' passes
    /// run back to back there, with no timer or paint in between), in
    /// milliseconds; a pass that finds it spent waits for the next round.
    static constexpr int roundBudgetMs = 8;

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

    /// Whether bytes received wait to be handled: in the reader, in the
    /// socket's buffer or still in the system's (asked of the system: the
    /// socket reads from there only when the event loop says so).
    bool inputWaiting() const
    {
        if (reader.pendingBytes() > 0)
            return true;
        QAbstractSocket* source = socket();
        if (!source)
            return false;
        if (source->bytesAvailable() > 0)
            return true;
        const qintptr descriptor = source->socketDescriptor();
        int queued = 0;
        return descriptor >= 0 && ::ioctl(int(descriptor), FIONREAD, &queued) == 0 && queued > 0;
    }
    bool isReading() const { return inPass; }

private:
    // The server password goes out where the library would put it, in front
    // of the registration's NICK. The link holds it rather than the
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
    // A line's "time" tag is read here, not by the library (see TimeTag),
    // and holds for the handling of that line only.
    void handleLine(QByteArray& line)
    {
        if (lineTime) {
            lineTime->take(line);
            const auto between = qScopeGuard([this] { lineTime->valid = false; });
            handleUntimed(line);
        } else {
            handleUntimed(line);
        }
    }

    void handleUntimed(const QByteArray& line)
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
    // postedIn: the round in which this pass was posted; -1: not posted
    // (the socket said readyRead).
    void readPass(qint64 postedIn = -1)
    {
        const int pass = generation;
        QAbstractSocket* source = socket();
        // The event loop runs what was posted during one round of posted
        // events in the next one, and passes that follow each other with
        // nothing in between belong to one round; once the round has had
        // its time, this pass waits for the next one.
        Round& round = currentRound();
        const qint64 now = round.clock.nsecsElapsed();
        if (postedIn == round.id || now - round.lastEnd > roundGapNs) {
            ++round.id;
            round.start = now;
        }
        const qint64 budgetNs = qMin<qint64>(passBudgetMs * nsPerMs, roundBudgetMs * nsPerMs - (now - round.start));
        if (budgetNs <= 0) {
            postPass(pass);
            return;
        }
        const QScopedValueRollback<bool> running(inPass, true);

        QByteArray line;
        int lines = 0;
        bool readSome = false;
        for (;;) {
            while (lines < linesPerPass && pass == generation && reader.takeLine(&line)) {
                handleLine(line);
                if (++lines % 16 == 0 && round.clock.nsecsElapsed() - now > budgetNs)
                    lines = linesPerPass;
            }
            if (lines >= linesPerPass || readSome || pass != generation || !source || source->bytesAvailable() <= 0)
                break;
            reader.append(source->read(readChunk));
            readSome = true;
        }
        round.lastEnd = round.clock.nsecsElapsed();
        if (pass != generation)
            return; // the connection closed meanwhile: close() has handled the rest
        const bool moreLines = lines >= linesPerPass && reader.pendingBytes() > 0;
        const bool more = moreLines || (source && source->bytesAvailable() > 0);
        if (lines > 0 && onHeard)
            onHeard(!more);
        if (more)
            postPass(pass);
    }

    // The passes of every connection of this thread (the GUI thread's).
    struct Round
    {
        QElapsedTimer clock;
        qint64 id = 0;                // counts the rounds
        qint64 start = 0;             // when the round's first pass began
        qint64 lastEnd = -roundGapNs; // when the last pass ended
        Round() { clock.start(); }
    };
    static constexpr qint64 nsPerMs = 1000 * 1000;
    /// A pass that begins within this many nanoseconds of the last one's end
    /// is of the same round.
    static constexpr qint64 roundGapNs = 500 * 1000;
    static Round& currentRound()
    {
        static thread_local Round round;
        return round;
    }

    void postPass(int pass)
    {
        if (continuing)
            return;
        continuing = true;
        ++posted;
        QMetaObject::invokeMethod(
            this,
            [this, pass, round = currentRound().id] {
                --posted;
                if (pass != generation)
                    return;
                continuing = false;
                readPass(round);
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

    Capabilities* caps = nullptr; // child of the connection
    std::function<void(IrcMessage*)> batchSink;
    TimeTag* lineTime = nullptr;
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

const int longestReconnectDelay = 300;

// A server's secure-connection policy ("sts"); port 0 and duration -1: not given.
struct StsPolicy
{
    quint16 port = 0;
    qint64 duration = -1;
};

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

} // namespace
// The connection is a child of the session (the link's parent), made after
// the link: so it is deleted after the link, and stays where a look at the
// session's children has always found it.
SessionLink::SessionLink(QObject* parent)
    : QObject(parent)
    , connection(new SessionConnection(parent))
    , timeSource(Clock::system())
{
    // The waits between attempts are the link's, on its clock: the
    // library's own reconnection stays off (its delay 0).
    makeTimers();
    protocol = new SessionProtocol(connection);
    protocol->onHeard = [this](bool caughtUp) { heardFromServer(caughtUp); };
    protocol->serverPassword = [this] { return serverPassword; };
    protocol->onOutputJammed = [this] { dropLink(MyIrcSession::LinkFailure::OutputBacklog); };
    connection->setProtocol(protocol);
    connection->network()->setRequestedCapabilities(Capabilities::wanted());
    connect(connection, &IrcConnection::connecting, this, [this] {
        emit opening();
        onConnecting();
    });
    connect(connection, &IrcConnection::disconnected, this, [this] {
        emit closed();
        watchLink(Watch::None, 0);
        // A TLS connection that never got past its handshake was never announced.
        const bool wasAnnounced = announced;
        announced = false;
        if (wasAnnounced || !connection->isSecure())
            emit disconnected();
    });
    connect(connection, &IrcConnection::socketError, this, &SessionLink::socketError);
    connect(connection, &IrcConnection::statusChanged, this, [this](IrcConnection::Status status) {
        if (status == IrcConnection::Connecting)
            attemptOpen = true;
        else if (status == IrcConnection::Error)
            failAttempt(true);
    });
}

SessionLink::~SessionLink()
{
    shutDown();
}

void SessionLink::shutDown()
{
    connection->close();
    connection->disconnect(this);
}

void SessionLink::setAttemptNick(const QString& nick)
{
    if (!connection->isActive())
        connection->setNickName(nick);
}

IrcConnection* SessionLink::ircConnection() const
{
    return connection;
}

// The tap is the one receiver of the library's parsed messages; BATCH lines
// come from the protocol (see SessionProtocol::handleLine()).
void SessionLink::setLineTimeSink(TimeTag* sink)
{
    protocol->setLineTimeSink(sink);
}

void SessionLink::setMessageSink(std::function<void(IrcMessage*)> sink)
{
    protocol->setBatchSink(sink);
    connection->installMessageFilter(new MessageTap(std::move(sink), this));
}

void SessionLink::setRegistrationNick(std::function<QString()> nick)
{
    protocol->registrationNick = std::move(nick);
}

void SessionLink::setNegotiation(AccountLogin* accountLogin, Capabilities* capabilities)
{
    login = accountLogin;
    negotiation = capabilities;
    protocol->setCapabilities(capabilities);
    negotiation->setPolicyHandler([this](const QString& value) { return onSecurePolicy(value); });
}

// "port=6697,duration=2592000,preload": a key the policy lacks, or gives
// badly, is missing (port 0, duration -1). A duration beyond about 68 years
// is cut there.
static StsPolicy parsePolicy(const QString& value)
{
    StsPolicy policy;
    const QStringList keys = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& key : keys) {
        const int equals = key.indexOf(QLatin1Char('='));
        const QStringRef name = key.leftRef(equals < 0 ? key.size() : equals);
        const QString number = equals < 0 ? QString() : key.mid(equals + 1);
        const bool digits = !number.isEmpty() && number.size() <= 12
            && std::all_of(number.cbegin(), number.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (name == QLatin1String("port") && digits && number.toInt() >= 1 && number.toInt() <= 65535)
            policy.port = quint16(number.toInt());
        else if (name == QLatin1String("duration") && digits)
            policy.duration = qMin<qint64>(number.toLongLong(), std::numeric_limits<qint32>::max());
    }
    return policy;
}

// On a clear-text connection nothing more goes out once the policy is
// seen: no capability request, no login, no CAP END. (PASS, NICK and USER
// went out with "CAP LS" at the connect, before the server's answer.)
bool SessionLink::onSecurePolicy(const QString& value)
{
    const StsPolicy policy = parsePolicy(value);
    if (!connection->isSecure()) {
        // Only while registering: a registered link is not torn down by a
        // later announcement (CAP NEW), the next connection follows it.
        if (policy.port == 0 || connection->isConnected())
            return false; // nothing to act on
        upgradeToSecure(policy.port);
        return true;
    }
    if (policy.duration >= 0)
        emit securePolicyReceived(host(), port(), policy.duration);
    return false;
}

// The line that brought the policy is being handled: the connection is
// closed and opened again from the event loop.
void SessionLink::upgradeToSecure(quint16 port)
{
    const int serial = ++attemptSerial;
    attemptOpen = false;
    reconnectTimer->stop();
    watchLink(Watch::None, 0);
    QTimer::singleShot(0, this, [this, serial, port] {
        if (serial != attemptSerial || stopped)
            return;
        emit secureUpgrade(port); // first: the reason before the closing
        if (serial != attemptSerial || stopped)
            return;
        connection->close();
        secureWanted = true;
        firstPort = lastPort = roundStart = nextPort = port;
        reached = false;
        announced = false;
        ++attemptSerial;
        prepareSocket();
        applyClientCertificate();
        connection->setPort(port);
        QTimer::singleShot(0, this, [this, serial = attemptSerial] {
            if (serial == attemptSerial && !stopped && !connection->isActive())
                openAttempt();
        });
    });
}

void SessionLink::publishCapabilities(const QSet<QString>& available, const QSet<QString>& active)
{
    protocol->publishCapabilities(available, active);
}

void SessionLink::setClock(Clock* clock)
{
    timeSource = clock ? clock : Clock::system();
    delete reconnectTimer;
    delete watchTimer;
    makeTimers();
    watching = Watch::None;
}

void SessionLink::makeTimers()
{
    reconnectTimer = timeSource->createTimer(this);
    connect(reconnectTimer, &ClockTimer::timeout, this, &SessionLink::onReconnectTimeout);
    watchTimer = timeSource->createTimer(this);
    connect(watchTimer, &ClockTimer::timeout, this, &SessionLink::onWatchTimeout);
}

void SessionLink::setAutoReconnectDelay(int seconds)
{
    reconnectBase = qMax(0, seconds);
    reconnectDelay = reconnectBase;
}

void SessionLink::setTrustedCertificates(const QHash<quint16, QString>& fingerprintByPort)
{
    trustedFingerprints.clear();
    for (auto it = fingerprintByPort.cbegin(); it != fingerprintByPort.cend(); ++it)
        trustedFingerprints.insert(it.key(), normalizedFingerprint(it.value()));
}

// The passwords are held in copies of our own, so that dropPasswords()
// overwrites the only copy rather than detaching from a shared one.
void SessionLink::setServerPassword(const QString& password)
{
    const QString line = Requests::trailingParameter(password);
    overwrite(&serverPassword);
    serverPassword = QString(line.unicode(), line.size());
    passwordsDropped = false;
}

void SessionLink::setAccountLogin(const QString& account, const QString& password)
{
    accountName = account;
    overwrite(&accountPassword);
    accountPassword = QString(password.unicode(), password.size());
    passwordsDropped = false;
}

void SessionLink::setPasswordSource(MyIrcSession::PasswordSource source)
{
    passwordSource = std::move(source);
}

void SessionLink::dropPasswords()
{
    overwrite(&serverPassword);
    overwrite(&accountPassword);
    passwordsDropped = true;
}

int SessionLink::queuedReadPasses() const
{
    return protocol->queuedPasses();
}

bool SessionLink::isHandlingLines() const
{
    return protocol->isReading();
}

bool SessionLink::hasInputWaiting() const
{
    return protocol->inputWaiting();
}

QString SessionLink::host() const
{
    return connection->host();
}

quint16 SessionLink::port() const
{
    return quint16(connection->port());
}

bool SessionLink::isSocketConnected() const
{
    const QAbstractSocket* socket = connection->socket();
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

void SessionLink::connectToServer(const QString& host, quint16 firstPort, quint16 lastPort, const QString& nick,
                                  const QString& userName, const QString& realName)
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
    applyClientCertificate();
    connection->setHost(host);
    connection->setPort(firstPort);
    connection->setNickName(nick);
    connection->setUserName(userName);
    connection->setRealName(realName);
    connection->open();
}

void SessionLink::prepareSocket()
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

// Read at each connection, so a file replaced meanwhile counts; what is
// wrong with it is told, and the link goes on without it.
void SessionLink::applyClientCertificate()
{
    presentsCertificate = false;
    auto* socket = qobject_cast<QSslSocket*>(connection->socket());
    if (!socket)
        return;
    ClientCertificate client;
    if (!certificatePath.isEmpty()) {
        client = ClientCertificate::load(certificatePath);
        if (!client.isUsable()) {
            emit clientCertificateFailed(client.error);
            client = ClientCertificate();
        }
    }
    socket->setLocalCertificate(client.certificate);
    socket->setPrivateKey(client.key);
    presentsCertificate = !client.key.isNull();
}

// The certificate trusted for this host and port has only the errors of a
// missing trusted issuer waived, each for the certificate it was reported
// with; anything else (another name, an expiry) is asked about again.
//
// On a rejection, the registration the library wrote at the TCP connect
// still waits in the socket for the handshake. Aborting the socket first
// drops it unsent; the library's close() alone would flush it, which
// resumes the handshake.
void SessionLink::onSslErrors(QSslSocket* socket, const QList<QSslError>& errors)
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

void SessionLink::onEncrypted(QSslSocket* socket)
{
    allowedOnce = CertificateRejection(); // a yes holds for one handshake
    announced = true;
    watchLink(Watch::Registration, MyIrcSession::registrationTimeoutMs);
    emit connected();
    emit secureConnectionEstablished(protocolName(socket));
}

void SessionLink::onConnecting()
{
    reached = true;
    const bool secure = connection->isSecure();
    if (secure)
        login->start(accountName, accountPassword, presentsCertificate);
    else
        login->reset();
    negotiation->reset();
    if (secure) {
        watchLink(Watch::Handshake, MyIrcSession::handshakeTimeoutMs);
        return; // announced once the certificate is accepted
    }
    announced = true;
    watchLink(Watch::Registration, MyIrcSession::registrationTimeoutMs);
    emit connected();
    if (!accountPassword.isEmpty())
        emit accountPasswordWithheld();
}

// After a failed attempt (refused, dropped, a failed handshake) the next
// one goes to the next port of the range: at once within a round for an
// attempt that was refused, else after the reconnect delay in force.
void SessionLink::failAttempt(bool tlsReport)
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
void SessionLink::watchLink(Watch phase, qint64 ms)
{
    watching = phase;
    if (phase == Watch::None)
        watchTimer->stop();
    else
        watchTimer->start(ms);
}

void SessionLink::heardFromServer(bool caughtUp)
{
    lastHeard = timeSource->elapsed();
    emit linesHandled();
    if (caughtUp)
        emit this->caughtUp();
}

void SessionLink::onWatchTimeout()
{
    const qint64 now = timeSource->elapsed();
    switch (watching) {
    case Watch::None: break;
    case Watch::Handshake: dropLink(MyIrcSession::LinkFailure::SecureHandshakeTimeout); break;
    case Watch::Registration: dropLink(MyIrcSession::LinkFailure::RegistrationTimeout); break;
    case Watch::Silence:
        if (now - lastHeard < MyIrcSession::silenceBeforePingMs) {
            watchLink(Watch::Silence, MyIrcSession::silenceBeforePingMs - (now - lastHeard));
        } else {
            pingSentAt = now;
            send(QStringLiteral("PING"), {}, host());
            watchLink(Watch::Answer, MyIrcSession::pingTimeoutMs);
        }
        break;
    case Watch::Answer: // any line since the PING counts as its answer
        if (lastHeard >= pingSentAt)
            watchLink(Watch::Silence, qMax<qint64>(1, MyIrcSession::silenceBeforePingMs - (now - lastHeard)));
        else
            dropLink(MyIrcSession::LinkFailure::PingTimeout);
        break;
    }
}

// As a lost connection: the lines received before are handled, the
// disconnection is reported, and the attempt fails with the usual plan
// (the next port or the reconnect delay).
void SessionLink::dropLink(MyIrcSession::LinkFailure why)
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

void SessionLink::scheduleReconnect()
{
    if (stopped || reconnectDelay <= 0)
        return;
    reconnectTimer->start(qint64(reconnectDelay) * 1000);
}

void SessionLink::onReconnectTimeout()
{
    if (stopped || connection->isActive())
        return;
    connection->setPort(nextPort);
    openAttempt();
}

// The passwords were dropped after the last registration: they are read
// again (from the store, by the page's source) for the next one.
void SessionLink::openAttempt()
{
    if (!passwordsDropped || !passwordSource) {
        connection->open();
        return;
    }
    const int request = ++passwordRequest;
    const QPointer<SessionLink> self(this);
    passwordSource([self, request, serial = attemptSerial](const QString& server, const QString& account) {
        if (!self || request != self->passwordRequest || serial != self->attemptSerial || self->stopped
            || self->connection->isActive())
            return;
        self->setServerPassword(server);
        self->setAccountLogin(self->accountName, account);
        self->connection->open();
    });
}

void SessionLink::disconnectFromServer()
{
    ++attemptSerial;
    attemptOpen = false;
    stopped = true;
    reconnectTimer->stop();
    watchLink(Watch::None, 0);
    connection->close();
}

// The library sends QUIT only when registered (else it just closes).
bool SessionLink::quit(const QString& reason)
{
    const bool sending = connection->isConnected() && isSocketConnected();
    stopped = true;
    reconnectTimer->stop();
    connection->quit(Requests::quitReason(reason));
    return sending;
}

void SessionLink::registrationDone()
{
    serverErrors = 0;
    reconnectDelay = reconnectBase;
    if (watching == Watch::Registration || watching == Watch::Handshake) {
        lastHeard = timeSource->elapsed();
        watchLink(Watch::Silence, MyIrcSession::silenceBeforePingMs);
    }
    dropPasswords();
}

// A server that keeps closing the link (a ban) is asked again less and less often.
void SessionLink::serverClosing()
{
    if (reconnectBase > 0) {
        const int doubled = reconnectBase << qMin(serverErrors, 16);
        reconnectDelay = qMin(doubled, qMax(reconnectBase, longestReconnectDelay));
        ++serverErrors;
    }
}

// A line of checked parts, or null: a parameter that is no one word, a line
// the server would cut, no connection.
QString SessionLink::checkedLine(const QString& command, const QStringList& middle, const QString& trailing,
                                 QStringList* parts) const
{
    if (!isSocketConnected() || !std::all_of(middle.cbegin(), middle.cend(), Requests::isValidParameter))
        return QString();
    *parts = QStringList{command} + middle;
    if (!trailing.isNull())
        parts->append(QLatin1Char(':') + Requests::trailingParameter(trailing));
    const QString line = parts->join(QLatin1Char(' '));
    if (line.toUtf8().size() + 2 > Requests::longestLine)
        return QString(); // the server would cut it
    if (utf8Only && utf8Only() && !line.isValidUtf16())
        return QString();
    return line;
}

// The library leaves a command without a parent to deleteLater() once
// sent; ours goes with this call instead. Its parameters may hold string
// data of this library's image (the command word), and a deferred delete
// that runs after an unload would read it there.
bool SessionLink::sendParts(const QStringList& parts)
{
    const std::unique_ptr<IrcCommand> quote(IrcCommand::createQuote(parts));
    quote->setParent(this);
    return connection->sendCommand(quote.get());
}

bool SessionLink::send(const QString& command, const QStringList& middle, const QString& trailing, const QString& tags)
{
    QStringList parts;
    QString line = checkedLine(command, middle, trailing, &parts);
    if (line.isNull())
        return false;
    if (!tags.isEmpty()) {
        parts.prepend(QLatin1Char('@') + tags);
        line.prepend(parts.constFirst() + QLatin1Char(' '));
    }
    if (sendGate) {
        sendGate(line);
        return true;
    }
    return sendParts(parts);
}

bool SessionLink::sendNow(const QString& command, const QStringList& middle)
{
    QStringList parts;
    return !checkedLine(command, middle, QString(), &parts).isNull() && sendParts(parts);
}

bool SessionLink::offer(const QString& command, const QStringList& middle)
{
    QStringList parts;
    const QString line = checkedLine(command, middle, QString(), &parts);
    if (line.isNull())
        return false;
    return typingGate ? typingGate(line) : sendParts(parts);
}

void SessionLink::setTypingGate(MyIrcSession::TypingGate gate)
{
    typingGate = std::move(gate);
}

void SessionLink::setSendGate(MyIrcSession::SendGate gate)
{
    sendGate = std::move(gate);
}

bool SessionLink::sendLines(const QStringList& lines)
{
    if (!isSocketConnected() || lines.isEmpty())
        return false;
    for (const QString& line : lines) {
        const bool unsafe
            = line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')) || line.contains(QChar());
        if (unsafe || line.toUtf8().size() + 2 > Requests::longestLine)
            return false;
    }
    const QString unit = lines.join(QStringLiteral("\r\n"));
    if (sendGate) {
        sendGate(unit);
        return true;
    }
    return sendLine(unit);
}

// The line was checked by send() or sendLines() when it was handed to the gate.
bool SessionLink::sendLine(const QString& line)
{
    if (!isSocketConnected())
        return false;
    if (!line.contains(QLatin1Char('\n')))
        return connection->sendRaw(line);
    bool sent = true;
    for (const QStringRef& part : line.splitRef(QStringLiteral("\r\n")))
        sent = connection->sendRaw(part.toString()) && sent;
    return sent;
}

#include "sessionlink.moc"

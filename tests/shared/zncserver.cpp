/*
 * Runs a private ZNC for end-to-end tests. start() writes znc.conf from the setters' values,
 * launches ZNC unprivileged when needed, and judges readiness from its debug output plus a probe
 * connection. The wait helpers all test output, which ServerProcess fills as ZNC prints, until a
 * condition matches or time runs out. Setters take effect only at the next start() that actually
 * launches ZNC, because the configuration is written there.
 */
#include "zncserver.h"

#include "eventwait.h"
#include "freeports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>

namespace {

const char* const program = "/usr/bin/znc";

// A line of ZNC's debug log with a line the upstream sent it, tags and all.
QRegularExpression fromUpstream(const QString& pattern)
{
    // The optional group allows a tag block before the line, e.g. "IRC -> ZNC [@time=... :srv 001
    // alice" as well as "IRC -> ZNC [:srv 001 alice".
    return QRegularExpression(QStringLiteral("IRC -> ZNC \\[(@\\S+ )?") + pattern);
}

} // namespace

ZncServer::ZncServer(QObject* parent)
    : ServerProcess(parent)
    , listenPort(FreePorts::one())
{
}

ZncServer::~ZncServer()
{
    stop(); // before the folder and the files it uses go
}

bool ZncServer::isAvailable()
{
    // When the test runs as root, setpriv must be there as well as the binary.
    return QFileInfo(QString::fromLatin1(program)).isExecutable() && canStartUnprivileged();
}

void ZncServer::setUpstream(const QString& host, quint16 port, const QString& password)
{
    upstreamHost = host;
    upstreamPort = port;
    upstreamPassword = password;
}

void ZncServer::addChannel(const QString& channel)
{
    channels << channel;
}

void ZncServer::setKeepBuffers(bool keep)
{
    keepBuffers = keep;
}

bool ZncServer::start(int ms)
{
    // Already running: returns true without rewriting the configuration, so setter calls made
    // since then have no effect.
    if (isRunning())
        return true;
    if (!folder.isValid() || !writeConfig())
        return false;
    // Clearing the log keeps earlier runs from satisfying the waits below, and restarts the count
    // of detachments().
    output.clear();
    const QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--debug"), QStringLiteral("--no-color"),
                                QStringLiteral("--datadir"), folder.path()};
    if (!startUnprivileged(QString::fromLatin1(program), arguments, folder.path(), ms))
        return false;
    // One deadline covers all three waits, so ms bounds the whole start rather than each step.
    QDeadlineTimer deadline(ms);
    // ZNC binds its listener before it says it stays open; a test
    // connection confirms it.
    const bool up
        = waitUntil([this] { return output.contains(QLatin1String("Staying open for debugging")) || !isRunning(); },
                    &process, &QProcess::readyReadStandardOutput, ms);
    // ZNC exiting also ends the wait, so isRunning() tells that apart from success.
    if (!up || !isRunning())
        return false;
    QTcpSocket probe;
    probe.connectToHost(host(), listenPort);
    // A floor of 1 ms makes a used-up deadline still try the probe briefly rather than pass zero
    // or less.
    const bool accepted = probe.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 1)));
    probe.abort();
    // Without an upstream there is no 001 to wait for, so an accepted probe is enough.
    if (!accepted || upstreamPort == 0)
        return accepted;
    const QRegularExpression welcome = fromUpstream(QStringLiteral(":\\S+ 001 "));
    // The predicate also stops when ZNC exits; the final isRunning() turns that case into false.
    return waitUntil([this, &welcome] { return output.contains(welcome) || !isRunning(); }, &process,
                     &QProcess::readyReadStandardOutput, int(qMax<qint64>(deadline.remainingTime(), 1)))
        && isRunning();
}

bool ZncServer::waitUntilJoined(const QString& channel, int ms)
{
    // Example: nick alice and #c match ":alice!~alice@host JOIN :#c]". Requiring a space or "]"
    // after the name keeps #c from matching #chan.
    const QRegularExpression joined
        = fromUpstream(QStringLiteral(":%1!\\S+ JOIN :?%2[ \\]]")
                           .arg(QRegularExpression::escape(nick()), QRegularExpression::escape(channel)));
    // Unlike start(), an exited ZNC does not end this wait early; it lasts the full ms.
    return waitUntil([this, &joined] { return output.contains(joined); }, &process, &QProcess::readyReadStandardOutput,
                     ms);
}

bool ZncServer::waitUntilLogged(const QString& text, int ms)
{
    // Plain substring search over the log of the current run, so text logged before this call also
    // counts.
    return waitUntil([this, &text] { return output.contains(text); }, &process, &QProcess::readyReadStandardOutput, ms);
}

// ZNC's debug log says "USR::<user> == Disconnected()" when one of the
// user's clients went away.
int ZncServer::detachments() const
{
    // Counts over the whole log of the current run; start() resets it to 0 by clearing output.
    return output.count(QStringLiteral("USR::%1 == Disconnected()").arg(userName()));
}

bool ZncServer::waitUntilDetachments(int count, int ms)
{
    // >= means a wait for 1 also passes once two detachments happened.
    return waitUntil([this, count] { return detachments() >= count; }, &process, &QProcess::readyReadStandardOutput,
                     ms);
}

QString ZncServer::host() const
{
    return QStringLiteral("127.0.0.1");
}

quint16 ZncServer::port() const
{
    return listenPort;
}

QString ZncServer::userName()
{
    return QStringLiteral("alice");
}

QString ZncServer::networkName()
{
    return QStringLiteral("test");
}

QString ZncServer::password()
{
    return QStringLiteral("secret");
}

QString ZncServer::nick()
{
    return QStringLiteral("alice");
}

QString ZncServer::serverPassword()
{
    return userName() + QLatin1Char('/') + networkName() + QLatin1Char(':') + password();
}

QString ZncServer::log() const
{
    return output;
}

bool ZncServer::writeConfig()
{
    // ZNC reads configs/znc.conf under the folder passed as --datadir.
    const QString configs = folder.filePath(QStringLiteral("configs"));
    if (!QDir().mkpath(configs))
        return false;
    QString config;
    QTextStream out(&config);
    out << "Version = 1.8.2\n"
        << "AnonIPLimit = 1000\n"
        << "ConnectDelay = 0\n"
        << "ServerThrottle = 0\n"
        << "<Listener irc>\n"
        << "\tHost = " << host() << "\n\tPort = " << listenPort << "\n"
        << "\tIPv4 = true\n\tIPv6 = false\n\tSSL = false\n\tAllowIRC = true\n\tAllowWeb = false\n"
        << "</Listener>\n"
        << "<User " << userName() << ">\n"
        << "\t<Pass password>\n\t\tMethod = plain\n\t\tHash = " << password() << "\n\t</Pass>\n"
        << "\tAdmin = true\n"
        << "\tNick = " << nick() << "\n\tAltNick = " << nick() << "_\n\tIdent = " << nick() << "\n"
        << "\tRealName = ZNC test user\n"
        << "\tAutoClearChanBuffer = " << (keepBuffers ? "false" : "true") << "\n"
        << "\tAutoClearQueryBuffer = " << (keepBuffers ? "false" : "true") << "\n"
        << "\tChanBufferSize = 500\n\tQueryBufferSize = 500\n"
        << "\t<Network " << networkName() << ">\n";
    // With port 0 no Server line is written, so ZNC connects nowhere and start() skips the 001
    // wait.
    if (upstreamPort != 0) {
        out << "\t\tServer = " << upstreamHost << ' ' << upstreamPort;
        if (!upstreamPassword.isEmpty())
            out << ' ' << upstreamPassword;
        out << "\n";
    }
    out << "\t\tFloodRate = 1000\n\t\tFloodBurst = 1000\n";
    // An empty Chan block per channel is enough for ZNC to join it.
    for (const QString& channel : channels)
        out << "\t\t<Chan " << channel << ">\n\t\t</Chan>\n";
    out << "\t</Network>\n"
        << "</User>\n";
    // The flush moves the stream's buffered text into config before the string is written out.
    out.flush();
    // The earlier file is replaced, so each launch uses the current settings.
    return writeFile(configs + QStringLiteral("/znc.conf"), config);
}

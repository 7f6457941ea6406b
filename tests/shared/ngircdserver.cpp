/*
 * Starts ngircd as a child process with a configuration built in a temporary folder, and waits
 * until it serves clients. The setters only store values; writeConfig() turns them into
 * ngircd.conf, the MOTD file and, with TLS, a DH parameter file, so they take effect at the next
 * start(). start() writes those files, launches the program in the foreground, then waits for each
 * port's "Now listening" log line and a successful test connection.
 */
#include "ngircdserver.h"

#include "eventwait.h"
#include "freeports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTextStream>

namespace {

const char* const program = "/usr/sbin/ngircd";

// RFC 7919's ffdhe2048 group (openssl genpkey -genparam -algorithm DH
// -pkeyopt group:ffdhe2048), so ngircd need not compute parameters.
const char* const dhParameters
    = "-----BEGIN DH PARAMETERS-----\n"
      "MIIBCAKCAQEA//////////+t+FRYortKmq/cViAnPTzx2LnFg84tNpWp4TZBFGQz\n"
      "+8yTnc4kmz75fS/jY2MMddj2gbICrsRhetPfHtXV/WVhJDP1H18GbtCFY2VVPe0a\n"
      "87VXE15/V8k1mE8McODmi3fipona8+/och3xWKE2rec1MKzKT0g6eXq8CrGCsyT7\n"
      "YdEIqUuyyOP7uWrat2DX9GgdT0Kj3jlN9K5W7edjcrsZCwenyO4KbXCeAvzhzffi\n"
      "7MA0BM0oNC9hkXL+nOmFg/+OTxIy7vKBg8P+OxtMb61zO7X8vC7CIAXFjvGDfRaD\n"
      "ssbzSibBsu/6iGtCOGEoXJf//////////wIBAg==\n"
      "-----END DH PARAMETERS-----\n";

} // namespace

NgircdServer::NgircdServer(QObject* parent)
    : ServerProcess(parent)
    , serverPort(FreePorts::one())
{
}

NgircdServer::~NgircdServer()
{
    stop(); // before the folder and the files it uses go
}

QStringList NgircdServer::motdLines()
{
    return {QStringLiteral("Welcome to the test server."), QStringLiteral("Second line of the MOTD.")};
}

bool NgircdServer::isAvailable()
{
    return QFileInfo(QString::fromLatin1(program)).isExecutable();
}

bool NgircdServer::start(int ms)
{
    // An already running server returns true without rewriting the configuration, so setters
    // called since then change nothing until it is stopped.
    if (isRunning())
        return true;
    // A folder that could not be created or a file that could not be written fails here, before
    // any process is launched.
    if (!folder.isValid() || !writeConfig())
        return false;
    // Cleared so the listening check matches only lines logged by this run.
    output.clear();
    process.start(QString::fromLatin1(program),
                  {QStringLiteral("-n"), QStringLiteral("-f"), folder.filePath(QStringLiteral("ngircd.conf"))});
    // The launch and the listening check each get the whole ms, so start() can take up to about
    // twice that.
    if (!process.waitForStarted(ms))
        return false;
    return waitUntilListening(ms);
}

QString NgircdServer::host() const
{
    return QStringLiteral("127.0.0.1");
}

quint16 NgircdServer::port() const
{
    return serverPort;
}

quint16 NgircdServer::sslPort() const
{
    return tlsPort;
}

QString NgircdServer::password() const
{
    return serverPassword;
}

void NgircdServer::setPort(quint16 port)
{
    serverPort = port;
}

void NgircdServer::enableTls(const QString& certificateFile, const QString& privateKeyFile, quint16 port)
{
    certFile = certificateFile;
    keyFile = privateKeyFile;
    tlsPort = port;
    // Picks a free port when 0 was given, and also when the chosen one equals the client port:
    // enableTls(c, k, 6667) with serverPort 6667 ends with some other free port.
    while (tlsPort == 0 || tlsPort == serverPort)
        tlsPort = FreePorts::one();
}

void NgircdServer::setPassword(const QString& password)
{
    serverPassword = password;
}

void NgircdServer::setLoginTimeout(int seconds)
{
    pongTimeout = seconds;
}

QString NgircdServer::log() const
{
    return output;
}

bool NgircdServer::writeConfig()
{
    const QString motdPath = folder.filePath(QStringLiteral("motd"));
    const QString includes = folder.filePath(QStringLiteral("conf.d"));
    // IncludeDir points at this new, empty folder, so ngircd reads no configuration snippets from
    // anywhere else.
    QDir().mkpath(includes);
    QString config;
    QTextStream(&config) << "[Global]\n"
                         << "\tName = " << serverName << "\n"
                         << "\tInfo = Test server\n"
                         << "\tAdminInfo1 = Test\n\tAdminInfo2 = Local\n\tAdminEMail = admin@" << serverName << "\n"
                         << "\tListen = " << host() << "\n"
                         << "\tPorts = " << serverPort << "\n"
                         << "\tMotdFile = " << motdPath << "\n";
    // An empty password writes no Password line, so clients then need no PASS.
    if (!serverPassword.isEmpty())
        QTextStream(&config) << "\tPassword = " << serverPassword << "\n";
    QTextStream(&config) << "[Limits]\n"
                         << "\tMaxConnectionsIP = 0\n\tMaxNickLength = 30\n\tMaxPenaltyTime = 0\n"
                         << "\tPingTimeout = 600\n\tPongTimeout = " << pongTimeout << "\n\tIdleTimeout = 300\n"
                         << "[Options]\n"
                         << "\tPAM = no\n\tDNS = no\n\tIdent = no\n"
                         << "\tIncludeDir = " << includes << "\n";
    const QString dhPath = folder.filePath(QStringLiteral("dhparams.pem"));
    if (tlsPort != 0) {
        QTextStream(&config) << "[SSL]\n"
                             << "\tPorts = " << tlsPort << "\n"
                             << "\tCertFile = " << certFile << "\n"
                             << "\tKeyFile = " << keyFile << "\n"
                             << "\tDHFile = " << dhPath << "\n";
        if (!writeFile(dhPath, QString::fromLatin1(dhParameters)))
            return false;
    }
    // The && stops at the first failed write, so ngircd.conf is written last, after every file it
    // names.
    return writeFile(motdPath, motdLines().join(QLatin1Char('\n')) + QLatin1Char('\n'))
        && writeFile(folder.filePath(QStringLiteral("ngircd.conf")), config);
}

bool NgircdServer::waitUntilListening(int ms)
{
    QDeadlineTimer deadline(ms);
    // The client port is checked first and gets the full ms; the TLS port gets what is left, at
    // least 1 ms. For example, with ms 5000 and 1200 spent, it gets 3800.
    if (!waitUntilListening(serverPort, ms))
        return false;
    return tlsPort == 0 || waitUntilListening(tlsPort, int(qMax<qint64>(deadline.remainingTime(), 1)));
}

// ngircd logs "Now listening on [127.0.0.1]:<port>" once its socket is open;
// a test connection then confirms it.
bool NgircdServer::waitUntilListening(quint16 port, int ms)
{
    // The trailing space keeps port 6667 from matching a logged 66670.
    const QString listening = QStringLiteral("Now listening on [%1]:%2 ").arg(host()).arg(port);
    // The wait also ends when the process exits, so a server that fails at startup returns false
    // at once instead of after ms.
    const bool logged = waitUntil([this, &listening] { return output.contains(listening) || !isRunning(); }, &process,
                                  &QProcess::readyReadStandardOutput, ms);
    if (!logged || !isRunning())
        return false;
    QTcpSocket probe;
    probe.connectToHost(host(), port);
    const bool accepted = probe.waitForConnected(ms);
    probe.abort();
    return accepted;
}

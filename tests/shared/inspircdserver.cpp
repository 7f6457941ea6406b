/*
 * Runs a throwaway InspIRCd for tests and can link a fake services server to it. InspircdServer
 * writes a configuration and a MOTD into its temporary folder and starts the program in the
 * foreground. It counts the server as up once the startup line appears and each configured port
 * accepts a connection. The ports, TLS, flood and services choices are read by writeConfig() only
 * inside start(). InspircdServices connects to the server-link port, runs the handshake and burst,
 * answers PINGs, checks SASL PLAIN logins against its accounts, and logs all traffic.
 */
#include "inspircdserver.h"

#include "eventwait.h"
#include "freeports.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <unistd.h>

namespace {

const char* const program = "/usr/sbin/inspircd";

// Values inside the configuration's double quotes: InspIRCd reads XML-like
// entities there.
QString quoted(const QString& value)
{
    // "&" is replaced first, so the "&" inside the "&quot;" added next is not escaped a second
    // time: a&"b becomes "a&amp;&quot;b".
    QString text = value;
    text.replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Written as one <module> line each, in this order. The customprefix, chanhistory and sasl blocks
// written after them configure three of these modules.
const char* const modules[] = {
    "cap",
    "ircv3",
    "ircv3_accounttag",
    "ircv3_batch",
    "ircv3_capnotify",
    "ircv3_chghost",
    "ircv3_ctctags",
    "ircv3_echomessage",
    "ircv3_invitenotify",
    "ircv3_labeledresponse",
    "ircv3_msgid",
    "ircv3_servertime",
    "namesx",
    "uhnames",
    "services_account",
    "chghost",
    "samode",
    "customprefix",
    "chanhistory",
    "spanningtree",
    "sasl",
    "setname",
    "botmode",
};

} // namespace

InspircdServer::InspircdServer(QObject* parent)
    : ServerProcess(parent)
    , serverPort(FreePorts::one())
{
    // FreePorts::one() closes its probe at once, so two calls can return the same port. The loop
    // draws again until the link port differs from the client port.
    while (linkPort == 0 || linkPort == serverPort)
        linkPort = FreePorts::one();
}

InspircdServer::~InspircdServer()
{
    stop(); // before the folder and the files it uses go
}

bool InspircdServer::isAvailable()
{
    return QFileInfo(QString::fromLatin1(program)).isExecutable();
}

bool InspircdServer::start(int ms)
{
    // A running server is left as it is, and its configuration is not rewritten.
    if (isRunning())
        return true;
    if (!folder.isValid() || !writeConfig())
        return false;
    // Cleared so that the startup wait and log() see only this run's output.
    output.clear();
    QStringList arguments{QStringLiteral("--config"), folder.filePath(QStringLiteral("inspircd.conf")),
                          QStringLiteral("--nofork")};
    // InspIRCd will not start as root unless this flag is given.
    if (geteuid() == 0)
        arguments << QStringLiteral("--runasroot");
    // --nofork keeps InspIRCd in the foreground, so process tracks the server itself and receives
    // its output.
    process.start(QString::fromLatin1(program), arguments);
    if (!process.waitForStarted(ms))
        return false;
    return waitUntilListening(ms);
}

void InspircdServer::setPort(quint16 port)
{
    serverPort = port;
    // The link port is drawn again only when it now equals the new client port.
    while (linkPort == serverPort)
        linkPort = FreePorts::one();
}

void InspircdServer::enableTls(const QString& certificateFile, const QString& privateKeyFile, quint16 port)
{
    certFile = certificateFile;
    keyFile = privateKeyFile;
    tlsPort = port;
    // A port of 0 asks for a free one, which is drawn until it differs from both other ports. A
    // nonzero tlsPort also makes writeConfig() add the TLS listener.
    while (tlsPort == 0 || tlsPort == serverPort || tlsPort == linkPort)
        tlsPort = FreePorts::one();
}

void InspircdServer::setFloodControl(Flood flood)
{
    floodControl = flood;
}

void InspircdServer::setServices(Services services)
{
    linkedServices = services;
}

void InspircdServer::addConfig(const QString& lines)
{
    // Each call adds its lines as lines of their own. writeConfig() puts them after everything it
    // builds itself.
    extraConfig += lines + QLatin1Char('\n');
}

QString InspircdServer::host() const
{
    return QStringLiteral("127.0.0.1");
}

quint16 InspircdServer::port() const
{
    return serverPort;
}

quint16 InspircdServer::sslPort() const
{
    return tlsPort;
}

quint16 InspircdServer::servicesPort() const
{
    return linkPort;
}

QString InspircdServer::servicesPassword()
{
    return QStringLiteral("linkpass");
}

QString InspircdServer::log() const
{
    QFile file(folder.filePath(QStringLiteral("inspircd.log")));
    // If the log file cannot be opened, that part of the result is simply left empty.
    const QString logged = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    return output + QLatin1String("\n--- inspircd.log ---\n") + logged;
}

bool InspircdServer::writeConfig()
{
    const QString motdPath = folder.filePath(QStringLiteral("motd"));
    QString flood;
    // Penalised and Kill share the same low limits and differ only in fakelag.
    switch (floodControl) {
    case Flood::Relaxed:
        flood = QStringLiteral("threshold=\"100000\" commandrate=\"1000000\" fakelag=\"no\" recvq=\"1M\"");
        break;
    case Flood::Penalised:
        flood = QStringLiteral("threshold=\"10\" commandrate=\"1000\" fakelag=\"yes\" recvq=\"8K\"");
        break;
    case Flood::Kill:
        flood = QStringLiteral("threshold=\"10\" commandrate=\"1000\" fakelag=\"no\" recvq=\"8K\"");
        break;
    }
    QString config;
    QTextStream out(&config);
    // Two listeners on loopback: clients on serverPort, and servers on linkPort, which is where
    // InspircdServices connects.
    out << "<server name=\"" << serverName << "\" description=\"Test server\" network=\"TestNet\" id=\"" << serverId
        << "\">\n"
        << "<admin name=\"Test\" nick=\"Test\" email=\"admin@" << serverName << "\">\n"
        << "<bind address=\"" << host() << "\" port=\"" << serverPort << "\" type=\"clients\">\n"
        << "<bind address=\"" << host() << "\" port=\"" << linkPort << "\" type=\"servers\">\n"
        << "<connect name=\"main\" allow=\"*\" timeout=\"60\" pingfreq=\"10m\" hardsendq=\"4M\" softsendq=\"1M\" "
        << flood << " localmax=\"1000\" globalmax=\"1000\" resolvehostnames=\"no\" useident=\"no\" "
        << "limit=\"5000\">\n"
        // One operator allowed everything, for tests that load modules or change hosts.
        << "<class name=\"Everything\" commands=\"*\" privs=\"*\" usermodes=\"*\" chanmodes=\"*\">\n"
        << "<type name=\"Admin\" classes=\"Everything\">\n"
        << "<oper name=\"" << operName << "\" password=\"" << operPassword << "\" host=\"*@*\" type=\"Admin\">\n"
        << "<power diepass=\"diepass\" restartpass=\"restartpass\">\n"
        << "<files motd=" << quoted(motdPath) << ">\n"
        << "<pid file=" << quoted(folder.filePath(QStringLiteral("inspircd.pid"))) << ">\n"
        << "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" target="
        << quoted(folder.filePath(QStringLiteral("inspircd.log")))
        << ">\n"
        // No DNS server from /etc/resolv.conf: nothing here looks anything up.
        << "<dns server=\"127.0.0.1\" timeout=\"1\">\n"
        << "<options>\n<security>\n<performance>\n";
    for (const char* module : modules)
        out << "<module name=\"" << module << "\">\n";
    out << "<customprefix name=\"founder\" letter=\"q\" prefix=\"~\" rank=\"50000\" ranktoset=\"50000\">\n"
        << "<customprefix name=\"admin\" letter=\"a\" prefix=\"&amp;\" rank=\"40000\" ranktoset=\"50000\">\n"
        << "<customprefix name=\"halfop\" letter=\"h\" prefix=\"%\" rank=\"20000\" ranktoset=\"30000\">\n"
        << "<chanhistory maxlines=\"100\" notice=\"no\" bots=\"yes\">\n"
        << "<sasl target=\"" << InspircdServices::serverName << "\">\n"
        << "<link name=\"" << InspircdServices::serverName << "\" ipaddr=\"" << host() << "\" port=\"" << linkPort
        << "\" allowmask=\"" << host() << "/32\" sendpass=\"" << servicesPassword() << "\" recvpass=\""
        << servicesPassword() << "\">\n"
        << "<uline server=\"" << InspircdServices::serverName << "\" silent=\"yes\">\n";
    // These modules are added only when the linked services are Anope.
    if (linkedServices == Services::Anope)
        out << "<module name=\"svshold\">\n<module name=\"hidechans\">\n<module name=\"monitor\">\n";
    // tlsPort stays 0 unless enableTls() ran, so the TLS modules and listener appear only after
    // that call.
    if (tlsPort != 0) {
        // Clients may present a certificate, which services take by its
        // fingerprint (sslinfo passes it on; SASL EXTERNAL).
        out << "<module name=\"ssl_gnutls\">\n<module name=\"sslinfo\">\n"
            << "<sslprofile name=\"Clients\" provider=\"gnutls\" certfile=" << quoted(certFile)
            << " keyfile=" << quoted(keyFile) << " requestclientcert=\"yes\" hash=\"sha256\">\n"
            << "<bind address=\"" << host() << "\" port=\"" << tlsPort
            << "\" type=\"clients\" sslprofile=\"Clients\">\n";
    }
    // extraConfig comes last, after all the built-in blocks.
    out << extraConfig;
    out.flush();
    // The MOTD is written first. If that write fails, the && stops there, no configuration is
    // written, and start() returns false.
    return writeFile(motdPath, QStringLiteral("Welcome to the InspIRCd test server.\n"))
        && writeFile(folder.filePath(QStringLiteral("inspircd.conf")), config);
}

// InspIRCd prints "InspIRCd is now running as ..." once every listener is
// open (a bad configuration ends it instead); test connections confirm it.
bool InspircdServer::waitUntilListening(int ms)
{
    // One deadline covers both the startup wait and the port probes, so the whole check stays
    // within about ms.
    QDeadlineTimer deadline(ms);
    const bool started
        = waitUntil([this] { return output.contains(QLatin1String("InspIRCd is now running as")) || !isRunning(); },
                    &process, &QProcess::readyReadStandardOutput, ms);
    if (!started || !isRunning())
        return false;
    // A port of 0 is skipped; tlsPort is 0 when TLS was never enabled.
    for (quint16 port : {serverPort, linkPort, tlsPort}) {
        if (port == 0)
            continue;
        QTcpSocket probe;
        probe.connectToHost(host(), port);
        // The wait is clamped to at least 1 ms. A spent deadline gives 0, and a deadline that
        // never expires gives -1, which waitForConnected would take as waiting forever.
        const bool accepted = probe.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 1)));
        probe.abort();
        if (!accepted)
            return false;
    }
    return true;
}

InspircdServices::InspircdServices(InspircdServer& server, QObject* parent)
    : QObject(parent)
    , server(server)
{
    // Lines are handled as they arrive, also during link()'s wait. That is how ENDBURST sets
    // burstDone.
    connect(&socket, &QTcpSocket::readyRead, this, &InspircdServices::readLines);
}

InspircdServices::~InspircdServices()
{
    split();
}

void InspircdServices::addAccount(const QString& account, const QString& password)
{
    accounts.insert(account, password);
}

void InspircdServices::setMechanisms(const QStringList& list)
{
    mechanisms = list;
}

bool InspircdServices::link(int ms)
{
    if (isLinked())
        return true;
    // Reset so that a burst from an earlier link cannot count for this one.
    burstDone = false;
    socket.connectToHost(server.host(), server.servicesPort());
    if (!socket.waitForConnected(ms))
        return false;
    // The inbound side of the handshake: our capabilities and server line;
    // InspIRCd answers with its own and then bursts.
    send(QStringLiteral("CAPAB START 1205"));
    send(QStringLiteral("CAPAB CAPABILITIES :PROTOCOL=1205"));
    send(QStringLiteral("CAPAB END"));
    send(QStringLiteral("SERVER %1 %2 0 %3 :Test services")
             .arg(QLatin1String(serverName), InspircdServer::servicesPassword(), QLatin1String(serverId)));
    send(QStringLiteral(":%1 BURST %2").arg(QLatin1String(serverId)).arg(QDateTime::currentSecsSinceEpoch()));
    // Real services announce their mechanisms in the burst; this is what
    // makes InspIRCd send CAP NEW sasl to its clients.
    send(QStringLiteral(":%1 METADATA * saslmechlist :%2").arg(QLatin1String(serverId), mechanisms.join(',')));
    send(QStringLiteral(":%1 ENDBURST").arg(QLatin1String(serverId)));
    // The wait ends when the server's ENDBURST arrives or the socket drops (an ERROR line
    // disconnects it). isLinked() then tells these two outcomes apart.
    return waitUntil([this] { return burstDone || socket.state() != QAbstractSocket::ConnectedState; }, &socket,
                     &QTcpSocket::readyRead, ms)
        && isLinked();
}

void InspircdServices::split()
{
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return;
    // abort() drops the connection at once and discards any writes still pending.
    socket.abort();
    burstDone = false;
}

bool InspircdServices::isLinked() const
{
    return burstDone && socket.state() == QAbstractSocket::ConnectedState;
}

QStringList InspircdServices::logins() const
{
    return loginList;
}

QString InspircdServices::log() const
{
    return traffic;
}

void InspircdServices::send(const QString& line)
{
    // Sent lines are marked ">>" and received ones "<<", in the order they happened, for log().
    traffic += QLatin1String(">> ") + line + QLatin1Char('\n');
    socket.write(line.toUtf8() + '\n');
}

void InspircdServices::readLines()
{
    // Only complete lines are taken. A partial line stays buffered until the rest of it arrives.
    while (socket.canReadLine()) {
        const QString line = QString::fromUtf8(socket.readLine()).trimmed();
        traffic += QLatin1String("<< ") + line + QLatin1Char('\n');
        handle(line);
    }
}

// Server-to-server lines are "[@tags] [:source] COMMAND args... [:last]";
// only a handful of commands matter here, so they are split by hand.
void InspircdServices::handle(const QString& line)
{
    // Worked example: ":X PING Y" gives source "X", command "PING" and words ["Y"], and it is
    // answered with ":Y PONG X".
    QString rest = line;
    if (rest.startsWith(QLatin1Char('@')))
        rest = rest.mid(rest.indexOf(QLatin1Char(' ')) + 1);
    QString source;
    if (rest.startsWith(QLatin1Char(':'))) {
        source = rest.mid(1, rest.indexOf(QLatin1Char(' ')) - 1);
        rest = rest.mid(rest.indexOf(QLatin1Char(' ')) + 1);
    }
    QString trailing;
    // The first " :" starts the last argument. It may contain spaces and is kept whole as one
    // word.
    const int colon = rest.indexOf(QLatin1String(" :"));
    if (colon >= 0) {
        trailing = rest.mid(colon + 2);
        rest.truncate(colon);
    }
    QStringList words = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (colon >= 0)
        words << trailing;
    if (words.isEmpty())
        return;
    const QString command = words.takeFirst();
    // ENDBURST counts only when its source is the InspIRCd server's own id.
    if (command == QLatin1String("ENDBURST") && source == QLatin1String(InspircdServer::serverId)) {
        burstDone = true;
    } else if (command == QLatin1String("PING") && !words.isEmpty()) {
        send(QStringLiteral(":%1 PONG %2").arg(words.last(), source));
    } else if (command == QLatin1String("ENCAP") && words.size() >= 2 && words.at(1) == QLatin1String("SASL")) {
        handleSasl(words.mid(2));
    } else if (command == QLatin1String("ERROR")) {
        socket.disconnectFromHost();
    }
}

// "SASL <uid> <target> <mode> <data...>": H (host, ignored), S (start with a
// mechanism), C (client data), D (client gave up).
void InspircdServices::handleSasl(const QStringList& words)
{
    // Fewer than four words are ignored. Modes H and D match neither branch below and get no
    // answer.
    if (words.size() < 4)
        return;
    const QString uid = words.at(0);
    const QString mode = words.at(2);
    const QString data = words.at(3);
    // arg() with several arguments puts the services id in both %1 places, giving ":<services id>
    // ENCAP <server id> SASL <services id> <uid> ".
    const QString reply = QStringLiteral(":%1 ENCAP %2 SASL %1 %3 ")
                              .arg(QLatin1String(serverId), QLatin1String(InspircdServer::serverId), uid);
    if (mode == QLatin1String("S")) {
        if (data == QLatin1String("PLAIN")) {
            // "C +" sends an empty challenge, to which the client replies with its PLAIN data.
            send(reply + QLatin1String("C +"));
        } else {
            // Any other mechanism gets the list of supported mechanisms, followed by a failure.
            send(reply + QLatin1String("M ") + mechanisms.join(','));
            send(reply + QLatin1String("D F"));
        }
    } else if (mode == QLatin1String("C")) {
        // PLAIN: authorization identity, login and password, NUL-separated.
        const QList<QByteArray> parts = QByteArray::fromBase64(data.toLatin1()).split('\0');
        const QString account = parts.size() == 3 ? QString::fromUtf8(parts.at(1)) : QString();
        const QString password = parts.size() == 3 ? QString::fromUtf8(parts.at(2)) : QString();
        if (!account.isEmpty() && accounts.contains(account) && accounts.value(account) == password) {
            // The accountname METADATA goes out before the success reply, and the account is added
            // to loginList.
            send(QStringLiteral(":%1 METADATA %2 accountname :%3").arg(QLatin1String(serverId), uid, account));
            send(reply + QLatin1String("D S"));
            loginList << account;
            emit loggedIn(account);
        } else {
            send(reply + QLatin1String("D F"));
            // refused carries an empty string when the data did not split into three parts.
            emit refused(account);
        }
    }
}

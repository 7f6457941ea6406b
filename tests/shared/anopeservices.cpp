/*
 * Runs the Anope binary as a child process, linked to an InspircdServer, with a configuration,
 * database and logs that writeConfig puts in a temporary folder, and watches it through an IrcPeer
 * client of its own. start() connects that client, launches Anope and then waits three times
 * through waitFor: for the client's registration, for the MONITOR reply that NickServ is online,
 * and for any line from NickServ after HELP. registerAccount reuses the client, or makes a new one
 * through connectClient, to register a nick and log out again. waitFor wakes on the client's lines
 * and on the process's output and end, and heard() searches every line the client has kept.
 */
#include "anopeservices.h"

#include "inspircdserver.h"
#include "ircpeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

// Checked by isAvailable() and started by start(); --modulesdir points Anope at the folder below.
const char* const program = "/usr/sbin/anope";
const char* const modules = "/usr/lib/anope"; // Anope adds "modules/"
// Only its existence is checked, in isAvailable(); the configuration loads the module by the name
// "inspircd3".
const char* const protocolModule = "/usr/lib/anope/modules/inspircd3.so";

// Anope's configuration quotes values in double quotes, without escapes:
// the values written here never hold one.
QString quoted(const QString& value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// The modules and NickServ commands the tests use; an unknown command gets
// Anope's "Unknown command" answer.
const char* const nickServ = R"(service
{
	nick = "NickServ"
	user = "services"
	host = "services.test.local"
	gecos = "Nickname Registration Service"
}
module
{
	name = "nickserv"
	client = "NickServ"
	forceemail = no
	confirmemailchanges = no
	defaults = "killprotect kill_immed"
	expire = 0
	secureadmins = yes
	modeonid = yes
	hidenetsplitquit = no
	killquick = 1s
	kill = 1s
	enforceruser = "enforcer"
	enforcerhost = "services.test.local"
	releasetimeout = 1m
	guestnickprefix = "Guest"
	nonicknameownership = no
	passlen = 32
}
module { name = "help" }
command { service = "NickServ"; name = "HELP"; command = "generic/help"; }
module { name = "ns_register"; registration = "none"; }
command { service = "NickServ"; name = "REGISTER"; command = "nickserv/register"; }
module { name = "ns_identify"; maxlogins = 10; }
command { service = "NickServ"; name = "IDENTIFY"; command = "nickserv/identify"; }
command { service = "NickServ"; name = "ID"; command = "nickserv/identify"; hide = true; }
module { name = "ns_logout" }
command { service = "NickServ"; name = "LOGOUT"; command = "nickserv/logout"; }
module { name = "ns_info" }
command { service = "NickServ"; name = "INFO"; command = "nickserv/info"; }
module { name = "ns_recover"; restoreonrecover = yes; }
command { service = "NickServ"; name = "RECOVER"; command = "nickserv/recover"; }
module { name = "ns_set" }
module { name = "ns_cert" }
command { service = "NickServ"; name = "CERT"; command = "nickserv/cert"; }
module { name = "m_sasl" }
)";

} // namespace

// The server is held by reference, so it must outlive this object.
AnopeServices::AnopeServices(InspircdServer& server, QObject* parent)
    : ServerProcess(parent)
    , server(server)
{
}

AnopeServices::~AnopeServices()
{
    client.reset();
    stop(); // before the folder and the files it uses go
}

bool AnopeServices::isAvailable()
{
    // All three must hold; canStartUnprivileged() comes from ServerProcess.
    return QFileInfo(QString::fromLatin1(program)).isExecutable()
        && QFileInfo::exists(QString::fromLatin1(protocolModule)) && canStartUnprivileged();
}

// The client registers while Anope starts (InspIRCd takes up to a second
// for a registration); MONITOR tells it when NickServ comes, and NickServ's
// answer to HELP that the services handle what they are sent.
bool AnopeServices::start(int ms)
{
    // A running instance is kept as it is: the configuration is not rewritten and the client is
    // not replaced.
    if (isRunning())
        return true;
    // An invalid folder means QTemporaryDir could not create it. The configuration is written
    // again on each start.
    if (!folder.isValid() || !writeConfig())
        return false;
    // Clearing it means log() shows only this run's output.
    output.clear();
    const QDeadlineTimer deadline(ms);
    client.reset();
    // What is left of the single deadline, at least 1 ms. A spent deadline still gives waitFor a
    // positive time, and waitFor then checks done() once more.
    const auto left = [&deadline] { return int(qMax<qint64>(deadline.remainingTime(), 1)); };
    // --nofork keeps Anope in the foreground, so the process object follows its life. All writable
    // folders lie inside the temporary folder.
    const QStringList arguments{QStringLiteral("--nofork"),
                                QStringLiteral("--confdir=") + folder.filePath(QStringLiteral("conf")),
                                QStringLiteral("--dbdir=") + folder.filePath(QStringLiteral("data")),
                                QStringLiteral("--logdir=") + folder.filePath(QStringLiteral("logs")),
                                QStringLiteral("--modulesdir=") + QString::fromLatin1(modules)};
    client = std::make_unique<IrcPeer>();
    // The serial gives each client a fresh nick: "anopewatch1" on the first start, "anopewatch2"
    // on the next start or reconnect.
    client->connectTo(server.host(), server.port(), QStringLiteral("anopewatch%1").arg(++clientSerial));
    // This step gets the whole ms; the waits after it share what is left of the deadline.
    if (!startUnprivileged(QString::fromLatin1(program), arguments, folder.path(), ms))
        return false;
    if (!waitFor([this] { return client->isRegistered(); }, left()))
        return false;
    client->sendRaw("MONITOR + NickServ");
    // 730 is the MONITOR "now online" numeric, so its first line means NickServ is on the network.
    if (!waitFor([this] { return !client->numericLines(730).isEmpty(); }, left()))
        return false;
    client->sendRaw("PRIVMSG NickServ :HELP");
    // Any line holding ":NickServ!" counts, for example a NOTICE with the help text.
    return waitFor([this] { return heard(QStringLiteral(":NickServ!")); }, left());
}

// The client takes the nick, registers it and leaves it again before it
// logs out (on the nick, logging out would make NickServ rename it and hold
// the nick).
bool AnopeServices::registerAccount(const QString& nick, const QString& password, int ms)
{
    const QDeadlineTimer deadline(ms);
    const auto left = [&deadline] { return int(qMax<qint64>(deadline.remainingTime(), 1)); };
    // connectClient gets the whole ms, not left(); the steps after it share the remainder.
    if (!isRunning() || !connectClient(ms))
        return false;
    const QString ownNick = client->nick();
    // heard() scans every kept line, so clearing them keeps an older MODE or "logged out" line
    // from satisfying the waits below.
    client->clearLines();
    client->sendRaw("NICK " + nick.toUtf8());
    if (!waitFor([&] { return client->nick() == nick; }, left()))
        return false;
    client->sendRaw("PRIVMSG NickServ :REGISTER " + password.toUtf8() + ' ' + nick.toUtf8() + "@test.local");
    // "Nickname bob registered.", then +r: NickServ is done with the nick
    // (a NICK sent before that goes unanswered).
    if (!waitFor(
            [&] {
                return heard(QStringLiteral(":NickServ!services@%1 MODE %2 :+r").arg(QLatin1String(serverName), nick));
            },
            left()))
        return false;
    client->sendRaw("NICK " + ownNick.toUtf8());
    if (!waitFor([&] { return client->nick() == ownNick; }, left()))
        return false;
    // Success is judged from any line that holds "logged out".
    client->sendRaw("PRIVMSG NickServ :LOGOUT");
    return waitFor([this] { return heard(QStringLiteral("logged out")); }, left());
}

bool AnopeServices::connectClient(int ms)
{
    // A registered client is reused. Otherwise a new one replaces it, and assigning the unique_ptr
    // destroys the old one.
    if (client && client->isRegistered())
        return true;
    client = std::make_unique<IrcPeer>();
    client->connectTo(server.host(), server.port(), QStringLiteral("anopewatch%1").arg(++clientSerial));
    return waitFor([this] { return client->isRegistered(); }, ms);
}

// Works like waitUntil in eventwait.h, but wakes on four sources and also stops once Anope has
// ended. client must exist, because its signal is connected below.
bool AnopeServices::waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(client.get(), &IrcPeer::lineReceived, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    while (!done()) {
        const qint64 remaining = deadline.remainingTime();
        // Whether the deadline passed or Anope ended, done() gets one last check, so a condition
        // met at the last moment still counts.
        if (remaining <= 0 || !isRunning())
            return done();
        // The timer bounds each exec() to the time left. Any of the connected signals quits the
        // loop, and done() is checked again.
        timer.start(int(remaining));
        loop.exec();
    }
    return true;
}

bool AnopeServices::heard(const QString& text) const
{
    const QStringList lines = client->lines();
    // A substring match anywhere in a line, not a whole-line comparison.
    return std::any_of(lines.cbegin(), lines.cend(), [&text](const QString& line) { return line.contains(text); });
}

QString AnopeServices::log() const
{
    QString logged;
    const QDir logs(folder.filePath(QStringLiteral("logs")));
    // Files in the logs folder that cannot be opened are skipped.
    for (const QFileInfo& file : logs.entryInfoList(QDir::Files)) {
        QFile in(file.filePath());
        if (in.open(QIODevice::ReadOnly))
            logged += QString::fromUtf8(in.readAll());
    }
    // Without a client, the client section is empty.
    return output + QLatin1String("\n--- ") + logs.path() + QLatin1String(" ---\n") + logged
        + QLatin1String("\n--- its client ---\n") + (client ? client->lines().join(QLatin1Char('\n')) : QString());
}

bool AnopeServices::writeConfig()
{
    for (const char* sub : {"conf", "data", "logs"}) {
        // Any folder that cannot be made stops here, before a file is written.
        if (!QDir().mkpath(folder.filePath(QLatin1String(sub))))
            return false;
    }
    const QString motd = folder.filePath(QStringLiteral("services.motd"));
    QString config;
    QTextStream out(&config);
    // The host, port and password come from InspircdServer, so the link Anope opens matches what
    // the server expects for services.
    out << "uplink\n{\n\thost = " << quoted(server.host())
        << "\n\tipv6 = no\n\tssl = no\n\tport = " << server.servicesPort()
        << "\n\tpassword = " << quoted(InspircdServer::servicesPassword()) << "\n}\n"
        << "serverinfo\n{\n\tname = " << quoted(QString::fromLatin1(serverName))
        << "\n\tdescription = \"Test services\"\n\tpid = " << quoted(folder.filePath(QStringLiteral("anope.pid")))
        << "\n\tmotd = " << quoted(motd) << "\n}\n"
        << "module { name = \"inspircd3\" }\n"
        << "networkinfo\n{\n\tnetworkname = \"TestNet\"\n\tnicklen = 30\n\tuserlen = 10\n\thostlen = 64\n"
        << "\tchanlen = 32\n\tmodelistsize = 100\n"
        << "\tvhost_chars = \"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-\"\n"
        << "\tallow_undotted_vhosts = false\n\tdisallow_start_or_end = \".-\"\n}\n"
        // readtimeout is also how often timers are looked at.
        << "options\n{\n\tcasemap = \"rfc1459\"\n\tseed = 7281\n\tstrictpasswords = no\n\tbadpasslimit = 0\n"
        << "\tupdatetimeout = 5m\n\texpiretimeout = 30m\n\treadtimeout = 1s\n\twarningtimeout = 4h\n"
        << "\ttimeoutcheck = 1s\n\tretrywait = 1s\n}\n"
        << "log\n{\n\ttarget = \"services.log\"\n\tlogage = 1\n\tadmin = \"*\"\n\tcommands = \"*\"\n"
        << "\tservers = \"*\"\n\tusers = \"connect disconnect nick\"\n\tother = \"*\"\n}\n"
        << "mail { usemail = no }\n"
        << "module { name = \"db_flatfile\"; database = \"anope.db\"; keepbackups = 0; fork = no; }\n"
        << "module { name = \"enc_sha256\" }\n"
        << nickServ;
    // Flushes the stream so config holds all the text before it is written.
    out.flush();
    // The MOTD is written first; services.conf is written only if that succeeds.
    return writeFile(motd, QStringLiteral("Test services\n"))
        && writeFile(folder.filePath(QStringLiteral("conf/services.conf")), config);
}

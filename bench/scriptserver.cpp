// A scripted IRC server for bench/hostile.sh and bench/bouncer.sh: one
// scenario per run, on 127.0.0.1 only, bounded in time and in what it sends.
//
//   bench_scriptserver --scenario NAME [--duration SECONDS] [--timeout SECONDS]
//                      [--port P] [--tls CERT KEY] [--channels N] [--nicks N]
//                      [--history N] [--lines N] [--reconnects N] [--trace]
//
// It prints "port P", then what the benchmark reads, one line each:
//   connection N               a client connected (N counts reconnects)
//   registered NICK            the welcome went out
//   attack start EPOCH_MS      the scenario's traffic begins
//   attack end EPOCH_MS        --duration seconds later it stops
//   summary KEY=VALUE ...      what the server saw during the attack
//   final KEY=VALUE ...        the same once the client has left
//   error: TEXT
// The attack scenarios (hostile.sh), each after registration unless said:
//   chanflood    channel messages in #flood at full speed
//   ctcpflood    CTCP requests to the client at full speed
//   capls        endless "CAP * LS *" continuation lines, 200/s, before login
//   nicklen      "005 NICKLEN=2000000000", then a 433 for every NICK, at most
//                1000/s, before login
//   motd         a MOTD that never ends (full speed)
//   whois        the answer to the client's WHOIS never ends (full speed)
//   names        the names reply of #names never ends (full speed)
//   batch        a BATCH opened (capability never negotiated), never closed
//   pingflood    PINGs at full speed while the server reads nothing
//   motdrepeat   a 10,000-line MOTD, then its end (376) again 10 times a second
//   tlssilent    accepts TCP and never answers (the client speaks TLS)
//   silent       welcome, then nothing at all, not even a PONG
//   saslsilent   (with --tls) offers sasl, acknowledges it, never answers
//                AUTHENTICATE
//   stdout       2,000 channel messages a second (host stdout is not read)
//   queryrename  two query partners, then one renames onto the other's nick
//   bidi         nicks, channel and topic with bidi controls, 20 lines a second
//   quiet        (isolation.sh) once the client joins a channel: one message
//                there a second, each followed by the probe's PING, and
//                for each answer "pong sent_ms=EPOCH delay_ms=MS"
// Where the server is registered and reading, it sends "PING :probeN" once a
// second and counts the answers (pings=, pongs=, pong_worst_ms=).
//
//   bouncer      (bouncer.sh) CAP LS offering server-time and batch, every
//                request acknowledged; after the welcome the client is put
//                into --channels channels of --nicks nicks (JOIN echo,
//                353/366) and --history lines of history are replayed into
//                each with older @time= tags, then "PING :burstend". The
//                client's PONG ends the run:
//                  result burst_s=S burst_start_ms=EPOCH burst_end_ms=EPOCH
//                (irssi and HexChat answer a PING after every line before it)
//   scrollback   (memory.sh) as bouncer, without capabilities or times: every
//                history line's text is 80 characters
//   soak         (soak.sh) --lines channel messages spread evenly over
//                --duration seconds among the --channels channels #soak0...
//                the client joins (a line goes to a channel only while the
//                client is in it on this connection); --reconnects times,
//                evenly spaced, the server drops the link once the client
//                has answered a PING after every line sent before it, and
//                goes on once the client has come back and joined every
//                channel again. When every line is out and answered:
//                  last #soakN TEXT       the last line sent to each channel
//                  result lines=N drops=N connections=N soak_s=S
//                (a line says "soak line N to #soakC"; lines queue while the
//                client is away and go out once it is back, at most 5,000 in
//                a 10 ms step)
//
// The server exits by itself --timeout seconds after it started (default
// 600) or once its client has left after the attack ended. --trace copies
// what the client sends to stderr.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include "serverkit.h"

#include <cstdio>
#include <map>
#include <random>
#include <set>

namespace {

const char* const serverName = "script.server";
// Writes at full speed keep at most this much queued in the socket object.
const qint64 writeHighWater = 1 << 20;

using serverkit::Line;
using serverkit::nowMs;
using serverkit::say;

struct Options
{
    QByteArray scenario;
    int durationSeconds = 30;
    int timeoutSeconds = 600;
    quint16 port = 0;
    QString certificate;
    QString key;
    int channels = 50;
    int nicks = 500;
    int history = 100;
    qint64 lines = 1000000;
    int reconnects = 200;
    bool trace = false;
};

bool parseOptions(const QStringList& args, Options* options)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--trace")) {
            options->trace = true;
            continue;
        }
        if (i + 1 >= args.size())
            return false;
        if (arg == QLatin1String("--scenario")) {
            options->scenario = args.at(++i).toLatin1();
            continue;
        }
        if (arg == QLatin1String("--tls")) {
            if (i + 2 >= args.size())
                return false;
            options->certificate = args.at(++i);
            options->key = args.at(++i);
            continue;
        }
        bool ok = false;
        if (arg == QLatin1String("--lines")) {
            const qint64 lines = args.at(++i).toLongLong(&ok);
            if (!ok || lines < 1 || lines > 100000000)
                return false;
            options->lines = lines;
            continue;
        }
        const int value = args.at(++i).toInt(&ok);
        // No channels at all is a run too: the connected host with no tab;
        // a soak without drops too.
        if (!ok || value < 0
            || (value == 0 && arg != QLatin1String("--channels") && arg != QLatin1String("--reconnects")))
            return false;
        if (arg == QLatin1String("--duration"))
            options->durationSeconds = value;
        else if (arg == QLatin1String("--timeout"))
            options->timeoutSeconds = value;
        else if (arg == QLatin1String("--port") && value < 65536)
            options->port = static_cast<quint16>(value);
        else if (arg == QLatin1String("--channels") && value <= 1000)
            options->channels = value;
        else if (arg == QLatin1String("--nicks") && value <= 100000)
            options->nicks = value;
        else if (arg == QLatin1String("--history") && value <= 10000)
            options->history = value;
        else if (arg == QLatin1String("--reconnects") && value <= 100000)
            options->reconnects = value;
        else
            return false;
    }
    static const QList<QByteArray> known
        = {"chanflood",   "ctcpflood", "capls",      "nicklen",    "motd",   "whois",      "names",
           "batch",       "pingflood", "motdrepeat", "tlssilent",  "silent", "saslsilent", "stdout",
           "queryrename", "bidi",      "bouncer",    "scrollback", "soak",   "quiet"};
    return known.contains(options->scenario) && (options->scenario != "saslsilent" || !options->certificate.isEmpty());
}

// Accepts plain TCP, or TLS with --tls.
class Listener : public QTcpServer
{
public:
    QString certificate;
    QString key;

private:
    QSslKey privateKey() const
    {
        QFile file(key);
        if (!file.open(QIODevice::ReadOnly))
            return QSslKey();
        const QByteArray pem = file.readAll();
        for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
            QSslKey candidate(pem, algorithm);
            if (!candidate.isNull())
                return candidate;
        }
        return QSslKey();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (!certificate.isEmpty()) {
            socket->setLocalCertificate(certificate);
            socket->setPrivateKey(privateKey());
            socket->startServerEncryption();
        }
        addPendingConnection(socket);
    }
};

class ScriptServer : public QObject
{
public:
    explicit ScriptServer(const Options& options)
        : options(options)
        , scenario(options.scenario)
    {
        listener.certificate = options.certificate;
        listener.key = options.key;
        connect(&listener, &QTcpServer::newConnection, this, &ScriptServer::accept);
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, [this] {
            if (phase != Phase::Done)
                say("error: time-out before the attack ended");
            finish();
            QCoreApplication::exit(phase == Phase::Done ? 0 : 1);
        });
        attackTimer.setSingleShot(true);
        connect(&attackTimer, &QTimer::timeout, this, &ScriptServer::endAttack);
        rateTimer.setInterval(10);
        connect(&rateTimer, &QTimer::timeout, this, &ScriptServer::rateTick);
        probeTimer.setInterval(1000);
        connect(&probeTimer, &QTimer::timeout, this, &ScriptServer::probe);
        soakTimer.setInterval(10);
        connect(&soakTimer, &QTimer::timeout, this, &ScriptServer::soakTick);
    }

    bool listen()
    {
        if (!listener.listen(QHostAddress::LocalHost, options.port)) {
            say("error: cannot listen: " + listener.errorString().toUtf8());
            return false;
        }
        say("port " + QByteArray::number(listener.serverPort()));
        deadline.start(options.timeoutSeconds * 1000);
        return true;
    }

private:
    enum class Phase { Waiting, Attack, Done };

    void accept()
    {
        while (QTcpSocket* next = listener.nextPendingConnection()) {
            ++connections;
            say("connection " + QByteArray::number(connections));
            // A reconnect: the old link is dropped, the new one gets the same treatment.
            serverkit::replaceClient(client, next, this);
            nick.clear();
            gotUser = false;
            sawNick = false;
            capNegotiating = false;
            registered = false;
            soakJoined.clear();
            connect(client, &QTcpSocket::readyRead, this, &ScriptServer::read);
            connect(client, &QTcpSocket::bytesWritten, this, &ScriptServer::pump);
            connect(client, &QTcpSocket::disconnected, this, &ScriptServer::left);
            if (scenario == "tlssilent" && phase == Phase::Waiting)
                startAttack();
        }
    }

    void left()
    {
        say("disconnected");
        if (phase == Phase::Done) {
            summary("final"); // what came after the attack's end too
            finish();
            QCoreApplication::exit(0);
        }
    }

    void send(const QByteArray& bytes) { serverkit::write(client, bytes); }

    void numeric(const char* code, const QByteArray& rest) { send(serverkit::numeric(serverName, code, nick, rest)); }

    void read()
    {
        if (!client)
            return;
        if (scenario == "tlssilent" || (scenario == "pingflood" && phase != Phase::Waiting)) {
            // Counted, never answered; pingflood stops reading at all (see startAttack).
            bytesIgnored += client->readAll().size();
            return;
        }
        serverkit::readLines(client, options.trace, [this](const Line& line) { handle(line); });
    }

    void handle(const Line& line)
    {
        const QByteArray last = line.last();
        ++commandsSeen[line.command];
        if (scenario == "silent" && registered) {
            if (line.command == "PING")
                ++clientPings;
            return;
        }
        if (line.command == "PING")
            ++clientPings;
        const QByteArray routine = serverkit::routineAnswer(serverName, nick, line);
        if (!routine.isEmpty()) {
            send(routine);
        } else if (line.command == "PONG") {
            pong(last);
        } else if (line.command == "CAP") {
            capability(line);
        } else if (line.command == "AUTHENTICATE") {
            ++authenticates; // saslsilent: never answered
        } else if (line.command == "NICK") {
            if (!registered && scenario == "nicklen") {
                ++nickTries;
                longestNick = std::max(longestNick, last.size());
                pending433 << last;
                sawNick = true;
                if (phase == Phase::Waiting && gotUser)
                    startAttack();
                return;
            }
            if (!registered)
                nick = last;
            maybeWelcome();
        } else if (line.command == "USER" && !registered) {
            gotUser = true;
            if (scenario == "nicklen" && sawNick) {
                if (phase == Phase::Waiting)
                    startAttack();
                return;
            }
            if (scenario == "capls" && phase == Phase::Waiting)
                startAttack(); // a client that never asked for CAP LS gets the lines all the same
            maybeWelcome();
        } else if (line.command == "JOIN" && registered && scenario == "soak") {
            for (const QByteArray& channel : line.params.value(0).split(','))
                soakJoin(channel);
        } else if (line.command == "JOIN" && registered) {
            join(last.split(',').value(0));
        } else if (line.command == "WHOIS" && registered && scenario == "whois" && phase == Phase::Waiting) {
            whoisTarget = last;
            numeric("311", last + " victim example.net * :Whois Victim");
            startAttack();
        } else if (line.command == "QUIT") {
            say("quit");
        }
    }

    void capability(const Line& line)
    {
        const QByteArray sub = line.params.value(0).toUpper();
        if (sub == "LS") {
            capNegotiating = true;
            if (scenario == "capls") {
                if (phase == Phase::Waiting)
                    startAttack();
            } else if (scenario == "bouncer") {
                send(QByteArray(":") + serverName + " CAP * LS :server-time batch multi-prefix\r\n");
            } else if (scenario == "saslsilent") {
                send(QByteArray(":") + serverName + " CAP * LS :sasl=PLAIN\r\n");
            } else {
                send(QByteArray(":") + serverName + " CAP * LS :\r\n");
            }
        } else if (sub == "REQ") {
            const QByteArray last = line.params.value(line.params.size() - 1);
            const bool ack = scenario == "bouncer" || scenario == "saslsilent";
            send(QByteArray(":") + serverName + " CAP " + (nick.isEmpty() ? QByteArray("*") : nick)
                 + (ack ? " ACK :" : " NAK :") + last + "\r\n");
            if (ack && last.split(' ').contains("sasl") && phase == Phase::Waiting)
                startAttack();
            if (ack)
                acked += last + ' ';
        } else if (sub == "END") {
            capNegotiating = false;
            if (scenario != "capls")
                maybeWelcome();
        }
    }

    void maybeWelcome()
    {
        if (registered || nick.isEmpty() || !gotUser || capNegotiating)
            return;
        // These attacks happen before login: no welcome ever.
        if (scenario == "capls" || scenario == "nicklen" || scenario == "saslsilent" || scenario == "tlssilent")
            return;
        registered = true;
        send(serverkit::welcome(serverName, nick, "Script"));
        say("registered " + nick);
        if (scenario == "motd") {
            numeric("375", QByteArray(":- ") + serverName + " Message of the day -");
            probeTimer.start();
            startAttack();
            return;
        }
        if (scenario == "motdrepeat") {
            numeric("375", QByteArray(":- ") + serverName + " Message of the day -");
            QByteArray motd;
            for (int i = 0; i < 10000; ++i)
                motd += QByteArray(":") + serverName + " 372 " + nick + " :- line " + QByteArray::number(i)
                    + " of a long message of the day\r\n";
            send(motd);
        } else {
            numeric("375", QByteArray(":- ") + serverName + " Message of the day -");
            numeric("372", ":- This server is scripted.");
        }
        numeric("376", ":End of /MOTD command.");
        if (scenario != "silent")
            probeTimer.start();
        if (scenario == "ctcpflood" || scenario == "pingflood" || scenario == "motdrepeat" || scenario == "silent"
            || scenario == "queryrename") {
            startAttack();
        } else if (scenario == "bouncer" || scenario == "scrollback") {
            burst();
        } else if (scenario == "soak" && !soakTimer.isActive()) {
            soakClock.start();
            say("soak start " + QByteArray::number(nowMs()));
            soakTimer.start();
        }
    }

    void join(QByteArray channel)
    {
        if (channel.isEmpty())
            return;
        if (scenario == "bidi")
            channel
                = "#bi\xe2\x80\xae"
                  "di"; // the server puts the client into a channel of its naming
        ++joins;
        const QByteArray self = ':' + nick + "!~" + nick.left(9) + "@127.0.0.1";
        send(self + " JOIN " + channel + "\r\n");
        if (scenario == "names" && phase == Phase::Waiting) {
            startAttack();
            return;
        }
        if (scenario == "quiet" && phase == Phase::Waiting) {
            numeric("366", channel + " :End of /NAMES list.");
            attackChannel = channel;
            startAttack();
            return;
        }
        if (scenario == "bidi") {
            send(":ev\xe2\x80\xaeil!u@h PRIVMSG " + nick + " :a private word\r\n");
            numeric("332", channel + " :topic \xe2\x80\xae" "desrever\xe2\x80\xac and \xe2\x81\xa7isolated\xe2\x81\xa9");
            numeric("353", "= " + channel + " :" + nick + " @ev\xe2\x80\xaeil +w\xe2\x80\x8bz \xe2\x81\xa6iso");
        } else {
            numeric("353", "= " + channel + " :" + nick + " @op +voiced someone");
        }
        numeric("366", channel + " :End of /NAMES list.");
        if (phase == Phase::Waiting
            && (scenario == "chanflood" || scenario == "batch" || scenario == "stdout" || scenario == "bidi"
                || scenario == "motdrepeat")) {
            attackChannel = channel;
            if (scenario == "batch")
                send(QByteArray(":") + serverName + " BATCH +b1 chathistory " + channel + "\r\n");
            if (phase == Phase::Waiting)
                startAttack();
        }
    }

    void startAttack()
    {
        if (phase != Phase::Waiting)
            return;
        phase = Phase::Attack;
        attackStartMs = nowMs();
        say("attack start " + QByteArray::number(attackStartMs));
        attackTimer.start(options.durationSeconds * 1000);
        if (scenario == "pingflood") {
            // From now on nothing is read: the kernel's window fills and the
            // client's answers pile up on its side.
            client->setReadBufferSize(1);
            disconnect(client, &QTcpSocket::readyRead, this, nullptr);
            probeTimer.stop();
        }
        if (scenario == "capls" || scenario == "nicklen" || scenario == "stdout" || scenario == "bidi"
            || scenario == "motdrepeat")
            rateTimer.start();
        if (scenario == "nicklen")
            send(QByteArray(":") + serverName + " 005 * NICKLEN=2000000000 :are supported by this server\r\n");
        if (scenario == "queryrename")
            queryRename();
        pump();
    }

    void endAttack()
    {
        if (phase != Phase::Attack)
            return;
        phase = Phase::Done;
        rateTimer.stop();
        say("attack end " + QByteArray::number(nowMs()));
        if (scenario == "batch")
            send(QByteArray(":") + serverName + " BATCH -b1\r\n");
        summary("summary");
    }

    void summary(const QByteArray& head)
    {
        QByteArray line = head + " connections=" + QByteArray::number(connections)
            + " lines_sent=" + QByteArray::number(linesSent) + " pings=" + QByteArray::number(pings)
            + " pongs=" + QByteArray::number(pongs) + " pong_worst_ms=" + QByteArray::number(pongWorstMs)
            + " client_pings=" + QByteArray::number(clientPings) + " joins=" + QByteArray::number(joins)
            + " nick_tries=" + QByteArray::number(nickTries) + " longest_nick=" + QByteArray::number(longestNick)
            + " authenticates=" + QByteArray::number(authenticates) + " bytes_ignored="
            + QByteArray::number(bytesIgnored) + " unanswered_pings=" + QByteArray::number(qint64(probesSent.size()));
        say(line);
    }

    void finish()
    {
        probeTimer.stop();
        rateTimer.stop();
    }

    // Full speed: refills whenever the socket has taken what was queued.
    void pump()
    {
        if (phase != Phase::Attack || !client || client->state() != QAbstractSocket::ConnectedState)
            return;
        if (scenario != "chanflood" && scenario != "ctcpflood" && scenario != "motd" && scenario != "whois"
            && scenario != "names" && scenario != "batch" && scenario != "pingflood")
            return;
        while (client->bytesToWrite() < writeHighWater) {
            QByteArray chunk;
            for (int i = 0; i < 256; ++i)
                chunk += attackLine();
            linesSent += 256;
            client->write(chunk);
        }
    }

    // The paced scenarios: a share of their lines every 10 ms.
    void rateTick()
    {
        if (phase != Phase::Attack)
            return;
        if (scenario == "capls") {
            for (int i = 0; i < 2; ++i, ++linesSent)
                send(QByteArray(":") + serverName + " CAP * LS * :cap" + QByteArray::number(linesSent) + "a cap"
                     + QByteArray::number(linesSent) + "b vendor.example/cap" + QByteArray::number(linesSent)
                     + "=value\r\n");
        } else if (scenario == "nicklen") {
            for (int i = 0; i < 10 && !pending433.isEmpty(); ++i, ++linesSent)
                send(QByteArray(":") + serverName + " 433 * " + pending433.takeFirst()
                     + " :Nickname is already in use\r\n");
        } else if (scenario == "stdout") {
            QByteArray chunk;
            for (int i = 0; i < 20; ++i, ++linesSent)
                chunk += channelMessage(attackChannel);
            send(chunk);
        } else if (scenario == "bidi") {
            if (++ticks % 5 == 0) {
                static const char* const senders[]
                    = {"ev\xe2\x80\xaeil", "w\xe2\x80\x8bz", "\xe2\x81\xa6iso", "rl\xe2\x80\x8fm"};
                const QByteArray from = senders[linesSent % 4];
                send(':' + from + "!u@h PRIVMSG " + attackChannel + " :line " + QByteArray::number(linesSent)
                     + " after the nick\r\n");
                ++linesSent;
            }
        } else if (scenario == "motdrepeat") {
            if (++ticks % 10 == 0) {
                numeric("376", ":End of /MOTD command.");
                ++linesSent;
            }
        }
    }

    QByteArray channelMessage(const QByteArray& channel)
    {
        ++serial;
        return ":user" + QByteArray::number(serial % 997) + "!u@host" + QByteArray::number(serial % 97)
            + ".example.net PRIVMSG " + channel + " :message " + QByteArray::number(serial)
            + " the server is lagging again, anyone seen my patch for the build\r\n";
    }

    QByteArray attackLine()
    {
        ++serial;
        const QByteArray n = QByteArray::number(serial);
        if (scenario == "chanflood")
            return channelMessage(attackChannel);
        if (scenario == "ctcpflood") {
            static const char* const requests[] = {"VERSION", "PING 12345", "TIME", "CLIENTINFO", "USERINFO"};
            return ":asker" + QByteArray::number(serial % 997) + "!u@h" + QByteArray::number(serial % 97)
                + ".example.net PRIVMSG " + nick + " :\x01" + requests[serial % 5] + "\x01\r\n";
        }
        if (scenario == "motd")
            return QByteArray(":") + serverName + " 372 " + nick + " :- line " + n
                + " of a message of the day that never ends\r\n";
        if (scenario == "whois")
            return QByteArray(":") + serverName + " 319 " + nick + ' ' + whoisTarget + " :#chan" + n + " @#op" + n
                + " +#voice" + n + "\r\n";
        if (scenario == "names")
            return QByteArray(":") + serverName + " 353 " + nick + " = #names :a" + n + " @b" + n + " +c" + n + " d" + n
                + " e" + n + " f" + n + "\r\n";
        if (scenario == "batch")
            return "@batch=b1 :user" + QByteArray::number(serial % 997) + "!u@h PRIVMSG " + attackChannel
                + " :history line " + n + " that is never shown until the batch ends\r\n";
        // pingflood
        return "PING :" + n + "\r\n";
    }

    void queryRename()
    {
        send(":alice!a@alice.example PRIVMSG " + nick + " :hello from alice\r\n");
        send(":bob!b@bob.example PRIVMSG " + nick + " :hello from bob\r\n");
        QTimer::singleShot(1500, this, [this] {
            if (phase != Phase::Attack)
                return;
            // bob is in no shared channel, so his own rename was never seen.
            send(":alice!a@alice.example NICK :bob\r\n");
            send(":bob!a@alice.example PRIVMSG " + nick + " :I was alice\r\n");
            linesSent += 4;
        });
    }

    void probe()
    {
        if (!client || client->state() != QAbstractSocket::ConnectedState)
            return;
        if (scenario == "quiet" && phase == Phase::Attack) {
            send(channelMessage(attackChannel));
            ++linesSent;
        }
        const QByteArray token = "probe" + QByteArray::number(++pings);
        probesSent[token] = nowMs();
        send("PING :" + token + "\r\n");
    }

    void pong(const QByteArray& token)
    {
        if (scenario == "soak" && soakPong(token))
            return;
        if (token == "burstend" && burstStartMs) {
            const qint64 end = nowMs();
            say("result burst_s=" + QByteArray::number(double(end - burstStartMs) / 1000.0, 'f', 3)
                + " burst_start_ms=" + QByteArray::number(burstStartMs) + " burst_end_ms=" + QByteArray::number(end));
            burstStartMs = 0;
            phase = Phase::Done;
            return;
        }
        auto it = probesSent.find(token);
        if (it == probesSent.end())
            return;
        ++pongs;
        pongWorstMs = std::max(pongWorstMs, nowMs() - it->second);
        if (scenario == "quiet")
            say("pong sent_ms=" + QByteArray::number(it->second)
                + " delay_ms=" + QByteArray::number(nowMs() - it->second));
        probesSent.erase(it);
    }

    // The bouncer's replay: every channel joined with its names, then its
    // history with server times a day to a few minutes old, one write.
    void burst()
    {
        probeTimer.stop();
        const QByteArray self = ':' + nick + "!~" + nick.left(9) + "@127.0.0.1";
        // The history carries its times whatever was acknowledged (all three
        // clients read tags); it is a batch only for a client that asked.
        const bool batched = acked.split(' ').contains("batch");
        say("acknowledged " + acked.trimmed());
        const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-3600);
        QByteArray out;
        out.reserve(options.channels * (options.nicks * 12 + options.history * 160));
        for (int c = 0; c < options.channels; ++c) {
            const QByteArray channel = "#bnc" + QByteArray::number(c);
            out += self + " JOIN " + channel + "\r\n";
            out += QByteArray(":") + serverName + " 332 " + nick + ' ' + channel + " :replayed channel "
                + QByteArray::number(c) + "\r\n";
            const QByteArray head = QByteArray(":") + serverName + " 353 " + nick + " = " + channel + " :";
            QByteArray line = head + nick;
            for (int i = 0; i < options.nicks - 1; ++i) {
                const QByteArray entry = QByteArray(i % 37 == 0       ? "@"
                                                        : i % 19 == 0 ? "+"
                                                                      : "")
                    + "m" + QByteArray::number(c) + "x" + QByteArray::number(i);
                if (line.size() + 1 + entry.size() > 400) {
                    out += line + "\r\n";
                    line = head + entry;
                } else {
                    line += ' ' + entry;
                }
            }
            out += line + "\r\n";
            out += QByteArray(":") + serverName + " 366 " + nick + ' ' + channel + " :End of /NAMES list.\r\n";
        }
        for (int c = 0; c < options.channels; ++c) {
            const QByteArray channel = "#bnc" + QByteArray::number(c);
            const QByteArray batch = "h" + QByteArray::number(c);
            if (batched)
                out += QByteArray(":") + serverName + " BATCH +" + batch + " chathistory " + channel + "\r\n";
            for (int i = 0; i < options.history; ++i) {
                const QDateTime at = base.addSecs(-qint64(options.history - i) * 30);
                QByteArray tag = "@time=" + at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toLatin1();
                if (batched)
                    tag += ";batch=" + batch;
                tag += ' ';
                const int who = (i * 7 + c) % options.nicks;
                QByteArray text = "history " + QByteArray::number(i) + " of " + channel
                    + (i == options.history - 1 ? " last line" : " some words of what was said");
                if (scenario == "scrollback") {
                    tag.clear();
                    text = text.leftJustified(80, '.', true);
                }
                out += tag + ":m" + QByteArray::number(c) + "x" + QByteArray::number(who) + "!u@h.example PRIVMSG "
                    + channel + " :" + text + "\r\n";
            }
            if (batched)
                out += QByteArray(":") + serverName + " BATCH -" + batch + "\r\n";
        }
        out += "PING :burstend\r\n";
        burstStartMs = nowMs();
        say("burst start " + QByteArray::number(burstStartMs) + " bytes=" + QByteArray::number(out.size()));
        send(out);
    }

    // The soak: a channel the client joined on this connection gets its share.
    // A JOIN of a channel the client is in already is ignored, as servers do.
    void soakJoin(const QByteArray& channel)
    {
        if (!channel.startsWith("#soak") || soakJoined.count(channel))
            return;
        ++joins;
        const QByteArray self = ':' + nick + "!~" + nick.left(9) + "@127.0.0.1";
        send(self + " JOIN " + channel + "\r\n");
        numeric("353", "= " + channel + " :" + nick + " @op +voiced someone");
        numeric("366", channel + " :End of /NAMES list.");
        soakJoined.insert(channel);
    }

    bool soakReady() const
    {
        return registered && client && client->state() == QAbstractSocket::ConnectedState && soakWaitFor.isEmpty()
            && int(soakJoined.size()) == options.channels;
    }

    // Every 10 ms: the lines due by now (all of them by the end), then a
    // drop when one is due, then the end once every line is out.
    void soakTick()
    {
        if (!soakReady())
            return;
        const qint64 elapsed = soakClock.elapsed();
        const qint64 durationMs = qint64(options.durationSeconds) * 1000;
        const qint64 due = elapsed >= durationMs ? options.lines : options.lines * elapsed / durationMs;
        QByteArray chunk;
        for (int i = 0; i < 5000 && linesSent < due && client->bytesToWrite() < writeHighWater; ++i) {
            const QByteArray channel = "#soak" + QByteArray::number(linesSent % options.channels);
            QByteArray text = "soak line " + QByteArray::number(linesSent) + " to " + channel;
            chunk += ":user" + QByteArray::number(linesSent % 97) + "!u@h.example PRIVMSG " + channel + " :" + text
                + "\r\n";
            soakLast[channel] = std::move(text);
            ++linesSent;
        }
        if (!chunk.isEmpty())
            send(chunk);
        if (linesSent >= options.lines) {
            soakWaitFor = "soakend";
            send("PING :soakend\r\n");
            return;
        }
        if (drops < options.reconnects && elapsed >= (drops + 1) * durationMs / (options.reconnects + 1)) {
            soakWaitFor = "drop" + QByteArray::number(drops + 1);
            send("PING :" + soakWaitFor + "\r\n");
        }
    }

    // The client has read every line before the PING: the link can go, or
    // the run ends.
    bool soakPong(const QByteArray& token)
    {
        if (soakWaitFor.isEmpty() || token != soakWaitFor)
            return false;
        soakWaitFor.clear();
        if (token == "soakend") {
            soakTimer.stop();
            for (auto it = soakLast.cbegin(); it != soakLast.cend(); ++it)
                say("last " + it->first + ' ' + it->second);
            say("result lines=" + QByteArray::number(linesSent) + " drops=" + QByteArray::number(drops)
                + " connections=" + QByteArray::number(connections)
                + " soak_s=" + QByteArray::number(double(soakClock.elapsed()) / 1000.0, 'f', 3));
            phase = Phase::Done;
            return true;
        }
        ++drops;
        say("drop " + QByteArray::number(drops) + " at line " + QByteArray::number(linesSent));
        client->disconnectFromHost();
        return true;
    }

    Options options;
    QByteArray scenario;
    Listener listener;
    QTcpSocket* client = nullptr; // child of this
    QTimer deadline;
    QTimer attackTimer;
    QTimer rateTimer;
    QTimer probeTimer;
    QTimer soakTimer;
    QElapsedTimer soakClock;
    std::set<QByteArray> soakJoined;           // the channels joined on this connection
    std::map<QByteArray, QByteArray> soakLast; // channel -> the text of the last line sent to it
    QByteArray soakWaitFor;                    // the PING token whose answer the soak waits for
    int drops = 0;
    Phase phase = Phase::Waiting;
    QByteArray nick;
    QByteArray attackChannel = "#flood";
    QByteArray whoisTarget;
    QByteArray acked;
    QList<QByteArray> pending433;
    std::map<QByteArray, qint64> probesSent;
    std::map<QByteArray, int> commandsSeen;
    bool gotUser = false;
    bool sawNick = false;
    bool capNegotiating = false;
    bool registered = false;
    int connections = 0;
    int joins = 0;
    int nickTries = 0;
    int longestNick = 0;
    int authenticates = 0;
    int clientPings = 0;
    int pings = 0;
    int pongs = 0;
    int ticks = 0;
    qint64 pongWorstMs = 0;
    qint64 linesSent = 0;
    qint64 serial = 0;
    qint64 bytesIgnored = 0;
    qint64 attackStartMs = 0;
    qint64 burstStartMs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parseOptions(QCoreApplication::arguments(), &options)) {
        std::fputs(
            "usage: bench_scriptserver --scenario NAME [--duration SECONDS] [--timeout SECONDS] [--port P]\n"
            "                          [--tls CERT KEY] [--channels N] [--nicks N] [--history N] [--lines N]\n"
            "                          [--reconnects N] [--trace]\n"
            "(the scenarios are listed at the top of bench/scriptserver.cpp)\n",
            stderr);
        return 2;
    }
    ScriptServer server(options);
    if (!server.listen())
        return 1;
    return QCoreApplication::exec();
}

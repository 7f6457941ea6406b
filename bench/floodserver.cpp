// A scripted IRC server for the flood benchmark (bench/flood.sh): one client,
// a 10,000-nick channel, then a flood of channel messages.
//
//   bench_floodserver [--messages N] [--nicks N] [--port P] [--timeout SECONDS] [--trace]
//
// It listens on 127.0.0.1 (a free port unless --port is given) and prints
// "port P". It answers registration and PING; when the client joins #flood it
// sends the JOIN echo, the names reply and "PING :joined". The client's PONG
// ends the join phase; then the flood of N messages (with a join, part, nick
// or mode line every 200 messages) and "PING :floodend" go out in one write,
// and the client's PONG ends the flood phase. Clients answer a PING only after
// every line before it, so each PONG means "all of it digested". Then:
//
//   result join_s=S flood_s=S messages=N flood_start_ms=EPOCH flood_end_ms=EPOCH
//
// The server stays connected until the client leaves (or the time-out), so
// the client is measured in a steady state. Exit status 0 once a result was
// printed, 1 on a time-out or a client that left early. --trace copies what
// the client sends to stderr.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "serverkit.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using serverkit::Line;
using serverkit::say;

const char* const serverName = "flood.server";
const char* const channel = "#flood";
const int eventEvery = 200;

struct Options
{
    int messages = 20000;
    int nicks = 10000;
    quint16 port = 0;
    int timeoutSeconds = 600;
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
        // Every option but --trace takes the next argument as its value, so a trailing option
        // without one, a non-number or a negative value makes the whole parse fail.
        if (i + 1 >= args.size())
            return false;
        bool ok = false;
        const int value = args.at(++i).toInt(&ok);
        if (!ok || value < 0)
            return false;
        // A value out of an option's range falls through to the final else just like an unknown
        // option: --nicks and --timeout need at least 1, --port at most 65535 (0 leaves the port
        // to the system), and --messages may be 0.
        if (arg == QLatin1String("--messages"))
            options->messages = value;
        else if (arg == QLatin1String("--nicks") && value > 0)
            options->nicks = value;
        else if (arg == QLatin1String("--port") && value < 65536)
            options->port = static_cast<quint16>(value);
        else if (arg == QLatin1String("--timeout") && value > 0)
            options->timeoutSeconds = value;
        else
            return false;
    }
    return true;
}

// Everything random comes from one fixed seed, so every client gets the same
// bytes for the same options.
class Script
{
public:
    explicit Script(int nickCount)
    {
        static const char* const syllables[] = {"ka", "ro",  "mi", "tel", "dan", "vu",  "zor", "lin", "bex", "qua",
                                                "fi", "nor", "sa", "pe",  "ul",  "gri", "th",  "om",  "ix",  "ae"};
        std::set<QByteArray> seen;
        // Nicks are drawn until nickCount distinct ones exist; a draw that matches an earlier nick
        // ignoring case is dropped, and the loop draws again.
        while (static_cast<int>(members.size()) < nickCount) {
            QByteArray nick;
            // Two to four syllables, so a bare nick is 4 to 12 bytes before the optional number
            // and underscore.
            const int parts = 2 + pick(3);
            for (int i = 0; i < parts; ++i)
                nick += syllables[pick(20)];
            if (pick(3) == 0)
                nick += QByteArray::number(pick(1000));
            if (pick(8) == 0)
                nick += '_';
            if (pick(5) == 0)
                nick[0] = static_cast<char>(nick[0] - 'a' + 'A');
            if (seen.insert(nick.toLower()).second)
                members.push_back(nick);
        }
    }

    // The names reply: 353 lines of about 400 bytes, then 366.
    QByteArray names(const QByteArray& self)
    {
        const QByteArray head = QByteArray(":") + serverName + " 353 " + self + " = " + channel + " :";
        QByteArray out;
        // The client's own nick opens the first 353 line and gets no prefix.
        QByteArray line = head + self;
        for (std::size_t i = 0; i < members.size(); ++i) {
            // The prefix depends on the index: 0, 37 and 74 get "@" and 19, 38 and 57 get "+";
            // multiples of 37 win when both divide.
            const char* prefix = i % 37 == 0 ? "@" : i % 19 == 0 ? "+" : "";
            const QByteArray entry = prefix + members[i];
            // A line is cut before it would pass 400 bytes without its CRLF, and the entry that
            // did not fit opens the next line after a fresh header.
            if (line.size() + 1 + entry.size() > 400) {
                out += line + "\r\n";
                line = head + entry;
            } else {
                line += ' ' + entry;
            }
        }
        out += line + "\r\n";
        out += QByteArray(":") + serverName + " 366 " + self + ' ' + channel + " :End of /NAMES list.\r\n";
        return out;
    }

    QByteArray flood(int count)
    {
        QByteArray out;
        // Only a size estimate of about 160 bytes per message to avoid regrowing; the output may
        // be longer or shorter.
        out.reserve(count * 160);
        for (int i = 0; i < count; ++i) {
            // Fires at i = 199, 399, ..., so event n goes out just before message 200n+199; with
            // 20,000 messages that makes 100 events, cycling join, part, nick and mode.
            if (i % eventEvery == eventEvery - 1)
                out += event(i / eventEvery);
            // The sender is drawn from the members as they stand after earlier events, so parted
            // nicks stop speaking and renamed ones speak under the new name.
            const QByteArray& nick = members[pick(static_cast<int>(members.size()))];
            out += mask(nick) + " PRIVMSG " + channel + " :" + message(i) + "\r\n";
        }
        return out;
    }

private:
    // Reduces the generator's output modulo below, so below must be positive; members never drops
    // below nickCount because each part follows a join.
    int pick(int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); }

    static QByteArray mask(const QByteArray& nick)
    {
        const QByteArray ident = nick.left(9).toLower();
        // ident keeps at most 9 lower-cased characters of the nick, and the host number lies in
        // 0..9972.
        return ':' + nick + "!~" + ident + "@" + QByteArray::number(qHash(nick) % 9973) + ".users.example.net";
    }

    QByteArray words(int count)
    {
        static const char* const vocabulary[]
            = {"the",   "server", "is",     "lagging", "again", "anyone", "seen",    "my",      "patch",    "for",
               "build", "works",  "here",   "lol",     "brb",   "coffee", "release", "tonight", "tomorrow", "maybe",
               "why",   "not",    "kernel", "driver",  "crash", "log",    "paste",   "please",  "thanks",   "who",
               "broke", "master", "ok",     "yes",     "no",    "it",     "was",     "me",      "sorry",    "fixed"};
        QByteArray text;
        for (int i = 0; i < count; ++i) {
            if (i)
                text += ' ';
            text += vocabulary[pick(40)];
        }
        return text;
    }

    QByteArray message(int i)
    {
        // Cases 0 to 6 each get one draw in ten; the remaining three (7 to 9) fall to the default,
        // so about 30% of messages are plain words.
        switch (pick(10)) {
        case 0:
            // IRC CTCP ACTION framing: the text is enclosed in 0x01 bytes.
            return "\x01"
                   "ACTION waves\x01";
        case 1:
            return "\x01"
                   "ACTION "
                + words(3 + pick(6)) + "\x01";
        case 2:
            // An IRC colour code with a two-digit number 00 to 15, then coloured words, a colour
            // reset, a foreground,background pair and a 0x0f reset of all formatting.
            return "\x03" + QByteArray::number(pick(16)).rightJustified(2, '0') + words(2 + pick(5))
                   + "\x03 " + words(3) + " \x03" "04,01alert\x0f done";
        case 3:
            // Bold (0x02) around two words and underline (0x1f) around the last one.
            return "\x02" + words(2) + "\x02 " + words(4 + pick(8)) + " \x1f" "underlined\x1f";
        case 4:
            return "see http://www.example.org/page/" + QByteArray::number(i)
                + "?q=flood&x=1 and https://example.com/a/b#c " + words(3);
        case 5:
            return "mail " + words(2) + " to someone" + QByteArray::number(pick(100))
                + "@example.net or ask at irc.example.org";
        case 6:
            // Italic (0x1d), then a colour pair, with 0x0f resetting it; words(pick(20)) can be
            // empty.
            return "\x1d" + words(3) + "\x1d \x03" "12,08" + words(3) + "\x0f " + words(pick(20));
        default: return words(3 + pick(25));
        }
    }

    QByteArray event(int n)
    {
        const int at = pick(static_cast<int>(members.size()));
        // nick refers into members, so case 0 must not use it after push_back, which can
        // reallocate the vector.
        QByteArray& nick = members[at];
        switch (n % 4) {
        case 0: {
            const QByteArray joiner = "joiner" + QByteArray::number(n);
            members.push_back(joiner);
            return mask(joiner) + " JOIN " + channel + "\r\n";
        }
        case 1: {
            // The PART line is built before the slot is overwritten, because overwriting it with
            // the last member and popping removes the chosen nick in constant time.
            const QByteArray line = mask(nick) + " PART " + channel + " :leaving\r\n";
            nick = members.back();
            members.pop_back();
            return line;
        }
        case 2: {
            // E.g. n = 2 turns "kaloro" into "kaloro|2"; the NICK line still carries the old mask,
            // so it is built before the assignment.
            const QByteArray renamed = nick.left(20) + "|" + QByteArray::number(n);
            const QByteArray line = mask(nick) + " NICK :" + renamed + "\r\n";
            nick = renamed;
            return line;
        }
        default: {
            static const char* const modes[] = {"+o", "-o", "+v"};
            // The mode cycles with n / 4: n = 3 gives +o, n = 7 gives -o, n = 11 gives +v, then it
            // repeats.
            return QByteArray(":ChanServ!ChanServ@services.example.net MODE ") + channel + ' ' + modes[(n / 4) % 3]
                + ' ' + nick + "\r\n";
        }
        }
    }

    // A fixed seed with the standard Mersenne Twister gives the same nick list and flood bytes for
    // the same options.
    std::mt19937 random{20240611u};
    std::vector<QByteArray> members;
};

class FloodServer : public QObject
{
public:
    FloodServer(const Options& options)
        : options(options)
        , script(options.nicks)
    {
        // The whole flood is built before listening, so generating it counts in neither join_s nor
        // flood_s.
        floodBytes = script.flood(options.messages) + "PING :floodend\r\n";
        connect(&server, &QTcpServer::newConnection, this, &FloodServer::accept);
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, [this] {
            // The timer fires both before completion and after the result, when the client
            // lingers; only phase "done" counts as success.
            if (phase != "done")
                say("error: time-out in phase " + phase);
            QCoreApplication::exit(phase == "done" ? 0 : 1);
        });
    }

    bool listen()
    {
        if (!server.listen(QHostAddress::LocalHost, options.port)) {
            say("error: cannot listen: " + server.errorString().toUtf8());
            return false;
        }
        say("port " + QByteArray::number(server.serverPort()));
        // The deadline starts only once listening works, so a failed listen exits at once with
        // status 1.
        deadline.start(options.timeoutSeconds * 1000);
        return true;
    }

private:
    void accept()
    {
        QTcpSocket* next = server.nextPendingConnection();
        // Only one client is served; any later connection is aborted at once.
        if (client) {
            next->abort();
            next->deleteLater();
            return;
        }
        client = next;
        // Parenting the socket to the server ties its lifetime to the server object.
        client->setParent(this);
        // Closing the listener stops further connections; the accepted socket stays open.
        server.close();
        phase = "registration";
        connect(client, &QTcpSocket::readyRead, this, &FloodServer::read);
        connect(client, &QTcpSocket::disconnected, this, [this] {
            if (phase == "done") {
                QCoreApplication::exit(0);
            } else {
                say("error: the client left in phase " + phase);
                QCoreApplication::exit(1);
            }
        });
    }

    void send(const QByteArray& bytes) { client->write(bytes); }

    void numeric(const char* code, const QByteArray& rest) { send(serverkit::numeric(serverName, code, nick, rest)); }

    void read()
    {
        // Only complete lines are taken; a partial line waits in the socket until a later
        // readyRead completes it.
        while (client->canReadLine()) {
            const QByteArray raw = client->readLine();
            if (options.trace)
                std::fprintf(stderr, "<< %s", raw.constData());
            handle(serverkit::parse(raw));
        }
    }

    void handle(const Line& line)
    {
        const QByteArray last = line.last();
        const QByteArray routine = serverkit::routineAnswer(serverName, nick, line);
        // A non-empty reply from serverkit::routineAnswer takes precedence over every branch
        // below.
        if (!routine.isEmpty()) {
            send(routine);
        } else if (line.command == "PONG") {
            pong(last);
        } else if (line.command == "CAP") {
            const QByteArray sub = line.params.value(0).toUpper();
            if (sub == "LS") {
                // An empty capability list; registration is held back until CAP END clears
                // capNegotiating.
                capNegotiating = true;
                send(QByteArray(":") + serverName + " CAP * LS :\r\n");
            } else if (sub == "REQ") {
                // Every request is refused, whatever was asked for.
                send(QByteArray(":") + serverName + " CAP * NAK :" + last + "\r\n");
            } else if (sub == "END") {
                capNegotiating = false;
                maybeWelcome();
            }
        } else if (line.command == "NICK" && !registered) {
            nick = last;
            maybeWelcome();
        } else if (line.command == "USER" && !registered) {
            gotUser = true;
            maybeWelcome();
        } else if (line.command == "JOIN" && registered && last.split(',').contains(channel) && phase == "joining") {
            join();
        }
    }

    void maybeWelcome()
    {
        // NICK, USER and CAP END may arrive in any order; each calls this, and the welcome goes
        // out once when the last condition is met.
        if (registered || nick.isEmpty() || !gotUser || capNegotiating)
            return;
        registered = true;
        send(serverkit::welcome(serverName, nick, "Flood"));
        numeric("375", QByteArray(":- ") + serverName + " Message of the day -");
        numeric("372", ":- This server floods whoever joins #flood.");
        numeric("376", ":End of /MOTD command.");
        say("registered " + nick);
        phase = "joining";
    }

    void join()
    {
        phase = "join";
        // The clock starts before the JOIN echo, so join_s covers the client digesting the echo,
        // topic and names until its PONG.
        clock.start();
        send(':' + nick + "!~" + nick.left(9) + "@127.0.0.1 JOIN " + channel + "\r\n");
        numeric("332", QByteArray(channel) + " :Flood test channel, see http://www.example.org/");
        send(script.names(nick));
        send("PING :joined\r\n");
    }

    void pong(const QByteArray& token)
    {
        // The phase checks drop stray or repeated PONGs, so each phase ends only once.
        if (token == "joined" && phase == "join") {
            joinSeconds = clock.nsecsElapsed() / 1e9;
            say("joined " + QByteArray::number(joinSeconds, 'f', 3));
            phase = "flood";
            // The wall-clock start is for matching against outside measurements; the monotonic
            // clock measures the duration.
            floodStartMs = QDateTime::currentMSecsSinceEpoch();
            clock.start();
            send(floodBytes);
            // Frees the flood buffer once it is handed to the socket.
            floodBytes.clear();
        } else if (token == "floodend" && phase == "flood") {
            // flood_s runs from queueing the flood to the PONG for "PING :floodend", i.e. until
            // the client has processed every line.
            const double floodSeconds = clock.nsecsElapsed() / 1e9;
            phase = "done";
            deadline.stop();
            say("result join_s=" + QByteArray::number(joinSeconds, 'f', 3) + " flood_s="
                + QByteArray::number(floodSeconds, 'f', 3) + " messages=" + QByteArray::number(options.messages)
                + " flood_start_ms=" + QByteArray::number(floodStartMs)
                + " flood_end_ms=" + QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
            // Still bounded: the client is expected to leave when it is measured.
            deadline.start(options.timeoutSeconds * 1000);
        }
    }

    Options options;
    Script script;
    QTcpServer server;
    QTcpSocket* client = nullptr; // child of this
    QTimer deadline;
    QElapsedTimer clock;
    QByteArray floodBytes;
    // Moves through "connect", "registration", "joining", "join", "flood" and "done"; exit status
    // and error messages depend on it.
    QByteArray phase = "connect";
    QByteArray nick;
    bool gotUser = false;
    bool capNegotiating = false;
    bool registered = false;
    double joinSeconds = 0;
    qint64 floodStartMs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parseOptions(QCoreApplication::arguments(), &options)) {
        std::fputs(
            "usage: bench_floodserver [--messages N] [--nicks N] [--port P] "
            "[--timeout SECONDS] [--trace]\n",
            stderr);
        // Status 2 marks a usage error, apart from 1 for a failed run.
        return 2;
    }
    FloodServer server(options);
    if (!server.listen())
        return 1;
    return QCoreApplication::exec();
}

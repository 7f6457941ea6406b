// A scripted server that keeps its channels' history (draft/chathistory),
// for bench/gapfill.sh: on 127.0.0.1 only, bounded in time.
//
//   bench_gapserver [--channels N] [--missed N] [--limit N] [--settle SECONDS]
//                   [--timeout SECONDS] [--trace]
//
// First connection: CAP LS offers server-time, batch, message-tags and
// draft/chathistory, every request is acknowledged, the welcome's ISUPPORT
// says CHATHISTORY=--limit; the client is put into --channels channels
// #gap0... (JOIN echo, names), each gets one line with a msgid, and the
// requests for their latest lines get empty batches. Once every channel was
// asked for and the client answered the PING after that, the server says
// "seeded EPOCH_MS", waits --settle seconds and drops the link ("drop
// EPOCH_MS"). Meanwhile --missed lines were said in every channel.
// Second connection, as a bouncer does it: "reconnected EPOCH_MS" at the
// welcome, and the client is put back into its channels at once (JOIN echo,
// names; its own JOINs for them are ignored, it is in them already).
// "CHATHISTORY AFTER #gapN ..." gets the lines said since the drop (at
// most the limit asked for, as a chathistory batch; the last line says
// "missed M of #gapN last line"), TARGETS an empty list. Once every
// channel's last missed line was sent and the client answered the PING
// after it:
//   result fill_s=S start_ms=EPOCH end_ms=EPOCH requests=N
// (from the second welcome to that PONG). Then it waits for the client to
// leave; it exits by itself --timeout seconds after it started (default 600).
#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "serverkit.h"

namespace {

using serverkit::Line;
using serverkit::nowMs;
using serverkit::say;

const char* const serverName = "gap.bench";

struct Options
{
    int channels = 50;
    int missed = 1000;
    int limit = 1000;
    int settleSeconds = 3;
    int timeoutSeconds = 600;
    bool trace = false;
};

bool parseOptions(const QStringList& args, Options* options)
{
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--trace")) {
            options->trace = true;
            continue;
        }
        if (i + 1 >= args.size())
            return false;
        bool ok = false;
        const QString name = args.at(i);
        const int value = args.at(++i).toInt(&ok);
        if (!ok || value < 0)
            return false;
        if (name == QLatin1String("--channels") && value >= 1 && value <= 1000)
            options->channels = value;
        else if (name == QLatin1String("--missed") && value >= 1 && value <= 100000)
            options->missed = value;
        else if (name == QLatin1String("--limit") && value <= 100000)
            options->limit = value;
        else if (name == QLatin1String("--settle") && value <= 600)
            options->settleSeconds = value;
        else if (name == QLatin1String("--timeout") && value >= 1)
            options->timeoutSeconds = value;
        else
            return false;
    }
    return true;
}

QByteArray isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

class GapServer : public QObject
{
public:
    explicit GapServer(const Options& options)
        : options(options)
    {
        connect(&listener, &QTcpServer::newConnection, this, &GapServer::accept);
        QTimer::singleShot(options.timeoutSeconds * 1000, this, [this] {
            if (!done)
                say("error: time-out before every gap was filled");
            QCoreApplication::exit(done ? 0 : 1);
        });
    }

    bool listen()
    {
        if (!listener.listen(QHostAddress::LocalHost)) {
            say("error: cannot listen: " + listener.errorString().toUtf8());
            return false;
        }
        say("port " + QByteArray::number(listener.serverPort()));
        return true;
    }

private:
    void accept()
    {
        while (QTcpSocket* next = listener.nextPendingConnection()) {
            ++connections;
            say("connection " + QByteArray::number(connections));
            serverkit::replaceClient(client, next, this);
            nick.clear();
            gotUser = false;
            capNegotiating = false;
            registered = false;
            connect(client, &QTcpSocket::readyRead, this, &GapServer::read);
            connect(client, &QTcpSocket::disconnected, this, [this] {
                say("disconnected");
                if (done)
                    QCoreApplication::exit(0);
            });
        }
    }

    void send(const QByteArray& bytes) { serverkit::write(client, bytes); }

    void numeric(const char* code, const QByteArray& rest) { send(serverkit::numeric(serverName, code, nick, rest)); }

    void read()
    {
        serverkit::readLines(client, options.trace, [this](const Line& line) { handle(line); });
    }

    void handle(const Line& line)
    {
        const QByteArray routine = serverkit::routineAnswer(serverName, nick, line);
        if (!routine.isEmpty()) {
            send(routine);
        } else if (line.command == "PONG") {
            pong(line.last());
        } else if (line.command == "CAP") {
            capability(line);
        } else if (line.command == "NICK" && !registered) {
            nick = line.last();
            maybeWelcome();
        } else if (line.command == "USER" && !registered) {
            gotUser = true;
            maybeWelcome();
        } else if (line.command == "JOIN" && registered) {
            for (const QByteArray& channel : line.params.value(0).split(','))
                join(channel);
        } else if (line.command == "CHATHISTORY" && registered) {
            history(line);
        }
    }

    void capability(const Line& line)
    {
        const QByteArray sub = line.params.value(0).toUpper();
        const QByteArray prefix = QByteArray(":") + serverName + " CAP " + (nick.isEmpty() ? "*" : nick);
        if (sub == "LS") {
            capNegotiating = true;
            send(prefix + " LS :server-time batch message-tags draft/chathistory\r\n");
        } else if (sub == "REQ") {
            send(prefix + " ACK :" + line.last() + "\r\n");
        } else if (sub == "END") {
            capNegotiating = false;
            maybeWelcome();
        }
    }

    void maybeWelcome()
    {
        if (registered || nick.isEmpty() || !gotUser || capNegotiating)
            return;
        registered = true;
        send(serverkit::welcome(serverName, nick, "Gap"));
        numeric("005", "CHATHISTORY=" + QByteArray::number(options.limit) + " :are supported by this server");
        numeric("422", ":MOTD File is missing");
        if (connections == 1) {
            seed();
            return;
        }
        startMs = nowMs();
        say("reconnected " + QByteArray::number(startMs));
        QByteArray burst;
        for (int c = 0; c < options.channels; ++c)
            burst += channelJoin(channelName(c));
        send(burst);
    }

    QByteArray self() const { return ':' + nick + "!~" + nick.left(9) + "@127.0.0.1"; }
    static QByteArray channelName(int index) { return "#gap" + QByteArray::number(index); }

    // JOIN echo and names of a channel.
    QByteArray channelJoin(const QByteArray& channel) const
    {
        return self() + " JOIN " + channel + "\r\n"
            + serverkit::numeric(serverName, "353", nick, "= " + channel + " :" + nick + " @op someone")
            + serverkit::numeric(serverName, "366", nick, channel + " :End of /NAMES list.");
    }

    // The channels, one line each (the client's last line before the drop).
    void seed()
    {
        QByteArray burst;
        for (int c = 0; c < options.channels; ++c) {
            const QByteArray channel = channelName(c);
            burst += channelJoin(channel);
            burst += "@msgid=" + channel.mid(1) + "-seed;time=" + isoTime(nowMs()) + " :op!o@h PRIVMSG " + channel
                + " :before the drop\r\n";
        }
        send(burst);
    }

    void join(const QByteArray& channel)
    {
        if (!channel.isEmpty() && connections == 1)
            send(channelJoin(channel));
    }

    // LATEST (first connection) and TARGETS get nothing; AFTER the missed lines.
    void history(const Line& line)
    {
        const QByteArray sub = line.params.value(0).toUpper();
        const QByteArray target = line.params.value(1);
        const QByteArray reference = "h" + QByteArray::number(++requests);
        if (sub == "TARGETS") {
            send(QByteArray(":") + serverName + " BATCH +" + reference + " draft/chathistory-targets\r\n:" + serverName
                 + " BATCH -" + reference + "\r\n");
            return;
        }
        QByteArray out = QByteArray(":") + serverName + " BATCH +" + reference + " chathistory " + target + "\r\n";
        if (sub == "AFTER" && connections > 1) {
            const int asked = line.params.value(3).toInt();
            const int count = asked > 0 ? qMin(asked, options.missed) : options.missed;
            const qint64 first = dropMs + 1;
            out.reserve(count * 120);
            for (int i = options.missed - count; i < options.missed; ++i) {
                const bool last = i == options.missed - 1;
                out += "@batch=" + reference + ";msgid=" + target.mid(1) + '-' + QByteArray::number(i)
                    + ";time=" + isoTime(first + i) + " :op!o@h PRIVMSG " + target + " :missed " + QByteArray::number(i)
                    + " of " + target + (last ? " last line" : "") + "\r\n";
            }
            ++gapsSent;
        }
        send(out + ':' + serverName + " BATCH -" + reference + "\r\n");
        if (connections == 1 && sub == "LATEST" && ++latestAnswered == options.channels)
            send("PING :seeded\r\n");
        if (connections > 1 && gapsSent == options.channels)
            send("PING :gapsfilled\r\n");
    }

    void pong(const QByteArray& token)
    {
        if (token == "seeded" && connections == 1) {
            say("seeded " + QByteArray::number(nowMs()));
            QTimer::singleShot(options.settleSeconds * 1000, this, [this] {
                dropMs = nowMs();
                say("drop " + QByteArray::number(dropMs));
                if (client)
                    client->abort();
            });
        } else if (token == "gapsfilled" && !done) {
            done = true;
            const qint64 end = nowMs();
            say("result fill_s=" + QByteArray::number((end - startMs) / 1000.0, 'f', 3)
                + " start_ms=" + QByteArray::number(startMs) + " end_ms=" + QByteArray::number(end)
                + " requests=" + QByteArray::number(requests));
        }
    }

    Options options;
    QTcpServer listener;
    QTcpSocket* client = nullptr;
    QByteArray nick;
    bool gotUser = false;
    bool capNegotiating = false;
    bool registered = false;
    bool done = false;
    int connections = 0;
    int requests = 0;
    int latestAnswered = 0;
    int gapsSent = 0;
    qint64 dropMs = 0;
    qint64 startMs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parseOptions(app.arguments(), &options)) {
        say("error: usage: bench_gapserver [--channels N] [--missed N] [--limit N] [--settle SECONDS] "
            "[--timeout SECONDS] [--trace]");
        return 2;
    }
    GapServer server(options);
    if (!server.listen())
        return 1;
    return app.exec();
}

/*
 * Supports a small line-based IRC-style test server around one client socket. readLines pulls each
 * complete line from the socket and hands parse's command-and-params result to a caller callback.
 * The callback can build replies with numeric, welcome or routineAnswer and send them through
 * write, which drops bytes unless the socket is connected. replaceClient swaps the single active
 * socket, tearing the old one down first.
 */
#include "serverkit.h"

#include <QDateTime>
#include <QTcpSocket>

#include <cstdio>

namespace serverkit {

void say(const QByteArray& line)
{
    // Flushing after each line lets a process reading stdout see it at once.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

Line parse(QByteArray raw)
{
    Line line;
    raw = raw.trimmed();
    // With no space, indexOf gives -1, so mid(0) keeps the whole string.
    if (raw.startsWith('@'))
        raw = raw.mid(raw.indexOf(' ') + 1);
    if (raw.startsWith(':'))
        raw = raw.mid(raw.indexOf(' ') + 1);
    // Text after " :" becomes one final parameter, spaces included; "PRIVMSG #a :hi there" gives
    // PRIVMSG with params "#a" and "hi there".
    const int colon = raw.indexOf(" :");
    const QByteArray trailing = colon >= 0 ? raw.mid(colon + 2) : QByteArray();
    const QByteArray head = colon >= 0 ? raw.left(colon) : raw;
    QList<QByteArray> words = head.split(' ');
    // Repeated spaces would otherwise leave empty words.
    words.removeAll(QByteArray());
    if (words.isEmpty())
        return line;
    line.command = words.takeFirst().toUpper();
    line.params = words;
    if (colon >= 0)
        line.params << trailing;
    return line;
}

QByteArray numeric(const char* server, const char* code, const QByteArray& nick, const QByteArray& rest)
{
    // An empty nick becomes "*".
    return QByteArray(":") + server + ' ' + code + ' ' + (nick.isEmpty() ? QByteArray("*") : nick) + ' ' + rest
        + "\r\n";
}

QByteArray welcome(const char* server, const QByteArray& nick, const QByteArray& network)
{
    const QByteArray software = network.toLower() + "server-1";
    return numeric(server, "001", nick, ":Welcome to the " + network + " network " + nick)
        + numeric(server, "002", nick, QByteArray(":Your host is ") + server + ", running " + software)
        + numeric(server, "003", nick, ":This server was created today")
        + numeric(server, "004", nick, QByteArray(server) + ' ' + software + " iow bklmnopstv")
        + numeric(server, "005", nick,
                  "PREFIX=(ov)@+ CHANTYPES=# NICKLEN=30 CHANMODES=b,k,l,imnpst NETWORK=" + network
                      + "Net CASEMAPPING=rfc1459 :are supported by this server");
}

QByteArray routineAnswer(const char* server, const QByteArray& nick, const Line& line)
{
    if (line.command == "PING")
        return QByteArray(":") + server + " PONG " + server + " :" + line.last() + "\r\n";
    if (line.command == "MODE" && line.params.value(0).startsWith('#')) {
        // A bare channel MODE gets 324; a query containing 'b' gets 368; anything else falls
        // through to the empty result.
        if (line.params.size() == 1)
            return numeric(server, "324", nick, line.params.value(0) + " +nt");
        if (line.params.value(1).contains('b'))
            return numeric(server, "368", nick, line.params.value(0) + " :End of channel ban list");
    }
    if (line.command == "WHO")
        return numeric(server, "315", nick, line.params.value(0) + " :End of /WHO list.");
    return QByteArray();
}

void replaceClient(QTcpSocket*& client, QTcpSocket* next, QObject* owner)
{
    if (client) {
        // Detaching the old socket's signals from owner before abort keeps its slots from firing
        // during teardown.
        client->disconnect(owner);
        client->abort();
        client->deleteLater();
    }
    client = next;
    // next must be non-null, since it is dereferenced here.
    client->setParent(owner);
}

// Taking the pointer by reference lets the loop stop if handle replaces or clears the client.
void readLines(QTcpSocket* const& client, bool trace, const std::function<void(const Line&)>& handle)
{
    while (client && client->canReadLine()) {
        const QByteArray raw = client->readLine();
        if (trace)
            std::fprintf(stderr, "<< %s", raw.constData());
        handle(parse(raw));
    }
}

void write(QTcpSocket* client, const QByteArray& bytes)
{
    if (client && client->state() == QAbstractSocket::ConnectedState)
        client->write(bytes);
}

} // namespace serverkit

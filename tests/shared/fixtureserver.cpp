#include "fixtureserver.h"

#include "eventwait.h"

#include <QTcpSocket>

FixtureServer::FixtureServer(QObject* parent)
    : QObject(parent)
{
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, &FixtureServer::acceptClient);
}

FixtureServer::~FixtureServer()
{
    if (client)
        client->abort();
}

quint16 FixtureServer::port() const
{
    return server.serverPort();
}

int FixtureServer::connectionCount() const
{
    return connections;
}

bool FixtureServer::hasClient() const
{
    return client && client->state() == QAbstractSocket::ConnectedState;
}

void FixtureServer::send(const QByteArray& text)
{
    if (!hasClient())
        return;
    const QList<QByteArray> parts = text.split('\n');
    for (int i = 0; i < parts.size(); ++i) {
        QByteArray line = parts.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() && i == parts.size() - 1)
            break; // the text ended with a line break
        client->write(line + "\r\n");
    }
    client->flush();
}

void FixtureServer::welcome(const QByteArray& nick)
{
    const QByteArray s = QByteArray(":") + serverName + ' ';
    send(s + "001 " + nick + " :Welcome to the fixture network " + nick + "\n"
         + s + "002 " + nick + " :Your host is " + serverName + ", running fixture-1.0\n"
         + s + "003 " + nick + " :This server was created today\n"
         + s + "004 " + nick + ' ' + serverName + " fixture-1.0 iow biklmnopstv\n"
         + s + "005 " + nick + " PREFIX=(ov)@+ CHANTYPES=#& CHANMODES=b,k,l,imnpst NETWORK=Fixture"
               " :are supported by this server\n"
         + s + "375 " + nick + " :- " + serverName + " Message of the day -\n"
         + s + "372 " + nick + " :- Fixture line one\n"
         + s + "372 " + nick + " :- Fixture line two\n"
         + s + "376 " + nick + " :End of MOTD command\n");
}

void FixtureServer::dropClient()
{
    if (client)
        client->abort();
}

void FixtureServer::clear()
{
    lines.clear();
}

QList<QByteArray> FixtureServer::receivedLines() const
{
    return lines;
}

bool FixtureServer::waitForClient(int ms)
{
    return waitUntil([this] { return hasClient(); }, this, &FixtureServer::clientConnected, ms);
}

bool FixtureServer::waitForLine(const QByteArray& prefixOrLine, int ms)
{
    return waitUntil([this, prefixOrLine] { return hasLine(prefixOrLine); }, this,
                     &FixtureServer::lineReceived, ms);
}

void FixtureServer::acceptClient()
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        if (client) {
            // what the old client sent before it left (a QUIT, say) still counts
            client->waitForReadyRead(0);
            readFrom(client);
            client->abort();
        }
        client = socket;
        partial.clear();
        ++connections;
        connect(socket, &QTcpSocket::readyRead, this, &FixtureServer::readClient);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        emit clientConnected();
    }
}

void FixtureServer::readClient()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (socket && socket == client)
        readFrom(socket);
}

void FixtureServer::readFrom(QTcpSocket* socket)
{
    partial += socket->readAll();
    int end;
    while ((end = partial.indexOf('\n')) >= 0) {
        QByteArray line = partial.left(end);
        partial.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        emit lineReceived(line);
    }
}

bool FixtureServer::hasLine(const QByteArray& prefix) const
{
    for (const QByteArray& line : lines) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

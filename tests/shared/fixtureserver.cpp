/*
 * Implements the scripted server. FixtureListener either queues accepted sockets for
 * acceptClient() or, in TLS mode, hands their descriptors to startTls(). In TLS mode each
 * QSslSocket is sniffed on its first byte, then adopted once it is encrypted or counted as a
 * failed handshake. adoptClient() makes a socket the current one. readFrom() adds its bytes to
 * raw, and to clearText while unencrypted, then splits them into lines and emits lineReceived(),
 * which waitForLine() wakes on.
 */
#include "fixtureserver.h"

#include "eventwait.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace {

// A TLS connection starts with a handshake record (content type 22).
const char tlsHandshakeRecord = 0x16;
// A dynamic property marks a TLS socket as adopted or failed. It keeps sniff() from acting again
// and makes failHandshake(), reached from both errorOccurred and disconnected, act only once.
const char* const settledProperty = "fixtureSettled";

} // namespace

void FixtureListener::incomingConnection(qintptr descriptor)
{
    if (takeOver)
        takeOver(descriptor);
    else
        QTcpServer::incomingConnection(descriptor);
}

FixtureServer::FixtureServer(QObject* parent)
    : QObject(parent)
{
    // Port 0 lets the system pick a free port.
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, &FixtureServer::acceptClient);
}

FixtureServer::~FixtureServer()
{
    if (client)
        client->abort();
}

QList<QByteArray> FixtureServer::decodeSaslPlain(const QByteArray& base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    // Exactly three NUL-separated fields are accepted: "zid\0cid\0pw" gives three, while "cid\0pw"
    // gives two and so an empty list.
    const QList<QByteArray> fields = decoded.decoded.split('\0');
    return fields.size() == 3 ? fields : QList<QByteArray>();
}

void FixtureServer::enableTls(const QSslCertificate& certificate, const QSslKey& key)
{
    tlsCertificate = certificate;
    tlsKey = key;
    // Only connections accepted from now on take this path; isTls() tests whether the function is
    // set.
    server.takeOver = [this](qintptr descriptor) { startTls(descriptor); };
}

bool FixtureServer::isTls() const
{
    return bool(server.takeOver);
}

bool FixtureServer::listenAt(quint16 port)
{
    const quint16 old = server.serverPort();
    server.close();
    if (server.listen(QHostAddress::LocalHost, port))
        return true;
    // Falls back to the old port; the current client socket is not touched.
    server.listen(QHostAddress::LocalHost, old);
    return false;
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
        // With "A\r\nB\n" the parts are "A\r", "B" and "", so "A\r\n" and "B\r\n" go out. An empty
        // line in the middle is still sent as "\r\n".
        if (line.isEmpty() && i == parts.size() - 1)
            break; // the text ended with a line break
        client->write(line + "\r\n");
    }
    client->flush();
}

void FixtureServer::sendRaw(const QByteArray& bytes)
{
    if (!hasClient())
        return;
    client->write(bytes);
    client->flush();
}

void FixtureServer::welcome(const QByteArray& nick)
{
    // Every line below starts with ":irc.fixture.test ".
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

void FixtureServer::closeClient()
{
    if (client)
        client->disconnectFromHost();
}

void FixtureServer::clear()
{
    lines.clear();
}

QList<QByteArray> FixtureServer::receivedLines() const
{
    return lines;
}

QList<QByteArray> FixtureServer::receivedLinesWith(const QByteArray& part) const
{
    QList<QByteArray> found;
    for (const QByteArray& line : lines) {
        if (line.contains(part))
            found.append(line);
    }
    return found;
}

QByteArray FixtureServer::rawReceived() const
{
    return raw;
}

QByteArray FixtureServer::clearTextReceived() const
{
    return clearText;
}

int FixtureServer::failedHandshakes() const
{
    return handshakeFailures;
}

bool FixtureServer::waitForClient(int ms)
{
    return waitUntil([this] { return hasClient(); }, this, &FixtureServer::clientConnected, ms);
}

bool FixtureServer::waitForLine(const QByteArray& prefixOrLine, int ms)
{
    return waitUntil([this, prefixOrLine] { return hasLine(prefixOrLine); }, this, &FixtureServer::lineReceived, ms);
}

void FixtureServer::acceptClient()
{
    // Drains every pending connection; when several wait, only the last one stays current.
    while (QTcpSocket* socket = server.nextPendingConnection())
        adoptClient(socket);
}

void FixtureServer::adoptClient(QTcpSocket* socket)
{
    if (client) {
        // what the old client sent before it left (a QUIT, say) still counts
        client->waitForReadyRead(0);
        readFrom(client);
        client->abort();
    }
    client = socket;
    // Keeps an unfinished line of the old client from joining the new client's first line.
    partial.clear();
    ++connections;
    connect(socket, &QTcpSocket::readyRead, this, &FixtureServer::readClient);
    // After the disconnect the socket is deleted, and the QPointer then reads null, so hasClient()
    // turns false.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    emit clientConnected();
}

// The socket stays unencrypted until its first byte shows what the client speaks.
void FixtureServer::startTls(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    socket->setLocalCertificate(tlsCertificate);
    socket->setPrivateKey(tlsKey);
    // QueryPeer asks for a certificate but goes on without one.
    socket->setPeerVerifyMode(askClients ? QSslSocket::QueryPeer : QSslSocket::VerifyNone);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { sniff(socket); });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        socket->setProperty(settledProperty, true);
        adoptClient(socket);
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { failHandshake(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { failHandshake(socket); });
    // If data is already buffered, it is sniffed now rather than waiting for a readyRead.
    if (socket->bytesAvailable() > 0)
        sniff(socket);
}

QSslCertificate FixtureServer::clientCertificate() const
{
    const auto* tls = qobject_cast<const QSslSocket*>(client.data());
    return tls ? tls->peerCertificate() : QSslCertificate();
}

void FixtureServer::sniff(QSslSocket* socket)
{
    if (socket->mode() != QSslSocket::UnencryptedMode || socket->property(settledProperty).toBool())
        return;
    // peek() leaves the byte in place for the TLS handshake to read.
    const QByteArray first = socket->peek(1);
    if (first.isEmpty())
        return;
    if (first.at(0) == tlsHandshakeRecord) {
        socket->startServerEncryption();
        return;
    }
    // Clear text on a TLS port is recorded in raw and clearText before the connection is closed.
    const QByteArray data = socket->readAll();
    raw += data;
    clearText += data;
    failHandshake(socket);
}

void FixtureServer::failHandshake(QSslSocket* socket)
{
    // A settled socket, adopted or already failed, is neither counted nor closed again.
    if (socket->property(settledProperty).toBool())
        return;
    socket->setProperty(settledProperty, true);
    ++handshakeFailures;
    socket->abort();
    socket->deleteLater();
    emit handshakeFailed();
}

void FixtureServer::readClient()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    // Ignores readyRead from sockets that are no longer the current client.
    if (socket && socket == client)
        readFrom(socket);
}

void FixtureServer::readFrom(QTcpSocket* socket)
{
    const QByteArray data = socket->readAll();
    raw += data;
    const auto* tls = qobject_cast<QSslSocket*>(socket);
    if (!tls || !tls->isEncrypted())
        clearText += data;
    partial += data;
    int end;
    // Only complete lines are taken; a trailing fragment waits in partial for more data.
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
        // A prefix test against the lines kept since the last clear().
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

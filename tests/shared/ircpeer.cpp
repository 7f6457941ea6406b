#include "ircpeer.h"

#include "eventwait.h"

#include <IrcCommand>
#include <IrcConnection>
#include <IrcMessage>

#include <QSslConfiguration>
#include <QSslSocket>

namespace {

// The code of a numeric line ":server 318 me nick :End of WHOIS list" (0 if
// it is none) and, in about, the nick it is about.
int numericCode(const QString& line, QString* about = nullptr)
{
    const QStringList parts = line.split(QLatin1Char(' '));
    if (parts.size() < 2 || parts.at(1).size() != 3)
        return 0;
    bool ok = false;
    const int code = parts.at(1).toInt(&ok);
    if (about)
        *about = parts.value(3);
    return ok ? code : 0;
}

} // namespace

IrcPeer::IrcPeer(QObject* parent)
    : QObject(parent)
    , connection(new IrcConnection(this))
{
    connect(connection, &IrcConnection::messageReceived, this, &IrcPeer::record);
}

IrcPeer::~IrcPeer()
{
    connection->close();
}

void IrcPeer::useTls(const QList<QSslCertificate>& trusted)
{
    trustedCertificates = trusted;
    if (connection->isSecure())
        return;
    connection->setSecure(true);
    auto* socket = qobject_cast<QSslSocket*>(connection->socket());
    if (!socket)
        return;
    connect(socket, &QSslSocket::encrypted, this, [this] { encrypted = true; });
    // The library lets the handshake go on despite certificate errors (it
    // only reports them); the peer ends it before anything is sent. The
    // socket goes first: the library's close() alone would flush it, which
    // resumes the handshake and reports the errors again, endlessly.
    connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this,
            [this, socket](const QList<QSslError>& errors) {
                for (const QSslError& error : errors)
                    handshakeErrors << error.errorString();
                socket->abort();
                connection->close();
                emit tlsFailed();
            });
}

void IrcPeer::setPassword(const QString& password)
{
    connection->setPassword(password);
}

void IrcPeer::connectTo(const QString& host, quint16 port, const QString& nick)
{
    encrypted = false;
    handshakeErrors.clear();
    if (auto* socket = qobject_cast<QSslSocket*>(connection->socket())) {
        QSslConfiguration config = socket->sslConfiguration();
        config.setCaCertificates(config.caCertificates() + trustedCertificates);
        socket->setSslConfiguration(config);
    }
    connection->setHost(host);
    connection->setPort(port);
    connection->setNickName(nick);
    connection->setUserName(nick);
    connection->setRealName(QStringLiteral("Test peer ") + nick);
    connection->open();
}

bool IrcPeer::waitRegistered(int ms)
{
    return waitUntil([this] { return isRegistered(); }, connection, &IrcConnection::statusChanged, ms);
}

bool IrcPeer::isRegistered() const
{
    return connection->isConnected();
}

bool IrcPeer::waitClosed(int ms)
{
    return waitUntil([this] { return !connection->isActive(); }, connection, &IrcConnection::statusChanged, ms);
}

QString IrcPeer::nick() const
{
    return connection->nickName();
}

bool IrcPeer::isEncrypted() const
{
    return encrypted;
}

QStringList IrcPeer::tlsErrors() const
{
    return handshakeErrors;
}

void IrcPeer::sendRaw(const QByteArray& line)
{
    connection->sendData(line);
}

void IrcPeer::join(const QString& channel)
{
    connection->sendCommand(IrcCommand::createJoin(channel));
}

bool IrcPeer::joinAndWait(const QString& channel, int ms)
{
    join(channel);
    return waitForLine(channel + QLatin1String(" :End of"), ms);
}

void IrcPeer::quit(const QString& reason)
{
    connection->quit(reason);
}

// The library's WHOIS names the nick twice (as server and nick); ngircd
// answers that for an unknown nick with 402 alone, without 318.
void IrcPeer::whois(const QString& nick)
{
    connection->sendData("WHOIS " + nick.toUtf8());
}

std::optional<bool> IrcPeer::whoisSecure(const QString& nick, int ms)
{
    const int from = received.size();
    const auto answer = [this, from, nick](int code) {
        QString about;
        for (int i = from; i < received.size(); ++i) {
            if (numericCode(received.at(i), &about) == code && about.compare(nick, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    const auto unknown = [&answer] { return answer(401) || answer(402); };
    whois(nick);
    if (!waitUntil([&] { return answer(318) || unknown(); }, this, &IrcPeer::lineReceived, ms) || unknown())
        return std::nullopt;
    return answer(275) || answer(671);
}

QStringList IrcPeer::lines() const
{
    return received;
}

void IrcPeer::clearLines()
{
    received.clear();
}

bool IrcPeer::waitForLine(const QString& contains, int ms)
{
    const auto found = [this, contains] {
        for (const QString& line : qAsConst(received)) {
            if (line.contains(contains))
                return true;
        }
        return false;
    };
    return waitUntil(found, this, &IrcPeer::lineReceived, ms);
}

QStringList IrcPeer::numericLines(int code) const
{
    QStringList found;
    for (const QString& line : received) {
        if (numericCode(line) == code)
            found << line;
    }
    return found;
}

void IrcPeer::record(IrcMessage* message)
{
    // Summaries the library composes (names, MOTD, whois, replies such as
    // 332 as a topic message) repeat numerics that are logged themselves.
    switch (message->type()) {
    case IrcMessage::Names:
    case IrcMessage::Motd:
    case IrcMessage::Whois:
    case IrcMessage::Whowas:
    case IrcMessage::WhoReply: return;
    default: break;
    }
    bool numericCommand = false;
    message->command().toInt(&numericCommand);
    if (numericCommand && message->type() != IrcMessage::Numeric)
        return;
    const QString line = QString::fromUtf8(message->toData());
    received.append(line);
    emit lineReceived(line);
}

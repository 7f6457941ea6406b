#include "ircpeer.h"

#include "eventwait.h"

#include <IrcCommand>
#include <IrcConnection>
#include <IrcMessage>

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

void IrcPeer::connectTo(const QString& host, quint16 port, const QString& nick)
{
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

QString IrcPeer::nick() const
{
    return connection->nickName();
}

void IrcPeer::sendRaw(const QByteArray& line)
{
    connection->sendData(line);
}

void IrcPeer::join(const QString& channel)
{
    connection->sendCommand(IrcCommand::createJoin(channel));
}

void IrcPeer::quit(const QString& reason)
{
    connection->quit(reason);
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

void IrcPeer::record(IrcMessage* message)
{
    // Summaries the library composes (names, MOTD, whois, replies such as
    // 332 as a topic message) repeat numerics that are logged themselves.
    switch (message->type()) {
    case IrcMessage::Names:
    case IrcMessage::Motd:
    case IrcMessage::Whois:
    case IrcMessage::Whowas:
    case IrcMessage::WhoReply:
        return;
    default:
        break;
    }
    bool numericCommand = false;
    message->command().toInt(&numericCommand);
    if (numericCommand && message->type() != IrcMessage::Numeric)
        return;
    const QString line = QString::fromUtf8(message->toData());
    received.append(line);
    emit lineReceived(line);
}

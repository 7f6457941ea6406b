// A second, independent IRC client for end-to-end tests (the other person in
// a conversation). Uses the IRC library directly; test code only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class IrcConnection;
class IrcMessage;

/**
 * Connects to a real server (e.g. NgircdServer) and logs every line it
 * receives, in wire form as far as the library parses it back, e.g.
 * ":me!~me@127.0.0.1 PRIVMSG #room :hello". Summary messages that the
 * library composes from several numerics are not logged twice; the numerics
 * themselves are.
 *
 * @code
 *   IrcPeer peer;
 *   peer.connectTo(server.host(), server.port(), "peer");
 *   QVERIFY(peer.waitRegistered(5000));
 *   peer.join("#room");
 *   QVERIFY(peer.waitForLine("JOIN #room", 5000));
 *   peer.sendRaw("PRIVMSG #room :hello");
 * @endcode
 * The library answers PINGs; CTCP requests get its standard replies.
 */
class IrcPeer : public QObject
{
    Q_OBJECT

public:
    explicit IrcPeer(QObject* parent = nullptr);
    ~IrcPeer() override;

    void connectTo(const QString& host, quint16 port, const QString& nick);
    /// True once the server's welcome (001) arrived.
    bool waitRegistered(int ms);
    bool isRegistered() const;
    /// The nick the server confirmed last.
    QString nick() const;

    /// Sends one line as is (without CRLF).
    void sendRaw(const QByteArray& line);
    void join(const QString& channel);
    void quit(const QString& reason = QString());

    QStringList lines() const;
    void clearLines();
    /// True as soon as a logged line contains text (at once if one already does).
    bool waitForLine(const QString& contains, int ms);

signals:
    void lineReceived(const QString& line);

private:
    void record(IrcMessage* message);

    IrcConnection* connection;
    QStringList received;
};

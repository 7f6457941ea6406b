// Private to the IRC layer: turns the library's parsed messages into the
// event signals of the session's buffers. Only the session includes this.
#pragma once

#include "myircbuffer.h"

#include <IrcMessage>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class MyIrcSession;

/**
 * Where each message goes:
 * - every numeric reply, INVITE, CTCP requests and replies, the MOTD, whois
 *   results and unknown commands land on the default buffer;
 * - channel traffic lands on the channel's buffer, private traffic on the
 *   sender's buffer (made when new); a QUIT or a NICK reaches each channel
 *   whose name list holds the nick;
 * - origins are bare nicks (a server's whole name for server messages).
 * Replies that the library also composes into summary messages are taken
 * from the raw numerics only, so nothing is delivered twice.
 */
class SessionRouter
{
public:
    explicit SessionRouter(MyIrcSession* session);

    /// A new connection: forgets half-received MOTD, whois and name lists.
    void reset();
    void route(IrcMessage* message);

private:
    void onNumeric(IrcNumericMessage* message);
    void onJoin(IrcJoinMessage* message);
    void onPart(IrcPartMessage* message);
    void onQuit(IrcQuitMessage* message);
    void onNick(IrcNickMessage* message);
    void onMode(IrcModeMessage* message);
    void onTopic(IrcTopicMessage* message);
    void onInvite(IrcInviteMessage* message);
    void onKick(IrcKickMessage* message);
    void onPrivate(IrcPrivateMessage* message);
    void onNotice(IrcNoticeMessage* message);
    void onUnknown(IrcMessage* message);

    void onWelcome(IrcNumericMessage* message);
    void onNamesLine(IrcNumericMessage* message);
    void onNamesEnd(const QString& channel);
    void collectWhois(int code, const QStringList& params);
    void applyModes(MyIrcBuffer* buffer, IrcModeMessage* message);
    void renameServerBuffer(const QString& serverName);

    /// The buffer a message from sender to receiver belongs to (made when new).
    MyIrcBuffer* target(const QString& sender, const QString& receiver);
    QString resolve(const QString& sender, const QString& receiver) const;
    bool isOwn(const QString& nick) const;

    MyIrcSession* session;
    const RouterKey key; // opens the buffers' and the session's update operations
    QStringList motd;
    QList<QStringList> whois;
    bool inWhois = false;
    QHash<QString, QStringList> pendingNames; // lower-case channel -> bare nicks
    bool welcomed = false;
};

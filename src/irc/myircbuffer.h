// One conversation of an IRC session and the signals it reports.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class MyIrcSession;
class SessionRouter;

/// The key to the operations that keep buffers and the session in step with
/// the server. Only the router makes one: views read buffers, never write them.
class RouterKey
{
    friend class SessionRouter;
    RouterKey() {} // user-provided, so that no one else can brace-initialise a key
};

/**
 * One conversation. Created only by the session's buffer factory, owned by
 * the session. Carries the event signals that views render, and the name
 * list of a channel (nick -> mode letters).
 */
class MyIrcBuffer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString receiver READ receiver)

public:
    MyIrcBuffer(const QString& receiver, MyIrcSession* session);
    ~MyIrcBuffer() override;

    QString receiver() const;
    MyIrcSession* session() const;
    /// The nick's highest prefix in the server's order ("~", "&", "@", "%",
    /// "+", or what else the server announced), else empty.
    QString visualMode(const QString& nick) const;
    /// visualMode() of each nick, in the same order.
    QStringList visualModes(const QStringList& nicks) const;
    /// True when the nick is in the name list (compared without regard to case).
    bool hasNick(const QString& nick) const;

    // Name-list operations for the router, which alone can make the key.
    void addNick(const QString& nick, const QString& modes, const RouterKey&);
    bool dropNick(const QString& nick, const RouterKey&);
    bool renameNick(const QString& oldNick, const QString& newNick, const RouterKey&);
    /// Adds or removes one mode letter of a listed nick; false when the nick is not listed.
    bool setNickMode(const QString& nick, QChar letter, bool on, const RouterKey&);
    void clearNicks(const RouterKey&);

public slots:
    bool message(const QString& text);

signals:
    void topic(const QString& topic);
    void names(const QStringList& names);
    void motdReceived(const QStringList& motd);
    void whoisReceived(const QList<QStringList>& whois);
    void receiverChanged(const QString& receiver);
    void joined(const QString& origin);
    void parted(const QString& origin, const QString& message);
    void quit(const QString& origin, const QString& message);
    void nickChanged(const QString& origin, const QString& nick);
    void modeChanged(const QString& origin, const QString& mode, const QString& args);
    void topicChanged(const QString& origin, const QString& topic);
    void invited(const QString& origin, const QString& receiver, const QString& channel);
    void kicked(const QString& origin, const QString& nick, const QString& message);
    void messageReceived(const QString& origin, const QString& message);
    void noticeReceived(const QString& origin, const QString& notice);
    void ctcpRequestReceived(const QString& origin, const QString& request);
    void ctcpReplyReceived(const QString& origin, const QString& reply);
    void ctcpActionReceived(const QString& origin, const QString& action);
    void numericMessageReceived(const QString& origin, uint code, const QStringList& params);
    void unknownMessageReceived(const QString& origin, const QStringList& params);
    /// A message or notice (on the default buffer) for target, which is neither us nor a channel we are in.
    void strayMessageReceived(const QString& origin, const QString& target, const QString& message);
    /// The same for an action.
    void strayActionReceived(const QString& origin, const QString& target, const QString& action);

private:
    friend class MyIrcSession; // renames the buffer it keeps under its receiver
    void setReceiver(const QString& receiver) { name = receiver; }
    /// The key under which a nick is listed; null when the nick is not listed.
    QString nickKey(const QString& nick) const;
    /// The mode letters of a listed nick ("ov"); empty when it has none or is not listed.
    QString modesOf(const QString& nick) const;

    QString name;
    QHash<QString, QString> nickModes;   // nick -> mode letters ("o", "v", "ov")
    QHash<QString, QString> foldedNicks; // case-folded nick -> the nick as listed in nickModes
};

/// Connects each event signal of the buffer to the receiver's slot of the same
/// name with the prefix "on_"; a signal whose slot the receiver lacks stays unconnected.
void connectBufferSignals(MyIrcBuffer* buffer, QObject* receiver);

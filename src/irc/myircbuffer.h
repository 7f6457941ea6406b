// One conversation of an IRC session and the signals it reports.
#pragma once

#include "bufferevent.h"

#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class MyIrcSession;
class BufferTable;
class SessionRouter;

/// A row of a channel's name list: the nick as listed and its highest
/// prefix in the server's order ("@", "+", ..., empty for none).
struct NickRow
{
    QString nick;
    QString prefix;
};
using NickRows = QVector<NickRow>;

/// What is known of a listed nick besides its prefixes (away-notify, 301 and
/// WHO replies, extended-join, account-notify, account-tag, setname, chghost,
/// userhost-in-names, the bot mode).
struct NickInfo
{
    bool away = false;
    QString awayText;
    QString userHost; // "user@host"
    QString account;  // empty: none known or not logged in
    QString realName;
    bool bot = false; // marked as a bot (bot mode, the "bot" tag, 335)

    bool isEmpty() const { return !away && !bot && userHost.isEmpty() && account.isEmpty() && realName.isEmpty(); }
    bool operator==(const NickInfo& other) const
    {
        return away == other.away && bot == other.bot && awayText == other.awayText && userHost == other.userHost
            && account == other.account && realName == other.realName;
    }
};
Q_DECLARE_METATYPE(NickRow) // NickRows, a QVector of it, is a meta type with it

/**
 * One conversation. Created only by the session's buffer factory, owned by
 * the session. Carries the events that views render, and the name list of a
 * channel (nick -> mode letters), whose changes it reports row by row.
 *
 * Each event is delivered once, as event() and then as its signal of the
 * same kind (messageReceived(), joined(), ...). Only the session and its
 * router deliver events and change the name list: views read buffers and
 * never write them.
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
    /// True when the nick is in the name list (compared the server's way).
    bool hasNick(const QString& nick) const;
    /// The name list as rows, in no particular order (what nicksReset() gives).
    NickRows nickRows() const;
    /// What is known of a listed nick (empty when nothing or not listed).
    NickInfo nickInfo(const QString& nick) const;
    /// The listed nicks of which anything is known, with what is known: a
    /// names reply of thousands of nicks costs nothing here when nothing is.
    QVector<QPair<QString, NickInfo>> knownNickInfos() const;
    /// The time up to which the conversation was read, as the server last
    /// told it or we last told the server (draft/read-marker); invalid: none.
    QDateTime readUpTo() const { return readTime; }

public slots:
    bool message(const QString& text);

signals:
    /// Every event, with its time and context; the signal of its kind follows.
    void event(const BufferEvent& event);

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
    /// origin (someone else) is typing here (active: typing or paused), or
    /// stopped (done); from a TAGMSG's client-only tag "+typing".
    void typingReceived(const QString& origin, bool active);
    /// The server's read marker of this conversation moved past readUpTo():
    /// its lines up to time were read (here, or in another client).
    void readMarkerReceived(const QDateTime& time);

    // The name list, row by row. A names reply, however long, is one
    // nicksReset(); so is the end of a connection (no rows).
    void nickAdded(const QString& nick, const QString& prefix);
    void nickRemoved(const QString& nick);
    /// A rename onto a listed nick removes that nick first (nickRemoved()).
    void nickRenamed(const QString& oldNick, const QString& newNick);
    void nickPrefixChanged(const QString& nick, const QString& prefix);
    void nicksReset(const NickRows& rows);
    /// nickInfo() of a listed nick changed (not while a names reply replaces the list).
    void nickInfoChanged(const QString& nick);

private:
    // The session, its buffer table and its router keep buffers in step with the server.
    friend class MyIrcSession;
    friend class BufferTable;
    friend class SessionRouter;

    /// Emits event() and the signal of the event's kind.
    void deliver(const BufferEvent& event);
    void setReceiver(const QString& receiver) { name = receiver; }
    void deliverTyping(const QString& origin, bool active) { emit typingReceived(origin, active); }
    /// The server's read marker: readMarkerReceived() when it is newer than readUpTo().
    void deliverReadMarker(const QDateTime& time);
    /// We told the server the conversation is read up to time.
    void noteReadUpTo(const QDateTime& time) { readTime = time; }

    void addNick(const QString& nick, const QString& modes);
    bool dropNick(const QString& nick);
    bool renameNick(const QString& oldNick, const QString& newNick);
    /// Adds or removes one mode letter of a listed nick; false when the nick is not listed.
    bool setNickMode(const QString& nick, QChar letter, bool on);
    /// Empties the list and holds its row signals back until endNames()
    /// reports the whole new list at once.
    void beginNames();
    void endNames();
    void clearNicks();
    void setNickAway(const QString& nick, bool away, const QString& text);
    void setNickUserHost(const QString& nick, const QString& userHost);
    void setNickAccount(const QString& nick, const QString& account);
    void setNickRealName(const QString& nick, const QString& realName);
    void setNickBot(const QString& nick, bool bot);
    void updateNickInfo(const QString& nick, const std::function<void(NickInfo&)>& change);
    /// The server announced another case mapping: the index follows it.
    void refoldNicks();

    /// The key under which a nick is listed; null when the nick is not listed.
    QString nickKey(const QString& nick) const;
    /// The mode letters of a listed nick ("ov"); empty when it has none or is not listed.
    QString modesOf(const QString& nick) const;
    QString fold(const QString& nick) const;
    /// The highest prefix of these mode letters.
    QString prefixOf(const QString& letters) const;

    QString name;
    struct ListedNick
    {
        QString nick;  // as listed
        QString modes; // its mode letters ("o", "v", "ov")
    };
    QHash<QString, ListedNick> nicks;    // folded nick -> the nick
    QHash<QString, NickInfo> infos;      // folded nick -> what is known besides the prefixes
    bool listing = false;                // a names reply is under way: no row signals
    QDateTime readTime;                  // readUpTo()
};

/// Connects each event signal of the buffer to the receiver's slot of the same
/// name with the prefix "on_"; a signal whose slot the receiver lacks stays unconnected.
void connectBufferSignals(MyIrcBuffer* buffer, QObject* receiver);

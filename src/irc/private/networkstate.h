// Private to the IRC layer: what the session knows of the network it is
// connected to. Only the session's parts include this.
#pragma once

#include "capabilities.h"
#include "casemapping.h"
#include "foldednames.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

class IrcNetwork;

/**
 * The network's state as the server told it, for the connection under way:
 * - our nick: the one the server confirmed, the one asked for, and the
 *   retries of a nick refused while registering;
 * - ISUPPORT: channel types and case mapping (NICKLEN and the nick
 *   prefixes are read from the library's IrcNetwork), MONITOR;
 * - the capabilities in force (a view on the negotiation, Capabilities);
 * - channels: joins requested, channels we are in, those being left, and
 *   the key each was joined with;
 * - the registration: welcomed, and ready() told once per registration.
 * Names are kept folded with the case mapping in force (mappingInForce()),
 * which the buffer table and the router share.
 */
class NetworkState : public QObject
{
    Q_OBJECT

public:
    /// network: the library's, for NICKLEN and prefixes; capabilities: the
    /// connection's negotiation. Neither owned; both outlive this.
    NetworkState(const IrcNetwork* network, const Capabilities* capabilities, QObject* parent);

    /// Our nick as the server confirmed it; until then, the nick asked for.
    QString nick() const { return confirmedNick.isEmpty() ? wantedNick : confirmedNick; }
    QString requestedNick() const { return wantedNick; }
    /// A nick is asked for from now on; returns the one asked for before.
    QString requestNick(const QString& nick) { return std::exchange(wantedNick, nick); }
    /// A NICK went out while connected: previous was the nick asked for
    /// before it (a late refusal of it is ignored while registering).
    void noteNickSent(const QString& previous);
    /// The user asked for a nick: a wait after nickRetryExhausted() ends.
    void resumeNickRetries() { nickRetryStopped = false; }
    /// The server confirmed our nick (welcome reply, a NICK for us).
    void confirmNick(const QString& nick);
    /// The server refused a nick change: the nick asked for is ours again
    /// (so that a new login does not ask for the refused one).
    void restoreConfirmedNick();
    /// A nick refused while registering: the next nick is chosen
    /// (nickChosen(), then nickRetry()), or no more (nickRetryExhausted()).
    /// A refusal of a nick tried before the last one is late and ignored.
    void retryNick(const QString& refusedNick, const QString& reason);
    /// The server's NICKLEN, else defaultNickLength.
    int nickLength() const;
    QString nickPrefixes() const;
    QString nickModeLetters() const;
    static constexpr int defaultNickLength = 30;

    // Asked for many received messages (server-time, batch): inline.
    bool hasCapability(const QString& name) const { return capabilities->isActive(name); }
    bool isCapabilityOffered(const QString& name) const { return capabilities->isOffered(name); }

    bool isChannel(const QString& name) const { return !name.isEmpty() && channelTypes().contains(name.at(0)); }
    QString channelTypes() const;
    QString foldCase(const QString& name) const { return ::foldCase(name, mapping); }
    bool isSameName(const QString& a, const QString& b) const { return ::isSameName(a, b, mapping); }
    CaseMapping caseMapping() const { return mapping; }
    /// The mapping in force, for tables of folded names that follow it.
    const CaseMapping* mappingInForce() const { return &mapping; }
    /// ISUPPORT's CLIENTTAGDENY (empty: none announced, every client-only tag passes).
    void setClientTagDeny(const QString& list) { clientTagDeny = list; }
    /// Whether the server passes the client-only tag (its name without the
    /// "+") on: message-tags is in force and CLIENTTAGDENY does not deny it.
    bool allowsClientTag(const QString& tag) const;
    /// ISUPPORT announced channel types (a null string: back to the default).
    void setChannelTypes(const QString& types) { announcedChannelTypes = types; }
    /// ISUPPORT announced a case mapping: names are folded its way from now
    /// on (caseMappingChanged() when it is another).
    void setCaseMapping(CaseMapping caseMapping);
    /// ISUPPORT MONITOR: how many nicks the server watches for us (0: no
    /// limit); -1 while it announced no MONITOR on this connection.
    int monitorLimit() const { return monitorTargets; }
    void setMonitorLimit(int limit) { monitorTargets = limit; }
    /// ISUPPORT WHOX: the server answers WHO with the fields asked for (354).
    bool hasWhox() const { return whox; }
    void setWhox(bool on) { whox = on; }
    /// ISUPPORT BOT: the user mode that marks bots ("B"); null when none.
    QChar botMode() const { return botLetter; }
    void setBotMode(QChar letter) { botLetter = letter; }
    /// ISUPPORT UTF8ONLY: the server takes UTF-8 alone.
    bool isUtf8Only() const { return utf8Only; }
    void setUtf8Only(bool on) { utf8Only = on; }

    QString channelKey(const QString& channel) const { return channelKeys.value(channel); }
    bool isInChannel(const QString& channel) const { return joinedChannels.contains(channel); }
    bool isJoinRequested(const QString& channel) const { return joinsRequested.contains(channel); }
    bool isLeaving(const QString& channel) const { return leavingChannels.contains(channel); }
    void noteJoinRequested(const QString& channel, const QString& key);
    void noteLeaving(const QString& channel) { leavingChannels.insert(channel, true); }
    /// Our JOIN for channel was confirmed; our PART, or a new key (mode k) for it.
    void channelJoined(const QString& channel);
    void channelLeft(const QString& channel);
    void setChannelKey(const QString& channel, const QString& key) { channelKeys.insert(channel, key); }

    /// True from the welcome reply to the end of the connection.
    bool isRegistered() const { return welcomed; }
    /// The welcome reply: nick is confirmed, registered() follows.
    void welcome(const QString& nick);
    /// The end of the MOTD (or its absence): ready() once per registration,
    /// not before the welcome.
    void motdDone();
    /// A new connection: no nick confirmed, no channels, the default
    /// channel types and case mapping. The channels being left stay until
    /// forgetLeaving() (their conversations end first).
    void startConnection();
    void forgetLeaving() { leavingChannels.clear(); }
    /// The connection ended: not registered any more.
    void endConnection() { welcomed = false; }

signals:
    void registered();
    void ready();
    void caseMappingChanged();
    /// A retry asks for nick (before nickRetry() is told).
    void nickChosen(const QString& nick);
    void nickRetry(const QString& newNick, const QString& refusedNick, const QString& reason);
    void nickRetryExhausted(const QString& refusedNick, const QString& reason);

private:
    const IrcNetwork* network;
    const Capabilities* capabilities;
    CaseMapping mapping = CaseMapping::Rfc1459;
    QString announcedChannelTypes; // null: none announced, "#&" apply
    int monitorTargets = -1;       // ISUPPORT MONITOR of this connection; -1: none
    QString clientTagDeny;         // ISUPPORT CLIENTTAGDENY as announced
    bool whox = false;             // ISUPPORT WHOX
    QChar botLetter;               // ISUPPORT BOT
    bool utf8Only = false;         // ISUPPORT UTF8ONLY
    QString confirmedNick;
    QString wantedNick;
    int nickRetryCount = 0;                     // never restarts: guest, guest0, guest01, ...
    int nickTries = 0;                          // retries of this registration
    bool nickRetryStopped = false;              // exhausted: waiting for a nick asked for
    QStringList earlierTries;                   // folded: nicks asked for before the last one while registering
    FoldedNames<QString> joinKeys{&mapping};    // channel -> key of the JOIN under way
    FoldedNames<QString> channelKeys{&mapping}; // channel -> key it was joined with
    FoldedNames<bool> joinsRequested{&mapping}; // channels, this connection
    FoldedNames<bool> joinedChannels{&mapping}; // channels we are in, this connection
    FoldedNames<bool> leavingChannels{&mapping};
    bool welcomed = false;     // the welcome reply came on this connection
    bool readyEmitted = false; // ready() for this registration
};

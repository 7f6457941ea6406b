// Private to the IRC layer: who of the network's notify list is online.
// Only the session's parts include this.
#pragma once

#include "foldednames.h"
#include "myircsession.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class ClockTimer;
class EventClock;
class NetworkState;
class Requests;

/**
 * The nicks the session watches and what is known of each: online,
 * offline, or unknown (not connected, not asked yet). Once a registration
 * is ready (start()) the list goes to the server: with MONITOR where its
 * ISUPPORT offers it (at most its limit; the rest is told as not watched),
 * else as one ISON line every MyIrcSession::isonIntervalMs of the session's
 * clock while the list is not empty (a list too long for one line goes in
 * turns, one part per poll). A change of the list follows at once while
 * connected. The router hands over the replies: 730, 731 and 734 of
 * MONITOR, and 303, which is ours when a poll of ours waits for it. Each
 * change of a nick's presence is told once (presenceChanged()); at the end
 * of a connection every known presence becomes unknown again. Nicks are
 * compared the server's way (the network's case mapping). Owned by the
 * session (a Qt child).
 */
class PresenceMonitor : public QObject
{
    Q_OBJECT

public:
    /// None owned; all outlive this.
    PresenceMonitor(Requests* requests, NetworkState* state, const EventClock* clock, QObject* parent);

    /// The whole list: nicks that fold equal count once (the first
    /// spelling), and a nick that cannot go to the server as one word of a
    /// list is left out.
    void setNicks(const QStringList& nicks);
    QStringList nicks() const { return listed; }
    MyIrcSession::Presence presenceOf(const QString& nick) const;

    /// The registration is ready: the list goes to the server.
    void start();
    /// The connection ended: nothing is known any more, nothing is polled.
    void stop();
    /// The network's case mapping changed.
    void refold() { entries.refold(); }
    /// The session's clock changed: a running poll goes by the new one.
    void clockChanged() { updatePolling(); }

    // The replies, as the router receives them (params: our nick first).
    /// 730 (nick!user@host,...) and 731 (nick,...): the targets listed came and went.
    void takeMonitorReply(bool online, const QString& targets);
    /// 734: the server's list is full; these targets were not added.
    void takeMonitorListFull(const QStringList& params);
    /// 303: true when it answers a poll of ours (then it is told no further).
    bool takeIsonReply(const QString& onlineNicks);

signals:
    void presenceChanged(const QString& nick, MyIrcSession::Presence now, MyIrcSession::Presence before);
    /// The server watches at most limit nicks: these are not watched.
    void limitReached(int limit, const QStringList& notWatched);

private:
    struct Entry
    {
        MyIrcSession::Presence presence = MyIrcSession::Presence::Unknown;
        bool monitored = false; // given to the server with MONITOR + on this connection
        bool refused = false;   // the server's list was full for it (734): not asked again on this connection
    };

    bool usesMonitor() const;
    /// MONITOR + for the listed nicks not given yet (nor refused), within
    /// the limit; the ones of announce that find no room are told
    /// (limitReached()).
    void monitorMore(const QStringList& announce);
    void poll();
    void sendIson(const QStringList& nicks);
    void setPresence(const QString& nick, MyIrcSession::Presence now);
    /// The ISON poll runs while connected with MONITOR missing and the list not empty.
    void updatePolling();

    Requests* requests;
    NetworkState* state;
    const EventClock* clock;
    QStringList listed;         // as given, in order
    FoldedNames<Entry> entries; // every listed nick
    bool running = false;       // start() on this connection
    int monitoredCount = 0;
    ClockTimer* pollTimer = nullptr; // of the session's clock when started; child of this
    Clock* pollTimerClock = nullptr; // the clock pollTimer was made of
    QList<QStringList> pendingPolls; // the nicks of each ISON sent and not answered, oldest first
    int nextPart = 0;                // the part of a long list the next poll asks about
};

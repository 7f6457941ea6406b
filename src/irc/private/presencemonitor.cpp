#include "presencemonitor.h"

#include "clock.h"
#include "eventclock.h"
#include "networkstate.h"
#include "requests.h"

#include <QSet>

#include <algorithm>

namespace {

// "MONITOR + a,b,c" and "ISON a b c": the nicks of one line, which with the
// command and CR LF stays within a line's 512 bytes. A nick that would not
// fit even alone is left out (no server has such nicks).
QList<QStringList> fitIntoLines(const QStringList& nicks, int headBytes, int separatorBytes)
{
    const int room = Requests::longestLine - 2 - headBytes;
    QList<QStringList> lines;
    QStringList line;
    int used = 0;
    for (const QString& nick : nicks) {
        const int bytes = nick.toUtf8().size();
        if (bytes > room)
            continue;
        const int needed = line.isEmpty() ? bytes : used + separatorBytes + bytes;
        if (needed > room) {
            lines.append(line);
            line.clear();
            used = 0;
        }
        used = line.isEmpty() ? bytes : used + separatorBytes + bytes;
        line.append(nick);
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// The bytes in front of the nicks: "MONITOR + " and "ISON ".
constexpr int monitorHead = 10;
constexpr int isonHead = 5;
// ISON lines sent and not answered that are remembered: a server that
// answers none costs no more.
constexpr int maxPendingPolls = 8;

// The nick of "nick!user@host" (730 lists masks, 731 mostly nicks).
QString nickOfTarget(const QString& target)
{
    const int bang = target.indexOf(QLatin1Char('!'));
    return bang < 0 ? target : target.left(bang);
}

} // namespace

PresenceMonitor::PresenceMonitor(Requests* requests, NetworkState* state, const EventClock* clock, QObject* parent)
    : QObject(parent)
    , requests(requests)
    , state(state)
    , clock(clock)
    , entries(state->mappingInForce())
{
}

bool PresenceMonitor::usesMonitor() const
{
    return state->monitorLimit() >= 0;
}

MyIrcSession::Presence PresenceMonitor::presenceOf(const QString& nick) const
{
    return entries.value(nick).presence;
}

// Nicks that left the list are given back to the server (MONITOR -) and
// lose what was known of them; nicks that came are asked about at once.
void PresenceMonitor::setNicks(const QStringList& nicks)
{
    QStringList wanted;
    FoldedNames<Entry> kept(state->mappingInForce());
    QStringList added;
    for (const QString& nick : nicks) {
        if (!Requests::isValidParameter(nick) || nick.contains(QLatin1Char(',')) || kept.contains(nick))
            continue;
        wanted.append(nick);
        if (entries.contains(nick)) {
            kept.insert(nick, entries.value(nick));
        } else {
            kept.insert(nick, Entry());
            added.append(nick);
        }
    }
    QStringList dropped;
    QStringList unmonitored;
    for (const QString& nick : std::as_const(listed)) {
        if (kept.contains(nick))
            continue;
        const Entry entry = entries.value(nick);
        if (entry.monitored)
            unmonitored.append(nick);
        if (entry.presence != MyIrcSession::Presence::Unknown)
            dropped.append(nick);
    }
    const FoldedNames<Entry> before = entries;
    listed = wanted;
    entries = kept;
    for (const QString& nick : std::as_const(dropped))
        emit presenceChanged(nick, MyIrcSession::Presence::Unknown, before.value(nick).presence);
    if (!running)
        return;
    if (usesMonitor()) {
        monitoredCount -= unmonitored.size();
        for (const QStringList& line : fitIntoLines(unmonitored, monitorHead, 1))
            requests->monitor(QStringLiteral("-"), line);
        monitorMore(added);
    } else {
        if (!added.isEmpty())
            sendIson(added);
        updatePolling();
    }
}

void PresenceMonitor::start()
{
    running = true;
    monitoredCount = 0;
    pendingPolls.clear();
    nextPart = 0;
    if (usesMonitor())
        monitorMore(listed);
    else
        poll();
    updatePolling();
}

void PresenceMonitor::stop()
{
    running = false;
    monitoredCount = 0;
    pendingPolls.clear();
    updatePolling();
    for (const QString& nick : std::as_const(listed)) {
        Entry entry = entries.value(nick);
        const MyIrcSession::Presence before = entry.presence;
        entry.presence = MyIrcSession::Presence::Unknown;
        entry.monitored = false;
        entry.refused = false;
        entries.insert(nick, entry);
        if (before != MyIrcSession::Presence::Unknown)
            emit presenceChanged(nick, MyIrcSession::Presence::Unknown, before);
    }
}

// The limit is the server's MONITOR=N (0 or none: no limit). Nicks a
// removal made room for are given too, in the list's order.
void PresenceMonitor::monitorMore(const QStringList& announce)
{
    const int limit = state->monitorLimit();
    QStringList given;
    QStringList refused;
    for (const QString& nick : std::as_const(listed)) {
        Entry entry = entries.value(nick);
        if (entry.monitored || entry.refused)
            continue;
        if (limit > 0 && monitoredCount >= limit) {
            if (announce.contains(nick))
                refused.append(nick);
            continue;
        }
        entry.monitored = true;
        entries.insert(nick, entry);
        ++monitoredCount;
        given.append(nick);
    }
    for (const QStringList& line : fitIntoLines(given, monitorHead, 1))
        requests->monitor(QStringLiteral("+"), line);
    if (!refused.isEmpty())
        emit limitReached(limit, refused);
}

// A poll asks about one line's worth of the list, the next part each time.
void PresenceMonitor::poll()
{
    if (!running || listed.isEmpty() || usesMonitor())
        return;
    const QList<QStringList> parts = fitIntoLines(listed, isonHead, 1);
    if (parts.isEmpty())
        return;
    nextPart %= parts.size();
    sendIson(parts.at(nextPart++));
}

// Servers answer in order: each 303 answers the oldest ISON waiting.
void PresenceMonitor::sendIson(const QStringList& nicks)
{
    for (const QStringList& line : fitIntoLines(nicks, isonHead, 1)) {
        if (!requests->ison(line))
            continue;
        pendingPolls.append(line);
        if (pendingPolls.size() > maxPendingPolls)
            pendingPolls.removeFirst();
    }
}

void PresenceMonitor::updatePolling()
{
    const bool wanted = running && !usesMonitor() && !listed.isEmpty();
    if (!wanted) {
        if (pollTimer)
            pollTimer->stop();
        return;
    }
    // A clock set after the timer was made (tests set theirs late) times the next poll.
    if (!pollTimer || pollTimerClock != clock->source()) {
        delete pollTimer;
        pollTimerClock = clock->source();
        pollTimer = pollTimerClock->createTimer(this);
        pollTimer->setSingleShot(false);
        connect(pollTimer, &ClockTimer::timeout, this, &PresenceMonitor::poll);
    }
    if (!pollTimer->isActive())
        pollTimer->start(MyIrcSession::isonIntervalMs);
}

void PresenceMonitor::setPresence(const QString& nick, MyIrcSession::Presence now)
{
    if (!entries.contains(nick))
        return;
    Entry entry = entries.value(nick);
    const MyIrcSession::Presence before = entry.presence;
    if (before == now)
        return;
    entry.presence = now;
    entries.insert(nick, entry);
    // told under the list's spelling, which the views know
    const auto spelt = std::find_if(listed.cbegin(), listed.cend(),
                                    [this, &nick](const QString& each) { return state->isSameName(each, nick); });
    emit presenceChanged(spelt == listed.cend() ? nick : *spelt, now, before);
}

void PresenceMonitor::takeMonitorReply(bool online, const QString& targets)
{
    const QStringList told = targets.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& target : told)
        setPresence(nickOfTarget(target.trimmed()),
                    online ? MyIrcSession::Presence::Online : MyIrcSession::Presence::Offline);
}

// params: our nick, the limit, the targets not added, the text.
void PresenceMonitor::takeMonitorListFull(const QStringList& params)
{
    const int limit = params.value(1).toInt();
    QStringList refused;
    for (const QString& target : params.value(2).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString nick = nickOfTarget(target);
        if (!entries.contains(nick))
            continue;
        Entry entry = entries.value(nick);
        if (entry.monitored)
            --monitoredCount;
        entry.monitored = false;
        entry.refused = true;
        entries.insert(nick, entry);
        refused.append(nick);
    }
    if (!refused.isEmpty())
        emit limitReached(limit, refused);
}

// The nicks of the oldest poll that are not in the answer are offline. An
// answer naming a nick that poll did not ask about is someone else's
// (a quoted ISON).
bool PresenceMonitor::takeIsonReply(const QString& onlineNicks)
{
    if (pendingPolls.isEmpty())
        return false;
    const QStringList online = onlineNicks.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList& asked = pendingPolls.constFirst();
    QSet<QString> askedFolded;
    for (const QString& nick : asked)
        askedFolded.insert(state->foldCase(nick));
    QSet<QString> onlineFolded;
    for (const QString& nick : online) {
        const QString folded = state->foldCase(nick);
        if (!askedFolded.contains(folded))
            return false;
        onlineFolded.insert(folded);
    }
    const QStringList answered = pendingPolls.takeFirst();
    for (const QString& nick : answered)
        setPresence(nick,
                    onlineFolded.contains(state->foldCase(nick)) ? MyIrcSession::Presence::Online
                                                                 : MyIrcSession::Presence::Offline);
    return true;
}

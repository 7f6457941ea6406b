/*
 * Turns each sighting of a tab's newest line into a MARKREAD sent through the session, at most one
 * per tab every intervalMs. seen() sends at once when the tab's interval is over; otherwise it
 * keeps the latest line time in the tab's TabState and arms the one shared timer. sendDue() then
 * sends every marker whose interval has ended and re-arms the timer for the rest.
 */
#include "readsync.h"

#include "chattab.h"
#include "clock.h"
#include "linetimes.h"
#include "myircsession.h"

#include <limits>

ReadSync::ReadSync(MyIrcSession* session, QObject* parent)
    : QObject(parent)
    , session(session)
    , clock(Clock::system())
{
    // Creates the first timer; setClock(nullptr) picks the system clock.
    setClock(nullptr);
}

void ReadSync::setClock(Clock* newClock)
{
    clock = newClock ? newClock : Clock::system();
    // A new clock drops the pending countdown with the old timer; dueMs values stay until a later
    // seen() arms the new timer.
    delete timer;
    timer = clock->createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, &ReadSync::sendDue);
}

void ReadSync::seen(ChatTab* tab)
{
    if (!session->hasReadMarkers() || !tab || tab->tabType() == StatusTab || !tab->buffer())
        return;
    const qint64 ms = tab->lastLineMs();
    const QDateTime upTo = tab->buffer()->readUpTo();
    if (ms < 0 || (upTo.isValid() && ms <= LineTimes::msOf(upTo)))
        return; // read up to there already
    auto found = tabs.find(tab);
    if (found == tabs.end()) {
        found = tabs.insert(tab, TabState());
        found->tab = tab;
        connect(tab, &QObject::destroyed, this, [this, tab] { tabs.remove(tab); });
    }
    const qint64 now = clock->elapsed();
    // A tab's first marker, or one whose interval is over, is sent now and clears anything
    // deferred.
    if (!found->sentOnce || now - found->sentAt >= intervalMs) {
        found->dueMs = -1;
        send(*found, ms);
        return;
    }
    // Only a later line time replaces the deferred one.
    if (ms <= found->dueMs)
        return;
    found->dueMs = ms;
    // Example: last sent at 1000, now 4000, the wait is 1000 + 5000 - 4000 = 2000 ms.
    const qint64 wait = found->sentAt + intervalMs - now;
    // The shared timer is only brought forward, never pushed back, so the soonest deadline wins.
    if (!timer->isActive() || timer->remaining() > wait)
        timer->start(wait);
}

// The session refuses a marker not later than the server's, so a tab read
// elsewhere further sends nothing.
bool ReadSync::send(TabState& state, qint64 ms)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms);
    if (!session->markRead(state.tab->receiver(), time))
        return false;
    state.sentAt = clock->elapsed();
    state.sentOnce = true;
    return true;
}

void ReadSync::sendDue()
{
    const qint64 now = clock->elapsed();
    qint64 next = std::numeric_limits<qint64>::max();
    for (TabState& state : tabs) {
        if (state.dueMs < 0 || !state.tab)
            continue;
        const qint64 end = state.sentAt + intervalMs;
        // The timer may fire for another tab: an interval still running waits, and the timer takes
        // the shortest wait left.
        if (end > now) {
            next = qMin(next, end - now);
            continue;
        }
        const qint64 ms = state.dueMs;
        // Cleared before sending, so a refused deferred marker is not tried again.
        state.dueMs = -1;
        send(state, ms);
    }
    if (next != std::numeric_limits<qint64>::max())
        timer->start(next);
}

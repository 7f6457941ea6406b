// What the user has read, told to the server (draft/read-marker), so that
// the user's other clients know where the reading stopped.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class ChatTab;
class Clock;
class ClockTimer;
class MyIrcSession;

/**
 * Sends MARKREAD for conversations whose newest line the user has seen: at
 * most one per tab every intervalMs of the clock. A tab seen again within
 * that time gets its marker at the end of it (the last time seen, none
 * lost). A marker never goes back: not behind what this network sent for
 * the tab, nor behind the server's (MyIrcBuffer::readUpTo()). Owned by the
 * network (its Qt parent); the session outlives it.
 */
class ReadSync : public QObject
{
    Q_OBJECT

public:
    /// The least time between two markers of one tab, in milliseconds.
    static constexpr qint64 intervalMs = 5000;

    ReadSync(MyIrcSession* session, QObject* parent);

    /// Times the markers by this clock (null: the system's).
    void setClock(Clock* clock);
    /// The user sees the newest line of tab (a channel or private
    /// conversation): its time is sent, now or at the end of the tab's
    /// interval. Nothing without read markers on the server: the per-line
    /// cost is then one look-up.
    void seen(ChatTab* tab);

private:
    struct TabState
    {
        QPointer<ChatTab> tab;
        qint64 sentAt = 0; // the clock's count at the last marker sent
        bool sentOnce = false;
        qint64 dueMs = -1; // a line time waiting for the end of the interval; -1: none
    };
    /// Sends ms as the tab's marker; false when the session refused it.
    bool send(TabState& state, qint64 ms);
    /// Sends the markers whose interval is over; the timer waits for the next.
    void sendDue();

    MyIrcSession* session;
    Clock* clock;
    ClockTimer* timer = nullptr; // child of this; the next deferred marker
    QHash<const ChatTab*, TabState> tabs;
};

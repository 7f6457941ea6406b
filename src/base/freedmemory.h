// Memory a burst of lines freed goes back to the system once the burst is over.
#pragma once

#include "clock.h"

#include <QObject>

#include <functional>

/**
 * A burst (a bouncer's playback, a flood, the names of a big channel) makes
 * and frees many short-lived objects: messages, their parsed pieces, lines on
 * their way to a view or a log. The allocator keeps what they freed for
 * later, so the process's resident memory stays at the burst's peak long
 * after what is kept (a line in a view's store) is a fraction of it. Once
 * enough read passes went by and then the link was quiet for quietMs, the
 * free memory is handed back (glibc's malloc_trim(), which walks the heap:
 * a few milliseconds, once per burst). Nothing ticks while nothing comes.
 */
class FreedMemory : public QObject
{
    Q_OBJECT

public:
    /// Read passes since the last release that make a burst.
    static constexpr int burstPasses = 64;
    /// Quiet time after the last caught-up pass before the release.
    static constexpr qint64 quietMs = 1000;

    /// clock null: the system's. release defaults to the allocator's own
    /// (nothing where there is none).
    explicit FreedMemory(Clock* clock, QObject* parent = nullptr, std::function<void()> release = {});

    /// Times the quiet wait by clock from now on (null: the system's).
    void setClock(Clock* clock);
    /// A read pass handled lines.
    void passHandled();
    /// Every line received so far is handled: the quiet wait starts when a
    /// burst's worth of passes went by.
    void caughtUp();
    /// Releases done (for tests).
    int releases() const { return released; }
    /// Hands what the allocator keeps back to the system now (nothing
    /// where there is no such call), from any thread.
    static void releaseNow();
    bool isWaiting() const { return timer->isActive(); }

private:
    void release();

    ClockTimer* timer = nullptr;
    std::function<void()> releaseFn;
    int passes = 0;
    int released = 0;
};

#include "freedmemory.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#define TELLRIN_MALLOC_TRIM 1
#endif

namespace {

void systemRelease()
{
#ifdef TELLRIN_MALLOC_TRIM
    malloc_trim(0);
#endif
}

} // namespace

FreedMemory::FreedMemory(Clock* clock, QObject* parent, std::function<void()> release)
    : QObject(parent)
    , releaseFn(release ? std::move(release) : systemRelease)
{
    setClock(clock);
}

void FreedMemory::setClock(Clock* clock)
{
    const bool waiting = timer && timer->isActive();
    delete timer;
    timer = (clock ? clock : Clock::system())->createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, &FreedMemory::release);
    if (waiting)
        timer->start(quietMs);
}

// A pass during the quiet wait means the burst goes on: the wait starts
// again at its next caught-up pass.
void FreedMemory::passHandled()
{
    ++passes;
    timer->stop();
}

void FreedMemory::caughtUp()
{
    if (passes >= burstPasses)
        timer->start(quietMs);
}

void FreedMemory::releaseNow()
{
    systemRelease();
}

void FreedMemory::release()
{
    passes = 0;
    ++released;
    releaseFn();
}

// When the memory a burst freed goes back to the system: once a burst's worth
// of read passes went by and the link was quiet for a while, once per burst,
// and never from a timer that ticks while nothing comes.
#include "clock.h"
#include "freedmemory.h"
#include "testmain.h"

class tst_FreedMemory : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        clock = std::make_unique<ManualClock>();
        calls = 0;
        freed = std::make_unique<FreedMemory>(clock.get(), nullptr, [this] { ++calls; });
    }
    void cleanup() { freed.reset(); }

    void burstThenQuietReleasesOnce();
    void fewPassesReleaseNothing();
    void aPassDuringTheWaitPutsItOff();

private:
    void passes(int count)
    {
        for (int i = 0; i < count; ++i)
            freed->passHandled();
    }

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FreedMemory> freed;
    int calls = 0;
};

void tst_FreedMemory::burstThenQuietReleasesOnce()
{
    QCOMPARE(clock->activeTimers(), 0);
    passes(FreedMemory::burstPasses);
    QCOMPARE(clock->activeTimers(), 0); // the wait starts when the link is caught up
    freed->caughtUp();
    clock->advance(FreedMemory::quietMs - 1);
    QCOMPARE(calls, 0);
    clock->advance(1);
    QCOMPARE(calls, 1);
    QCOMPARE(freed->releases(), 1);
    // Caught up again with nothing new: no second release, no timer.
    freed->caughtUp();
    QCOMPARE(clock->activeTimers(), 0);
    clock->advance(10 * FreedMemory::quietMs);
    QCOMPARE(calls, 1);
    // The next burst counts from zero.
    passes(FreedMemory::burstPasses - 1);
    freed->caughtUp();
    QCOMPARE(clock->activeTimers(), 0);
    passes(1);
    freed->caughtUp();
    clock->advance(FreedMemory::quietMs);
    QCOMPARE(calls, 2);
}

// Everyday chat: a pass per line, each caught up at once, until a burst's
// worth add up; a connected page with nothing coming never wakes for this.
void tst_FreedMemory::fewPassesReleaseNothing()
{
    for (int i = 0; i < FreedMemory::burstPasses - 1; ++i) {
        passes(1);
        freed->caughtUp();
        QCOMPARE(clock->activeTimers(), 0);
    }
    clock->advance(60 * 60 * 1000);
    QCOMPARE(calls, 0);
}

void tst_FreedMemory::aPassDuringTheWaitPutsItOff()
{
    passes(FreedMemory::burstPasses);
    freed->caughtUp();
    clock->advance(FreedMemory::quietMs / 2);
    passes(1); // the burst goes on
    clock->advance(FreedMemory::quietMs);
    QCOMPARE(calls, 0);
    freed->caughtUp();
    clock->advance(FreedMemory::quietMs - 1);
    QCOMPARE(calls, 0);
    clock->advance(1);
    QCOMPARE(calls, 1);
}

IRC_TEST_MAIN(tst_FreedMemory)
#include "tst_freedmemory.moc"

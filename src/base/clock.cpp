#include "clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

class SystemClock : public Clock
{
public:
    SystemClock() { started.start(); }
    qint64 elapsed() const override { return started.elapsed(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 nowMsecs() const override { return QDateTime::currentMSecsSinceEpoch(); }

protected:
    void arm(ClockTimer* timer) override
    {
        QObject*& backend = backendOf(timer);
        auto* qtimer = qobject_cast<QTimer*>(backend);
        if (!qtimer) {
            qtimer = new QTimer(timer);
            qtimer->setTimerType(Qt::CoarseTimer);
            QObject::connect(qtimer, &QTimer::timeout, timer, [timer] { fire(timer); });
            backend = qtimer;
        }
        qtimer->setSingleShot(timer->isSingleShot());
        qtimer->start(int(qBound<qint64>(0, timer->interval(), std::numeric_limits<int>::max())));
    }
    void disarm(ClockTimer* timer) override
    {
        if (auto* qtimer = qobject_cast<QTimer*>(backendOf(timer)))
            qtimer->stop();
    }

private:
    QElapsedTimer started;
};

} // namespace

ClockTimer::ClockTimer(Clock* clock, QObject* parent)
    : QObject(parent)
    , source(clock)
{
}

ClockTimer::~ClockTimer()
{
    if (active)
        source->disarm(this);
}

void ClockTimer::start(qint64 ms)
{
    if (active)
        source->disarm(this);
    period = qMax<qint64>(0, ms);
    due = source->elapsed() + period;
    active = true;
    source->arm(this);
}

void ClockTimer::stop()
{
    if (!active)
        return;
    active = false;
    source->disarm(this);
}

qint64 ClockTimer::remaining() const
{
    return active ? qMax<qint64>(0, due - source->elapsed()) : -1;
}

void ClockTimer::fire()
{
    if (!active)
        return;
    if (once) {
        active = false;
        source->disarm(this);
    } else {
        due = source->elapsed() + period;
    }
    emit timeout();
}

Clock::~Clock() = default;

Clock* Clock::system()
{
    static SystemClock clock;
    return &clock;
}

ClockTimer* Clock::createTimer(QObject* parent)
{
    return new ClockTimer(this, parent);
}

void Clock::singleShot(qint64 ms, QObject* context, std::function<void()> fn)
{
    auto* timer = createTimer(context);
    QObject::connect(timer, &ClockTimer::timeout, timer, [timer, fn = std::move(fn)] {
        timer->deleteLater();
        fn();
    });
    timer->start(ms);
}

ManualClock::ManualClock(const QDateTime& start)
    : origin(start)
{
}

ManualClock::~ManualClock()
{
    // Timers that outlive the clock must not call back into it.
    const auto left = armed;
    for (const QPointer<ClockTimer>& timer : left) {
        if (timer)
            timer->active = false;
    }
}

// Each timer fires at its due time, in order; a timer started by a timeout
// that falls due before the end is fired on the same advance.
void ManualClock::advance(qint64 milliseconds)
{
    const qint64 end = ms + qMax<qint64>(0, milliseconds);
    for (;;) {
        armed.removeAll(nullptr);
        ClockTimer* next = nullptr;
        for (const QPointer<ClockTimer>& timer : qAsConst(armed)) {
            if (timer->due <= end && (!next || timer->due < next->due))
                next = timer;
        }
        if (!next)
            break;
        ms = qMax(ms, next->due);
        next->fire();
    }
    ms = end;
}

void ManualClock::arm(ClockTimer* timer)
{
    if (!armed.contains(timer))
        armed.append(timer);
}

void ManualClock::disarm(ClockTimer* timer)
{
    armed.removeAll(timer);
}

// Time as the plug-in's waiting code sees it: a monotonic count of
// milliseconds, the wall-clock time that stamps lines, and timers. The
// system clock runs on Qt's; a ManualClock only moves when told to, so code
// that waits seconds or minutes is tested without waiting.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class Clock;

/// A single-shot or repeating timer of a clock. Owned by its Qt parent.
class ClockTimer : public QObject
{
    Q_OBJECT

public:
    ClockTimer(Clock* clock, QObject* parent);
    ~ClockTimer() override;

    void setSingleShot(bool singleShot) { once = singleShot; }
    bool isSingleShot() const { return once; }
    /// (Re)starts: timeout() comes after ms milliseconds of the clock.
    void start(qint64 ms);
    void stop();
    bool isActive() const { return active; }
    qint64 interval() const { return period; }
    /// Milliseconds left until timeout(); -1 when not active.
    qint64 remaining() const;

signals:
    void timeout();

private:
    friend class Clock;
    friend class ManualClock;
    void fire();

    Clock* source;
    QObject* backend = nullptr; // the QTimer of the system clock
    qint64 period = 0;
    qint64 due = 0;
    bool once = true;
    bool active = false;
};

class Clock
{
public:
    virtual ~Clock();

    /// The clock of the running program (Qt's timers, the system time).
    static Clock* system();

    /// Milliseconds since an arbitrary start; never goes back.
    virtual qint64 elapsed() const = 0;
    /// The wall-clock time now.
    virtual QDateTime now() const = 0;
    /// The wall-clock time now in ms since the epoch (no time-zone look-up).
    virtual qint64 nowMsecs() const { return now().toMSecsSinceEpoch(); }

    /// A timer of this clock, owned by parent.
    ClockTimer* createTimer(QObject* parent);
    /// Calls fn once after ms milliseconds, unless context is gone by then.
    void singleShot(qint64 ms, QObject* context, std::function<void()> fn);

protected:
    friend class ClockTimer;
    virtual void arm(ClockTimer* timer) = 0;
    virtual void disarm(ClockTimer* timer) = 0;
    /// For clocks: what a clock keeps with a timer, and its timeout.
    static QObject*& backendOf(ClockTimer* timer) { return timer->backend; }
    static void fire(ClockTimer* timer) { timer->fire(); }
    static qint64 dueOf(const ClockTimer* timer) { return timer->due; }
};

/// A clock that moves only through advance(): the timers that fall due on
/// the way fire in order of their due time, each at its own moment.
class ManualClock : public Clock
{
public:
    explicit ManualClock(const QDateTime& start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    ~ManualClock() override;

    qint64 elapsed() const override { return ms; }
    QDateTime now() const override { return origin.addMSecs(ms); }
    void advance(qint64 milliseconds);
    /// Timers that are running now.
    int activeTimers() const { return armed.size(); }

protected:
    void arm(ClockTimer* timer) override;
    void disarm(ClockTimer* timer) override;

private:
    QDateTime origin;
    qint64 ms = 0;
    QList<QPointer<ClockTimer>> armed;
};

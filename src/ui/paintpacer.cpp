#include "paintpacer.h"

#include "clock.h"

#include <QWidget>

PaintPacer::PaintPacer(QWidget* widget, Clock* clock, QObject* parent)
    : QObject(parent)
    , widget(widget)
    , clock(clock ? clock : Clock::system())
{
    timer = this->clock->createTimer(this);
    connect(timer, &ClockTimer::timeout, this, &PaintPacer::release);
}

// A frame held on the old clock ends now: its timer would never fire.
void PaintPacer::setClock(Clock* newClock)
{
    newClock = newClock ? newClock : Clock::system();
    if (newClock == clock)
        return;
    release();
    delete timer;
    clock = newClock;
    painted = false;
    changedOnce = false;
    timer = clock->createTimer(this);
    connect(timer, &ClockTimer::timeout, this, &PaintPacer::release);
}

void PaintPacer::changed()
{
    if (!widget)
        return;
    const qint64 now = clock->elapsed();
    // A change after a frame without any is the first of a new burst, however
    // long the one before went on.
    if (!changedOnce || now - changedAt >= frameMs)
        burstStart = now;
    changedOnce = true;
    changedAt = now;
    if (holding)
        return;
    if (!painted || now - paintedAt >= frameAt(now)) {
        painted = true;
        paintedAt = now;
        return;
    }
    // Updates switched off on the widget are off for its children too;
    // switched on again, the widget is painted whole, once.
    holding = true;
    widget->setUpdatesEnabled(false);
    timer->start(frameAt(now) - (now - paintedAt));
}

void PaintPacer::release()
{
    timer->stop();
    if (!holding)
        return;
    holding = false;
    painted = true;
    paintedAt = clock->elapsed();
    if (widget)
        widget->setUpdatesEnabled(true);
    emit released();
}

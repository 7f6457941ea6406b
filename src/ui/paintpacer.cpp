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
    timer = clock->createTimer(this);
    connect(timer, &ClockTimer::timeout, this, &PaintPacer::release);
}

void PaintPacer::changed()
{
    if (holding || !widget)
        return;
    const qint64 now = clock->elapsed();
    if (!painted || now - paintedAt >= frameAt(now)) {
        painted = true;
        paintedAt = now;
        burstStart = now;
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

// Painting a page costs far more than most of the changes it shows: while a
// server's lines keep changing it (a bouncer's burst: tabs, nick lists,
// labels), the page is painted at most once a frame, not after every slice
// of lines the event loop handles.
#pragma once

#include <QObject>
#include <QPointer>

class Clock;
class ClockTimer;
class QWidget;

class PaintPacer : public QObject
{
    Q_OBJECT

public:
    /// Shortest time between two paints of the widget while changes keep coming.
    static constexpr int frameMs = 40;
    /// Once changes have kept coming this long (a flood, not a burst), the
    /// widget is painted every longFrameMs.
    static constexpr int longBurstMs = 120;
    static constexpr int longFrameMs = 100;

    PaintPacer(QWidget* widget, Clock* clock, QObject* parent);
    void setClock(Clock* clock);

    /// Something in the widget changed (or is about to): the first change
    /// after a quiet frame is painted as usual; those that follow within
    /// frameMs of it are painted together when the frame ends.
    void changed();
    /// Whether the widget's painting waits for the end of the frame.
    bool isHolding() const { return holding; }

signals:
    /// The held frame ended: the widget paints again (in a later pass of the
    /// event loop, so what is put right now is painted with it).
    void released();

private:
    void release();
    qint64 frameAt(qint64 now) const { return now - burstStart >= longBurstMs ? longFrameMs : frameMs; }

    QPointer<QWidget> widget;
    Clock* clock;
    ClockTimer* timer = nullptr; // child of this
    qint64 paintedAt = 0;
    qint64 burstStart = 0; // the first change after a quiet frame
    qint64 changedAt = 0;  // the last change
    bool changedOnce = false;
    bool painted = false; // paintedAt holds the time of a paint
    bool holding = false;
};

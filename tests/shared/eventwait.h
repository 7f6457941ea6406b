// Waiting helpers for the test fixtures: run the event loop until a condition
// holds, waking up on the signals that can make it true (no polling sleeps).
#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

/**
 * Runs the event loop until done() returns true or ms milliseconds pass.
 * done() is checked first and again after each emission of the given signal
 * of sender. Returns the final value of done().
 */
template <typename Sender, typename Signal>
bool waitUntil(const std::function<bool()>& done, const Sender* sender, Signal signal, int ms)
{
    QDeadlineTimer deadline(ms);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    while (!done()) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            return done();
        timer.start(int(remaining));
        loop.exec();
    }
    return true;
}

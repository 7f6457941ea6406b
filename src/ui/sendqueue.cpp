/*
 * Paces outgoing lines as a token bucket kept as one timestamp, penaltyUntil: each sent line moves
 * it forward by its cost in intervals, and a line fits while that stays within burst intervals of
 * now. enqueue appends, then pumps unless the timer or a running pump already owns the queue. pump
 * sends what fits, then arms the single-shot timer for the head's shortfall, and onTimer pumps
 * again. offer sends only into an empty, idle queue.
 */
#include "sendqueue.h"

#include <QRegularExpression>

SendQueue::SendQueue(Sender sender, Clock* clock, QObject* parent)
    : QObject(parent)
    , sender(std::move(sender))
    , clock(clock)
    , timer(clock->createTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, &SendQueue::onTimer);
}

void SendQueue::setClock(Clock* newClock)
{
    // The timer came from the old clock, so it is replaced. penaltyUntil is reset because the old
    // clock's times mean nothing on the new one.
    delete timer;
    clock = newClock ? newClock : Clock::system();
    timer = clock->createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, &SendQueue::onTimer);
    penaltyUntil = 0;
    // The deleted timer may have been waiting for the head, so pumping is started again here.
    if (!lines.isEmpty())
        onTimer();
}

int SendQueue::cost(const QString& line)
{
    // A 600-byte line costs 1 + 600/256 = 3; a 2000-byte line would cost 8 and is capped at 5.
    return qMin(burst, 1 + int(line.toUtf8().size()) / bytesPerLine);
}

void SendQueue::enqueue(const QString& line)
{
    enqueue(QStringList{line});
}

void SendQueue::enqueue(const QStringList& more)
{
    if (more.isEmpty())
        return;
    const int before = lines.size();
    for (const QString& line : more)
        lines.enqueue(line);
    // Lines that the sender itself enqueues during pump() are sent by that loop.
    if (pumping) // a line added by the sender itself: the running pump takes it
        return;
    // An active timer means the head is already waiting, and its timeout pumps these lines too.
    if (!timer->isActive())
        pump();
    // Lines that were all sent at once leave the size as it was, so no signal is emitted.
    if (lines.size() != before)
        emit waitingChanged(lines.size());
}

bool SendQueue::offer(const QString& line)
{
    // A line sent now while others wait would jump the queue.
    if (!lines.isEmpty() || pumping)
        return false;
    qint64 wait = 0;
    const qint64 after = fitsNow(line, &wait);
    if (wait > 0)
        return false;
    penaltyUntil = after;
    sender(line);
    return true;
}

void SendQueue::clear()
{
    timer->stop();
    penaltyUntil = 0;
    if (lines.isEmpty())
        return;
    lines.clear();
    emit waitingChanged(0);
}

// The allowance used up to after sending line now, and in wait how long
// the line would have to wait for it (> 0: it does not fit now).
qint64 SendQueue::fitsNow(const QString& line, qint64* wait) const
{
    const qint64 now = clock->elapsed();
    // At now = 10000 with penaltyUntil = 0, a short line gives after = 12000 and wait = 12000 −
    // 20000 < 0, so it fits. After five such lines penaltyUntil = 20000, and a sixth gets wait =
    // 2000.
    const qint64 after = qMax(penaltyUntil, now) + cost(line) * intervalMs;
    *wait = after - (now + burst * intervalMs);
    return after;
}

// Sends what the allowance covers, then waits until the next line fits.
void SendQueue::pump()
{
    pumping = true;
    qint64 wait = 0;
    while (!lines.isEmpty()) {
        const qint64 after = fitsNow(lines.head(), &wait);
        if (wait > 0)
            break;
        penaltyUntil = after;
        sender(lines.dequeue());
    }
    pumping = false;
    if (!lines.isEmpty())
        timer->start(wait);
}

void SendQueue::onTimer()
{
    const int before = lines.size();
    pump();
    if (lines.size() != before)
        emit waitingChanged(lines.size());
}

QStringList pasteLines(const QString& text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    QStringList result;
    const QStringList parts = text.split(lineBreak);
    for (const QString& part : parts) {
        if (!part.trimmed().isEmpty())
            result.append(part);
    }
    return result;
}

bool pasteNeedsQuestion(const QString& text)
{
    return pasteLines(text).size() > 3;
}

QString pasteQuestion(int lines, const QString& target)
{
    return QStringLiteral("Send %1 lines to %2?").arg(lines).arg(target);
}

// The one way out for the lines the user sends on a network (each network
// has its own): a few go at once, the rest are paced so the server does not
// drop the link for flooding.
//
// The pacing is a token bucket of 5 lines that regains one line every 2
// seconds; a line of 256 bytes or more costs one more line per 256 bytes
// (at most the whole bucket). So 5 short lines go at once and a 50-line
// paste takes 90 seconds after them. Why these figures:
// - InspIRCd's default connection class (threshold 10, commandrate 1000)
//   lets a user's penalty drain by one command a second and drops the link
//   ("Excess Flood") past 10; a burst of 5 and then one line every 2 seconds
//   never gets past 5.
// - ngIRCd reads at most 3 commands and 256 bytes a second from a user and
//   drops the link once 2048 unread bytes pile up ("Receive buffer space
//   exhausted"); a burst of at most 5 × 256 bytes and then 256 bytes every 2
//   seconds stays below both.
// - It is the classic client-side rule (a 2-second penalty per line, a
//   10-second allowance) that other servers' flood limits are set around.
//
// Time is the clock's, so tests move a ManualClock instead of waiting.
#pragma once

#include "clock.h"

#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>

class SendQueue : public QObject
{
    Q_OBJECT

public:
    /// Puts one line on the wire (the raw IRC line, without CR LF).
    using Sender = std::function<void(const QString& line)>;

    static constexpr int burst = 5;            // lines that may go at once
    static constexpr qint64 intervalMs = 2000; // one line regained per interval
    static constexpr int bytesPerLine = 256;   // a line costs one more per this many bytes

    explicit SendQueue(Sender sender, Clock* clock = Clock::system(), QObject* parent = nullptr);

    /// Paces by this clock from now on (tests pass a manual one); null means
    /// the system's. The pacing starts afresh; waiting lines keep their order.
    void setClock(Clock* clock);

    /// Sends the line now if the pacing allows, else after the lines waiting.
    void enqueue(const QString& line);
    void enqueue(const QStringList& lines);
    /// Sends the line now when no line waits and the pacing allows it;
    /// else drops it (false). For lines that are stale once they wait.
    bool offer(const QString& line);
    /// Lines not sent yet.
    int waiting() const { return lines.size(); }
    /// A new connection: the waiting lines are dropped and the pacing starts afresh.
    void clear();

    /// What a line costs in the bucket: 1, plus 1 per 256 bytes (UTF-8), at most burst.
    static int cost(const QString& line);

signals:
    /// The number of waiting lines changed.
    void waitingChanged(int waiting);

private:
    void pump();
    /// The allowance used up to after sending line now; wait > 0: it does not fit now.
    qint64 fitsNow(const QString& line, qint64* wait) const;
    void onTimer();

    Sender sender;
    Clock* clock;
    ClockTimer* timer;
    QQueue<QString> lines;
    qint64 penaltyUntil = 0; // the clock time our sending has used the allowance up to
    bool pumping = false;
};

/// The lines that a text entered at once sends, in order: split at every line
/// break (LF, CR LF, CR), blank lines dropped.
QStringList pasteLines(const QString& text);
/// Whether a text entered at once asks first: it sends more than 3 lines.
bool pasteNeedsQuestion(const QString& text);
/// The question asked before a paste is sent: "Send N lines to #x?".
QString pasteQuestion(int lines, const QString& target);

// Opt-in responsiveness probe (--tick-probe FILE): a 10 ms timer on the GUI
// thread whose late ticks show how long the event loop was blocked. It also
// notes when the text of a conversation view ("textEdit") last changed, so a
// benchmark can tell when the lines a view queued were all put in.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <utility>
#include <vector>

class QTextDocument;

class TickProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int intervalMs = 10;

    explicit TickProbe(const QString& file, QObject* parent = nullptr);

    void start();
    // Stops the timer, writes FILE and prints "host: tick worst=... p99=...".
    bool save(QString* error);

private:
    void tick();
    /// Starts watching the documents of views that appeared since the last look.
    void findViews();
    void documentChanged();

    QString fileName;
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    qint64 lastScanNs = -1;
    // Per tick: wall clock at the tick (ms since the epoch), gap since the previous tick (ms).
    std::vector<std::pair<qint64, float>> ticks;
    std::vector<QPointer<QTextDocument>> documents; // watched, of the views found
    // Wall clock (ms since the epoch) of each change to a watched document,
    // one entry per millisecond at most.
    std::vector<qint64> changes;
};

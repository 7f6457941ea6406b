// Opt-in responsiveness probe (--tick-probe FILE): a 10 ms timer on the GUI
// thread whose late ticks show how long the event loop was blocked.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <utility>
#include <vector>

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

    QString fileName;
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    // Per tick: wall clock at the tick (ms since the epoch), gap since the previous tick (ms).
    std::vector<std::pair<qint64, float>> ticks;
};

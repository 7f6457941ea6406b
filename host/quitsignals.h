// Turns SIGINT and SIGTERM into an orderly quit on the GUI thread, so the
// plug-in is shut down and unloaded when the host is stopped from a terminal.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class QuitSignals : public QObject
{
    Q_OBJECT
public:
    // onSignal runs on the GUI thread with the signal number.
    explicit QuitSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    void readSignal();

    std::function<void(int)> callback;
    QSocketNotifier* notifier = nullptr; // child of this
};

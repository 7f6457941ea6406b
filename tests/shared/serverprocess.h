// What the test fixtures that run a real server daemon (ngircd, InspIRCd,
// ZNC) share: the process, its collected output, stopping and restarting.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

class ServerProcess : public QObject
{
    Q_OBJECT

public:
    explicit ServerProcess(QObject* parent = nullptr);
    ~ServerProcess() override;

    /// Starts the server and waits until it accepts connections.
    virtual bool start(int ms) = 0;
    /// Terminates the server (killing it if it does not end) and waits for it.
    void stop();
    /// stop() and start() on the same ports; clients have to reconnect.
    bool restart(int ms);
    bool isRunning() const;

protected:
    QProcess process;
    QString output; // what the daemon wrote, standard error included
};

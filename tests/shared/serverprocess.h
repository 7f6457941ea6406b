// What the test fixtures that run a real server daemon (ngircd, InspIRCd,
// ZNC, Anope) share: the process, its collected output, stopping and
// restarting, and starting a daemon that must not run as root.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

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
    /// Writes a configuration file (replacing it); false when it could not.
    static bool writeFile(const QString& path, const QString& text);
    /// True when startUnprivileged() can work here: not root, or setpriv is there.
    static bool canStartUnprivileged();
    /// Starts program with arguments and waits until it runs. When the test
    /// runs as root, it runs as "nobody" (uid and gid 65534) through
    /// setpriv, with folder and everything in it handed to that user first:
    /// for daemons that refuse to run as root, or make root wait.
    bool startUnprivileged(const QString& program, const QStringList& arguments, const QString& folder, int ms);

    QProcess process;
    QString output; // what the daemon wrote, standard error included
};

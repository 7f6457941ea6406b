// A real IRC server for end-to-end tests: Debian's ngircd, run privately.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

/**
 * Runs /usr/sbin/ngircd in the foreground (-n) with a configuration written
 * to a temporary folder:
 * - server name "irc.test.local", listening on 127.0.0.1 only, at a port
 *   that was free when the object was made (kept across restart());
 * - the MOTD lines of motdLines();
 * - no PAM, DNS or IDENT lookups, so a client registers at once;
 * - any number of connections from 127.0.0.1, nicks up to 30 characters;
 * - MaxPenaltyTime = 0: ngircd normally holds back a client's next commands
 *   for a while after some commands (up to 2 s each, e.g. after a nick
 *   change), which would slow tests down; 0 switches that off. Commands
 *   are still handled in order, a burst is never dropped.
 * - no configuration snippets from /etc are read;
 * - IdleTimeout = 300: should a crashed test leave the daemon behind, it
 *   ends itself five minutes after its last client went away.
 *
 * When started as root, ngircd switches to the user "nobody"; the MOTD is
 * read before that. The process is stopped in the destructor at the latest.
 */
class NgircdServer : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* serverName = "irc.test.local";

    explicit NgircdServer(QObject* parent = nullptr);
    ~NgircdServer() override;

    static QStringList motdLines();
    static bool isAvailable();

    /// Starts the server and waits until its port accepts connections.
    bool start(int ms);
    /// Terminates the server (killing it if it does not end) and waits for it.
    void stop();
    /// stop() and start() on the same port; clients have to reconnect.
    bool restart(int ms);
    bool isRunning() const;

    QString host() const;
    quint16 port() const;
    /// Everything the server logged so far (useful in failure messages).
    QString log() const;

private:
    bool writeConfig();
    bool waitUntilListening(int ms);

    QTemporaryDir folder;
    QProcess process;
    quint16 serverPort = 0;
    QString output;
};

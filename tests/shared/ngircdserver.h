// A real IRC server for end-to-end tests: Debian's ngircd, run privately.
#pragma once

#include "serverprocess.h"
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
 *
 * Options, set before start():
 * - setPort(): a port of the test's choosing (e.g. one of FreePorts::range());
 * - enableTls(): a second port that speaks TLS with the given PEM files.
 *   Debian's ngircd uses GnuTLS; it reads the files before it switches to
 *   "nobody", so a private temporary folder is fine. Without a DH file it
 *   computes DH parameters at every start (about a second), so one with
 *   the well-known ffdhe2048 group is written instead. A client's WHOIS of
 *   someone on the TLS port shows numeric 275 ":is connected via SSL
 *   (secure link)" (to any client; ngircd sends no 671);
 * - setLoginTimeout(): seconds a client that has not registered may stay
 *   silent before ngircd closes its connection (PongTimeout; 60 by default,
 *   also the time a registered client has to answer a PING);
 * - setPassword(): the server password every client must send with PASS.
 *   A client whose PASS is missing or wrong gets
 *   "ERROR :Access denied: Bad password?" once it sent NICK and USER, and
 *   is disconnected; ngircd sends no 464 there (only for OPER).
 */
class NgircdServer : public ServerProcess
{
    Q_OBJECT

public:
    static constexpr const char* serverName = "irc.test.local";

    explicit NgircdServer(QObject* parent = nullptr);
    ~NgircdServer() override;

    static QStringList motdLines();
    static bool isAvailable();

    bool start(int ms) override;

    /// Listen at port instead of the one picked when the object was made.
    void setPort(quint16 port);
    /// Also listen for TLS at port (0: a free one) with these PEM files.
    void enableTls(const QString& certificateFile, const QString& privateKeyFile, quint16 port = 0);
    /// Require PASS password from clients; empty for none (the default).
    void setPassword(const QString& password);
    /// Close a connection that has not registered after this many seconds of silence.
    void setLoginTimeout(int seconds);

    QString host() const;
    quint16 port() const;
    /// The TLS port; 0 unless enableTls() was called.
    quint16 sslPort() const;
    QString password() const;
    /// Everything the server logged so far (useful in failure messages).
    QString log() const;

private:
    bool writeConfig();
    bool waitUntilListening(int ms);
    bool waitUntilListening(quint16 port, int ms);

    QTemporaryDir folder;
    quint16 serverPort = 0;
    quint16 tlsPort = 0;
    QString certFile;
    QString keyFile;
    QString serverPassword;
    int pongTimeout = 60;
};

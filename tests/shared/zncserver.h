// A real bouncer for end-to-end tests: Debian's ZNC 1.8, run privately in
// front of a test server (NgircdServer, InspircdServer).
#pragma once

#include "serverprocess.h"
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/**
 * Runs /usr/bin/znc in the foreground with --debug (every line it sends and
 * receives is in log()) and a data folder of its own (--datadir, a
 * temporary folder with configs/znc.conf written by hand). ZNC refuses to
 * run as root, and with --allow-root waits 30 seconds before it starts, so
 * when the test runs as root ZNC is started through setpriv as "nobody"
 * (uid and gid 65534), the data folder handed over to that user.
 *
 * @code
 *   InspircdServer upstream;            // or NgircdServer
 *   QVERIFY(upstream.start(10000));
 *   ZncServer znc;
 *   znc.setUpstream(upstream.host(), upstream.port());
 *   znc.addChannel("#c");
 *   QVERIFY2(znc.start(60000), qPrintable(znc.log()));    // waits for the upstream 001
 *   QVERIFY2(znc.waitUntilJoined("#c", 10000), qPrintable(znc.log()));
 *   socket.connectToHost(znc.host(), znc.port());
 *   // PASS znc.serverPassword(), NICK znc.nick(), USER ..., CAP REQ :server-time batch
 * @endcode
 *
 * What the configuration sets up:
 * - one listener on 127.0.0.1 (plain, IRC only, no web interface) at a port
 *   that was free when the object was made;
 * - one user, userName() "alice" with password() "secret" (stored plain), nick
 *   nick() "alice", and one network, networkName() "test", on the upstream
 *   server. A client logs in with PASS serverPassword() ("alice/test:secret");
 * - ConnectDelay and ServerThrottle 0 so ZNC connects upstream at once (and
 *   again at once after restart()), and no flood throttling towards the
 *   upstream;
 * - the channels of addChannel() joined on the upstream server;
 * - playback: while no client is attached, ZNC keeps each channel's and
 *   query's lines (up to 500 each); the next client that attaches gets them
 *   after the JOIN and names reply, then the buffer is emptied
 *   (AutoClearChanBuffer and AutoClearQueryBuffer on, which ZNC 1.8 also
 *   uses as its defaults; setKeepBuffers() turns them off). Lines said while
 *   a client is attached are not kept. A client that negotiated "server-time" gets each line with the
 *   time it was said (@time=...Z): the upstream's own time tag when the
 *   upstream offers server-time (InspIRCd), else ZNC's time of receipt
 *   (ngircd). With "batch" the playback is wrapped in BATCH +id
 *   znc.in/playback #channel ... BATCH -id.
 *
 * ZNC offers clients: batch cap-notify echo-message multi-prefix server-time
 * userhost-in-names znc.in/batch znc.in/self-message znc.in/server-time-iso,
 * and sends CAP NEW for the upstream's away-notify, account-notify and
 * extended-join when the upstream has them, as InspIRCd does. ZNC's LS is
 * neither multi-line nor carries values. A client's QUIT is not passed on:
 * ZNC stays on the upstream server and in its channels.
 *
 * Starting takes a while: ZNC always loads each of its modules once to list
 * them before it reads its configuration (about 50 shared libraries: 5 to
 * 10 seconds measured while other builds kept both processors busy), so
 * give start() a generous time. The process is stopped (SIGTERM, then
 * killed) in the destructor at the latest.
 */
class ZncServer : public ServerProcess
{
    Q_OBJECT

public:
    explicit ZncServer(QObject* parent = nullptr);
    ~ZncServer() override;

    static bool isAvailable();

    /// The server ZNC connects to; password is the upstream's PASS (empty: none).
    void setUpstream(const QString& host, quint16 port, const QString& password = QString());
    /// A channel ZNC joins on the upstream server (before start()).
    void addChannel(const QString& channel);
    /// Keep the playback buffers after a client attached (before start()):
    /// AutoClearChanBuffer and AutoClearQueryBuffer off, so ZNC keeps every
    /// line, said while a client is attached or not, and replays the whole
    /// buffer to each client that attaches.
    void setKeepBuffers(bool keep);

    /// Starts ZNC and waits until its listener accepts and, with an
    /// upstream set, until the upstream server welcomed it (001).
    bool start(int ms) override;
    /// Waits until the upstream server confirmed ZNC's JOIN of channel.
    bool waitUntilJoined(const QString& channel, int ms);
    /// Waits until ZNC's debug log holds text, e.g. "PRIVMSG #c :last]" once
    /// the upstream's line reached it.
    bool waitUntilLogged(const QString& text, int ms);
    /// How often a client detached from ZNC (QUIT or closed connection) so far.
    int detachments() const;
    /// Waits until detachments() reached count: from then on ZNC keeps lines for playback.
    bool waitUntilDetachments(int count, int ms);

    QString host() const;
    quint16 port() const;
    static QString userName();
    static QString networkName();
    static QString password();
    static QString nick();
    /// What a client sends with PASS to attach to the network: "user/network:password".
    static QString serverPassword();
    /// ZNC's output: its debug log of every line in and out.
    QString log() const;

private:
    bool writeConfig();

    QTemporaryDir folder;
    quint16 listenPort = 0;
    QString upstreamHost;
    quint16 upstreamPort = 0;
    QString upstreamPassword;
    QStringList channels;
    bool keepBuffers = false;
};

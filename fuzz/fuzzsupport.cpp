/*
 * Sets up a Qt application that runs once per process, offscreen and in a temporary folder, plus a
 * scripted IRC server on the loopback interface and a chat widget in the substitute host window
 * that connects to that server. The server appends every byte the client writes to wire and splits
 * the same bytes into lines in pending. It answers the first USER with a fixed registration burst,
 * and it marks a sync done when a PONG carrying its fresh token comes back. HostedChat::start
 * writes the settings the widget connects with, then pumps events until the channel and partner
 * tabs exist and one sync round trip succeeds. Session::restart destroys the old chat before it
 * builds a new one on the same server, so the new connection replaces the old client there.
 */
#include "fuzzsupport.h"

#include "chattab.h"
#include "chatwidget.h"
#include "myircsession.h"
#include "settings.h"
#include "sound.h"

#include <QAbstractSocket>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

const char nick[] = "fuzzer";
const char channel[] = "#tellrin";
const char partner[] = "alice";

namespace {
const char serverName[] = "irc.fuzz.test";
} // namespace

void initApplication(int* argc, char*** argv)
{
    // A second call returns here before touching the environment, so the folder, the variables and
    // the QApplication are set up only once per process.
    static QApplication* app = nullptr;
    if (app)
        return;
    // Settings, templates and the credential store stay away from the user's own.
    static QTemporaryDir folder;
    // The variables are set before the QApplication is constructed, because Qt picks the platform
    // plugin and the settings location from the environment.
    qputenv("XDG_CONFIG_HOME", QDir(folder.path()).filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(folder.path()).filePath(QStringLiteral("data")).toLocal8Bit());
    // A platform the caller already chose is kept; only an unset variable becomes offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    hostfunctions::setDataFolder(QDir(folder.path()).filePath(QStringLiteral("host")).toStdString());
    app = new QApplication(*argc, *argv);
    setSoundPlayer([](const QString&) {});
}

bool pumpUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The repeating 20 ms timer makes WaitForMoreEvents return at least that often, so the elapsed
    // check still runs when no socket event arrives.
    QTimer wake; // bounds each wait for more events
    wake.start(20);
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // Deferred deletes are delivered explicitly, because processEvents does not run them at
        // this loop level. This is what actually destroys a socket that called deleteLater on
        // disconnect, which in turn turns the QPointer client null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

QByteArray checkWireLines(const QByteArray& wire, bool allowLong)
{
    // When the wire ends in LF, the split leaves an empty last element: "A\r\nB\r\n" gives "A\r",
    // "B\r" and "". A non-empty last element is therefore a line with no LF. An empty wire gives
    // just "" and passes.
    const QList<QByteArray> lines = wire.split('\n');
    if (!lines.last().isEmpty())
        return "unterminated line: " + lines.last().toPercentEncoding(" :#/");
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (!line.endsWith('\r'))
            return "line ends in a bare LF: " + line.toPercentEncoding(" :#/");
        const QByteArray body = line.left(line.size() - 1);
        if (body.contains('\r') || body.contains('\0'))
            return "CR or NUL inside a line: " + body.toPercentEncoding(" :#/");
        // The limit of 512 includes the CRLF, so a body of 510 bytes passes and one of 511 fails.
        if (!allowLong && body.size() + 2 > 512)
            return "line of " + QByteArray::number(body.size() + 2) + " bytes: " + body.left(80) + "...";
    }
    return QByteArray();
}

LoopbackServer::LoopbackServer()
{
    // Port 0 lets the system choose a free port; port() reports it so the settings can use it.
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, &LoopbackServer::acceptClient);
}

LoopbackServer::~LoopbackServer()
{
    if (client)
        client->abort();
}

quint16 LoopbackServer::port() const
{
    return server.serverPort();
}

bool LoopbackServer::hasClient() const
{
    return client && client->state() == QAbstractSocket::ConnectedState;
}

void LoopbackServer::send(const QByteArray& bytes)
{
    if (!hasClient())
        return;
    client->write(bytes);
    client->flush();
}

bool LoopbackServer::sync(int ms, const QByteArray& bytes)
{
    if (!hasClient())
        return false;
    // Each sync uses a new token ("fz1", "fz2" and so on), so a late PONG from an earlier sync
    // that timed out cannot satisfy this one.
    awaitedPong = "fz" + QByteArray::number(++syncCount);
    pongSeen = false;
    // The bytes and the PING go out in one write. The client reaches the PING only after the
    // bytes, so its PONG shows it has processed them.
    send(bytes + "PING :" + awaitedPong + "\r\n");
    // The wait ends early if the client disconnects, but the result is true only when the PONG was
    // seen.
    return pumpUntil([this] { return pongSeen || !hasClient(); }, ms) && pongSeen;
}

QByteArray LoopbackServer::takeWire()
{
    // When there is no LF, lastIndexOf gives -1 and end becomes 0, so nothing is taken. For
    // "A\r\nB", end is 3: "A\r\n" is returned and "B" stays.
    const int end = wire.lastIndexOf('\n') + 1;
    const QByteArray taken = wire.left(end);
    wire.remove(0, end);
    return taken;
}

void LoopbackServer::acceptClient()
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        // On a reconnect, the old client's buffered bytes are read without waiting and recorded
        // before it is aborted. Its unfinished line is then cut from the wire, so the new client's
        // bytes do not join onto it.
        if (client) {
            client->waitForReadyRead(0);
            readClient();
            client->abort();
            wire.truncate(wire.lastIndexOf('\n') + 1);
        }
        client = socket;
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1); // no Nagle wait per sync
        // Clearing pending and registered gives the new client its own line buffer and its own
        // registration burst.
        pending.clear();
        registered = false;
        connect(socket, &QTcpSocket::readyRead, this, &LoopbackServer::readClient);
        // The socket deletes itself on disconnect. After the deferred delete, client reads null,
        // so hasClient() and readClient() see no client.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackServer::readClient()
{
    if (!client)
        return;
    const QByteArray bytes = client->readAll();
    wire += bytes;
    pending += bytes;
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        // trimmed() drops the CR: "PONG :fz3\r" becomes "PONG :fz3", which ends with the awaited
        // token.
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        if (line.startsWith("PONG") && !awaitedPong.isEmpty() && line.endsWith(awaitedPong))
            pongSeen = true;
        // Only the first USER from a client triggers the burst; later USER lines are ignored until
        // a new connection resets registered.
        if (line.startsWith("USER ") && !registered) {
            registered = true;
            const QByteArray s = QByteArray(":") + serverName + ' ';
            const QByteArray me = nick;
            const QByteArray full = ':' + me + "!fuzz@127.0.0.1 ";
            // The JOIN and the PRIVMSG at the end of this burst are what start() waits to see as
            // the channel and partner tabs.
            send(s + "001 " + me + " :Welcome to the fuzz network " + me + "\r\n"
                 + s + "002 " + me + " :Your host is " + serverName + ", running fuzz-1.0\r\n"
                 + s + "003 " + me + " :This server was created today\r\n"
                 + s + "004 " + me + ' ' + serverName + " fuzz-1.0 iow biklmnopstv\r\n"
                 + s + "005 " + me + " PREFIX=(ov)@+ CHANTYPES=#& CHANMODES=b,k,l,imnpst NETWORK=Fuzz"
                       " :are supported by this server\r\n"
                 + s + "375 " + me + " :- " + serverName + " Message of the day -\r\n"
                 + s + "372 " + me + " :- Be nice\r\n"
                 + s + "376 " + me + " :End of MOTD command\r\n"
                 + full + "JOIN " + channel + "\r\n"
                 + s + "332 " + me + ' ' + channel + " :Fuzzing \x02" "all\x02 day\r\n"
                 + s + "353 " + me + " = " + channel + " :@" + me + " +bob carol " + partner + "\r\n"
                 + s + "366 " + me + ' ' + channel + " :End of /NAMES list.\r\n"
                 + ':' + partner + "!a@example.org PRIVMSG " + me + " :hello there\r\n");
        }
    }
}

// Members are built in declaration order (window, table, chat), so table already exists when the
// chat widget receives its address.
HostedChat::HostedChat(LoopbackServer& loopback)
    : table(hostfunctions::makeTable())
    , chat(new ChatWidget(&table))
    , server(loopback)
{
}

HostedChat::~HostedChat()
{
    // The widget is deleted before window and table are destroyed. If it is already gone, data()
    // is null and the delete does nothing.
    delete chat.data();
}

bool HostedChat::start()
{
    // The settings are cleared and rewritten on every start, so each session connects to this
    // server with this nick. Auto-connect is off, so the only connection is the one connectToIrc()
    // opens below.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("HV9Client"),
                       QStringLiteral("irc_plugin"));
    settings.clear();
    settings.setValue(Settings::serverKey, QStringLiteral("127.0.0.1"));
    settings.setValue(Settings::portKey, server.port());
    settings.setValue(Settings::autoConnectKey, false);
    settings.setValue(Settings::nickKey, QString::fromLatin1(nick));
    settings.setValue(Settings::playSoundsKey, false);
    settings.sync();

    // The widget is ready to connect only once its connect action exists.
    if (!pumpUntil([this] { return chat && chat->connectAction(); }, 5000))
        return false;
    chat->connectToIrc();
    // The client's socket, like the server's, writes small answers at once.
    MyIrcSession* session = chat->session();
    // If the session's socket does not appear within 5 s, the start goes on without the low-delay
    // option.
    if (pumpUntil([session] { return session->findChild<QAbstractSocket*>() != nullptr; }, 5000))
        session->findChild<QAbstractSocket*>()->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The start counts as up only when both tabs exist and one PING round trip completes.
    return pumpUntil([this] { return tab(QString::fromLatin1(channel)) && tab(QString::fromLatin1(partner)); }, 5000)
        && server.sync(5000);
}

int HostedChat::tabCount() const
{
    return chat ? chat->tabWidget()->count() : 0;
}

ChatTab* HostedChat::tab(const QString& label) const
{
    return chat ? chat->findTab(label) : nullptr;
}

void Session::restart(const char* target)
{
    // The old chat is destroyed before the new one is built, so only one widget at a time is
    // hooked into the host and talks to the server.
    chat.reset();
    chat = std::make_unique<HostedChat>(server);
    if (!chat->start()) {
        fprintf(stderr, "%s: the session did not come up\n", target);
        abort();
    }
    inputs = 0;
    // The registration traffic is discarded, so the first input's wire check sees only what that
    // input caused.
    server.takeWire();
}

bool Session::due(int inputsPerSession, int maxTabs)
{
    // inputs is incremented on every call. isRegistered() is false after the client has been
    // replaced and has not yet sent USER.
    return ++inputs > inputsPerSession || chat->tabCount() > maxTabs || !server.isRegistered();
}

} // namespace fuzz

// What the fuzz targets share: one offscreen application per process with a
// throw-away settings folder, the substitute host's window with the chat
// widget hooked in, and a loopback IRC server that registers every client.
#pragma once

#include <memory>

#include "hostfunctions.h"
#include "hostwindow.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>

class ChatTab;
class ChatWidget;
class QTcpSocket;

namespace fuzz {

/// The nick the loopback server registers and the settings name.
extern const char nick[];
/// The channel and the private partner every fresh session starts with.
extern const char channel[];
extern const char partner[];

/// Once per process: the offscreen QApplication, a private settings and data
/// folder, and a sound player that plays nothing.
void initApplication(int* argc, char*** argv);

/// Processes events (deferred deletes included) until done() or ms passed.
bool pumpUntil(const std::function<bool()>& done, int ms);

/// Empty when every line of the bytes a client sent ends in CRLF and holds no
/// other CR, LF or NUL and (unless allowLong) fits in 512 bytes with its CRLF;
/// else what is wrong.
QByteArray checkWireLines(const QByteArray& wire, bool allowLong);

/// A scripted IRC server on 127.0.0.1. A new client replaces the current one;
/// when a client sends USER it gets the welcome, the MOTD, a join to channel
/// with names and topic, and a private message from partner.
class LoopbackServer : public QObject
{
    Q_OBJECT

public:
    LoopbackServer();
    ~LoopbackServer() override;

    quint16 port() const;
    bool hasClient() const;
    /// True once the current client got its registration burst.
    bool isRegistered() const { return registered; }
    void send(const QByteArray& bytes);
    /// Sends bytes and a PING with a fresh token in one write and waits for
    /// the PONG: the bytes are then processed and what the client wrote
    /// before its answer is in.
    bool sync(int ms, const QByteArray& bytes = QByteArray());
    /// The whole lines clients sent since the last call; a line still being
    /// written stays for the next call (a dropped client's rest is dropped).
    QByteArray takeWire();

private:
    void acceptClient();
    void readClient();

    QTcpServer server;
    QPointer<QTcpSocket> client;
    QByteArray wire;
    QByteArray pending; // the current client's unfinished line
    QByteArray awaitedPong;
    bool pongSeen = false;
    bool registered = false;
    quint64 syncCount = 0;
};

/// The host window with a chat widget hooked in, connected through its
/// settings (and so through ChatWidget::connectToIrc()) to the server.
class HostedChat
{
public:
    explicit HostedChat(LoopbackServer& server);
    ~HostedChat();

    /// Hooks, connects and waits for registration, the channel and the query.
    bool start();
    int tabCount() const;
    ChatTab* tab(const QString& label) const;

    MainWindow window;
    HostFunctions table;
    QPointer<ChatWidget> chat;

private:
    LoopbackServer& server;
};

/// A hosted chat that one target's inputs drive, started afresh now and then so
/// that the tabs and nick lists inputs open do not pile up.
struct Session
{
    LoopbackServer server;
    std::unique_ptr<HostedChat> chat;
    int inputs = 0;

    /// Starts a fresh chat and clears the wire; aborts (naming the target)
    /// when the session does not come up.
    void restart(const char* target);
    /// Counts an input; true when the chat should start afresh first: after
    /// inputsPerSession inputs, beyond maxTabs tabs, or once logged out.
    bool due(int inputsPerSession, int maxTabs);
};

} // namespace fuzz

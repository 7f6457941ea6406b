// Raw server bytes, one input a burst, through the IRC library's parser into
// the session's router and on to the real conversation tabs. The session
// stays connected across inputs and starts afresh now and then, so that the
// tabs and nick lists an input opens do not pile up.
#include "fuzzsupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

const int inputsPerSession = 500;
const int maxTabs = 40;

struct State
{
    fuzz::LoopbackServer server;
    std::unique_ptr<fuzz::HostedChat> chat;
    int inputs = 0;
    bool allowPongEcho = false;
    bool skipMotdLines = false;
};

// A line with a token that reads as 372 (RPL_MOTD): with no 375 before it,
// Communi 3.7's message composer dereferences a null pointer.
bool mayBeMotdLine(const QByteArray& line)
{
    const QList<QByteArray> tokens = line.split(' ');
    return std::any_of(tokens.cbegin(), tokens.cend(), [](const QByteArray& token) {
        bool number = false;
        return token.trimmed().toInt(&number) == 372 && number;
    });
}

// The bytes without the lines that match; lines end at CRLF, as the
// library reads and writes them.
QByteArray withoutLines(const QByteArray& bytes, const std::function<bool(const QByteArray&)>& match)
{
    QByteArray kept;
    int from = 0;
    while (from < bytes.size()) {
        const int end = bytes.indexOf("\r\n", from);
        const int next = end < 0 ? bytes.size() : end + 2;
        const QByteArray line = bytes.mid(from, next - from);
        if (!match(line))
            kept += line;
        from = next;
    }
    return kept;
}

State* state = nullptr;

void startSession()
{
    state->chat.reset();
    state->chat = std::make_unique<fuzz::HostedChat>(state->server);
    if (!state->chat->start()) {
        fprintf(stderr, "fuzz_server_input: the session did not come up\n");
        abort();
    }
    state->inputs = 0;
    state->server.takeWire();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initApplication(argc, argv);
    state = new State;
    state->allowPongEcho = qgetenv("FUZZ_ALLOW_PONG_ECHO") == "1";
    state->skipMotdLines = qgetenv("FUZZ_SKIP_MOTD_LINES") == "1";
    startSession();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (++state->inputs > inputsPerSession || state->chat->tabCount() > maxTabs || !state->server.isRegistered())
        startSession();
    QByteArray bytes = QByteArray(reinterpret_cast<const char*>(data), int(size)) + "\r\n";
    if (state->skipMotdLines)
        bytes = withoutLines(bytes, mayBeMotdLine);
    if (!state->server.sync(5000, bytes) && state->server.hasClient()) {
        fprintf(stderr, "fuzz_server_input: the client stopped answering PING\n");
        abort();
    }
    // What the session answers (a nick retry, a PONG) is well-formed too.
    // FUZZ_ALLOW_PONG_ECHO=1 passes PONGs that repeat a bad PING argument.
    QByteArray wire = state->server.takeWire();
    if (state->allowPongEcho)
        wire = withoutLines(wire, [](const QByteArray& line) { return line.startsWith("PONG "); });
    const QByteArray problem = fuzz::checkWireLines(wire, true);
    if (!problem.isEmpty()) {
        fprintf(stderr, "fuzz_server_input: bad line from the client: %s\n", problem.constData());
        abort();
    }
    return 0;
}

// Raw server bytes, one input a burst, through the IRC library's parser into
// the session's router and on to the real conversation tabs. The session
// stays connected across inputs and starts afresh now and then, so that the
// tabs and nick lists an input opens do not pile up.
#include "fuzzsupport.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const int inputsPerSession = 500;
const int maxTabs = 40;

fuzz::Session* session = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initApplication(argc, argv);
    session = new fuzz::Session;
    session->restart("fuzz_server_input");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (session->due(inputsPerSession, maxTabs))
        session->restart("fuzz_server_input");
    const QByteArray bytes = QByteArray(reinterpret_cast<const char*>(data), int(size)) + "\r\n";
    if (!session->server.sync(5000, bytes) && session->server.hasClient()) {
        fprintf(stderr, "fuzz_server_input: the client stopped answering PING\n");
        abort();
    }
    // What the session answers (a nick retry, a PONG) is well-formed too.
    const QByteArray wire = session->server.takeWire();
    const QByteArray problem = fuzz::checkWireLines(wire, true);
    if (!problem.isEmpty()) {
        fprintf(stderr, "fuzz_server_input: bad line from the client: %s\n", problem.constData());
        abort();
    }
    return 0;
}

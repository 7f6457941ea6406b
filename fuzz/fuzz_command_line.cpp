// Any bytes on the command line, with the session connected to a loopback
// server that records the wire: in the host's input line, as a command run
// directly (startup commands take that way) or as a message sent from a tab.
// Whatever is typed, each line on the wire ends in CRLF, holds no other CR,
// LF or NUL, and fits in 512 bytes.
#include "chattab.h"
#include "chatwidget.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QString>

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
    session->restart("fuzz_command_line");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (session->due(inputsPerSession, maxTabs) || !session->chat->chat->isConnected())
        session->restart("fuzz_command_line");
    ChatWidget* chat = session->chat->chat;
    chat->setServerCommandEnabled(false); // nothing typed may reach another host

    FuzzedDataProvider input(data, size);
    const int way = input.ConsumeIntegralInRange(0, 3);
    const char* const tabs[] = {"Status", fuzz::channel, fuzz::partner};
    const QString label = QString::fromLatin1(tabs[input.ConsumeIntegralInRange(0, 2)]);
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const QString text = QString::fromUtf8(bytes.data(), int(bytes.size()));

    chat->selectTab(label);
    ChatTab* tab = chat->findTab(label);
    switch (way) {
    case 0: // typed into the host's input line and sent with Return
        session->chat->window.inputLine()->setPlainText(text);
        session->chat->window.inputLine()->pressReturn();
        break;
    case 1: // a startup command, or a line that reached the command parser whole
        chat->runCommand(tab, QLatin1Char('/') + text);
        break;
    case 2: chat->runCommand(tab, text); break;
    default: // a message from a conversation tab
        if (tab)
            tab->sendMessage(text);
        break;
    }

    // A command may close the connection (/quit) or open a new one (/retry).
    session->server.sync(5000);
    const QByteArray wire = session->server.takeWire();
    const QByteArray problem = fuzz::checkWireLines(wire, false);
    if (!problem.isEmpty()) {
        fprintf(stderr, "fuzz_command_line: %s\n", problem.constData());
        abort();
    }
    return 0;
}

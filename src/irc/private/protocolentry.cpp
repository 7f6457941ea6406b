// The library's handling of one received line is IrcProtocolPrivate::
// processLine, exported from its private class. Its own reader, which calls
// it, splits lines without any bound and keeps an unfinished line from one
// connection to the next, so the session splits them itself (LineReader) and
// hands each line in here.
//
// Written for Communi 3.7.0. On an update, check in the library's sources:
// - ircprotocol_p.h: IrcProtocolPrivate still has a non-virtual, exported
//   "void processLine(const QByteArray&)" that does the whole handling of a
//   line (and nothing that the session's own reader already did);
// - ircprotocol.h: IrcProtocol still keeps its private part in
//   "QScopedPointer<IrcProtocolPrivate> d_ptr";
// - ircprotocol.cpp: IrcProtocol::read() still only reads the socket and
//   calls processLine() per line (the session replaces read());
// then raise the version below.
#include "protocolentry.h"

#include <IrcGlobal>
#include <IrcProtocol>

#include <QByteArray>
#include <QScopedPointer>

static_assert(IRC_VERSION == 0x030700,
              "protocolentry.cpp reaches into Communi 3.7.0's private IrcProtocolPrivate: re-check it for this "
              "version (see the comment at the top) before raising the version here");

IRC_BEGIN_NAMESPACE
class IRC_CORE_EXPORT IrcProtocolPrivate
{
public:
    void processLine(const QByteArray& line);
};
IRC_END_NAMESPACE

namespace {

// The protocol's private part, reached the one way C++ allows from outside:
// through an explicit instantiation, which names a private member legally.
using PrivatePart = QScopedPointer<IrcProtocolPrivate> IrcProtocol::*;
PrivatePart privatePart();
template <PrivatePart member>
struct PrivatePartAccess
{
    friend PrivatePart privatePart() { return member; }
};
template struct PrivatePartAccess<&IrcProtocol::d_ptr>;

} // namespace

void processReceivedLine(IrcProtocol* protocol, const QByteArray& line)
{
    (protocol->*privatePart())->processLine(line);
}

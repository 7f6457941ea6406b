// Private to the IRC layer: the one place that reaches into the library's
// private part (see protocolentry.cpp for why and what an update must check).
#pragma once

#include <IrcGlobal>

class QByteArray;

IRC_BEGIN_NAMESPACE
class IrcProtocol;
IRC_END_NAMESPACE

/// Hands one received line to the library's own handling of it
/// (capabilities, registration, PING, the network's settings, then delivery
/// to the message filters), as the library's reader would.
void processReceivedLine(IRC_PREPEND_NAMESPACE(IrcProtocol) * protocol, const QByteArray& line);

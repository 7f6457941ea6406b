// What the benchmarks' scripted IRC servers share: their standard output
// protocol, a minimal line parser, and the replies every client expects from
// any server (welcome, PONG, channel mode and WHO queries). None of the
// plug-in's code: the servers must not agree with it by construction.
#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

class QObject;
class QTcpSocket;

namespace serverkit {

// One line on standard output, flushed at once (the scripts poll for it).
void say(const QByteArray& line);

qint64 nowMs();

// One IRC line split into command and parameters (tags and prefix dropped).
struct Line
{
    QByteArray command;
    QList<QByteArray> params;

    QByteArray last() const { return params.isEmpty() ? QByteArray() : params.last(); }
};

Line parse(QByteArray raw);

// ":SERVER CODE NICK REST\r\n" ("*" before the client has a nick).
QByteArray numeric(const char* server, const char* code, const QByteArray& nick, const QByteArray& rest);

// 001 to 005 for a server of that name and network.
QByteArray welcome(const char* server, const QByteArray& nick, const QByteArray& network);

// The answer to a PING, a channel MODE query or a WHO; empty for any other line.
QByteArray routineAnswer(const char* server, const QByteArray& nick, const Line& line);

// For a server of one client at a time: next becomes the client, a child of
// owner; the one before (a reconnect's) is dropped, its signals to owner cut.
void replaceClient(QTcpSocket*& client, QTcpSocket* next, QObject* owner);

// Each complete line the client sent, parsed, to handle (which may drop the
// client: then the rest waits); trace copies them to standard error.
void readLines(QTcpSocket* const& client, bool trace, const std::function<void(const Line&)>& handle);

// Writes bytes to the client while it is connected.
void write(QTcpSocket* client, const QByteArray& bytes);

} // namespace serverkit

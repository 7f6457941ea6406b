/*
 * Records the signals of a session and its buffers as strings in events, in the order they arrive,
 * with fields joined by '|'. Session events begin with "session" and buffer events with the
 * emitting buffer's receiver, or "?" when the sender is not a MyIrcBuffer. on_bufferAdded connects
 * each new buffer's signals to this recorder, so that buffer's later events are recorded too.
 * only() picks events out of the list by signal name. Numeric 999 is not recorded as an event; it
 * is counted in marks instead.
 */
#include "recorder.h"

#include "myircsession.h"

// Matches the second field exactly. "#chan|joined|bob" matches "joined", and "session|connected|x"
// matches "connected". Events keep their order and their full text.
QStringList Recorder::only(const QString& signal) const
{
    QStringList matching;
    for (const QString& event : events) {
        if (event.section(QLatin1Char('|'), 1, 1) == signal)
            matching.append(event);
    }
    return matching;
}

// qobject_cast yields null when the sender is not a MyIrcSession, for example when the slot is
// called directly. The event then ends in "-".
void Recorder::on_connected()
{
    // Where the default buffer stands when the views hear of the connection.
    MyIrcSession* session = qobject_cast<MyIrcSession*>(sender());
    const MyIrcBuffer* serverBuffer = session ? session->defaultBuffer() : nullptr;
    // The receiver is read when the signal arrives, so the event shows the default buffer's name
    // at the moment of connection.
    events << QStringLiteral("session|connected|") + (serverBuffer ? serverBuffer->receiver() : QStringLiteral("-"));
}

void Recorder::on_disconnected()
{
    events << QStringLiteral("session|disconnected");
}

void Recorder::on_bufferAdded(MyIrcBuffer* buffer)
{
    events << QStringLiteral("session|bufferAdded|") + buffer->receiver();
    // Connecting after the bufferAdded entry is appended means no event of this buffer can be
    // recorded before its addition.
    connectBufferSignals(buffer, this);
}

void Recorder::on_bufferRemoved(MyIrcBuffer* buffer)
{
    events << QStringLiteral("session|bufferRemoved|") + buffer->receiver();
}

void Recorder::on_topic(const QString& topic)
{
    note(QStringLiteral("topic"), {topic});
}

// Each nick gets the emitting buffer's visual mode in front, and the list is joined with commas,
// for example "@alice,bob".
void Recorder::on_names(const QStringList& names)
{
    QStringList shown;
    for (const QString& nick : names)
        shown << buffer()->visualMode(nick) + nick;
    note(QStringLiteral("names"), {shown.join(QLatin1Char(','))});
}

void Recorder::on_motd(const QStringList& motd)
{
    note(QStringLiteral("motd"), {motd.join(QLatin1Char(','))});
}

// Each whois entry is bracketed and its fields joined with commas, so two entries read "[a,b][c]".
void Recorder::on_whois(const QList<QStringList>& whois)
{
    QString text;
    for (const QStringList& entry : whois)
        text += QLatin1Char('[') + entry.join(QLatin1Char(',')) + QLatin1Char(']');
    note(QStringLiteral("whois"), {text});
}

void Recorder::on_receiverChanged(const QString& receiver)
{
    note(QStringLiteral("receiverChanged"), {receiver});
}

void Recorder::on_joined(const QString& origin)
{
    note(QStringLiteral("joined"), {origin});
}

void Recorder::on_parted(const QString& origin, const QString& message)
{
    note(QStringLiteral("parted"), {origin, message});
}

void Recorder::on_quit(const QString& origin, const QString& message)
{
    note(QStringLiteral("quit"), {origin, message});
}

void Recorder::on_nickChanged(const QString& origin, const QString& nick)
{
    note(QStringLiteral("nickChanged"), {origin, nick});
}

void Recorder::on_modeChanged(const QString& origin, const QString& mode, const QString& args)
{
    note(QStringLiteral("modeChanged"), {origin, mode, args});
}

void Recorder::on_topicChanged(const QString& origin, const QString& topic)
{
    note(QStringLiteral("topicChanged"), {origin, topic});
}

void Recorder::on_invited(const QString& origin, const QString& receiver, const QString& channel)
{
    note(QStringLiteral("invited"), {origin, receiver, channel});
}

void Recorder::on_kicked(const QString& origin, const QString& nick, const QString& message)
{
    note(QStringLiteral("kicked"), {origin, nick, message});
}

void Recorder::on_messageReceived(const QString& origin, const QString& message)
{
    note(QStringLiteral("messageReceived"), {origin, message});
}

void Recorder::on_noticeReceived(const QString& origin, const QString& notice)
{
    note(QStringLiteral("noticeReceived"), {origin, notice});
}

void Recorder::on_ctcpRequestReceived(const QString& origin, const QString& request)
{
    note(QStringLiteral("ctcpRequestReceived"), {origin, request});
}

void Recorder::on_ctcpReplyReceived(const QString& origin, const QString& reply)
{
    note(QStringLiteral("ctcpReplyReceived"), {origin, reply});
}

void Recorder::on_ctcpActionReceived(const QString& origin, const QString& action)
{
    note(QStringLiteral("ctcpActionReceived"), {origin, action});
}

void Recorder::on_numericMessageReceived(const QString& origin, uint code, const QStringList& params)
{
    // A 999 numeric only increments marks and never reaches events, so it does not show up in
    // only() results.
    if (code == 999) {
        ++marks;
        return;
    }
    note(QStringLiteral("numericMessageReceived"), {origin, QString::number(code), params.join(QLatin1Char(','))});
}

void Recorder::on_unknownMessageReceived(const QString& origin, const QStringList& params)
{
    note(QStringLiteral("unknownMessageReceived"), {origin, params.join(QLatin1Char(','))});
}

void Recorder::on_strayMessageReceived(const QString& origin, const QString& target, const QString& message)
{
    note(QStringLiteral("strayMessageReceived"), {origin, target, message});
}

void Recorder::on_strayActionReceived(const QString& origin, const QString& target, const QString& action)
{
    note(QStringLiteral("strayActionReceived"), {origin, target, action});
}

void Recorder::on_typingReceived(const QString& origin, bool active)
{
    note(QStringLiteral("typingReceived"), {origin, active ? QStringLiteral("active") : QStringLiteral("done")});
}

// Error replies and server errors are session-level, so they carry "session" and no buffer
// receiver.
void Recorder::on_errorReplyReceived(const QString& subject, const QString& text)
{
    events << QStringLiteral("session|errorReply|%1|%2").arg(subject, text);
}

void Recorder::on_serverErrorReceived(const QString& text)
{
    events << QStringLiteral("session|serverError|") + text;
}

// The event is the receiver, then the signal name, then args, all joined with '|'. For example,
// "#c|parted|bob|bye".
void Recorder::note(const QString& signal, const QStringList& args)
{
    const MyIrcBuffer* source = buffer();
    events << (QStringList{source ? source->receiver() : QStringLiteral("?"), signal} + args).join(QLatin1Char('|'));
}

// Null when the current sender() is not a MyIrcBuffer, or when called outside a signal delivery.
MyIrcBuffer* Recorder::buffer() const
{
    return qobject_cast<MyIrcBuffer*>(sender());
}

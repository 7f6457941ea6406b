// Stands in for the chat widget and its tabs: the parent of the session under
// test, wired by name exactly as they are, writing down every event.
#pragma once

#include <QObject>
#include <QStringList>

class MyIrcBuffer;

/**
 * Every event becomes one line "<where>|<signal>|<arg>|<arg>...":
 * <where> is "session" for the session's signals, else the receiver of the
 * buffer at the moment of the signal; list arguments are joined with ",",
 * a whois answer reads "[a,b][c,d]". The names list shows each nick with
 * the buffer's visualMode() in front, asked inside the slot.
 *
 * The session's error reports read "session|errorReply|<subject>|<text>"
 * and "session|serverError|<text>" (tst_Irc::init() connects them).
 *
 * The numeric 999 is the end-of-step marker (see tst_Irc::mark()); it is
 * counted, not written down.
 */
class Recorder : public QObject
{
    Q_OBJECT

public:
    QStringList events;
    int marks = 0;

    /// The events with the given signal name.
    QStringList only(const QString& signal) const;

public slots:
    void on_connected();
    void on_disconnected();
    void on_bufferAdded(MyIrcBuffer* buffer);
    void on_bufferRemoved(MyIrcBuffer* buffer);

    void on_topic(const QString& topic);
    void on_names(const QStringList& names);
    void on_motd(const QStringList& motd);
    void on_whois(const QList<QStringList>& whois);
    void on_receiverChanged(const QString& receiver);
    void on_joined(const QString& origin);
    void on_parted(const QString& origin, const QString& message);
    void on_quit(const QString& origin, const QString& message);
    void on_nickChanged(const QString& origin, const QString& nick);
    void on_modeChanged(const QString& origin, const QString& mode, const QString& args);
    void on_topicChanged(const QString& origin, const QString& topic);
    void on_invited(const QString& origin, const QString& receiver, const QString& channel);
    void on_kicked(const QString& origin, const QString& nick, const QString& message);
    void on_messageReceived(const QString& origin, const QString& message);
    void on_noticeReceived(const QString& origin, const QString& notice);
    void on_ctcpRequestReceived(const QString& origin, const QString& request);
    void on_ctcpReplyReceived(const QString& origin, const QString& reply);
    void on_ctcpActionReceived(const QString& origin, const QString& action);
    void on_numericMessageReceived(const QString& origin, uint code, const QStringList& params);
    void on_unknownMessageReceived(const QString& origin, const QStringList& params);
    void on_strayMessageReceived(const QString& origin, const QString& target, const QString& message);
    void on_strayActionReceived(const QString& origin, const QString& target, const QString& action);
    /// "<where>|typingReceived|<origin>|active" (or "done").
    void on_typingReceived(const QString& origin, bool active);
    void on_errorReplyReceived(const QString& subject, const QString& text);
    void on_serverErrorReceived(const QString& text);

private:
    void note(const QString& signal, const QStringList& args);
    MyIrcBuffer* buffer() const;
};

/// A receiver with only some of the view slots, one of them with the wrong
/// argument type (on_joined(int)): only the matching ones get connected.
class PartialReceiver : public QObject
{
    Q_OBJECT

public:
    QStringList seen;

    void on_quit(const QString&, const QString&) { seen << QStringLiteral("quit"); } // not a slot

public slots:
    void on_topic(const QString& topic) { seen << QStringLiteral("topic:") + topic; }
    void on_joined(int) { seen << QStringLiteral("joined"); }
    void on_motd(const QStringList& motd) { seen << QStringLiteral("motd:") + motd.join(QLatin1Char(',')); }
    void on_whois(const QList<QStringList>& whois) { seen << QStringLiteral("whois:") + QString::number(whois.size()); }
    void on_numericMessageReceived(const QString& origin, uint code, const QStringList& params)
    {
        seen << QStringLiteral("numeric:%1,%2,%3").arg(origin).arg(code).arg(params.join(QLatin1Char(',')));
    }
};

// The server's answers to what we asked, and to what others ask us: which
// request is still open, which reply is told in which words, and the
// answers to others' CTCP requests.
#pragma once

#include "bufferevent.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Clock;
class CtcpResponder;
class MyIrcSession;

/// How a numeric reply is told: a row of the reply table (replydesk.cpp).
struct ReplyLine
{
    /// Where it shows: the tab of `channel` when one is open (else the tab
    /// in front), the tab in front, or Status.
    enum Place { ChannelTab, FrontTab, Status };
    /// Plain details, an event (a change of state the user caused), or a
    /// standard reply's FAIL, WARN or NOTE.
    enum Tone { Detail, Event, Failure, Warning, Note };

    QString text;
    Place place = Status;
    Tone tone = Detail;
    QString channel;
    bool history = false;
};

/**
 * Owned by the session (a Qt child, MyIrcSession::replies()); the router
 * hands it every numeric reply once it has delivered it, and the CTCP
 * requests and replies. Keeps the requests the plug-in made (NAMES, LIST,
 * a CTCP PING) until they are answered or the connection ends, puts the
 * replies that have no event of their own into words (the table in
 * replydesk.cpp; a reply the table does not know reaches Status as the
 * server sent it), and answers others' CTCP requests through a
 * CtcpResponder (at most 3 answers in 10 seconds). Views only listen.
 */
class ReplyDesk : public QObject
{
    Q_OBJECT

public:
    /// The plug-in's version, as the CTCP VERSION answer gives it.
    static QString version();

    explicit ReplyDesk(MyIrcSession* session);
    ~ReplyDesk() override;

    /// Words for a time the server gave in seconds since 1970 ("Dec 12
    /// 23:59"); the views' own wording. Without one the number stays.
    void setDateFormat(std::function<QString(const QDateTime& utc)> format);

    /// Whether others' CTCP requests are answered (off until the view that
    /// shows them turns it on: a session nobody shows answers nothing).
    void setAnsweringCtcp(bool on) { answering = on; }

    enum class ListRequest { Sent, AlreadyRunning, NotSent };
    /// Sends LIST (with the mask unless empty): listStarted(mask) at once;
    /// while an answer is still coming nothing is sent.
    ListRequest requestList(const QString& mask);
    bool isListRunning() const { return listRunning; }
    /// NAMES channel: its answer comes as namesListed() and namesEnded().
    bool requestNames(const QString& channel);
    /// True while a NAMES for the channel waits for its end.
    bool isNamesAsked(const QString& channel) const;
    /// A CTCP PING to nick; its reply comes as pingAnswered() with the round trip.
    bool ping(const QString& nick);

    // Labeled replies (labeled-response): a request sent while an origin is
    // set carries a label, and the server's answer to it (one reply with
    // the label, a labeled-response batch, or an ACK) is routed with that
    // origin in replyOrigin(). A label is forgotten when answered, after
    // labelTimeoutMs of the session's clock, when more than maxLabels are
    // out, and at the end of the connection.
    static constexpr int maxLabels = 64;
    static constexpr qint64 labelTimeoutMs = 60 * 1000;
    /// Where the requests sent from now on come from (a tab of the views,
    /// known here only as an object); null: from nowhere in particular.
    void setRequestOrigin(QObject* origin) { requestOrigin = origin; }
    /// The tag ("label=...") for a request going out now: empty unless an
    /// origin is set and the server labels replies.
    QString labelForRequest();
    /// The origin of the labeled reply being routed, while it still exists;
    /// null for any other message.
    QObject* replyOrigin() const { return currentOrigin; }

    // Called by the router for the labels' bookkeeping, only while labels are out.
    bool awaitsLabels() const { return !labels.isEmpty(); }
    /// The message about to be routed: its command and parameters, its
    /// "label" and "batch" tags. True when it is only the server's
    /// acknowledgement (ACK) of a labeled request: nothing to show.
    bool enterReply(const QString& command, const QStringList& params, const QString& label, const QString& batch);
    /// The message entered is routed: a label it answered is forgotten.
    void leaveReply();
    /// An event the router would deliver to the server's buffer (a whois
    /// answer): while a labeled reply is routed it goes to its origin
    /// (labeledEvent()) instead, and true.
    bool takeLabeledEvent(const BufferEvent& event);
    /// FAIL, WARN or NOTE (standard-replies): the command it is about, a
    /// code, maybe context, then the description.
    void takeStandardReply(const QString& type, const QStringList& params, bool history);

    // Called by the router, after the event went to the server's buffer.
    /// A numeric reply; spoken: the router made an event or a signal of its
    /// own of it (the welcome, a topic, whois, an error reply, ...).
    void takeReply(const BufferEvent& reply, bool spoken);
    /// One line of a names listing for a channel asked with requestNames(),
    /// parsed by the router: each nick with its prefixes as listed.
    void takeNames(const QString& channel, const QStringList& listed);
    void takeCtcp(const BufferEvent& event);

signals:
    /// A reply put into words by the table, or one the table does not know
    /// (then in Status, the text after our nick as sent).
    void replyShown(const ReplyLine& line);
    /// An error reply the table tells as one (outside 400 to 599, such as
    /// the KNOCK refusals): the session passes it on as its own.
    void errorReplyReceived(const QString& subject, const QString& text);
    void namesListed(const QString& channel, const QStringList& nicks);
    void namesEnded(const QString& channel);
    /// A channel list begins: ours (requestList()) or one asked for another
    /// way (/quote LIST), whose mask is not known (empty).
    void listStarted(const QString& mask);
    void listEntry(const QString& channel, int users, const QString& topic);
    /// complete: the server ended it; false when the connection did.
    void listEnded(bool complete);
    /// Someone's CTCP request (command in capitals as sent, e.g. "VERSION").
    void ctcpRequested(const QString& nick, const QString& command, bool history);
    /// A CTCP reply that answers no PING of ours.
    void ctcpReplied(const QString& nick, const QString& command, const QString& argument);
    void pingAnswered(const QString& nick, qint64 ms);
    /// An event for the origin of a labeled request (see takeLabeledEvent()).
    void labeledEvent(QObject* origin, const BufferEvent& event);

private:
    struct Label
    {
        QPointer<QObject> origin;
        qint64 sentAt = 0;  // the session clock's count
        quint64 serial = 0; // the order they went out in
        QString batch;      // the reference of the batch that answers it, once opened
    };
    void forgetLabel(const QString& label);
    /// Drops the labels past their time, then the oldest while too many are out.
    void expireLabels();

    void onDisconnected();
    /// The replies with a bookkeeping of their own; false for any other.
    bool takeRequested(const BufferEvent& reply);
    void answerCtcpRequest(const BufferEvent& event);
    void takeCtcpReply(const BufferEvent& event);
    QString dateOf(const QString& seconds) const;
    QString format(const char* pattern, const QStringList& params) const;
    CtcpResponder& responder();
    Clock* clock() const;

    MyIrcSession* session;
    bool listRunning = false;
    QSet<QString> namesAsked;         // folded channels of NAMES not answered yet
    QHash<QString, QString> pingsOut; // folded nick -> the token of its PING
    bool answering = false;
    std::function<QString(const QDateTime&)> dateFormat;
    std::unique_ptr<CtcpResponder> ctcp;
    Clock* ctcpClock = nullptr; // the clock ctcp was made with
    QPointer<QObject> requestOrigin;
    QHash<QString, Label> labels;         // label -> where its request came from
    QHash<QString, QString> labelBatches; // batch reference -> the label it answers
    QPointer<QObject> currentOrigin;      // of the labeled reply being routed
    QString answered;                     // the label the reply being routed answers
    quint64 labelCount = 0;
};

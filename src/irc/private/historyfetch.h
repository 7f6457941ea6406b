// Private to the IRC layer: what the session asks the server's history
// (draft/chathistory) for, and when. Only the session's parts include this.
#pragma once

#include "myircsession.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class BufferTable;
class ClockTimer;
class EventClock;
class NetworkState;
class Requests;

/**
 * The chathistory requests of a connection, planned and paced:
 * - a channel we join whose conversation is open already (a reconnection)
 *   asks for what came after its last line (AFTER, by msgid when the view
 *   knows one, else by time), a new one for its latest lines (LATEST);
 * - at the end of a login every open private conversation asks the same,
 *   and TARGETS asks which conversations had lines since the newest line
 *   we have: a private one without a tab asks for those lines, which open
 *   its tab as history;
 * - the view asks for the lines before its first one (BEFORE); their batch
 *   goes above what the view shows (see batchOpened()).
 * At most maxInFlight requests wait for their answer; the others queue. A
 * request is answered by the chathistory batch for its target (or a FAIL,
 * or nothing within answerTimeoutMs of the session's clock). A request asks
 * for at most the server's limit (ISUPPORT CHATHISTORY) and maxGapLines.
 * The last line of each conversation comes from the session's mark source
 * (the view and its log, above this layer). Owned by the session.
 */
class HistoryFetch : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxInFlight = 4;
    static constexpr int maxGapLines = MyIrcSession::maxHistoryLines;
    static constexpr int latestLines = 50;
    static constexpr qint64 answerTimeoutMs = MyIrcSession::historyTimeoutMs;

    /// None owned; all outlive this.
    HistoryFetch(Requests* requests, NetworkState* state, BufferTable* table, const EventClock* clock, QObject* parent);

    void setMarkSource(MyIrcSession::HistoryMarkSource source) { marks = std::move(source); }
    /// ISUPPORT CHATHISTORY=N: the most lines one request may ask for (0: no limit of the server's).
    void setServerLimit(int lines) { serverLimit = qMax(0, lines); }
    /// draft/chathistory is in force on this connection (offered counts while the request is on its way).
    bool isAvailable() const;

    /// Our JOIN for channel arrived: fresh when its conversation is new.
    void channelJoined(const QString& channel, bool fresh);
    /// The login is through: private conversations' gaps, and TARGETS.
    void loginDone();
    /// count lines before first (the view's first line); false when not asked.
    bool fetchBefore(const QString& target, const MyIrcSession::HistoryMark& first, int count);

    // What the router sees of the answers.
    /// Whether anything is awaited (the router asks nothing otherwise).
    bool isWaiting() const { return !inFlight.isEmpty(); }
    /// A batch opened; for a chathistory batch that answers a BEFORE request, true: its lines go above.
    bool batchOpened(const QString& reference, const QString& type, const QString& target);
    /// A batch closed after lines lines.
    void batchClosed(const QString& reference, int lines);
    /// "CHATHISTORY TARGETS target time" of a TARGETS answer.
    void targetListed(const QString& target, const QDateTime& time);
    /// "FAIL CHATHISTORY code ...": the request it names (or the oldest) is over.
    void refused(const QStringList& params);
    /// The connection ended: nothing is awaited, nothing queued.
    void reset();

signals:
    /// A request for target was answered with lines lines; older: they went above.
    void fetched(const QString& target, int lines, bool older);

private:
    enum class Kind { Latest, After, Before, Targets };
    struct Request
    {
        Kind kind = Kind::After;
        QString target;
        MyIrcSession::HistoryMark mark;
        int limit = 0;
        QString batch;     // the reference of its answer's batch, once open
        qint64 sentAt = 0; // the session clock's count
    };
    /// False when a request of the same conversation (or a TARGETS) waits already.
    bool enqueue(const Request& request);
    void pump();
    bool send(const Request& request);
    void finish(int index, int lines);
    void expire();
    int indexOfTarget(const QString& target) const;
    QDateTime newestMark() const;
    int limit() const;
    /// What the view knows of target's last line; none when no source or line.
    MyIrcSession::HistoryMark markOf(const QString& target) const;

    Requests* requests;
    NetworkState* state;
    BufferTable* table;
    const EventClock* clock;
    MyIrcSession::HistoryMarkSource marks;
    int serverLimit = 0;
    QList<Request> queued;
    QList<Request> inFlight;
    QDateTime targetsSince;      // TARGETS asks from there: the newest line when the link was lost
    QDateTime awaySince;         // the newest line when the last registered link was lost
    ClockTimer* timer = nullptr; // the answers' time-out; remade when the session's clock changes
    const void* timerClock = nullptr;
};

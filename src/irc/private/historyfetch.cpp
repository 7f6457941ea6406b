#include "historyfetch.h"

#include "buffertable.h"
#include "eventclock.h"
#include "networkstate.h"
#include "requests.h"

namespace {

const QString chatHistoryCap = QStringLiteral("draft/chathistory");

// A hostile or confused server lists no more private conversations than
// the page would open tabs for.
constexpr int maxTargets = 50;

bool isHistoryBatchType(const QString& type)
{
    return type == QLatin1String("chathistory") || type == QLatin1String("draft/chathistory");
}

bool isTargetsBatchType(const QString& type)
{
    return type == QLatin1String("draft/chathistory-targets") || type == QLatin1String("chathistory-targets");
}

} // namespace

HistoryFetch::HistoryFetch(Requests* requests, NetworkState* state, BufferTable* table, const EventClock* clock,
                           QObject* parent)
    : QObject(parent)
    , requests(requests)
    , state(state)
    , table(table)
    , clock(clock)
{
}

bool HistoryFetch::isAvailable() const
{
    return state->hasCapability(chatHistoryCap) || state->isCapabilityOffered(chatHistoryCap);
}

int HistoryFetch::limit() const
{
    return serverLimit > 0 ? qMin(serverLimit, maxGapLines) : maxGapLines;
}

MyIrcSession::HistoryMark HistoryFetch::markOf(const QString& target) const
{
    MyIrcBuffer* buffer = table->find(target);
    return marks && buffer ? marks(buffer) : MyIrcSession::HistoryMark();
}

// A conversation new to us begins with its latest lines; one we have lines
// of goes on after the last of them (its log's, after a restart).
void HistoryFetch::channelJoined(const QString& channel, bool fresh)
{
    if (!isAvailable())
        return;
    Request request;
    request.target = channel;
    request.mark = markOf(channel);
    request.kind = request.mark.isValid() ? Kind::After : Kind::Latest;
    if (request.kind == Kind::Latest && !fresh)
        return; // a rejoin with nothing to go on: the lines since are unknown
    request.limit = request.kind == Kind::Latest ? latestLines : limit();
    enqueue(request);
    pump();
}

// The newest line of every conversation when the link was lost (lines
// fetched since may be newer), else now: TARGETS asks from there.
QDateTime HistoryFetch::newestMark() const
{
    QDateTime newest;
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers) {
        const QDateTime time = buffer == table->defaultBuffer() || !marks ? QDateTime() : marks(buffer).time;
        if (time.isValid() && (!newest.isValid() || time > newest))
            newest = time;
    }
    return newest;
}

void HistoryFetch::loginDone()
{
    if (!isAvailable())
        return;
    targetsSince = awaySince.isValid() ? awaySince : newestMark();
    awaySince = QDateTime();
    const QList<MyIrcBuffer*> buffers = table->buffers();
    for (MyIrcBuffer* buffer : buffers) {
        if (buffer == table->defaultBuffer() || state->isChannel(buffer->receiver()))
            continue; // a channel asks once it is joined again
        const MyIrcSession::HistoryMark mark = markOf(buffer->receiver());
        if (mark.isValid())
            enqueue({Kind::After, buffer->receiver(), mark, limit(), QString(), 0});
    }
    if (targetsSince.isValid())
        enqueue({Kind::Targets, QString(), {}, maxTargets, QString(), 0});
    pump();
}

bool HistoryFetch::fetchBefore(const QString& target, const MyIrcSession::HistoryMark& first, int count)
{
    if (!state->hasCapability(chatHistoryCap) || !first.isValid() || !state->isRegistered())
        return false;
    // One request per conversation at a time.
    if (!enqueue({Kind::Before, target, first, qBound(1, count, limit()), QString(), 0}))
        return false;
    pump();
    return true;
}

// One request per conversation waits at a time: a second (a rejoin while
// the first is queued) adds nothing.
bool HistoryFetch::enqueue(const Request& request)
{
    if (request.kind != Kind::Targets && indexOfTarget(request.target) >= 0)
        return false;
    for (const Request& waiting : std::as_const(queued)) {
        if (request.kind == Kind::Targets ? waiting.kind == Kind::Targets
                                          : state->foldCase(waiting.target) == state->foldCase(request.target))
            return false;
    }
    queued.append(request);
    return true;
}

int HistoryFetch::indexOfTarget(const QString& target) const
{
    const QString folded = state->foldCase(target);
    for (int i = 0; i < inFlight.size(); ++i) {
        if (inFlight.at(i).kind != Kind::Targets && state->foldCase(inFlight.at(i).target) == folded)
            return i;
    }
    return -1;
}

void HistoryFetch::pump()
{
    while (inFlight.size() < maxInFlight && !queued.isEmpty()) {
        Request request = queued.takeFirst();
        if (!send(request))
            continue;
        request.sentAt = clock->elapsed();
        inFlight.append(request);
    }
    if (inFlight.isEmpty()) {
        if (timer)
            timer->stop();
        return;
    }
    // A clock set after the timer was made (tests set theirs late) times the next wait.
    if (!timer || timerClock != clock->source()) {
        delete timer;
        timerClock = clock->source();
        timer = clock->source()->createTimer(this);
        connect(timer, &ClockTimer::timeout, this, &HistoryFetch::expire);
    }
    timer->start(qMax<qint64>(0, inFlight.first().sentAt + answerTimeoutMs - clock->elapsed()));
}

bool HistoryFetch::send(const Request& request)
{
    const QString point = Requests::historyPoint(request.mark.msgid, request.mark.time);
    switch (request.kind) {
    case Kind::Latest: return requests->chatHistoryLatest(request.target, request.limit);
    case Kind::After: return requests->chatHistoryAfter(request.target, point, request.limit);
    case Kind::Before: return requests->chatHistoryBefore(request.target, point, request.limit);
    case Kind::Targets: return requests->chatHistoryTargets(targetsSince, clock->now(), request.limit);
    }
    return false;
}

void HistoryFetch::finish(int index, int lines)
{
    const Request done = inFlight.takeAt(index);
    pump();
    if (done.kind != Kind::Targets)
        emit fetched(done.target, lines, done.kind == Kind::Before);
}

// Requests the server never answered are given up (it may not know the
// command after all), so that the ones queued behind them go out.
void HistoryFetch::expire()
{
    const qint64 now = clock->elapsed();
    for (int i = inFlight.size() - 1; i >= 0; --i) {
        if (now - inFlight.at(i).sentAt >= answerTimeoutMs)
            finish(i, 0);
    }
}

bool HistoryFetch::batchOpened(const QString& reference, const QString& type, const QString& target)
{
    const bool history = isHistoryBatchType(type);
    if (!history && !isTargetsBatchType(type))
        return false;
    for (Request& request : inFlight) {
        if (!request.batch.isEmpty() || (request.kind == Kind::Targets) == history)
            continue;
        if (history && state->foldCase(request.target) != state->foldCase(target))
            continue;
        request.batch = reference;
        return request.kind == Kind::Before;
    }
    return false;
}

void HistoryFetch::batchClosed(const QString& reference, int lines)
{
    for (int i = 0; i < inFlight.size(); ++i) {
        if (inFlight.at(i).batch == reference)
            return finish(i, lines);
    }
}

// A private conversation that had lines while we were away and has no tab:
// its lines since then are asked for, and open its tab as history.
void HistoryFetch::targetListed(const QString& target, const QDateTime& time)
{
    if (!targetsSince.isValid() || (time.isValid() && time <= targetsSince) || !Requests::isValidParameter(target)
        || state->isChannel(target) || table->find(target) || state->foldCase(target) == state->foldCase(state->nick()))
        return;
    enqueue({Kind::After, target, {QString(), targetsSince}, limit(), QString(), 0});
    pump();
}

void HistoryFetch::refused(const QStringList& params)
{
    if (inFlight.isEmpty())
        return;
    for (int i = 0; i < inFlight.size(); ++i) {
        const QString folded = state->foldCase(inFlight.at(i).target);
        for (const QString& param : params) {
            if (!folded.isEmpty() && state->foldCase(param) == folded)
                return finish(i, 0);
        }
    }
    finish(0, 0);
}

void HistoryFetch::reset()
{
    if (state->isRegistered() || !awaySince.isValid())
        awaySince = newestMark();
    queued.clear();
    QList<Request> dropped;
    dropped.swap(inFlight);
    if (timer)
        timer->stop();
    for (const Request& request : std::as_const(dropped)) {
        if (request.kind != Kind::Targets)
            emit fetched(request.target, 0, request.kind == Kind::Before);
    }
}

#include "replydesk.h"

#include "clock.h"
#include "ctcpresponder.h"
#include "myircsession.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// The replies whose requests are kept here.
enum Reply {
    RPL_LISTSTART = 321,
    RPL_LIST = 322,
    RPL_LISTEND = 323,
    RPL_ENDOFNAMES = 366,
};

/**
 * How a numeric reply the router makes no event of is told: codes first to
 * last, the first row whose parameters are there (params counts our nick).
 * A code the table does not know reaches Status as the server sent it; a
 * code it knows with too few parameters for any of its rows shows nothing.
 *
 * A pattern's fields: {N} parameter N, {N+} parameters N to the end joined
 * by spaces, {N:date} parameter N as a date (seconds since 1970), {last}
 * the last parameter.
 */
struct Description
{
    enum How { Told, Error, Silent };
    uint first;
    uint last;
    int minParams;
    How how;
    ReplyLine::Place place;
    ReplyLine::Tone tone;
    int channelParam; // the channel: where it shows, or an error's subject
    const char* pattern;
};

constexpr auto Told = Description::Told;
constexpr auto Error = Description::Error;
constexpr auto Silent = Description::Silent;
constexpr auto InChannel = ReplyLine::ChannelTab;
constexpr auto InFront = ReplyLine::FrontTab;
constexpr auto Detail = ReplyLine::Detail;
constexpr auto Event = ReplyLine::Event;

// Sorted by code.
constexpr Description descriptions[] = {
    // the welcome's data (server name, version, modes): nothing to read
    {4, 4, 0, Silent, InFront, Detail, -1, nullptr},
    // away, back
    {305, 306, 0, Told, InFront, Event, -1, "{last}"},
    // the end of a WHO: its replies only fill the nick lists
    {315, 315, 0, Silent, InFront, Detail, -1, nullptr},
    {324, 324, 0, Told, InChannel, Detail, 1, "Mode of {1}: {2+}"},
    {329, 329, 0, Told, InChannel, Detail, 1, "{1} was created on {2:date}"},
    {331, 331, 0, Told, InChannel, Detail, 1, "No topic is set for {1}"},
    // a channel we are in shows its topic itself (the router's event)
    {332, 332, 0, Told, InFront, Detail, 1, "Topic of {1}: {2}"},
    {333, 333, 4, Told, InChannel, Detail, 1, "Topic set by {2} on {3:date}"},
    // the nick invited, then the channel
    {341, 341, 3, Told, InChannel, Event, 2, "{1} has been invited to {2}"},
    // the mask, then (most servers) who set it and when
    {367, 367, 5, Told, InChannel, Detail, 1, "Ban on {1}: {2} (set by {3} on {4:date})"},
    {367, 367, 3, Told, InChannel, Detail, 1, "Ban on {1}: {2}"},
    {368, 368, 0, Told, InChannel, Detail, 1, "End of the ban list of {1}"},
    // KNOCK refused: too many knocks, the channel is open, we are in it
    {712, 714, 0, Error, InFront, Detail, 1, nullptr},
    // MONITOR L (typed with /quote): the nicks the server watches for us
    {732, 732, 0, Told, InFront, Detail, -1, "Watched by the server: {last}"},
    {733, 733, 0, Silent, InFront, Detail, -1, nullptr},
    // the account login's, which tells them itself
    {900, 908, 0, Silent, InFront, Detail, -1, nullptr},
};

} // namespace

QString ReplyDesk::version()
{
    return QStringLiteral(TELLRIN_VERSION);
}

ReplyDesk::ReplyDesk(MyIrcSession* session)
    : QObject(session)
    , session(session)
{
    connect(session, &MyIrcSession::disconnected, this, &ReplyDesk::onDisconnected);
}

ReplyDesk::~ReplyDesk() = default;

void ReplyDesk::setDateFormat(std::function<QString(const QDateTime&)> format)
{
    dateFormat = std::move(format);
}

// Called for every numeric reply: the bookkeeping's codes and the spoken
// ones cost a switch; only a reply left to tell is looked up and put into words.
void ReplyDesk::takeReply(const BufferEvent& reply, bool spoken)
{
    if (takeRequested(reply) || spoken)
        return;
    const QStringList& params = reply.params;
    const Description* row = std::lower_bound(std::begin(descriptions), std::end(descriptions), reply.code,
                                              [](const Description& each, uint code) { return each.last < code; });
    ReplyLine line;
    line.history = reply.history;
    if (row == std::end(descriptions) || row->first > reply.code) {
        line.text = params.mid(1).join(QLatin1Char(' ')); // as sent, after our nick
        if (!line.text.isEmpty())
            emit replyShown(line);
        return;
    }
    for (; row != std::end(descriptions) && row->first <= reply.code; ++row) {
        if (params.size() < row->minParams)
            continue;
        if (row->how == Description::Error) {
            const QString subject = params.size() >= 3 ? params.at(row->channelParam) : QString();
            emit errorReplyReceived(subject, params.value(params.size() - 1));
        } else if (row->how == Description::Told) {
            line.text = format(row->pattern, params);
            line.place = row->place;
            line.tone = row->tone;
            line.channel = params.value(row->channelParam);
            emit replyShown(line);
        }
        return;
    }
}

// params: [0] our nick, [1] the channel (but for 321, 323), then the reply's own.
bool ReplyDesk::takeRequested(const BufferEvent& reply)
{
    const QStringList& params = reply.params;
    switch (reply.code) {
    case RPL_ENDOFNAMES:
        if (!namesAsked.isEmpty() && namesAsked.remove(session->foldCase(params.value(1))))
            emit namesEnded(params.value(1));
        return true;
    case RPL_LISTSTART:
        if (!listRunning) { // a LIST asked for another way (/quote)
            listRunning = true;
            emit listStarted(QString());
        }
        return true;
    case RPL_LIST:
        // [1] the channel, [2] its users, [3] its topic
        if (listRunning)
            emit listEntry(params.value(1), params.value(2).toInt(), params.value(3));
        return true;
    case RPL_LISTEND:
        if (listRunning) {
            listRunning = false;
            emit listEnded(true);
        }
        return true;
    default: return false;
    }
}

void ReplyDesk::takeNames(const QString& channel, const QStringList& listed)
{
    emit namesListed(channel, listed);
}

void ReplyDesk::takeCtcp(const BufferEvent& event)
{
    if (event.kind == BufferEvent::CtcpRequest)
        answerCtcpRequest(event);
    else if (event.kind == BufferEvent::CtcpReply)
        takeCtcpReply(event);
}

// "PING 1712345678", "VERSION": the request's name, then its argument.
void ReplyDesk::answerCtcpRequest(const BufferEvent& event)
{
    if (event.own)
        return;
    const QString command = event.text.section(QLatin1Char(' '), 0, 0);
    const QString argument = event.text.section(QLatin1Char(' '), 1);
    emit ctcpRequested(event.origin, command, event.history);
    if (!answering)
        return;
    const QString answer = responder().reply(command, argument);
    if (!answer.isEmpty())
        session->ctcpReply(event.origin, answer);
}

void ReplyDesk::takeCtcpReply(const BufferEvent& event)
{
    const QString command = event.text.section(QLatin1Char(' '), 0, 0).toUpper();
    const QString argument = event.text.section(QLatin1Char(' '), 1);
    const QString folded = session->foldCase(event.origin);
    const auto out = pingsOut.constFind(folded);
    if (command == QLatin1String("PING") && out != pingsOut.cend() && *out == argument) {
        pingsOut.remove(folded);
        emit pingAnswered(event.origin, clock()->elapsed() - argument.toLongLong());
        return;
    }
    emit ctcpReplied(event.origin, command, argument);
}

void ReplyDesk::onDisconnected()
{
    namesAsked.clear();
    pingsOut.clear();
    labels.clear();
    labelBatches.clear();
    if (listRunning) {
        listRunning = false;
        emit listEnded(false);
    }
}

ReplyDesk::ListRequest ReplyDesk::requestList(const QString& mask)
{
    if (listRunning)
        return ListRequest::AlreadyRunning;
    if (!session->list(mask))
        return ListRequest::NotSent;
    listRunning = true;
    emit listStarted(mask);
    return ListRequest::Sent;
}

bool ReplyDesk::requestNames(const QString& channel)
{
    if (!session->names(channel))
        return false;
    namesAsked.insert(session->foldCase(channel));
    return true;
}

bool ReplyDesk::isNamesAsked(const QString& channel) const
{
    return !namesAsked.isEmpty() && namesAsked.contains(session->foldCase(channel));
}

// The token is the clock's count when the request went out: the reply
// brings it back, and only the token sent to that nick counts.
bool ReplyDesk::ping(const QString& nick)
{
    const QString token = QString::number(clock()->elapsed());
    if (!session->ctcpRequest(nick, QStringLiteral("PING ") + token))
        return false;
    pingsOut.insert(session->foldCase(nick), token);
    return true;
}

QString ReplyDesk::labelForRequest()
{
    if (!requestOrigin || !session->hasCapability(QStringLiteral("labeled-response")))
        return QString();
    expireLabels();
    const QString label = QLatin1Char('L') + QString::number(++labelCount);
    labels.insert(label, {requestOrigin, clock()->elapsed(), labelCount, QString()});
    return QStringLiteral("label=") + label;
}

void ReplyDesk::expireLabels()
{
    const qint64 now = clock()->elapsed();
    for (auto it = labels.begin(); it != labels.end();) {
        if (now - it->sentAt > labelTimeoutMs)
            it = labels.erase(it);
        else
            ++it;
    }
    while (labels.size() >= maxLabels) {
        auto oldest = labels.begin();
        for (auto it = labels.begin(); it != labels.end(); ++it) {
            if (it->serial < oldest->serial)
                oldest = it;
        }
        labels.erase(oldest);
    }
    for (auto it = labelBatches.begin(); it != labelBatches.end();)
        it = labels.contains(*it) ? std::next(it) : labelBatches.erase(it);
}

void ReplyDesk::forgetLabel(const QString& label)
{
    labels.remove(label);
    for (auto it = labelBatches.begin(); it != labelBatches.end();)
        it = *it == label ? labelBatches.erase(it) : std::next(it);
}

// A labeled reply names its label; the lines of a labeled-response batch
// (and of the batches inside it) name the batch, which names the label.
bool ReplyDesk::enterReply(const QString& command, const QStringList& params, const QString& label,
                           const QString& batch)
{
    const bool isBatch = command == QLatin1String("BATCH");
    const QString reference = isBatch ? params.value(0) : QString();
    QString key = label;
    if (key.isEmpty())
        key = reference.startsWith(QLatin1Char('-')) ? labelBatches.value(reference.mid(1)) : labelBatches.value(batch);
    const auto found = key.isEmpty() ? labels.end() : labels.find(key);
    if (found == labels.end())
        return false; // no label of ours: shown where it would be without one
    if (clock()->elapsed() - found->sentAt > labelTimeoutMs) {
        forgetLabel(key);
        return false;
    }
    currentOrigin = found->origin;
    if (!isBatch) {
        if (!label.isEmpty())
            answered = key; // a single reply answers it
        return command == QLatin1String("ACK");
    }
    const QString name = reference.mid(1);
    if (reference.startsWith(QLatin1Char('+')) && !name.isEmpty() && labelBatches.size() < 4 * maxLabels) {
        labelBatches.insert(name, key);
        if (!label.isEmpty())
            found->batch = name;
    } else if (reference.startsWith(QLatin1Char('-'))) {
        labelBatches.remove(name);
        if (found->batch == name)
            answered = key; // its batch is over
    }
    return false;
}

void ReplyDesk::leaveReply()
{
    currentOrigin = nullptr;
    if (!answered.isEmpty())
        forgetLabel(std::exchange(answered, QString()));
}

bool ReplyDesk::takeLabeledEvent(const BufferEvent& event)
{
    if (!currentOrigin)
        return false;
    emit labeledEvent(currentOrigin, event);
    return true;
}

// "FAIL CHATHISTORY MESSAGE_ERROR the-target :Messages could not be retrieved"
void ReplyDesk::takeStandardReply(const QString& type, const QStringList& params, bool history)
{
    if (params.size() < 3)
        return; // the command, a code and the description at the least
    ReplyLine line;
    line.place = ReplyLine::FrontTab;
    line.tone = type == QLatin1String("FAIL") ? ReplyLine::Failure
        : type == QLatin1String("WARN")       ? ReplyLine::Warning
                                              : ReplyLine::Note;
    line.history = history;
    line.text = QStringLiteral("%1 %2: %3").arg(type, params.at(0), params.constLast());
    emit replyShown(line);
}

QString ReplyDesk::dateOf(const QString& seconds) const
{
    bool ok = false;
    const qint64 value = seconds.toLongLong(&ok);
    if (!ok || value <= 0 || !dateFormat)
        return seconds;
    return dateFormat(QDateTime::fromSecsSinceEpoch(value, Qt::UTC));
}

// Fills a pattern of the table (see Description) with the reply's parameters.
QString ReplyDesk::format(const char* pattern, const QStringList& params) const
{
    const QString text = QString::fromLatin1(pattern);
    QString result;
    result.reserve(text.size() + 64);
    for (int i = 0; i < text.size(); ++i) {
        const int close = text.at(i) == QLatin1Char('{') ? text.indexOf(QLatin1Char('}'), i) : -1;
        if (close < 0) {
            result += text.at(i);
            continue;
        }
        const QStringRef field = text.midRef(i + 1, close - i - 1);
        i = close;
        if (field == QLatin1String("last")) {
            result += params.value(params.size() - 1);
            continue;
        }
        int digits = 0;
        while (digits < field.size() && field.at(digits).isDigit())
            ++digits;
        const int index = field.left(digits).toInt();
        const QStringRef rest = field.mid(digits);
        if (rest == QLatin1String("+"))
            result += params.mid(index).join(QLatin1Char(' '));
        else if (rest == QLatin1String(":date"))
            result += dateOf(params.value(index));
        else
            result += params.value(index);
    }
    return result;
}

CtcpResponder& ReplyDesk::responder()
{
    if (!ctcp || ctcpClock != clock()) {
        ctcpClock = clock();
        ctcp = std::make_unique<CtcpResponder>(version(), ctcpClock);
    }
    return *ctcp;
}

Clock* ReplyDesk::clock() const
{
    return session->clock() ? session->clock() : Clock::system();
}

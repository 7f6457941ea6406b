#include "serverreplies.h"

#include "channellist.h"
#include "chattab.h"
#include "clock.h"
#include "ctcpresponder.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "settings.h"
#include "tabber.h"
#include "tabregistry.h"
#include "whoisformatter.h"

#include <QSettings>

namespace {

// The replies shown here. The IRC layer hands them on with their codes;
// the error replies (400 to 599) it reports itself.
enum Reply {
    RPL_UNAWAY = 305,
    RPL_NOWAWAY = 306,
    RPL_LISTSTART = 321,
    RPL_LIST = 322,
    RPL_LISTEND = 323,
    RPL_CHANNELMODEIS = 324,
    RPL_CREATIONTIME = 329,
    RPL_NOTOPIC = 331,
    RPL_TOPIC = 332,
    RPL_TOPICWHOTIME = 333,
    RPL_INVITING = 341,
    RPL_NAMREPLY = 353,
    RPL_ENDOFNAMES = 366,
    RPL_BANLIST = 367,
    RPL_ENDOFBANLIST = 368,
};

const QString channelsLabel = QStringLiteral("Channels");

} // namespace

QString ServerReplies::version()
{
    return QStringLiteral(TELLRIN_VERSION);
}

ServerReplies::ServerReplies(MyIrcSession* session, TabRegistry* tabs, TabWidget* tabWidget, QObject* parent)
    : QObject(parent)
    , session(session)
    , tabs(tabs)
    , tabWidget(tabWidget)
{
    readIgnoreList();
    connect(session, &MyIrcSession::disconnected, this, &ServerReplies::onDisconnected);
}

ServerReplies::~ServerReplies() = default;

void ServerReplies::setServerBuffer(MyIrcBuffer* buffer)
{
    if (serverBuffer)
        serverBuffer->disconnect(this);
    serverBuffer = buffer;
    if (buffer)
        connect(buffer, &MyIrcBuffer::event, this, &ServerReplies::onEvent);
}

void ServerReplies::onEvent(const BufferEvent& event)
{
    switch (event.kind) {
    case BufferEvent::Numeric: onNumeric(event); break;
    case BufferEvent::CtcpRequest: onCtcpRequest(event); break;
    case BufferEvent::CtcpReply: onCtcpReply(event); break;
    default: break;
    }
}

// params: [0] our nick, [1] the channel (but for 305, 306, 321, 323), then
// the reply's own.
void ServerReplies::onNumeric(const BufferEvent& event)
{
    const QStringList& params = event.params;
    const QString channel = params.value(1);
    const QString last = params.value(params.size() - 1);
    switch (event.code) {
    case RPL_UNAWAY:
    case RPL_NOWAWAY: show(frontTab(), last, LineColor::Event); break;
    case RPL_CHANNELMODEIS:
        show(tabFor(channel), QStringLiteral("Mode of %1: %2").arg(channel, params.mid(2).join(QLatin1Char(' '))));
        break;
    case RPL_CREATIONTIME:
        show(tabFor(channel), QStringLiteral("%1 was created on %2").arg(channel, dateOf(params.value(2))));
        break;
    case RPL_NOTOPIC: show(tabFor(channel), QStringLiteral("No topic is set for %1").arg(channel)); break;
    case RPL_TOPIC:
        // A channel we are in shows its topic itself.
        if (!session->isInChannel(channel))
            show(frontTab(), QStringLiteral("Topic of %1: %2").arg(channel, params.value(2)));
        break;
    case RPL_TOPICWHOTIME:
        if (params.size() >= 4)
            show(tabFor(channel), QStringLiteral("Topic set by %1 on %2").arg(params.at(2), dateOf(params.at(3))));
        break;
    case RPL_INVITING:
        // [1] the nick invited, [2] the channel
        if (params.size() >= 3)
            show(tabFor(params.at(2)), QStringLiteral("%1 has been invited to %2").arg(params.at(1), params.at(2)),
                 LineColor::Event);
        break;
    case RPL_BANLIST:
        // [2] the mask, then (most servers) who set it and when
        if (params.size() >= 5)
            show(tabFor(channel),
                 QStringLiteral("Ban on %1: %2 (set by %3 on %4)")
                     .arg(channel, params.at(2), params.at(3), dateOf(params.at(4))));
        else if (params.size() >= 3)
            show(tabFor(channel), QStringLiteral("Ban on %1: %2").arg(channel, params.at(2)));
        break;
    case RPL_ENDOFBANLIST: show(tabFor(channel), QStringLiteral("End of the ban list of %1").arg(channel)); break;
    case RPL_NAMREPLY: {
        // [1] the channel's kind ("=", "*", "@"), [2] the channel, [3] the nicks
        const QString named = params.value(2);
        if (namesAsked.contains(session->foldCase(named)))
            show(tabFor(named), QStringLiteral("Users on %1: %2").arg(named, params.value(3).simplified()));
        break;
    }
    case RPL_ENDOFNAMES:
        if (namesAsked.remove(session->foldCase(channel)))
            show(tabFor(channel), QStringLiteral("End of the names of %1").arg(channel));
        break;
    case RPL_LISTSTART:
        if (!listRunning) { // a LIST the user typed with /quote
            listRunning = true;
            openChannelList();
            listPage->start(QString());
        }
        break;
    case RPL_LIST:
        // [1] the channel, [2] its users, [3] its topic
        if (listRunning && listPage)
            listPage->addChannel(channel, params.value(2).toInt(), params.value(3));
        break;
    case RPL_LISTEND:
        if (listRunning && listPage)
            listPage->finish(true);
        listRunning = false;
        break;
    default: break;
    }
}

// "PING 1712345678", "VERSION": the request's name, then its argument.
void ServerReplies::onCtcpRequest(const BufferEvent& event)
{
    if (event.own)
        return;
    const QString command = event.text.section(QLatin1Char(' '), 0, 0);
    const QString argument = event.text.section(QLatin1Char(' '), 1);
    if (event.history)
        tabs->showInStatus(CtcpResponder::statusLine(event.origin, command), LineColor::Detail);
    else
        tabs->tellInStatus(CtcpResponder::statusLine(event.origin, command), LineColor::Detail);
    const QString answer = responder().reply(command, argument);
    if (!answer.isEmpty())
        session->ctcpReply(event.origin, answer);
}

void ServerReplies::onCtcpReply(const BufferEvent& event)
{
    const QString command = event.text.section(QLatin1Char(' '), 0, 0).toUpper();
    const QString argument = event.text.section(QLatin1Char(' '), 1);
    const QString folded = session->foldCase(event.origin);
    if (command == QLatin1String("PING") && pingsOut.contains(folded) && pingsOut.value(folded) == argument) {
        pingsOut.remove(folded);
        const qint64 roundTrip = clock()->elapsed() - argument.toLongLong();
        show(frontTab(), QStringLiteral("Round trip to %1: %2 ms").arg(event.origin).arg(roundTrip), LineColor::Event);
        return;
    }
    show(frontTab(), QStringLiteral("CTCP %1 reply from %2: %3").arg(command, event.origin, argument));
}

void ServerReplies::onDisconnected()
{
    if (listRunning && listPage)
        listPage->finish(false);
    listRunning = false;
    namesAsked.clear();
    pingsOut.clear();
}

ServerReplies::ListRequest ServerReplies::requestList(const QString& mask)
{
    if (listRunning)
        return ListRequest::AlreadyRunning;
    if (!session->list(mask))
        return ListRequest::NotSent;
    listRunning = true;
    openChannelList();
    listPage->start(mask);
    return ListRequest::Sent;
}

ChannelList* ServerReplies::channelList() const
{
    return listPage;
}

bool ServerReplies::requestNames(const QString& channel)
{
    if (!session->names(channel))
        return false;
    namesAsked.insert(session->foldCase(channel));
    return true;
}

// The token is the clock's count when the request went out: the reply
// brings it back, and only the token sent to that nick counts.
bool ServerReplies::ping(const QString& nick)
{
    const QString token = QString::number(clock()->elapsed());
    if (!session->ctcpRequest(nick, QStringLiteral("PING ") + token))
        return false;
    pingsOut.insert(session->foldCase(nick), token);
    return true;
}

bool ServerReplies::ignore(const QString& mask)
{
    for (const QString& known : qAsConst(ignoreMasks)) {
        if (session->isSameName(known, mask))
            return false;
    }
    ignoreMasks.append(mask);
    storeIgnoreMasks();
    return true;
}

bool ServerReplies::unignore(const QString& mask)
{
    const int before = ignoreMasks.size();
    ignoreMasks.erase(std::remove_if(ignoreMasks.begin(), ignoreMasks.end(),
                                     [this, &mask](const QString& known) { return session->isSameName(known, mask); }),
                      ignoreMasks.end());
    if (ignoreMasks.size() == before)
        return false;
    storeIgnoreMasks();
    return true;
}

void ServerReplies::readIgnoreList()
{
    ignoreMasks = Settings::ignoreKey.read(*Settings::openStore()).toStringList();
    session->setIgnoreMasks(ignoreMasks);
}

void ServerReplies::storeIgnoreMasks()
{
    Settings::ignoreKey.write(*Settings::openStore(), ignoreMasks);
    session->setIgnoreMasks(ignoreMasks);
}

ChatTab* ServerReplies::tabFor(const QString& channel) const
{
    if (ChatTab* tab = tabs->findConversation(channel))
        return tab;
    return frontTab();
}

// The Channels page in front counts as no tab: Status then.
ChatTab* ServerReplies::frontTab() const
{
    if (ChatTab* tab = tabs->currentTab())
        return tab;
    return tabs->statusTab();
}

void ServerReplies::show(ChatTab* tab, const QString& text, LineColor color)
{
    if (tab)
        tab->appendNotice(text, color);
}

QString ServerReplies::dateOf(const QString& seconds) const
{
    bool ok = false;
    const qint64 value = seconds.toLongLong(&ok);
    if (!ok || value <= 0)
        return seconds;
    return WhoisFormatter::date(QDateTime::fromSecsSinceEpoch(value, Qt::UTC), clock()->now());
}

void ServerReplies::openChannelList()
{
    if (!listPage) {
        listPage = new ChannelList;
        connect(listPage, &ChannelList::joinRequested, this, [this](const QString& channel) {
            if (MyIrcSession::isValidParameter(channel))
                session->join(channel, QString());
        });
        tabWidget->insertClosableTab(-1, listPage, channelsLabel, true);
    }
    tabWidget->setCurrentWidget(listPage);
}

void ServerReplies::closeChannelList()
{
    if (!listPage)
        return;
    const int index = tabWidget->indexOf(listPage);
    if (index >= 0)
        tabWidget->removeTab(index);
    listPage->deleteLater();
    listPage = nullptr;
}

CtcpResponder& ServerReplies::responder()
{
    if (!ctcp || ctcpClock != clock()) {
        ctcpClock = clock();
        ctcp = std::make_unique<CtcpResponder>(version(), ctcpClock);
    }
    return *ctcp;
}

Clock* ServerReplies::clock() const
{
    return session->clock() ? session->clock() : Clock::system();
}

/*
 * Routes what the session's ReplyDesk reports into the tabs. A labeled request's origin tab wins;
 * otherwise the reply goes to the channel's tab, the front tab or Status. LIST answers fill a
 * Channels page that is created on demand in the tab widget. The ignore masks are read from the
 * settings at construction and, on every change, written back, handed to the session and
 * announced. The request methods only forward to the desk.
 */
#include "serverreplies.h"

#include "channellist.h"
#include "chattab.h"
#include "clock.h"
#include "ctcpresponder.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "settings.h"
#include "tabregistry.h"
#include "tabwidget.h"
#include "whoisformatter.h"

#include <QSettings>

namespace {

const QString channelsLabel = QStringLiteral("Channels");

LineColor colorOf(ReplyLine::Tone tone)
{
    switch (tone) {
    case ReplyLine::Event: return LineColor::Event;
    case ReplyLine::Failure: return LineColor::Error;
    case ReplyLine::Warning: return LineColor::Progress;
    case ReplyLine::Detail:
    // Detail and Note both fall through to the default Detail color.
    case ReplyLine::Note: break;
    }
    return LineColor::Detail;
}

} // namespace

QString ServerReplies::version()
{
    return ReplyDesk::version();
}

ServerReplies::ServerReplies(MyIrcSession* session, TabRegistry* tabs, TabWidget* tabWidget, QObject* parent)
    : QObject(parent)
    , session(session)
    , tabs(tabs)
    , tabWidget(tabWidget)
{
    // The session gets the stored masks before any desk signal is connected.
    readIgnoreList();
    connectDesk();
}

void ServerReplies::setServerBuffer(MyIrcBuffer* buffer)
{
    serverBuffer = buffer;
}

void ServerReplies::connectDesk()
{
    ReplyDesk* desk = session->replies();
    desk->setAnsweringCtcp(true);
    MyIrcSession* const irc = session;
    desk->setDateFormat([irc](const QDateTime& utc) {
        // The session's clock is read on each call, so a clock set later still applies; without
        // one the system clock is used.
        return WhoisFormatter::date(utc, (irc->clock() ? irc->clock() : Clock::system())->now());
    });
    connect(desk, &ReplyDesk::replyShown, this, &ServerReplies::showReply);
    connect(desk, &ReplyDesk::labeledEvent, this, [](QObject* origin, const BufferEvent& event) {
        // A labeled event whose origin is not a ChatTab is dropped.
        if (auto* tab = qobject_cast<ChatTab*>(origin))
            tab->on_event(event);
    });
    connect(desk, &ReplyDesk::namesListed, this, [this](const QString& channel, const QStringList& nicks) {
        show(tabFor(channel), QStringLiteral("Users on %1: %2").arg(channel, nicks.join(QLatin1Char(' '))));
    });
    connect(desk, &ReplyDesk::namesEnded, this, [this](const QString& channel) {
        show(tabFor(channel), QStringLiteral("End of the names of %1").arg(channel));
    });
    connect(desk, &ReplyDesk::listStarted, this, &ServerReplies::onListStarted);
    connect(desk, &ReplyDesk::listEntry, this, [this](const QString& channel, int users, const QString& topic) {
        // Entries and the end of a list arriving after the page was closed are dropped, because
        // listPage is null then.
        if (listPage)
            listPage->addChannel(channel, users, topic);
    });
    connect(desk, &ReplyDesk::listEnded, this, [this](bool complete) {
        if (listPage)
            listPage->finish(complete);
    });
    connect(desk, &ReplyDesk::ctcpRequested, this, [this](const QString& nick, const QString& command, bool history) {
        showInStatus(CtcpResponder::statusLine(nick, command), LineColor::Detail, history);
    });
    connect(desk, &ReplyDesk::ctcpReplied, this,
            [this](const QString& nick, const QString& command, const QString& argument) {
                show(frontTab(), QStringLiteral("CTCP %1 reply from %2: %3").arg(command, nick, argument));
            });
    connect(desk, &ReplyDesk::pingAnswered, this, [this](const QString& nick, qint64 ms) {
        show(frontTab(), QStringLiteral("Round trip to %1: %2 ms").arg(nick).arg(ms), LineColor::Event);
    });
}

// A reply no view has words for goes to Status as a line the server caused.
// The answer to a labeled request goes to the tab it was typed in.
void ServerReplies::showReply(const ReplyLine& line)
{
    if (ChatTab* origin = originTab()) {
        // The origin tab takes precedence over the place the desk's table names.
        show(origin, line.text, colorOf(line.tone));
        return;
    }
    switch (line.place) {
    case ReplyLine::ChannelTab: show(tabFor(line.channel), line.text, colorOf(line.tone)); break;
    case ReplyLine::FrontTab: show(frontTab(), line.text, colorOf(line.tone)); break;
    case ReplyLine::Status: showInStatus(line.text, colorOf(line.tone), line.history); break;
    }
}

// What the server or others caused tells of itself on Status's label;
// replayed history does not.
void ServerReplies::showInStatus(const QString& text, LineColor color, bool history)
{
    if (history)
        tabs->showInStatus(text, color);
    else
        tabs->tellInStatus(text, color);
}

// Ours (the page was opened by requestList()) or one asked for another way.
void ServerReplies::onListStarted(const QString& mask)
{
    // openChannelList() creates the page if needed, so a LIST not sent through requestList() still
    // gets one.
    openChannelList();
    listPage->start(mask);
}

ServerReplies::ListRequest ServerReplies::requestList(const QString& mask)
{
    return session->replies()->requestList(mask);
}

bool ServerReplies::isListRunning() const
{
    return session->replies()->isListRunning();
}

ChannelList* ServerReplies::channelList() const
{
    return listPage;
}

bool ServerReplies::requestNames(const QString& channel)
{
    return session->replies()->requestNames(channel);
}

bool ServerReplies::ping(const QString& nick)
{
    return session->replies()->ping(nick);
}

bool ServerReplies::ignore(const QString& mask)
{
    for (const QString& known : qAsConst(ignoreMasks)) {
        // A mask the session counts as the same name as a known one is a duplicate and is not
        // added.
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
    // Every mask matching by the session's comparison is removed, not only the first.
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
    // The store is opened afresh, so changes another network wrote are seen.
    ignoreMasks = Settings::ignoreKey.read(*Settings::openStore()).toStringList();
    session->setIgnoreMasks(ignoreMasks);
}

void ServerReplies::storeIgnoreMasks()
{
    Settings::ignoreKey.write(*Settings::openStore(), ignoreMasks);
    // The session is updated before the signal, so other networks reading again see a list that is
    // already in force.
    session->setIgnoreMasks(ignoreMasks);
    emit ignoreListChanged();
}

ChatTab* ServerReplies::originTab() const
{
    return qobject_cast<ChatTab*>(session->replies()->replyOrigin());
}

ChatTab* ServerReplies::tabFor(const QString& channel) const
{
    if (ChatTab* tab = originTab())
        return tab;
    if (ChatTab* tab = tabs->findConversation(channel))
        return tab;
    return frontTab();
}

// The Channels page in front counts as no tab: Status then.
ChatTab* ServerReplies::frontTab() const
{
    // With no current chat tab (for example the Channels page in front), Status is used.
    if (ChatTab* tab = tabs->currentTab())
        return tab;
    return tabs->statusTab();
}

void ServerReplies::show(ChatTab* tab, const QString& text, LineColor color)
{
    // With no tab, not even Status, the text is not shown.
    if (tab)
        tab->appendNotice(text, color);
}

void ServerReplies::openChannelList()
{
    if (!listPage) {
        // The page is created without a parent; it is inserted into the tab widget as a closable
        // page.
        listPage = new ChannelList;
        connect(listPage, &ChannelList::joinRequested, this, [this](const QString& channel) {
            // Names the session rejects as a parameter send no JOIN.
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
    // The page may already be out of the tab widget, and indexOf then returns −1.
    if (index >= 0)
        tabWidget->removeTab(index);
    // deleteLater lets a handler still running on the page, such as its close button's, return
    // first.
    listPage->deleteLater();
    // Cleared so that list entries still arriving are dropped and the next list creates a new
    // page.
    listPage = nullptr;
}

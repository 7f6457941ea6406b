/*
 * Ties a network's notify list in the settings to the nicks its session watches, and shows
 * presence on private tabs. add() and remove() go through change(), which compares nicks the
 * session's way. It writes the settings and the session together and then marks again the private
 * tabs of the nicks that changed. The session's presence signals drive the status lines and tab
 * marks. The tab widget's tabNamed signal marks a tab again when it gets its name.
 */
#include "notifylist.h"

#include "chattab.h"
#include "safetext.h"
#include "settings.h"
#include "tabregistry.h"
#include "tabwidget.h"

#include <QSettings>

namespace {

TabPresence tabPresenceOf(MyIrcSession::Presence presence)
{
    switch (presence) {
    case MyIrcSession::Presence::Online: return TabPresence::Online;
    case MyIrcSession::Presence::Offline: return TabPresence::Offline;
    case MyIrcSession::Presence::Unknown: break;
    }
    return TabPresence::Unknown;
}

} // namespace

NotifyList::NotifyList(const QString& settingsGroup, MyIrcSession* session, TabRegistry* tabs, TabWidget* tabWidget,
                       QObject* parent)
    : QObject(parent)
    , group(settingsGroup)
    , session(session)
    , registry(tabs)
    , tabs(tabWidget)
{
    connect(session, &MyIrcSession::presenceChanged, this, &NotifyList::onPresenceChanged);
    connect(session, &MyIrcSession::presenceLimitReached, this, &NotifyList::onLimitReached);
    connect(tabWidget, &TabWidget::tabNamed, this, &NotifyList::markTab);
    read();
}

void NotifyList::read()
{
    const QStringList before = session->watchedNicks();
    session->setWatchedNicks(
        Settings::inGroup(Settings::notifyNicksKey, group).read(*Settings::openStore()).toStringList());
    // Marks the tabs of the old and the new nicks, so a tab whose nick left the list loses its
    // mark.
    markTabs(before + session->watchedNicks());
}

void NotifyList::write(const QStringList& list)
{
    // The settings are written first; the session then gets the same list.
    Settings::inGroup(Settings::notifyNicksKey, group).write(*Settings::openStore(), list);
    session->setWatchedNicks(list);
}

int NotifyList::indexIn(const QStringList& list, const QString& nick) const
{
    // A linear scan by the session's name comparison, so names the session treats as one match.
    for (int i = 0; i < list.size(); ++i) {
        if (session->isSameName(list.at(i), nick))
            return i;
    }
    return -1;
}

bool NotifyList::contains(const QString& nick) const
{
    return indexIn(session->watchedNicks(), nick) >= 0;
}

QStringList NotifyList::add(const QStringList& nicks)
{
    return change(nicks, true);
}

QStringList NotifyList::remove(const QStringList& nicks)
{
    return change(nicks, false);
}

QStringList NotifyList::change(const QStringList& nicks, bool adding)
{
    QStringList listed = session->watchedNicks();
    QStringList changed;
    for (const QString& nick : nicks) {
        const int at = indexIn(listed, nick);
        // Skips a nick already listed when adding, or absent when removing. Since listed grows in
        // the loop, of "bob" and "Bob" only the first is added when the session treats them as
        // one.
        if (adding == (at >= 0))
            continue;
        if (adding)
            listed << nick;
        else
            listed.removeAt(at);
        changed << nick;
    }
    // Nothing is written and no tab is marked when the list did not change.
    if (!changed.isEmpty()) {
        write(listed);
        markTabs(changed);
    }
    return changed;
}

void NotifyList::markTabs(const QStringList& nicks)
{
    for (const QString& nick : nicks) {
        if (ChatTab* tab = queryTab(nick))
            markTab(tab);
    }
}

QString NotifyList::stateText(const QString& nick) const
{
    switch (session->presenceOf(nick)) {
    case MyIrcSession::Presence::Online: return QStringLiteral("online");
    case MyIrcSession::Presence::Offline: return QStringLiteral("offline");
    case MyIrcSession::Presence::Unknown: break;
    }
    return QStringLiteral("unknown");
}

// Seen online: said, whatever was known before; gone: said only of a nick
// seen online. An offline state learnt first, or a state no longer known,
// shows on the tab only.
void NotifyList::onPresenceChanged(const QString& nick, MyIrcSession::Presence now, MyIrcSession::Presence before)
{
    ChatTab* tab = queryTab(nick);
    if (tab)
        markTab(tab);
    QString text;
    // Online is told whatever came before; offline only after online, so a first offline state or
    // Unknown changes only the tab's mark.
    if (now == MyIrcSession::Presence::Online)
        text = QStringLiteral("%1 is online");
    else if (now == MyIrcSession::Presence::Offline && before == MyIrcSession::Presence::Online)
        text = QStringLiteral("%1 went offline");
    else
        return;
    text = text.arg(SafeText::nameInLine(nick));
    registry->tellInStatus(text, LineColor::Event);
    if (tab)
        tab->appendNotice(text, LineColor::Event);
}

void NotifyList::onLimitReached(int limit, const QStringList& notWatched)
{
    QStringList names;
    for (const QString& nick : notWatched)
        names << SafeText::nameInLine(nick);
    registry->showInStatus(QStringLiteral("Not watched, the server watches at most %1 nicks: %2")
                               .arg(limit)
                               .arg(names.join(QStringLiteral(", "))),
                           LineColor::Error);
}

void NotifyList::markTab(QWidget* page)
{
    auto* tab = qobject_cast<ChatTab*>(page);
    // Only private tabs owned by this network's registry are marked; any other page reported by
    // tabNamed is ignored.
    if (!tab || tab->tabType() != QueryTab || !registry->owns(tab))
        return;
    const int index = tabs->indexOf(tab);
    if (index < 0)
        return;
    const QString partner = tabs->tabName(index);
    // The partner is the tab's current name; an unwatched partner clears the mark with None.
    tabs->setTabPresence(tab, contains(partner) ? tabPresenceOf(session->presenceOf(partner)) : TabPresence::None);
}

ChatTab* NotifyList::queryTab(const QString& nick) const
{
    ChatTab* tab = registry->findConversation(nick);
    // findConversation() may find a channel's tab, and only a private tab counts here.
    return tab && tab->tabType() == QueryTab ? tab : nullptr;
}

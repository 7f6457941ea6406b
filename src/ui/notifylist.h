// A network's notify list: the nicks /notify watches, and what the page
// shows of them coming and going.
#pragma once

#include "myircsession.h"

#include <QObject>
#include <QString>
#include <QStringList>

class ChatTab;
class TabRegistry;
class TabWidget;
class QWidget;

/**
 * One network's notify list, kept in its settings group ("notify/nicks", a
 * list of nicks as typed), which the network's session watches. Tells in
 * the network's Status tab, and in the partner's private tab when it is
 * open, "bob is online" when a watched nick is seen online (the first state
 * learnt after a login included) and "bob went offline" when one seen
 * online leaves; an offline state learnt first tells nothing. A private tab
 * of a watched nick shows the partner's presence (TabWidget::setTabPresence()).
 * A child of the network; session, registry and tab widget are the network's.
 */
class NotifyList : public QObject
{
    Q_OBJECT

public:
    NotifyList(const QString& settingsGroup, MyIrcSession* session, TabRegistry* tabs, TabWidget* tabWidget,
               QObject* parent);

    /// The list, read again from the settings and handed to the session.
    void read();
    QStringList nicks() const { return session->watchedNicks(); }
    /// Adds the nicks not listed yet (as the server compares nicks; written
    /// at once, and asked about together); returns those added. The caller
    /// checks that they are nicks.
    QStringList add(const QStringList& nicks);
    /// Removes the nicks; returns those that were listed.
    QStringList remove(const QStringList& nicks);
    bool contains(const QString& nick) const;
    /// "online", "offline" or "unknown".
    QString stateText(const QString& nick) const;

private:
    /// Adds (adding) or removes the nicks; returns those that changed the list.
    QStringList change(const QStringList& nicks, bool adding);
    void write(const QStringList& list);
    /// Where nick stands in list, as the server compares nicks; -1: nowhere.
    int indexIn(const QStringList& list, const QString& nick) const;
    /// The private tabs of these nicks show what is known of them now.
    void markTabs(const QStringList& nicks);
    void onPresenceChanged(const QString& nick, MyIrcSession::Presence now, MyIrcSession::Presence before);
    void onLimitReached(int limit, const QStringList& notWatched);
    /// The private tab of page shows the presence of its partner when watched.
    void markTab(QWidget* page);
    ChatTab* queryTab(const QString& nick) const;

    QString group;
    MyIrcSession* session;
    TabRegistry* registry;
    TabWidget* tabs;
};

// What the server answers to the user's commands, shown where the user
// looks; the answers to others' CTCP requests; the round trip of /ping; the
// "Channels" page of /list; and who is ignored.
#pragma once

#include "bufferevent.h"
#include "linestyle.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class ChannelList;
class ChatTab;
class Clock;
class CtcpResponder;
class MyIrcBuffer;
class MyIrcSession;
class TabRegistry;
class TabWidget;

/**
 * Reads the server buffer's events (the Status tab renders them too) and
 * shows the replies the Status tab leaves alone: away (305, 306), channel
 * modes and creation (324, 329), topic and its setter (331, 332, 333), an
 * invitation sent (341), the ban list (367, 368), a /names answer (353,
 * 366) in the channel's tab when one is open, else in the tab in front; a
 * channel list (321 to 323) on the Channels page. Others' CTCP requests are
 * shown in Status ("NICK asked for VERSION") and answered by the
 * CtcpResponder, at most 3 answers in 10 seconds; CTCP replies are shown in
 * the tab in front, a /ping's with its round trip on the session's clock.
 *
 * The ignore list lives in the settings ("misc/ignore") and in the session,
 * which drops what ignored senders send before any tab, line, sound or CTCP
 * answer comes of it.
 */
class ServerReplies : public QObject
{
    Q_OBJECT

public:
    /// The plug-in's version, as the CTCP VERSION answer gives it.
    static QString version();

    ServerReplies(MyIrcSession* session, TabRegistry* tabs, TabWidget* tabWidget, QObject* parent);
    ~ServerReplies() override;

    /// The session's server buffer, whose replies are shown.
    void setServerBuffer(MyIrcBuffer* buffer);

    enum class ListRequest { Sent, AlreadyRunning, NotSent };
    /// Sends LIST (with the mask unless empty) and shows the Channels page;
    /// while an answer is still coming nothing is sent.
    ListRequest requestList(const QString& mask);
    bool isListRunning() const { return listRunning; }
    /// The Channels page while it is open.
    ChannelList* channelList() const;
    /// The Channels page goes (its tab's close button); the list still
    /// coming is not shown.
    void closeChannelList();

    /// NAMES channel; its answer is shown as lines.
    bool requestNames(const QString& channel);
    /// A CTCP PING to nick; the reply shows the round trip.
    bool ping(const QString& nick);

    /// The ignore masks, as typed.
    QStringList ignored() const { return ignoreMasks; }
    /// Takes the masks from the settings again (they may have changed there).
    void readIgnoreList();
    /// Adds a mask (false when it is there already), stored at once.
    bool ignore(const QString& mask);
    /// Removes a mask (false when it was not there), stored at once.
    bool unignore(const QString& mask);

private:
    void onEvent(const BufferEvent& event);
    void onNumeric(const BufferEvent& event);
    void onCtcpRequest(const BufferEvent& event);
    void onCtcpReply(const BufferEvent& event);
    void onDisconnected();
    /// The tab of the channel when one is open, else the tab in front.
    ChatTab* tabFor(const QString& channel) const;
    ChatTab* frontTab() const;
    void show(ChatTab* tab, const QString& text, LineColor color = LineColor::Detail);
    /// A time the server gave in seconds since 1970, as a readable date.
    QString dateOf(const QString& seconds) const;
    void openChannelList();
    void storeIgnoreMasks();
    CtcpResponder& responder();
    Clock* clock() const;

    MyIrcSession* session;
    TabRegistry* tabs;
    TabWidget* tabWidget;
    QPointer<MyIrcBuffer> serverBuffer;
    QPointer<ChannelList> listPage; // a page of the tab widget while open
    bool listRunning = false;
    QSet<QString> namesAsked;         // folded channels of /names not answered yet
    QHash<QString, QString> pingsOut; // folded nick -> the token of its PING
    QStringList ignoreMasks;
    std::unique_ptr<CtcpResponder> ctcp;
    Clock* ctcpClock = nullptr; // the clock ctcp was made with
};

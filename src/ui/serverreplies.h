// What the server answers to the user's commands, shown where the user
// looks; the answers to others' CTCP requests; the round trip of /ping; the
// "Channels" page of /list; and who is ignored.
#pragma once

#include "linestyle.h"
#include "replydesk.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class ChannelList;
class ChatTab;
class MyIrcBuffer;
class MyIrcSession;
class TabRegistry;
class TabWidget;

/**
 * The page's side of the session's ReplyDesk: shows each answer where the
 * user looks. A reply put into words shows in the channel's tab when one is
 * open, else in the tab in front, or in Status, as the desk's table says;
 * a /names answer likewise; a channel list (321 to 323) on the Channels
 * page. With labeled-response the replies to a command (labeled by the
 * session) go to the tab it was typed in instead, a whois answer too. A
 * standard reply (FAIL in red, WARN, NOTE) shows in the tab in front, or
 * in the tab of the labeled command it answers. Others' CTCP requests are shown in Status ("NICK asked for
 * VERSION"; the desk answers them); CTCP replies in the tab in front, a
 * /ping's with its round trip.
 *
 * The ignore list lives in the settings ("misc/ignore", one list for every
 * network) and in the session,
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

    /// The session's server buffer. Its replies reach this through the
    /// session's ReplyDesk, whatever buffer the session uses; kept for the page.
    void setServerBuffer(MyIrcBuffer* buffer);

    using ListRequest = ReplyDesk::ListRequest;
    /// Sends LIST (with the mask unless empty) and shows the Channels page;
    /// while an answer is still coming nothing is sent.
    ListRequest requestList(const QString& mask);
    bool isListRunning() const;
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

signals:
    /// The ignore list was changed and stored: the other networks read it again.
    void ignoreListChanged();

private:
    void connectDesk();
    void showReply(const ReplyLine& line);
    void onListStarted(const QString& mask);
    /// The tab a labeled request was typed in, while its reply is routed
    /// and the tab is open; else null.
    ChatTab* originTab() const;
    /// The tab of a labeled request's reply, else the tab of the channel
    /// when one is open, else the tab in front.
    ChatTab* tabFor(const QString& channel) const;
    ChatTab* frontTab() const;
    void show(ChatTab* tab, const QString& text, LineColor color = LineColor::Detail);
    void showInStatus(const QString& text, LineColor color, bool history);
    void openChannelList();
    void storeIgnoreMasks();

    MyIrcSession* session;
    TabRegistry* tabs;
    TabWidget* tabWidget;
    QPointer<MyIrcBuffer> serverBuffer;
    QPointer<ChannelList> listPage; // a page of the tab widget while open
    QStringList ignoreMasks;
};

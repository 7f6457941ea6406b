// One conversation page of the IRC page: the lines of the conversation and,
// for a channel, its nick list.
#pragma once

#include "irc.h"
#include "ui_chat.h"

#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class ChatWidget;
class Loader;
class TabWidget;
class QTreeWidgetItem;

enum TabType { StatusTab = 0, ChannelTab = 1, QueryTab = 2 };

/// The text of a template or style sheet: the file in folder when it exists
/// there, else the bundle's copy under ":/base/"; empty when neither opens.
QString loadTextResource(const QString& name, const QString& folder);

/// One rendered line: the template with its four markers filled in.
/// The origin is escaped here; html is the message already turned into HTML.
QString renderLine(QString line, const QString& origin, const QString& html, int color, const QString& time);

/// Links other than "#query:" open in the desktop's handler only for web and
/// mail addresses; anything else (local files, shares) is not opened.
bool isOpenableLink(const QUrl& url);

/**
 * A conversation tab. Inserts itself into the tab widget at construction; the
 * tab widget's page stack owns it. Its buffer belongs to the IRC session and
 * is never deleted here (the pointer clears itself if the session deletes it).
 */
class ChatTab : public QWidget
{
    Q_OBJECT

public:
    ChatTab(TabType type, const QString& label, TabWidget* tabWidget, Loader* loader);
    ~ChatTab() override;

    void setBuffer(MyIrcBuffer* buffer);
    MyIrcBuffer* buffer() const { return ircBuffer; }
    TabType tabType() const { return type; }
    /// The buffer's receiver name; empty while the tab has no buffer.
    QString receiver() const;

    void appendLine(const QString& origin, const QString& message, int color);
    void appendNotice(const QString& message, int color);
    void sendMessage(const QString& text);
    /// The user closed the tab: part a channel and take the buffer out of the session.
    void leave();

    QTreeWidgetItem* findNick(const QString& nick) const;
    void addNick(const QString& nick, const QString& flags, bool sort);
    void removeNick(const QString& nick);
    void setNickFlags(const QString& nick, const QString& flags);
    void renameNick(const QString& oldNick, const QString& newNick);
    void sortNicks();

    Ui::HookedTab ui;

public slots:
    void on_topic(const QString& topic);
    void on_names(const QStringList& names);
    void on_motd(const QStringList& motd);
    void on_whois(const QList<QStringList>& whois);
    void on_receiverChanged(const QString& receiver);
    void on_joined(const QString& origin);
    void on_parted(const QString& origin, const QString& text);
    void on_quit(const QString& origin, const QString& text);
    void on_nickChanged(const QString& origin, const QString& nick);
    void on_modeChanged(const QString& origin, const QString& mode, const QString& args);
    void on_topicChanged(const QString& origin, const QString& topic);
    void on_invited(const QString& origin, const QString& receiver, const QString& channel);
    void on_kicked(const QString& origin, const QString& nick, const QString& text);
    void on_messageReceived(const QString& origin, const QString& text);
    void on_noticeReceived(const QString& origin, const QString& notice);
    void on_numericMessageReceived(const QString& origin, uint code, const QStringList& params);
    void on_unknownMessageReceived(const QString& origin, const QStringList& params);

protected slots:
    void on_nickClicked(QTreeWidgetItem* item, int column);
    void on_linkClicked(const QUrl& url);

private:
    ChatWidget* chatWidget() const;
    MyIrcSession* session() const;
    QString dataFolder() const;
    void openQuery(const QString& name);
    void retryNick();
    void notifyIncoming(const QString& origin);
    void insertNickItems(const QList<QTreeWidgetItem*>& items);

    QPointer<TabWidget> tabWidget;
    TabType type;
    QPointer<MyIrcBuffer> ircBuffer;
    int nickRetryCount = 0;
    QPointer<Loader> loader;
    QHash<QString, QTreeWidgetItem*> nickIndex; // nick -> its row, in step with userTree
};

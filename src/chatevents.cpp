// What each conversation event writes into a tab and does to its nick list.
#include "chattab.h"

#include "irc.h"
#include "loader.h"
#include "sound.h"
#include "tabber.h"

#include <QTreeWidgetItem>

#include <cstdio>

namespace {
// Tab color for a conversation that got a message while out of view; notifyIncoming sets it.
const QColor highlightColor(0, 117, 196, 255);

// Text for the debug lines that notifyIncoming prints.
const char* boolText(bool value)
{
    return value ? "true" : "false";
}
} // namespace

void ChatTab::on_topic(const QString& topic)
{
    appendNotice(QStringLiteral("Topic: %1").arg(topic), 4);
}

// Names already in nickIndex are skipped, so a repeated names reply adds no duplicate rows. The
// flags column comes from the buffer's visualMode while a buffer is set and stays empty otherwise.
// All new rows are inserted and sorted in one pass.
void ChatTab::on_names(const QStringList& names)
{
    QList<QTreeWidgetItem*> items;
    items.reserve(names.size());
    for (const QString& name : names) {
        if (nickIndex.contains(name))
            continue;
        auto* item = new QTreeWidgetItem({ircBuffer ? ircBuffer->visualMode(name) : QString(), name});
        nickIndex.insert(name, item);
        items.append(item);
    }
    insertNickItems(items);
}

void ChatTab::on_motd(const QStringList& motd)
{
    // The message of the day is shown only in the status tab; channel and query tabs ignore it.
    if (type != StatusTab)
        return;
    for (const QString& line : motd)
        appendNotice(line, 4);
}

void ChatTab::on_whois(const QList<QStringList>& whois)
{
    appendNotice(QStringLiteral("- Whois list"), 15);
    // The first field of each entry is skipped and the rest are joined with ", " before the
    // trailing separator is chopped: the entry {"x", "bob", "host"} gives "  - bob, host".
    for (const QStringList& entry : whois) {
        QString line = QStringLiteral("  - ");
        for (int i = 1; i < entry.size(); ++i)
            line += entry.at(i) + QLatin1String(", ");
        line.chop(2);
        appendNotice(line, 4);
    }
    appendNotice(QStringLiteral("End of /WHOIS list."), 15);
}

void ChatTab::on_receiverChanged(const QString& receiver)
{
    // Debug output only; the flush makes the line appear at once.
    printf("receiver changed: %s\n", receiver.toLocal8Bit().constData());
    fflush(stdout);
}

void ChatTab::on_joined(const QString& origin)
{
    appendNotice(QStringLiteral("%1 has joined %2").arg(origin, receiver()), 15);
    // The joiner is added with no flags and the list is re-sorted straight away.
    addNick(origin, QString(), true);
}

void ChatTab::on_parted(const QString& origin, const QString& text)
{
    appendNotice(QStringLiteral("%1 has left [%2]").arg(origin, text), 15);
    // removeNick does nothing for a nick that is not listed.
    removeNick(origin);
}

void ChatTab::on_quit(const QString& origin, const QString& text)
{
    appendNotice(QStringLiteral("%1 quit [%2]").arg(origin, text), 15);
    removeNick(origin);
}

void ChatTab::on_nickChanged(const QString& origin, const QString& nick)
{
    appendNotice(QStringLiteral("%1 has changed nick to %2").arg(origin, nick), 15);
    // renameNick keeps the row and its flags and re-sorts under the new name.
    renameNick(origin, nick);
}

void ChatTab::on_modeChanged(const QString& origin, const QString& mode, const QString& args)
{
    // The status tab shows only the mode. A channel takes args as the nick whose row flags change
    // and sets them from the buffer's visualMode for it. A query tab shows nothing.
    if (type == StatusTab) {
        appendNotice(QStringLiteral("Usermode change: %1").arg(mode), 15);
    } else if (type == ChannelTab) {
        appendNotice(QStringLiteral("%1 sets mode: %2 %3").arg(origin, mode, args), 15);
        if (ircBuffer)
            setNickFlags(args, ircBuffer->visualMode(args));
    }
}

void ChatTab::on_topicChanged(const QString& origin, const QString& topic)
{
    appendNotice(QStringLiteral("%1 changed the topic of %2 to: %3").arg(origin, receiver(), topic), 15);
}

void ChatTab::on_invited(const QString& origin, const QString& /*receiver*/, const QString& channel)
{
    appendNotice(QStringLiteral("%1 invites you to join %2").arg(origin, channel), 15);
}

void ChatTab::on_kicked(const QString& origin, const QString& nick, const QString& text)
{
    appendNotice(QStringLiteral("%1 was kicked from %2 by %3 [%4]").arg(nick, receiver(), origin, text), 13);
    removeNick(nick);
}

void ChatTab::on_messageReceived(const QString& origin, const QString& text)
{
    // An empty message is neither shown nor notified.
    if (text.isEmpty())
        return;
    appendLine(origin, text, 2);
    notifyIncoming(origin);
}

void ChatTab::on_noticeReceived(const QString& origin, const QString& notice)
{
    // How a notice looks depends on the tab: a plain notice in the status tab, a "whispers" line
    // in a channel, and an ordinary line in a query.
    switch (type) {
    case StatusTab:
        appendNotice(notice, 2);
        break;
    case ChannelTab:
        appendLine(origin + QLatin1String(" whispers"), notice, 14);
        break;
    case QueryTab:
        appendLine(origin, notice, 2);
        break;
    }
}

void ChatTab::on_numericMessageReceived(const QString& origin, uint code, const QStringList& params)
{
    // Codes 1 to 3 are the server's welcome replies and are shown as notices. 433 (nick in use)
    // calls retryNick, 474 and 475 report a refused join, and any other code is dropped here.
    switch (code) {
    case 1:
    case 2:
    case 3:
        // a welcome reply without its text has nothing to show
        if (params.size() >= 2)
            on_noticeReceived(origin, params.at(1));
        break;
    case 433:
        retryNick();
        break;
    case 474:
        appendNotice(QStringLiteral("Cannot join channel, you are banned (+b)"), 13);
        break;
    case 475:
        appendNotice(QStringLiteral("Cannot join channel, the channel key is wrong (+k)"), 13);
        break;
    default:
        break;
    }
}

void ChatTab::on_unknownMessageReceived(const QString& /*origin*/, const QStringList& /*params*/)
{
}

// The number goes onto the nick in use now, and the count never restarts:
// guest, then guest0, then guest01.
void ChatTab::retryNick()
{
    // Without a session nothing is tried and the retry count does not advance.
    MyIrcSession* ircSession = session();
    if (!ircSession)
        return;
    const QString newNick = ircSession->nick() + QString::number(nickRetryCount++);
    ircSession->setNick(newNick);
    appendNotice(QStringLiteral("Nickname already in use (trying %1)").arg(newNick), 13);
}

void ChatTab::notifyIncoming(const QString& origin)
{
    // A tab counts as seen only when it is the current tab and the host window is not minimized;
    // in that case nothing else happens. Otherwise the tab is colored, and a sound plays unless
    // the message came from the session's own nick.
    QWidget* mainWindow = loader ? loader->mainWindow() : nullptr;
    const bool minimized = mainWindow && mainWindow->isMinimized();
    const bool active = tabWidget && tabWidget->isCurrentTab(receiver());
    printf("\n---------------\n");
    printf("bMinimized: %s\n", boolText(minimized));
    printf("bActiveTab: %s\n", boolText(active));
    fflush(stdout);
    if (active && !minimized)
        return;
    if (tabWidget)
        tabWidget->setTabColor(receiver(), highlightColor);
    MyIrcSession* ircSession = session();
    if (ircSession && origin != ircSession->nick())
        playSound(inboundSoundFile());
}

QTreeWidgetItem* ChatTab::findNick(const QString& nick) const
{
    // Returns null for a nick that is not listed.
    return nickIndex.value(nick);
}

void ChatTab::addNick(const QString& nick, const QString& flags, bool sort)
{
    // A nick that is already listed keeps its row and its flags.
    if (nickIndex.contains(nick))
        return;
    auto* item = new QTreeWidgetItem({flags, nick});
    nickIndex.insert(nick, item);
    // With sort false the row is appended without calling sortNicks.
    if (sort) {
        insertNickItems({item});
    } else {
        ui.userTree->addTopLevelItem(item);
    }
}

void ChatTab::removeNick(const QString& nick)
{
    QTreeWidgetItem* item = nickIndex.take(nick);
    if (!item)
        return;
    delete item; // also takes it out of the tree
    sortNicks();
}

void ChatTab::setNickFlags(const QString& nick, const QString& flags)
{
    // A nick that is not listed is ignored.
    if (QTreeWidgetItem* item = nickIndex.value(nick))
        item->setText(0, flags);
}

void ChatTab::renameNick(const QString& oldNick, const QString& newNick)
{
    QTreeWidgetItem* item = nickIndex.value(oldNick);
    if (!item)
        return;
    // A rename onto a nick that is listed already would leave two rows for one
    // name; the index follows the renamed row.
    nickIndex.remove(oldNick);
    nickIndex.insert(newNick, item);
    // Column 1 holds the nick and column 0 the flags.
    item->setText(1, newNick);
    sortNicks();
}

// Groups by flags (descending, rows without flags last), nicks alphabetical
// within a group: a stable sort by nick, then by flags.
void ChatTab::sortNicks()
{
    QTreeWidget* tree = ui.userTree;
    // Sorting is switched off first, so the nick sort below runs on its own before the flags sort
    // is applied.
    tree->setSortingEnabled(false);
    tree->sortItems(1, Qt::AscendingOrder);
    // Turning sorting back on sorts by the indicator: flags, descending.
    tree->header()->setSortIndicator(0, Qt::DescendingOrder);
    tree->setSortingEnabled(true);
}

// Adds rows in one go and sorts once, instead of once per row.
void ChatTab::insertNickItems(const QList<QTreeWidgetItem*>& items)
{
    QTreeWidget* tree = ui.userTree;
    // Sorting stays off while the rows go in, so the tree does not reorder once per row.
    tree->setSortingEnabled(false);
    tree->addTopLevelItems(items);
    sortNicks();
}

/*
 * Builds a conversation tab and carries out what the user does in it: sending a message, leaving,
 * and opening a query from a nick or a link. The constructor inserts the tab into the tab widget,
 * and setBuffer then wires the buffer's signals to the event slots. The session is reached through
 * the buffer, or else through the chat widget that is the tab widget's parent. Every lookup copes
 * with a missing tab widget, buffer or loader.
 */
#include "chattab.h"

#include "chatwidget.h"
#include "irc.h"
#include "loader.h"
#include "sound.h"
#include "tabber.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QTreeWidgetItem>

namespace {
const char partReason[] = "powered by HV9/IRC";
} // namespace

ChatTab::ChatTab(TabType tabType, const QString& label, TabWidget* tabs, Loader* hostLoader)
    : QWidget(nullptr)
    , tabWidget(tabs)
    , type(tabType)
    , loader(hostLoader)
{
    ui.setupUi(this);
    // The form sets the default section size after its columns exist, so the
    // flags column would keep the header's usual width.
    ui.userTree->header()->resizeSection(0, ui.userTree->header()->defaultSectionSize());
    // Only a channel shows the nick list, and only there does a double click open a query.
    if (type == ChannelTab) {
        ui.userTree->show();
        connect(ui.userTree, &QTreeWidget::itemDoubleClicked, this, &ChatTab::on_nickClicked);
    } else {
        ui.userTree->hide();
    }
    if (tabWidget) {
        // The status tab gets no close button. Query tabs open without taking focus, so an
        // incoming private message does not switch the user away.
        tabWidget->insertClosableTab(-1, this, label, type != StatusTab);
        if (type != QueryTab)
            tabWidget->setCurrentWidget(this);
    }
    // The text view follows no links itself; on_linkClicked decides what happens.
    ui.textEdit->setOpenLinks(false);
    ui.textEdit->setOpenExternalLinks(false);
}

ChatTab::~ChatTab() = default;

void ChatTab::setBuffer(MyIrcBuffer* buffer)
{
    ircBuffer = buffer;
    if (buffer)
        connectBufferSignals(buffer, this);
}

QString ChatTab::receiver() const
{
    return ircBuffer ? ircBuffer->receiver() : QString();
}

ChatWidget* ChatTab::chatWidget() const
{
    return tabWidget ? qobject_cast<ChatWidget*>(tabWidget->parentWidget()) : nullptr;
}

MyIrcSession* ChatTab::session() const
{
    if (ircBuffer)
        return ircBuffer->session();
    ChatWidget* widget = chatWidget();
    return widget ? widget->session : nullptr;
}

QString ChatTab::dataFolder() const
{
    return loader ? loader->dataFolder() : QString();
}

void ChatTab::sendMessage(const QString& text)
{
    // The status tab never sends. The outbound sound plays even when sending fails.
    if (!ircBuffer || type == StatusTab)
        return;
    if (!ircBuffer->message(text))
        appendNotice(QStringLiteral("Message could not be send"), 13);
    playSound(outboundSoundFile());
}

void ChatTab::leave()
{
    if (!ircBuffer)
        return;
    MyIrcSession* owner = ircBuffer->session();
    if (!owner)
        return;
    // Only a channel is parted; query and status buffers are just taken out of the session.
    if (type == ChannelTab)
        owner->part(receiver(), QLatin1String(partReason));
    owner->removeBuffer(ircBuffer);
}

void ChatTab::on_nickClicked(QTreeWidgetItem* item, int column)
{
    if (item)
        openQuery(item->text(column));
}

void ChatTab::on_linkClicked(const QUrl& url)
{
    // A "#query:" link carries a speaker whose nick may hold characters that
    // the link keeps percent-encoded, so the anchor is read decoded.
    QString text = url.toString();
    // For example, "#query:a%20b" becomes "#query:a b", which opens a query with "a b".
    if (text.startsWith(QLatin1Char('#')))
        text = QLatin1Char('#') + url.fragment(QUrl::FullyDecoded);
    if (text.startsWith(QLatin1Char('#'))) {
        const int colon = text.indexOf(QLatin1Char(':'));
        if (colon >= 0 && text.leftRef(colon) == QLatin1String("#query"))
            openQuery(text.mid(colon + 1));
        // Any other anchor is ignored and never reaches the desktop handler.
        return;
    }
    if (isOpenableLink(url))
        QDesktopServices::openUrl(url);
}

void ChatTab::openQuery(const QString& name)
{
    ChatWidget* widget = chatWidget();
    MyIrcSession* ircSession = widget ? widget->session : session();
    // The empty message goes to the session. The tab is selected here only when a tab by that name
    // already exists.
    if (ircSession)
        ircSession->message(name, QString());
    if (widget && widget->findTab(name))
        widget->selectTab(name);
}

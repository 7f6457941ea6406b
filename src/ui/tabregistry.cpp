#include "tabregistry.h"

#include "clock.h"
#include "commandline.h"
#include "diagnostic.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "safetext.h"
#include "tabwidget.h"

#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>

const QString TabRegistry::statusLabel = QStringLiteral("Status");

TabRegistry::TabRegistry(TabWidget* tabs, MyIrcSession* session, LineRenderer::FolderSource dataFolder, QObject* parent)
    : QObject(parent)
    , tabWidget(tabs)
    , session(session)
    , dataFolder(std::move(dataFolder))
    , clock(Clock::system())
{
    connect(session, &MyIrcSession::queryMerged, this, &TabRegistry::mergeQuery);
    // Another tab put in front, or a click on the bar (also on the tab in
    // front, which changes nothing there): a new channel waiting for its
    // frame stays behind.
    connect(tabWidget, &QTabWidget::currentChanged, this, [this] {
        if (!bringingToFront)
            dropPendingFront();
    });
    connect(tabWidget, &QTabWidget::tabBarClicked, this, &TabRegistry::dropPendingFront);
}

void TabRegistry::setClock(Clock* newClock)
{
    newClock = newClock ? newClock : Clock::system();
    if (newClock == clock)
        return;
    applyFront(); // a tab waiting for its frame comes forward now, not never
    clock = newClock;
    queryTabTimes.clear(); // times of another clock mean nothing to this one
    delete frontTimer;
    frontTimer = nullptr;
    frontedAt = -1;
    for (ChatTab* tab : tabs())
        tab->setClock(newClock);
}

// A new channel comes to the front. A bouncer puts the user into dozens at
// once, and showing each for a moment costs more than the rest of its tab:
// the front changes at most once a frame, to the newest of those that came
// meanwhile. A tab the user picks meanwhile stays in front.
void TabRegistry::bringToFront(ChatTab* tab)
{
    frontDue = tab;
    if (frontTimer && frontTimer->isActive())
        return;
    const qint64 now = clock->elapsed();
    if (frontedAt < 0 || now - frontedAt >= frontFrameMs) {
        applyFront();
        return;
    }
    if (!frontTimer) {
        frontTimer = clock->createTimer(this);
        connect(frontTimer, &ClockTimer::timeout, this, &TabRegistry::applyFront);
    }
    frontTimer->start(frontFrameMs - (now - frontedAt));
}

void TabRegistry::dropPendingFront()
{
    frontDue = nullptr;
    if (frontTimer)
        frontTimer->stop();
}

void TabRegistry::applyFront()
{
    if (frontTimer)
        frontTimer->stop();
    const QPointer<ChatTab> tab = frontDue;
    frontDue = nullptr;
    if (!tab || indexOf(tab) < 0)
        return;
    frontedAt = clock->elapsed();
    const QScopedValueRollback<bool> own(bringingToFront, true);
    tabWidget->setCurrentWidget(tab);
}

// Lookups

ChatTab* TabRegistry::tabOf(const MyIrcBuffer* buffer) const
{
    return buffer ? byBuffer.value(buffer).data() : nullptr;
}

// A conversation answers to its receiver and to its label: they differ where
// a buffer took another name and the tab kept the one it was opened under
// (a second server's buffer takes the server's name, and answers to the
// host name too). The Status tab's label is its role, not a name.
bool TabRegistry::isNamed(ChatTab* tab, const QString& name) const
{
    const QString receiver = tab->receiver();
    if (!receiver.isEmpty() && session->isSameName(receiver, name))
        return true;
    if (tab == status)
        return false;
    const int index = tabWidget->indexOf(tab);
    return index >= 0 && session->isSameName(tabWidget->tabName(index), name);
}

ChatTab* TabRegistry::findConversation(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    for (int i = 0; i < tabWidget->count(); ++i) {
        auto* tab = qobject_cast<ChatTab*>(tabWidget->widget(i));
        if (tab && tab != status && owns(tab) && isNamed(tab, name))
            return tab;
    }
    return nullptr;
}

ChatTab* TabRegistry::findReceiver(const QString& name) const
{
    if (ChatTab* conversation = findConversation(name))
        return conversation;
    return status && isNamed(status, name) ? status.data() : nullptr;
}

ChatTab* TabRegistry::findTab(const QString& name) const
{
    if (ChatTab* tab = findReceiver(name))
        return tab;
    return status && name.compare(statusLabel, Qt::CaseInsensitive) == 0 ? status.data() : nullptr;
}

int TabRegistry::indexOf(ChatTab* tab) const
{
    return tab ? tabWidget->indexOf(tab) : -1;
}

QList<ChatTab*> TabRegistry::tabs() const
{
    QList<ChatTab*> all;
    all.reserve(tabWidget->count());
    for (int i = 0; i < tabWidget->count(); ++i) {
        auto* tab = qobject_cast<ChatTab*>(tabWidget->widget(i));
        if (tab && owns(tab))
            all.append(tab);
    }
    return all;
}

ChatTab* TabRegistry::currentTab() const
{
    auto* tab = qobject_cast<ChatTab*>(tabWidget->currentWidget());
    return !tab || owns(tab) ? tab : status.data();
}

// Opening and closing

ChatTab* TabRegistry::openTab(const QString& name, TabType type)
{
    ChatTab* tab = type == StatusTab ? status.data() : findConversation(name);
    return tab ? tab : createTab(name, type);
}

void TabRegistry::selectTab(ChatTab* tab)
{
    pickTab(indexOf(tab));
}

void TabRegistry::pickTab(int index)
{
    if (index < 0 || index >= tabWidget->count())
        return;
    dropPendingFront();
    tabWidget->setCurrentIndex(index);
}

ChatTab* TabRegistry::createTab(const QString& label, TabType type)
{
    auto* tab = new ChatTab(type, dataFolder);
    tab->setClock(clock);
    own.insert(tab);
    connect(tab, &QObject::destroyed, this, [this, tab] { own.remove(tab); });
    emit tabCreated(tab);
    // Tabs that a slice of the server's lines opens (a bouncer's channels)
    // are laid out together when the slice is done.
    if (session && session->isHandlingLines())
        tabWidget->holdBarLayout();
    tabWidget->insertClosableTab(-1, tab, label, type != StatusTab);
    if (type == StatusTab && !status)
        status = tab;
    if (type != QueryTab)
        bringToFront(tab);
    connect(tab, &ChatTab::queryRequested, this, &TabRegistry::queryRequested);
    connect(tab, &ChatTab::messageShown, this, [this, tab](const QString& origin) { emit messageShown(tab, origin); });
    connect(tab, &ChatTab::activityShown, this, [this, tab] { emit activityShown(tab); });
    connect(tab, &ChatTab::messageSent, this, &TabRegistry::messageSent);
    connect(tab, &ChatTab::partnerRenamed, this, [this, tab](const QString& nick) {
        const int index = tabWidget->indexOf(tab);
        if (index >= 0)
            tabWidget->setTabName(index, nick);
    });
    connect(tab, &ChatTab::dataFileProblem, this, &TabRegistry::reportDataFileProblem);
    return tab;
}

void TabRegistry::bind(ChatTab* tab, MyIrcBuffer* buffer)
{
    tab->setBuffer(buffer);
    if (!buffer)
        return;
    byBuffer.insert(buffer, tab);
    // The key goes with the buffer: a later buffer at the same address is another one.
    connect(buffer, &QObject::destroyed, this, [this, buffer] { byBuffer.remove(buffer); });
}

void TabRegistry::discardTab(ChatTab* tab)
{
    if (!tab)
        return;
    const int index = tabWidget->indexOf(tab);
    if (index >= 0)
        tabWidget->removeTab(index);
    for (auto it = byBuffer.begin(); it != byBuffer.end();) {
        if (it.value() == tab)
            it = byBuffer.erase(it);
        else
            ++it;
    }
    own.remove(tab);
    tab->disconnect(this);
    if (MyIrcBuffer* buffer = tab->buffer())
        buffer->disconnect(tab); // a buffer that goes on (a merged query) no longer reaches it
    tab->setBuffer(nullptr);
    tab->hide();
    tab->deleteLater();
}

// The page itself goes: looking it up by its receiver would miss a query
// whose partner changed nick, or a tab whose buffer is gone. Any channel tab
// we are in is left, whatever its prefix; one we never joined or were put
// out of is not (its PART would only earn an error).
void TabRegistry::closeTab(int index)
{
    auto* tab = qobject_cast<ChatTab*>(tabWidget->widget(index));
    if (tab && tab != status && owns(tab))
        closeConversation(tab, true);
}

// The buffer goes with the tab also when no PART could go out (disconnected,
// kicked): a later JOIN makes a new buffer, and with it a tab.
void TabRegistry::closeConversation(ChatTab* tab, bool leave)
{
    if (!tab || tab == status)
        return;
    const QPointer<MyIrcBuffer> buffer = tab->buffer();
    const TabType type = tab->tabType();
    discardTab(tab);
    if (buffer) {
        if (leave && type == ChannelTab && session->isInChannel(buffer->receiver()))
            session->part(buffer->receiver(), QLatin1String(leaveReason));
        session->removeBuffer(buffer);
        if (buffer != statusBuffer)
            buffer->deleteLater();
    }
}

// Buffers of the session

void TabRegistry::setStatusBuffer(MyIrcBuffer* buffer)
{
    statusBuffer = buffer;
    if (status)
        bind(status, buffer);
}

void TabRegistry::addBuffer(MyIrcBuffer* buffer)
{
    const QString name = buffer->receiver();
    const TabType type = session->isChannel(name) ? ChannelTab : QueryTab;
    // The limits are for what the server opens: a channel the user asked
    // for is always shown.
    const bool asked = type == ChannelTab && session->isJoinRequested(name);
    if (session->isReceiving() && !asked && !admitServerTab(type))
        refuseTab(buffer, type);
    else
        bind(createTab(name, type), buffer);
}

void TabRegistry::removeBuffer(MyIrcBuffer* buffer)
{
    printDiagnostic(QStringLiteral("buffer removed for xxx"));
    ChatTab* tab = tabOf(buffer);
    if (tab && tab != status)
        discardTab(tab);
}

// The tab of the name stays, where it is in the tab bar, and gets the
// partner's buffer: what the name finds (what we type in it, what the
// partner sends) shows there. The partner's tab goes, its lines copied
// after the replaced query's, so the conversation going on stays together
// at the end. Two tabs of one name would each get part of it.
void TabRegistry::mergeQuery(MyIrcBuffer* replaced, MyIrcBuffer* partner, const QString& oldNick)
{
    ChatTab* kept = tabOf(replaced);
    ChatTab* moved = tabOf(partner);
    if (kept && kept != status && kept != moved) {
        replaced->disconnect(kept);
        byBuffer.remove(replaced);
        kept->setBuffer(nullptr);
        if (moved) {
            kept->appendNotice(QStringLiteral("%1 is now called %2: the conversation with %1 so far follows")
                                   .arg(SafeText::nameInLine(oldNick), SafeText::nameInLine(partner->receiver())),
                               LineColor::Event);
            copyLines(moved, kept);
            const bool wasCurrent = currentTab() == moved;
            discardTab(moved);
            if (wasCurrent)
                selectTab(kept);
        } else {
            disconnect(partner, nullptr, this, nullptr); // no longer a sender shown in Status
            kept->appendNotice(QStringLiteral("%1 is now called %2: the conversation with %1 continues here")
                                   .arg(SafeText::nameInLine(oldNick), SafeText::nameInLine(partner->receiver())),
                               LineColor::Event);
        }
        bind(kept, partner);
        tabWidget->setTabName(tabWidget->indexOf(kept), partner->receiver());
    }
    replaced->deleteLater();
}

void TabRegistry::copyLines(ChatTab* from, ChatTab* to)
{
    ChatView* target = to->view();
    const QTextDocument* document = from->view()->document();
    if (document->isEmpty())
        return; // a conversation opened and never used: no empty line for it
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextCursor line(block);
        line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        target->queueLine(QTextDocumentFragment(line).toHtml());
    }
}

// The tab bar lays every tab out again for each new one, so the number of
// tabs is what the server must not decide alone.
bool TabRegistry::admitServerTab(TabType type)
{
    if (tabWidget->count() - 1 >= maxServerTabs)
        return false;
    if (type != QueryTab)
        return true;
    const qint64 now = clock->elapsed();
    while (!queryTabTimes.isEmpty() && now - queryTabTimes.first() >= 60 * 1000)
        queryTabTimes.removeFirst();
    if (queryTabTimes.size() >= queryTabsPerMinute)
        return false;
    queryTabTimes.append(now);
    queryOverflowShown = false;
    return true;
}

void TabRegistry::refuseTab(MyIrcBuffer* buffer, TabType type)
{
    const QString name = buffer->receiver();
    if (type == ChannelTab) {
        session->part(name, QLatin1String(leaveReason));
        showInStatus(QStringLiteral("Too many tabs open (%1): left %2").arg(maxServerTabs).arg(name), LineColor::Error);
    } else {
        if (!queryOverflowShown) {
            queryOverflowShown = true;
            showInStatus(QStringLiteral("Too many new conversations: messages from new senders are shown "
                                        "here for now (click a name to open its tab)"),
                         LineColor::Error);
        }
        connect(buffer, &MyIrcBuffer::event, this, &TabRegistry::showSenderInStatus);
    }
    // The buffer is a child of the session, so the session is there when this runs.
    // A sender who took the nick of an open query meanwhile is shown there.
    MyIrcSession* owner = session;
    const QPointer<TabRegistry> registry(this);
    QTimer::singleShot(0, buffer, [owner, buffer, registry] {
        if (registry && registry->tabOf(buffer))
            return;
        owner->removeBuffer(buffer);
        buffer->deleteLater();
    });
}

// As the sender's own tab would show it: "<nick> text", "<nick whispers>
// text" for a notice, "* nick text" for an action, the nick opening the
// conversation when clicked. Replayed history (a bouncer's playback) is
// shown too, but asks for no attention.
void TabRegistry::showSenderInStatus(const BufferEvent& event)
{
    if (!status || event.text.isEmpty())
        return;
    switch (event.kind) {
    case BufferEvent::Message: status->appendLine(event.origin, event.text, LineColor::Message); break;
    case BufferEvent::Notice:
        status->appendLine(ChatTab::noticeSpeaker(event.origin), event.text, LineColor::Progress);
        break;
    case BufferEvent::Action:
        status->appendNotice(QStringLiteral("* %1 %2").arg(event.origin, event.text), LineColor::Message);
        break;
    default: return;
    }
    if (!event.history)
        emit messageShown(status, event.origin);
}

// Lines for several tabs

// Noted before it is shown: the Status tab's own rendering may find the same problem.
void TabRegistry::reportDataFileProblem(const QString& line)
{
    if (reportedFileProblems.contains(line))
        return;
    reportedFileProblems.insert(line);
    showInStatus(line, LineColor::Error);
}

void TabRegistry::showInAllTabs(const QString& text, LineColor color)
{
    for (ChatTab* tab : tabs())
        tab->appendNotice(text, color);
}

void TabRegistry::showInStatus(const QString& text, LineColor color)
{
    if (status)
        status->appendNotice(text, color);
}

void TabRegistry::tellInStatus(const QString& text, LineColor color)
{
    if (!status)
        return;
    status->appendNotice(text, color);
    emit activityShown(status);
}

void TabRegistry::clearNickLists()
{
    for (ChatTab* tab : tabs()) {
        if (tab->tabType() == ChannelTab)
            tab->nickList().clear();
    }
}

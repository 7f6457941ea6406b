/*
 * Records what arrives while the user is away and shows it when they return. A network going down,
 * or the page going behind, calls log.begin with the moment the absence started. While the log
 * records, tabs feed it lines through note. The user counts as back when the page comes in front,
 * or when reconnected networks stay quiet for settleMs after catching up; userBack then opens a
 * CatchUpView if the absence exceeded awayMs and something was recorded. The view copies the
 * entries and busiest channels when it is built, so its links stay valid after the log is cleared
 * and restarted.
 */
#include "catchup.h"

#include "bufferevent.h"
#include "chattab.h"
#include "clock.h"
#include "linetimes.h"
#include "myircsession.h"
#include "networkcontext.h"
#include "safetext.h"

#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

// The record

void CatchUpLog::begin(qint64 sinceMs)
{
    // Keeps the earliest start: with since 5000, begin(3000) moves it to 3000 and begin(8000)
    // leaves it; -1 means not recording, so any value starts it.
    if (since < 0 || sinceMs < since)
        since = sinceMs;
}

void CatchUpLog::clear()
{
    // With since at -1, isRecording is false and tabs skip note until the next begin.
    since = -1;
    kept.clear();
    dropped = 0;
    counts.clear();
}

// Replayed history from before the absence was seen then. A channel's
// mentions count among its new lines too.
void CatchUpLog::note(ChatTab* tab, const QString& network, const BufferEvent& event, bool mention)
{
    const qint64 ms = LineTimes::msOf(event.time);
    // Lines before since are history replayed from before the absence; the user's own lines are
    // not missed.
    if (since < 0 || ms < since || event.own)
        return;
    // In a query tab, messages and actions become entries but notices do not.
    const bool isPrivate = tab->tabType() == QueryTab && event.kind != BufferEvent::Notice;
    if (mention || isPrivate) {
        // The first maxEntries are kept; each later one is only counted in dropped and shown as
        // "and N more".
        if (kept.size() < maxEntries)
            kept.append({ms, tab, network, tab->receiver(), event.origin, event.text});
        else
            ++dropped;
    }
    // Only channel tabs get line counts, so a channel mention counts both as an entry and as a
    // line.
    if (tab->tabType() != ChannelTab)
        return;
    Count& count = counts[tab];
    // The first line of a tab fills its identity once; the key pointer itself is never read.
    if (count.lines == 0) {
        count.tab = tab;
        count.network = network;
        count.where = tab->receiver();
    }
    ++count.lines;
}

QList<CatchUpLog::Count> CatchUpLog::busiest(int limit) const
{
    QList<Count> all = counts.values();
    std::sort(all.begin(), all.end(), [](const Count& a, const Count& b) {
        // Ties go by name: #a 4, #b 9, #c 4 sort as #b, #a, #c.
        return a.lines != b.lines ? a.lines > b.lines : a.where < b.where;
    });
    return all.mid(0, limit);
}

// The view

CatchUpView::CatchUpView(const CatchUpLog& log, QWidget* page)
    : QFrame(page)
    , list(new QTextBrowser(this))
    , entries(log.entries())
    , channels(log.busiest(listedChannels))
{
    setObjectName(QStringLiteral("catchUpView"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // The browser follows no link itself; onLink reads the catchup: URLs.
    list->setOpenLinks(false);
    list->setHtml(html(log, channels));
    connect(list, &QTextBrowser::anchorClicked, this, &CatchUpView::onLink);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addWidget(close, 0, Qt::AlignRight);
    // Deleted on close, which nulls CatchUp's shown pointer.
    setAttribute(Qt::WA_DeleteOnClose);
}

QString CatchUpView::text() const
{
    return list->toPlainText();
}

// Entries link as "catchup:entry/N", channels as "catchup:channel/N".
QString CatchUpView::html(const CatchUpLog& log, const QList<CatchUpLog::Count>& busy)
{
    // Server text is made visible and escaped, so it never becomes markup.
    const auto escaped = [](const QString& name) { return SafeText::standalone(name).toHtmlEscaped(); };
    QString html = QStringLiteral("<h3>While you were away</h3>");
    const QList<CatchUpLog::Entry>& kept = log.entries();
    if (!kept.isEmpty() || log.moreEntries() > 0)
        html += QStringLiteral("<p><b>Mentions and private messages</b></p>");
    for (int i = 0; i < kept.size(); ++i) {
        const CatchUpLog::Entry& entry = kept.at(i);
        const QString time = QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(entry.ms), QStringLiteral("HH:mm"));
        // The link index is the position in kept, which matches the view's copy in entries.
        html += QStringLiteral("<p><a href=\"catchup:entry/%1\">%2 %3 %4</a> &lt;%5&gt; %6</p>")
                    .arg(i)
                    .arg(time, escaped(entry.network), escaped(entry.where), escaped(entry.who),
                         SafeText::isolatedText(entry.text).toHtmlEscaped());
    }
    if (log.moreEntries() > 0)
        html += QStringLiteral("<p>and %1 more</p>").arg(log.moreEntries());
    if (!busy.isEmpty())
        html += QStringLiteral("<p><b>Busiest channels</b></p>");
    for (int i = 0; i < busy.size(); ++i) {
        const CatchUpLog::Count& count = busy.at(i);
        html += QStringLiteral("<p><a href=\"catchup:channel/%1\">%2 %3</a>: %4 new lines</p>")
                    .arg(i)
                    .arg(escaped(count.network), escaped(count.where))
                    .arg(count.lines);
    }
    return html;
}

void CatchUpView::onLink(const QUrl& link)
{
    // For "catchup:entry/3" the parts are "entry" and "3"; a missing number fails toInt and the
    // link is ignored.
    const QStringList parts = link.path().split(QLatin1Char('/'));
    bool ok = false;
    const int index = parts.value(1).toInt(&ok);
    if (link.scheme() != QLatin1String("catchup") || !ok || index < 0)
        return;
    if (parts.value(0) == QLatin1String("entry") && index < entries.size()) {
        const CatchUpLog::Entry& entry = entries.at(index);
        // Null when the tab was closed after the view opened.
        if (entry.tab)
            emit entryChosen(entry.tab, QDateTime::fromMSecsSinceEpoch(entry.ms), entry.text);
    } else if (parts.value(0) == QLatin1String("channel") && index < channels.size() && channels.at(index).tab) {
        emit entryChosen(channels.at(index).tab, QDateTime(), QString()); // its newest line
    }
}

void CatchUpView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

// The page's part

CatchUp::CatchUp(QWidget* page)
    : QObject(page)
    , page(page)
    , clock(Clock::system())
{
    // Makes the settle timer, which the initializer list leaves null.
    setClock(nullptr);
}

void CatchUp::setClock(Clock* newClock)
{
    clock = newClock ? newClock : Clock::system();
    // A new clock needs its own timer; a pending settle goes with the old one.
    delete settle;
    settle = clock->createTimer(this);
    settle->setSingleShot(true);
    connect(settle, &ClockTimer::timeout, this, &CatchUp::settled);
}

qint64 CatchUp::now() const
{
    return clock->nowMsecs();
}

void CatchUp::addNetwork(NetworkContext* network)
{
    MyIrcSession* session = network->session();
    connect(session, &MyIrcSession::disconnected, this, [this, network] {
        // Repeated disconnects keep the first moment; a login under way no longer counts as back.
        if (!down.contains(network))
            down.insert(network, now());
        backAgain.remove(network);
        log.begin(down.value(network));
    });
    connect(session, &MyIrcSession::ready, this, [this, network] {
        if (down.contains(network))
            backAgain.insert(network);
    });
    connect(session, &MyIrcSession::caughtUp, this, [this, network] {
        // Every burst restarts the timer, so the view waits for settleMs of quiet.
        if (backAgain.contains(network))
            settle->start(settleMs);
    });
    connect(network, &QObject::destroyed, this, [this, network] {
        down.remove(network);
        backAgain.remove(network);
    });
}

void CatchUp::settled()
{
    for (const NetworkContext* network : std::as_const(backAgain))
        down.remove(network);
    backAgain.clear();
    if (!pageBehind)
        userBack();
}

void CatchUp::setPageInFront(bool front)
{
    // Without this, repeated calls in front would clear the log.
    if (front == !pageBehind)
        return;
    pageBehind = !front;
    if (pageBehind)
        log.begin(now());
    else
        userBack();
}

void CatchUp::note(ChatTab* tab, const BufferEvent& event, bool mention)
{
    log.note(tab, tab->network() ? tab->network()->name() : QString(), event, mention);
}

void CatchUp::userBack()
{
    // E.g. since 0 and now 700000, more than awayMs of 600000: the view opens if anything was
    // recorded.
    if (log.isRecording() && now() - log.sinceMs() > awayMs && !log.isEmpty())
        open();
    log.clear();
    // What is still away goes on being recorded from its own moment.
    for (auto it = down.cbegin(); it != down.cend(); ++it)
        log.begin(it.value());
    if (pageBehind)
        log.begin(now());
}

void CatchUp::open()
{
    delete shown;
    shown = new CatchUpView(log, page);
    connect(shown, &CatchUpView::entryChosen, this, &CatchUp::entryChosen);
    const QRect area = page->rect();
    // Insets an eighth on each side: an 800x600 page gives 600x450 at (100,75).
    shown->setGeometry(area.adjusted(area.width() / 8, area.height() / 8, -area.width() / 8, -area.height() / 8));
    shown->show();
    shown->raise();
    shown->browser()->setFocus();
}

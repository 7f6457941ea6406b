#include "chattab.h"

#include "catchup.h"
#include "commandline.h"
#include "conversationlogs.h"
#include "diagnostic.h"
#include "findbar.h"
#include "ircformat.h"
#include "logline.h"
#include "myircsession.h"
#include "networkcontext.h"
#include "nickmenu.h"
#include "noisefilter.h"
#include "secretmask.h"
#include "settings.h"
#include "whoisformatter.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <limits>
#include <utility>

namespace {
const QLatin1String whispers(" whispers");

/// Draws each nick of the list in its colour, unless the model gives the
/// row one (an away nick is dimmed) or the setting turns colours off.
class NickColorDelegate : public QStyledItemDelegate
{
public:
    NickColorDelegate(NickColors* colors, QObject* parent)
        : QStyledItemDelegate(parent)
        , colors(colors)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() != NickList::NickColumn || index.data(Qt::ForegroundRole).isValid()
            || !Settings::nickColors())
            return;
        option->palette.setColor(QPalette::Text, colors->color(NickList::nickOf(index)));
    }

private:
    NickColors* colors;
};
} // namespace

ChatTab::Form::Form(QWidget* tab)
{
    setupUi(tab);
}

ChatTab::ChatTab(TabType tabType, LineRenderer::FolderSource dataFolder, QWidget* parent)
    : QWidget(parent)
    , ui(this)
    , type(tabType)
    , lines(ui.textEdit, std::move(dataFolder), [this](const QString& problem) { emit dataFileProblem(problem); })
    , updates(ui.textEdit, &lines, [this](const QString& name) { return foldName(name); })
    , completion([this](const QString& name) { return foldName(name); })
    , colors(ui.textEdit->palette().color(QPalette::Base))
{
    // A tab behind keeps its lines in the view's compact store only.
    ui.textEdit->setCompactBehind(true);
    // A speaker's colour: looked up per line, made once per nick.
    lines.setOriginTint([this](const QString& origin) -> const QString* {
        if (!Settings::nickColors())
            return nullptr;
        // A notice's speaker ("bob whispers") takes bob's colour; only such
        // a line makes a copy of the nick.
        const QString nick = origin.endsWith(whispers) ? origin.left(origin.size() - whispers.size()) : origin;
        const MyIrcSession* ircSession = session();
        if (ircSession && nick == ircSession->nick())
            return nullptr; // our own lines keep the line's colour
        return &colors.colorName(nick);
    });
    connect(ui.textEdit, &ChatView::menuAboutToShow, this, &ChatTab::addLinkEntries);
    ui.textEdit->setReplyCheck([this] {
        const MyIrcSession* ircSession = session();
        return type != StatusTab && ircSession && ircSession->canReply();
    });
    connect(ui.textEdit, &ChatView::replyRequested, this, &ChatTab::startReply);
    // Found by name by whatever reads the list without its view.
    nicks.setObjectName(QStringLiteral("nickList"));
    nicks.setParent(this);
    // A long names reply is sorted and shown after the lines that follow it.
    nicks.setBusyCheck([this] {
        const MyIrcSession* ircSession = session();
        return ircSession && ircSession->hasInputWaiting();
    });
    if (type == ChannelTab) {
        noise = new NoiseFilter([this](const QString& name) { return foldName(name); }, this);
        // Told in the view only: the log has every quit and join.
        connect(noise, &NoiseFilter::lineReady, this,
                [this](const QString& text) { lines.append(QString(), text, LineColor::Event); });
    }
    // At the top of the scrollback the user wants to read further back.
    const QScrollBar* bar = ui.textEdit->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (value == bar->minimum() && bar->maximum() > bar->minimum())
            askForOlder();
    });
}

ChatTab::~ChatTab() = default;

void ChatTab::setBuffer(MyIrcBuffer* buffer)
{
    ircBuffer = buffer;
    if (!buffer)
        return;
    connectBufferSignals(buffer, this);
    connect(buffer, &MyIrcBuffer::readMarkerReceived, this, &ChatTab::onReadMarkerReceived, Qt::UniqueConnection);
    if (type != StatusTab && logs) {
        const bool read = logRead;
        updateLogFile();
        // The history comes first, once: a buffer of a later connection
        // goes on below what the tab shows (unless it was emptied).
        if (read && !logPath.isEmpty() && ui.textEdit->isEmptyLog())
            readLog(true);
    }
    if (type == ChannelTab) {
        if (net)
            quietChoice = QuietChannels::choice(net->networkGroup(), foldName(buffer->receiver()));
        const NickRows rows = buffer->nickRows(); // the names the buffer holds already
        if (!rows.isEmpty())
            on_nicksReset(rows);
    }
    // What the session says about the registration is the server's
    // business, shown in Status.
    MyIrcSession* ircSession = buffer->session();
    if (type == StatusTab && ircSession) {
        connect(ircSession, &MyIrcSession::nickRetry, this, &ChatTab::onNickRetry, Qt::UniqueConnection);
        connect(ircSession, &MyIrcSession::nickRetryExhausted, this, &ChatTab::onNickRetryExhausted,
                Qt::UniqueConnection);
    }
}

void ChatTab::setLogs(ConversationLogs* pageLogs)
{
    logs = pageLogs;
}

void ChatTab::updateLogFile()
{
    const MyIrcSession* owner = session();
    if (type == StatusTab || !logs || !ircBuffer)
        return;
    logPath = logs->filePath(owner ? owner->host() : QString(), ircBuffer->receiver());
    // The first time the conversation has a log (it opens, or logging was
    // turned on), the log's end is read; a tab still empty shows it.
    if (!logPath.isEmpty() && !logRead)
        readLog(ui.textEdit->isEmptyLog());
}

QString ChatTab::historyEndText()
{
    return QStringLiteral("End of saved history");
}

QString ChatTab::noticeSpeaker(const QString& origin)
{
    return origin + whispers;
}

// Rendered straight into the view: no event, so no log line, no colour on
// the tab's label, no sound and no mention. Each line reads as it was shown:
// each kind as showLine() shows a live one (an event's own "--" mark in the
// log is not shown).
void ChatTab::readLog(bool showAsHistory)
{
    const QStringList saved = logs->lastLines(logPath, RecentLines::Capacity);
    if (!logRead)
        recent.seed(saved);
    logRead = true;
    if (!lastTime.isValid() && !saved.isEmpty())
        lastTime = LogHistory::parse(saved.last()).time;
    if (!showAsHistory || saved.isEmpty())
        return;
    const int first = qMax(0, saved.size() - LogHistory::DefaultLines);
    if (!firstTime.isValid()) {
        firstTime = LogHistory::parse(saved.at(first)).time;
        firstTags.clear();
    }
    for (int i = first; i < saved.size(); ++i) {
        const LogHistoryLine logged = LogHistory::parse(saved.at(i));
        EventLine line;
        if (!LogLine::split(logged.text, &line.kind, &line.nick, &line.text)) {
            line.kind = LogLine::Event; // a line of no known form reads as it stands
            line.text = logged.text;
        }
        showLine(line, LineColor::Detail, logged.time);
    }
    lines.append(QString(), historyEndText(), LineColor::Detail);
}

namespace {
QString msgidOf(const BufferEvent& event)
{
    return event.tags.isEmpty() ? QString() : event.tags.value(QStringLiteral("msgid"));
}
} // namespace

// The history's ends

MyIrcSession::HistoryMark ChatTab::historyMark() const
{
    return {lastTags.value(QStringLiteral("msgid")), lastTime};
}

// Asked once at a time, and only while the scrollback has room for more.
void ChatTab::askForOlder()
{
    ChatView* view = ui.textEdit;
    if (type == StatusTab || olderAsked || olderDone || !isVisible() || view->lineCount() >= ChatView::scrollbackLines)
        return;
    MyIrcSession* ircSession = session();
    if (ircSession && ircBuffer && ircSession->canFetchHistory()) {
        olderFirstTime = QDateTime();
        olderFirstTags.clear();
        olderAsked = ircSession->fetchOlderHistory(ircBuffer, {firstTags.value(QStringLiteral("msgid")), firstTime},
                                                   olderLines);
        return; // not asked: a request of this conversation still waits
    }
    olderFromLog();
}

void ChatTab::olderHistoryFetched(int count)
{
    olderAsked = false;
    if (ui.textEdit->prependOlder() > 0) {
        firstTime = olderFirstTime;
        firstTags = olderFirstTags;
        return;
    }
    if (count == 0)
        olderFromLog();
}

// Log lines are stamped to the second: those of the first line's second
// may be that line itself, so only earlier seconds count.
void ChatTab::olderFromLog()
{
    if (!logs || logPath.isEmpty() || !firstTime.isValid()) {
        olderDone = true;
        return;
    }
    const qint64 firstMs = firstTime.toMSecsSinceEpoch();
    const qint64 before = firstMs - firstMs % 1000;
    const QStringList saved = logs->lastLines(logPath, std::numeric_limits<int>::max());
    int end = saved.size(); // past the last line said before the view's first
    while (end > 0) {
        const QDateTime time = LogHistory::parse(saved.at(end - 1)).time;
        if (time.isValid() && time.toMSecsSinceEpoch() < before)
            break;
        --end;
    }
    const int from = qMax(0, end - olderLines);
    ui.textEdit->setCollectingOlder(true);
    for (int i = from; i < end; ++i) {
        const LogHistoryLine logged = LogHistory::parse(saved.at(i));
        EventLine line;
        if (!LogLine::split(logged.text, &line.kind, &line.nick, &line.text)) {
            line.kind = LogLine::Event;
            line.text = logged.text;
        }
        showLine(line, LineColor::Detail, logged.time);
    }
    ui.textEdit->setCollectingOlder(false);
    if (ui.textEdit->prependOlder() == 0) {
        olderDone = true;
        return;
    }
    firstTime = LogHistory::parse(saved.at(from)).time;
    firstTags.clear();
}

// What each kind of event writes in a log, from the line it shows; Status
// keeps none. Our own lines to a services bot carry no password into the file.
ChatTab::LogEntry ChatTab::logEntry(const BufferEvent& event, const EventLine& line) const
{
    if (!line.logged)
        return {};
    // A log line is one line: the breaks of a message of several lines are blanks there.
    const QString text = line.multiline ? QString(line.text).replace(QLatin1Char('\n'), QLatin1Char(' ')) : line.text;
    if (line.kind != LogLine::Event && event.own)
        return {line.kind, line.nick, SecretMask::maskSecrets(event.target, text)};
    return {line.kind, line.nick, text};
}

// The line goes to the writer, and its fingerprint to the replay check
// (nothing is looked up for a live line).
void ChatTab::logEvent(const BufferEvent& event, const EventLine& shown)
{
    if (!logs)
        return;
    const LogEntry entry = logEntry(event, shown);
    if (!entry.kind)
        return;
    const QString line = logs->append(logPath, event.time, *entry.kind, entry.nick, entry.text);
    if (!line.isEmpty())
        recent.add(line, msgidOf(event));
}

// Compared as its log line, in the log's resolution (the second, the kind,
// the sender, the text), or by msgid where both have one; a line of a
// conversation that keeps no log is still noted, so that a bouncer's buffer
// shows once in this run. Only replayed events come here.
bool ChatTab::isReplayedAgain(const BufferEvent& event, const EventLine& shown)
{
    if (type == StatusTab)
        return false;
    const LogEntry entry = logEntry(event, shown);
    if (!entry.kind)
        return false;
    const QString line = LogLine::format(event.time, *entry.kind, entry.nick, entry.text);
    const QString msgid = msgidOf(event);
    if (recent.contains(line, msgid))
        return true;
    if (event.older) // older than the log's end: the server keeps it, and the log stays in order
        return false;
    if (logs && !logPath.isEmpty())
        logs->appendLine(logPath, line);
    recent.add(line, msgid);
    return false;
}

// Made the first time it is asked for: most tabs never search, and a new
// tab costs less without it (a bouncer opens dozens at once).
FindBar* ChatTab::findBar()
{
    if (!finder) {
        finder = new FindBar(ui.textEdit, this);
        ui.gridLayout->addWidget(finder, 2, 0); // under the typing label's row
    }
    return finder;
}

void ChatTab::openFind()
{
    findBar()->open();
}

void ChatTab::setClock(Clock* newClock)
{
    clock = newClock;
    lines.setClock(newClock);
    if (noise)
        noise->setClock(newClock);
    if (typers)
        typers->setClock(newClock);
}

// Made at the first notice: most conversations never get one, and a
// bouncer opens dozens of tabs at once.
void ChatTab::on_typingReceived(const QString& origin, bool active)
{
    if (type == StatusTab)
        return;
    if (!typers) {
        if (!active)
            return;
        typers = new TypingWatch(
            clock, [this](const QString& name) { return foldName(name); }, this);
        typersLabel = new TypingLabel(this);
        ui.gridLayout->addWidget(typersLabel, 1, 0); // between the view and the host's input line
        connect(typers, &TypingWatch::changed, typersLabel, [this] { typersLabel->setText(typers->text()); });
    }
    typers->notice(origin, active);
}

void ChatTab::noteTyperEvent(const BufferEvent& event)
{
    switch (event.kind) {
    case BufferEvent::Message:
    case BufferEvent::Action:
    case BufferEvent::Notice:
    case BufferEvent::Parted:
    case BufferEvent::Quit: typers->stopped(event.origin); break;
    case BufferEvent::Kicked: typers->stopped(event.target); break;
    case BufferEvent::NickChanged: typers->renamed(event.origin, event.text); break;
    default: break;
    }
}

void ChatTab::onReadMarkerReceived(const QDateTime& time)
{
    if (type == StatusTab || ui.textEdit->isInFront())
        return;
    ui.textEdit->placeReadMarker(time);
    if (ui.textEdit->lastLineMs() <= LineTimes::msOf(time))
        emit readElsewhere();
}

qint64 ChatTab::lastLineMs() const
{
    return ui.textEdit->lastLineMs();
}

void ChatTab::showEvent(QShowEvent* event)
{
    settleNicks();
    if (type == ChannelTab)
        nickTree();
    QWidget::showEvent(event);
    ui.textEdit->setInFront(true);
}

void ChatTab::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    ui.textEdit->setInFront(false);
}

QString ChatTab::receiver() const
{
    return ircBuffer ? ircBuffer->receiver() : QString();
}

ChatView* ChatTab::view() const
{
    ui.textEdit->buildDocument();
    return ui.textEdit;
}

void ChatTab::flushSoon()
{
    ui.textEdit->flushSoon();
}

// Made when the tab is first shown, or asked for: a bouncer opens dozens
// of channels behind the one in front, and the list's model (the nicks)
// needs no view to stay up to date.
QTreeView* ChatTab::nickTree() const
{
    if (tree)
        return tree;
    auto* self = const_cast<ChatTab*>(this);
    tree = new QTreeView(ui.splitter); // beside the view
    tree->setObjectName(QStringLiteral("userTree"));
    tree->setMaximumWidth(220);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setAutoScroll(false);
    tree->setDropIndicatorShown(false);
    tree->setIndentation(1);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(false);
    tree->setExpandsOnDoubleClick(false);
    tree->setHeaderHidden(true);
    QHeaderView* header = tree->header();
    header->setMinimumSectionSize(15);
    header->setDefaultSectionSize(15);
    header->setHighlightSections(false);
    tree->setModel(&self->nicks);
    tree->setItemDelegate(new NickColorDelegate(&self->colors, tree));
    // The columns exist once the model is set; the flags column takes the
    // narrow default size.
    header->resizeSection(NickList::FlagsColumn, header->defaultSectionSize());
    if (type == ChannelTab) {
        connect(tree, &QTreeView::doubleClicked, self, &ChatTab::on_nickClicked);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tree, &QWidget::customContextMenuRequested, self, &ChatTab::openNickListMenu);
        tree->show();
    } else {
        tree->hide();
    }
    return tree;
}

MyIrcSession* ChatTab::session() const
{
    return ircBuffer ? ircBuffer->session() : nullptr;
}

QString ChatTab::foldName(const QString& name) const
{
    const MyIrcSession* ircSession = session();
    return ircSession ? ircSession->foldCase(name) : name.toCaseFolded();
}

void ChatTab::appendLine(const QString& origin, const QString& message, LineColor color)
{
    lines.append(origin, message, color, eventTime);
}

void ChatTab::appendNotice(const QString& message, LineColor color)
{
    lines.append(QString(), message, color, eventTime);
}

void ChatTab::sendMessage(const QString& text)
{
    if (!ircBuffer || type == StatusTab)
        return;
    if (ircBuffer->session() && !ircBuffer->session()->canSend(text)) {
        appendNotice(notUtf8Line(), LineColor::Error);
        return;
    }
    const QString answered = replyTo;
    cancelReply();
    MyIrcSession* ircSession = session();
    const bool sent = answered.isEmpty() || !ircSession ? ircBuffer->message(text)
                                                        : ircSession->reply(ircBuffer->receiver(), text, answered);
    if (!sent)
        appendNotice(QStringLiteral("Message could not be send"), LineColor::Error);
    emit messageSent();
}

// Made at the first reply: most conversations never get one.
void ChatTab::startReply(const QString& msgid)
{
    const ChatView::IdentifiedLine line = ui.textEdit->findLine(msgid);
    if (line.line < 0)
        return;
    replyTo = msgid;
    if (!replyNote) {
        replyNote = new QLabel(this);
        replyNote->setObjectName(QStringLiteral("replyLabel"));
        replyNote->setTextFormat(Qt::PlainText);
        ui.gridLayout->addWidget(replyNote, 3, 0); // under the find bar's row
    }
    replyNote->setText(QStringLiteral("Reply to %1 (Esc cancels)")
                           .arg(MessageUpdates::quote(line.origin, ui.textEdit->lineText(line.line))));
    replyNote->show();
}

void ChatTab::cancelReply()
{
    replyTo.clear();
    if (replyNote)
        replyNote->hide();
}

void ChatTab::sendAction(const QString& text)
{
    MyIrcSession* ircSession = session();
    if (!ircSession || type == StatusTab)
        return;
    if (!ircSession->action(ircBuffer->receiver(), text))
        appendNotice(QStringLiteral("Message could not be send"), LineColor::Error);
    emit messageSent();
}

void ChatTab::on_nickClicked(const QModelIndex& index)
{
    if (index.isValid())
        emit queryRequested(NickList::clickedText(index)); // the nick itself, not its shown form
}

QString ChatTab::nickOfLink(const QUrl& url)
{
    // A "#query:" link carries a speaker whose nick may hold characters that
    // the link keeps percent-encoded, so the anchor is read decoded.
    const QString text = url.fragment(QUrl::FullyDecoded);
    if (!url.toString().startsWith(QLatin1Char('#')) || !text.startsWith(QLatin1String("query:")))
        return QString();
    QString name = text.mid(6);
    if (name.endsWith(whispers)) // the speaker of a channel notice
        name.chop(whispers.size());
    return name;
}

void ChatTab::on_linkClicked(const QUrl& url)
{
    if (url.toString().startsWith(QLatin1Char('#'))) {
        const QString nick = nickOfLink(url);
        if (!nick.isEmpty())
            emit queryRequested(nick);
        return;
    }
    if (IrcFormat::isOpenableLink(url))
        QDesktopServices::openUrl(url);
}

QMenu* ChatTab::nickMenu(const QString& nick)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("nickMenu"));
    if (NickMenu::addEntries(menu, this, nick))
        return menu;
    delete menu;
    return nullptr;
}

void ChatTab::openNickListMenu(const QPoint& pos)
{
    const QModelIndex row = tree->indexAt(pos);
    if (!row.isValid())
        return;
    QMenu* menu = nickMenu(NickList::nickOf(row));
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(tree->viewport()->mapToGlobal(pos));
}

void ChatTab::addLinkEntries(QMenu* menu, const QString& anchor)
{
    const QString nick = anchor.isEmpty() ? QString() : nickOfLink(QUrl(anchor));
    if (!nick.isEmpty())
        NickMenu::addEntries(menu, this, nick);
}

// The line of each event; the name list follows the buffer's row signals.
void ChatTab::on_event(const BufferEvent& event)
{
    // Every line this event makes carries its time.
    const QScopedValueRollback<QDateTime> stamp(eventTime, event.time);
    // One line for the view and the log.
    const EventLine line = EventLine::of(event, type, receiver());
    // A bouncer or the server may replay what it replayed before, or what
    // we logged as it was said: such a line shows and is logged once.
    if (event.history) {
        if (isReplayedAgain(event, line))
            return;
    } else if (!logPath.isEmpty()) {
        logEvent(event, line);
    }
    // Lines from before the view's first one wait apart until their batch
    // is over (olderHistoryFetched()); any other line notes the last one.
    ui.textEdit->setCollectingOlder(event.older);
    const auto collected = qScopeGuard([this] { ui.textEdit->setCollectingOlder(false); });
    if (event.older) {
        if (!olderFirstTime.isValid() || LineTimes::msOf(event.time) < LineTimes::msOf(olderFirstTime)) {
            olderFirstTime = event.time;
            olderFirstTags = event.tags;
        }
    } else if (type != StatusTab) {
        lastTags = event.tags;
        lastTime = event.time;
        // Replayed lines may be older than the first line (a channel's
        // latest lines come after our join): only they are compared.
        if (!firstTime.isValid() || (event.history && LineTimes::msOf(event.time) < LineTimes::msOf(firstTime))) {
            firstTime = event.time;
            firstTags = event.tags;
        }
    }
    // Nothing to look up while nobody is shown typing.
    if (typers && !typers->isEmpty())
        noteTyperEvent(event);
    // Only these kinds ask the filter: a message costs it nothing here.
    if (noise && !event.history
        && (event.kind == BufferEvent::Joined || event.kind == BufferEvent::Parted || event.kind == BufferEvent::Quit
            || event.kind == BufferEvent::NickChanged)) {
        noise->setHideQuiet(hidesQuiet());
        if (noise->hides(event))
            return;
    }
    switch (event.kind) {
    case BufferEvent::Message:
    case BufferEvent::Action:
    case BufferEvent::Notice: {
        if (!line.shown)
            return;
        const bool mention = noteMessage(event);
        if (!event.tags.isEmpty()) // a reply's quote; the line's id
            updates.beforeMessage(event, eventTime);
        showLine(line, mention ? LineColor::Mention : line.color, eventTime);
        if (catchUp && catchUp->isRecording() && !event.own)
            noteMissed(event, mention);
        if (event.history || (event.kind == BufferEvent::Notice && event.own))
            return;
        // Status's notices (the server's, mostly) colour its label without a
        // sound, unless they name us.
        if (event.kind == BufferEvent::Notice && type == StatusTab && !mention) {
            emit activityShown();
            return;
        }
        shownMention = mention;
        emit messageShown(event.origin);
        return;
    }
    case BufferEvent::Motd:
        if (type != StatusTab)
            return;
        for (const QString& motdLine : event.params)
            appendNotice(motdLine, LineColor::Detail);
        break;
    case BufferEvent::Whois: showWhois(event); break;
    case BufferEvent::Redacted: {
        const QString sentence = updates.redact(event);
        // The log keeps the message as it was said, and this line after it.
        if (!sentence.isEmpty() && logs && !logPath.isEmpty() && !event.history)
            logs->append(logPath, event.time, LogLine::Event, QString(), sentence);
        return;
    }
    case BufferEvent::Reaction: updates.react(event); return;
    case BufferEvent::ReceiverChanged:
        printDiagnostic(QStringLiteral("receiver changed: ") + event.text);
        if (!logPath.isEmpty()) // a query follows its partner's nick to that nick's log
            updateLogFile();
        return;
    default: break;
    }
    if (line.shown)
        showLine(line, line.color, eventTime);
    // Addressed to someone else, or a line of the server's: a look, no sound.
    switch (event.kind) {
    case BufferEvent::Welcome:
    case BufferEvent::StrayMessage:
    case BufferEvent::StrayAction:
    case BufferEvent::Motd:
    case BufferEvent::Whois:
    case BufferEvent::Invited: noteActivity(event); break;
    case BufferEvent::ModeChanged:
        if (type == StatusTab)
            noteActivity(event);
        break;
    case BufferEvent::NickChanged:
        if (type == QueryTab)
            emit partnerRenamed(event.text); // only the partner's change reaches a query
        break;
    default: break;
    }
}

// How each kind of line reads in the view (see EventLine).
void ChatTab::showLine(const EventLine& line, LineColor color, const QDateTime& time)
{
    switch (line.kind) {
    case LogLine::Message:
        if (line.multiline)
            lines.appendLines(line.nick, line.text, color, time);
        else
            lines.append(line.nick, line.text, color, time);
        break;
    case LogLine::Action:
        lines.append(QString(), QStringLiteral("* %1 %2").arg(line.nick, line.text), color, time);
        break;
    case LogLine::Notice:
        if (type == StatusTab)
            lines.append(QString(), line.text, color, time);
        else
            lines.append(noticeSpeaker(line.nick), line.text, color, time);
        break;
    case LogLine::Event: lines.append(QString(), line.text, color, time); break;
    }
}

// Any private message is a mention; a private notice (services, bots) only
// when it names us.
bool ChatTab::noteMessage(const BufferEvent& event)
{
    if (event.own || event.history)
        return false;
    if (type == ChannelTab) {
        completion.spoke(event.origin);
        if (hidesQuiet()) // a cached switch: nothing is noted while it is off
            noise->spoke(event.origin);
    }
    return mentionTest && mentionTest(event.text, type == QueryTab && event.kind != BufferEvent::Notice);
}

// Only Status: a conversation's other lines (joins, parts, modes) never did.
void ChatTab::noteActivity(const BufferEvent& event)
{
    if (type == StatusTab && !event.own && !event.history)
        emit activityShown();
}

// Replayed history is never a mention on screen, but what it holds was
// missed all the same.
void ChatTab::noteMissed(const BufferEvent& event, bool mention)
{
    const bool isPrivate = type == QueryTab && event.kind != BufferEvent::Notice;
    catchUp->note(this, event, mention || (event.history && mentionTest && mentionTest(event.text, isPrivate)));
}

bool ChatTab::takeMention()
{
    return std::exchange(shownMention, false);
}

// Each reply in words (the event's params hold the reply codes), under a
// line that names the nick.
void ChatTab::showWhois(const BufferEvent& event)
{
    if (event.replies.isEmpty())
        return;
    appendNotice(event.target.isEmpty() ? QStringLiteral("- Whois list")
                                        : QStringLiteral("- Whois of %1").arg(event.target),
                 LineColor::Event);
    QList<WhoisReply> replies;
    for (int i = 0; i < event.replies.size(); ++i)
        replies.append({event.params.value(i).toInt(), event.replies.at(i)});
    const QDateTime now = event.time.isValid() ? event.time : QDateTime::currentDateTime();
    for (const QString& line : WhoisFormatter::lines(replies, now))
        appendNotice(QStringLiteral("  - ") + line, LineColor::Detail);
    appendNotice(QStringLiteral("End of /WHOIS list."), LineColor::Event);
}

void ChatTab::on_nickAdded(const QString& nick, const QString& prefix)
{
    if (!nicksDue)
        nicks.add(nick, prefix, true);
    completion.add(nick);
}

void ChatTab::on_nickRemoved(const QString& nick)
{
    if (!nicksDue)
        nicks.remove(nick);
    completion.remove(nick);
}

void ChatTab::on_nickRenamed(const QString& oldNick, const QString& newNick)
{
    if (!nicksDue)
        nicks.rename(oldNick, newNick);
    completion.rename(oldNick, newNick);
}

void ChatTab::on_nickPrefixChanged(const QString& nick, const QString& prefix)
{
    if (!nicksDue)
        nicks.setFlags(nick, prefix);
}

// A names reply, however long, is one replacement sorted once; a long one
// fills the nick list a slice at a time, and the completion sorts its nicks
// when it is first used. The nick list of a tab behind others waits while
// the server's lines are coming (a bouncer's burst names dozens of channels
// before their history): the lines come first, and the lists are sorted
// once the burst is over, or when the tab comes to the front, or anything
// reads the list, whichever comes first. The buffer holds the names
// meanwhile, with every later change.
void ChatTab::on_nicksReset(const NickRows& rows)
{
    QStringList names;
    names.reserve(rows.size());
    for (const NickRow& row : rows)
        names.append(row.nick);
    completion.setNicks(names);
    if (nicksDue || (!rows.isEmpty() && defersNicks())) {
        if (!nicksDue) {
            nicksDue = true;
            nicksAfterBurst
                = connect(session(), &MyIrcSession::caughtUp, this, [this] { settleNicksSoon(false); });
            // A flood that never lets the session catch up holds the list back no longer than this.
            (clock ? clock : Clock::system())->singleShot(nickWaitMs, this, [this] { settleNicksSoon(true); });
        }
        return;
    }
    resetNickModel(rows);
}

namespace {

// The tabs of a session whose nick lists wait to be taken in: a few
// milliseconds' worth per pass of the event loop, so that the dozens of
// lists of a bouncer's burst do not hold up painting and input all at once,
// and only while none of the server's bytes wait to be handled: the lines
// of the burst come first, and what nobody sees yet follows once the session
// caught up. A list overdue (it waited nickWaitMs through a flood that never
// lets the session catch up) is taken in all the same. A child of the
// session, found by its name.
class NickSettler : public QObject
{
public:
    static constexpr qint64 sliceMs = 4;

    explicit NickSettler(MyIrcSession* session)
        : QObject(session)
        , session(session)
    {
        setObjectName(QStringLiteral("nickSettler"));
        pass.setSingleShot(true);
        pass.setInterval(0);
        connect(&pass, &QTimer::timeout, this, [this] { settleSome(); });
        connect(session, &MyIrcSession::caughtUp, this, [this] {
            if (!due.isEmpty() && !pass.isActive())
                pass.start();
        });
    }

    static NickSettler* of(MyIrcSession* session)
    {
        auto* found = session->findChild<QObject*>(QStringLiteral("nickSettler"), Qt::FindDirectChildrenOnly);
        return found ? static_cast<NickSettler*>(found) : new NickSettler(session);
    }

    void add(ChatTab* tab, bool overdue)
    {
        (overdue ? urgent : due).append(tab);
        if (!pass.isActive())
            pass.start();
    }

private:
    // Wall-clock time on purpose: the slice is the event loop's, whatever clock the tabs run on.
    void settleSome()
    {
        QElapsedTimer spent;
        spent.start();
        const auto settleFrom = [&spent](QList<QPointer<ChatTab>>& tabs) {
            while (!tabs.isEmpty() && spent.elapsed() < sliceMs) {
                const QPointer<ChatTab> tab = tabs.takeFirst();
                if (tab)
                    tab->settleNicks();
            }
        };
        const bool linesWait = session->hasInputWaiting(); // asked of the system once a pass
        settleFrom(urgent);
        if (urgent.isEmpty() && !linesWait)
            settleFrom(due);
        // The rest in the next pass; lists that wait for the lines, when the session caught up.
        if (!urgent.isEmpty() || (!due.isEmpty() && !linesWait))
            pass.start();
    }

    MyIrcSession* session;
    QList<QPointer<ChatTab>> due;
    QList<QPointer<ChatTab>> urgent;
    QTimer pass;
};

} // namespace

void ChatTab::settleNicksSoon(bool overdue)
{
    disconnect(nicksAfterBurst);
    if (!nicksDue)
        return;
    if (MyIrcSession* ircSession = session())
        NickSettler::of(ircSession)->add(this, overdue);
    else
        settleNicks();
}

bool ChatTab::defersNicks() const
{
    const MyIrcSession* ircSession = session();
    return !isVisible() && ircSession && ircSession->isHandlingLines();
}

void ChatTab::settleNicks()
{
    if (!nicksDue)
        return;
    nicksDue = false;
    disconnect(nicksAfterBurst);
    resetNickModel(ircBuffer ? ircBuffer->nickRows() : NickRows());
}

void ChatTab::resetNickModel(const NickRows& rows)
{
    if (MyIrcSession* ircSession = session())
        nicks.setPrefixOrder(ircSession->nickPrefixes());
    QList<QPair<QString, QString>> pairs;
    pairs.reserve(rows.size());
    for (const NickRow& row : rows)
        pairs.append({row.nick, row.prefix});
    nicks.replaceAll(pairs);
    if (ircBuffer) {
        for (const auto& [nick, info] : ircBuffer->knownNickInfos())
            nicks.setInfo(nick, info);
    }
}

// Away nicks are dimmed; the tooltip says what is known of the nick.
void ChatTab::on_nickInfoChanged(const QString& nick)
{
    if (ircBuffer && !nicksDue)
        nicks.setInfo(nick, ircBuffer->nickInfo(nick));
}

void ChatTab::onNickRetry(const QString& newNick, const QString& refusedNick, const QString& reason)
{
    appendNotice(QStringLiteral("%1: %2 (trying %3)").arg(refusedNick, reason, newNick), LineColor::Error);
}

void ChatTab::onNickRetryExhausted(const QString& refusedNick, const QString& reason)
{
    appendNotice(QStringLiteral("%1: %2 (no further tries; choose one with /nick)").arg(refusedNick, reason),
                 LineColor::Error);
}

bool ChatTab::hidesQuiet() const
{
    return quietChoice >= 0 ? quietChoice == 1 : Settings::hideQuiet();
}

void ChatTab::setHideQuiet(bool hide)
{
    quietChoice = hide ? 1 : 0;
    if (noise)
        noise->setHideQuiet(hide);
    if (net && ircBuffer)
        QuietChannels::setChoice(net->networkGroup(), foldName(ircBuffer->receiver()), hide);
}

void ChatTab::addChannelEntries(QMenu* menu)
{
    if (type != ChannelTab)
        return;
    menu->addSection(QStringLiteral("Channel"));
    QAction* hide = menu->addAction(QStringLiteral("Hide joins and parts of the quiet"));
    hide->setObjectName(QStringLiteral("hideQuietAction"));
    hide->setCheckable(true);
    hide->setChecked(hidesQuiet());
    connect(hide, &QAction::toggled, this, &ChatTab::setHideQuiet);
}

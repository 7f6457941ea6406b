// Conversation tabs: the line every event writes, its colour, the nick list,
// rendering through the templates, links and escaping.
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "clock.h"
#include "conversationlogs.h"
#include "hostedplugin.h"
#include "ircformat.h"
#include "linerenderer.h"
#include "loghistory.h"
#include "logline.h"
#include "messageupdates.h"
#include "myircsession.h"
#include "nicklist.h"
#include "settings.h"
#include "sound.h"
#include "stdoutcapture.h"
#include "step.h"
#include "tabprobe.h"
#include "tabwidget.h"
#include "testmain.h"
#include "typingsender.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextObjectInterface>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

namespace {

// The rows a nick list shows for nick -> flags: by the highest prefix in
// order (one not in order after them, none last), then by name.
QStringList rowsInOrder(const QMap<QString, QString>& flags, const QString& order)
{
    // Ranks a flag string by its first character only. An empty string ranks last (order.size() +
    // 1), a first character missing from order ranks just before that (order.size()), and any
    // other takes its index in order. With order "~&@%+", "@" ranks 2, "x" ranks 5 and "" ranks 6,
    // so a nick with an unknown flag sorts between the known flags and the plain nicks.
    const auto rank = [&order](const QString& f) {
        if (f.isEmpty())
            return int(order.size()) + 1;
        const int at = order.indexOf(f.at(0));
        return at < 0 ? int(order.size()) : at;
    };
    // The keys come from a QMap, so they start in the map's plain string order; the sort below
    // replaces that order entirely, and on equal rank it uses localeAwareCompare instead.
    QStringList nicks = flags.keys();
    // Rank is compared first and the locale's order of names only when the two ranks are equal.
    // Each rank is recomputed per comparison, which keeps the lambda free of extra state.
    std::sort(nicks.begin(), nicks.end(), [&](const QString& a, const QString& b) {
        if (rank(flags.value(a)) != rank(flags.value(b)))
            return rank(flags.value(a)) < rank(flags.value(b));
        return a.localeAwareCompare(b) < 0;
    });
    // Each row is the flags followed by the nick, e.g. "@carol" or "bob". This is the "flags+nick"
    // form the tests compare with nickRows(tab).
    QStringList rows;
    for (const QString& nick : nicks)
        rows << flags.value(nick) + nick;
    return rows;
}

using Emit = std::function<void(MyIrcBuffer*)>;
/// Shows a line in tab, or through the page's registry.
using Show = std::function<void(ChatTab* tab, TabRegistry* tabs)>;

// An event as the session delivers it: a tab renders what event() carries
// (the signals of each kind are for other listeners).
BufferEvent ev(BufferEvent::Kind kind, const QString& origin, const QString& text = QString(),
               const QString& target = QString(), const QStringList& params = QStringList())
{
    // Builds the event the way a buffer would emit it. Fields not passed here (own, history, code,
    // tags, replies, multiline) keep whatever a default BufferEvent holds, and the tests set them
    // afterwards where a case needs them.
    BufferEvent event;
    event.kind = kind;
    // The stamp is the moment the event is built, not a fixed time. Tests that compare shown text
    // therefore match with endsWith, or strip the leading stamp, rather than comparing whole
    // lines.
    event.time = QDateTime::currentDateTime();
    event.origin = origin;
    event.text = text;
    event.target = target;
    event.params = params;
    return event;
}

// Chooses the kind from the code: a code of at most 3 with at least two params becomes Welcome,
// anything else Numeric. The text is params.value(1), empty when only the nick is given.
// numeric(1, {"me", "Welcome home"}) is a Welcome reading "Welcome home", while numeric(2, {"me"})
// stays a Numeric with no text.
BufferEvent numeric(uint code, const QStringList& params)
{
    BufferEvent event
        = ev(code <= 3 && params.size() >= 2 ? BufferEvent::Welcome : BufferEvent::Numeric, "srv", params.value(1));
    // code and params are set after ev(), which takes neither a code nor, here, any params. This
    // keeps the whole param list on the event, not only the second entry used as text.
    event.code = code;
    event.params = params;
    return event;
}

// Records the links handed to the desktop instead of opening them.
class LinkSink : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to open(), in arrival order. linkClicks() counts them to tell whether a
    // click went to the desktop.
    QList<QUrl> opened;
public slots:
    // QDesktopServices::setUrlHandler is given this slot by its name, "open", so the slot must
    // keep that name and take a QUrl, or no link reaches the sink.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

// Registering the two std::function types as metatypes is what lets QTest::addColumn and QFETCH
// carry them as test data.
Q_DECLARE_METATYPE(Emit)
Q_DECLARE_METATYPE(Show)

class tst_ChatTab : public QObject
{
    Q_OBJECT

private slots:
    // init() and cleanup() bracket every test function and every data row. Each gets a fresh
    // HostedPlugin and loses it afterwards, so tabs and session state never carry over from one
    // case to the next.
    void init();
    void cleanup();
    void eventLines_data();
    void eventLines();
    void whoisLineShapes_data();
    void whoisLineShapes();
    void noticeLayoutPerTabKind_data();
    void noticeLayoutPerTabKind();
    void emptyMessageLeavesNoTrace();
    void nickListKeepsOneRowPerNickSorted();
    void nickListFlagsFromModeAndNames();
    void nickListOrderAfterManyChanges();
    void nickListNamesReplyIsOneModelChange_data();
    void nickListNamesReplyIsOneModelChange();
    void nickListChangesWhileFilling_data();
    void nickListChangesWhileFilling();
    void nickListFillWaitsForTheLinesAfterIt();
    void queuedLinesAreInWhenTheViewIsRead();
    void selectionStaysWhenOldLinesGo();
    void tabBehindKeepsItsLinesCompact();
    void documentForgetsFormatsOfLinesGone();
    void floodInFrontShowsItsTail_data();
    void floodInFrontShowsItsTail();
    void linesAreSeparatedByExactlyOneBreak();
    void chatLineCarriesTimeOriginLinkAndClass();
    void filledLinesEqualParsedLines_data();
    void filledLinesEqualParsedLines();
    void randomLinesEqualParsedLines();
    void coloursFromTheStyleSheet_data();
    void coloursFromTheStyleSheet();
    void hostileOriginAndMessageAreEscaped_data();
    void hostileOriginAndMessageAreEscaped();
    void linkClicks_data();
    void linkClicks();
    void nickListCellClicks_data();
    void nickListCellClicks();
    void selectionSurvivesANewLine_data();
    void selectionSurvivesANewLine();
    void dataFolderTemplateAppliesFromTheNextLine();
    void dataFolderStyleSheetAppliesToNewTabs();
    void emptyTemplateGivesAnEmptyLine();
    void templateEventStaysOneLine_data();
    void templateEventStaysOneLine();
    void templateScrollbackCountsEvents();
    void templateImagesShownOrTheirAltText();
    void sendFromStatusTabDoesNothing();
    void incomingMessageNotification_data();
    void incomingMessageNotification();
    void linesThatColourATabBehind_data();
    void linesThatColourATabBehind();
    void failedSendShowsTheLineAndStillSounds();
    void receiverChangedLineIsEscaped_data();
    void receiverChangedLineIsEscaped();
    void typingLabelSaysWhoIsTyping_data();
    void typingLabelSaysWhoIsTyping();
    void typingExpiresOnTheClock();
    void typingLabelIsOneLineUnderTheView();
    void typingLineTexts_data();
    void typingLineTexts();
    void laterMessagesUpdateLines_data();
    void laterMessagesUpdateLines();
    void reactionsTellWhoOnHover();
    void replyFromTheLineMenu();

private:
    // makeTab gives a tab with a fresh buffer to emit on, lastLine and colourOf read the last line
    // shown, and writeDataFile puts a file into the plug-in's data folder.
    ChatTab* makeTab(TabType type, const QString& label);
    QString lastLine(ChatTab* tab) const;
    QString colourOf(ChatTab* tab, const QString& text) const;
    void writeDataFile(const QString& name, const QByteArray& content);

    ManualClock clock; // outlives every page it was given to
    HostedPlugin* host = nullptr;
};

void tst_ChatTab::init()
{
    // The whole test stops here if the host never reports the plug-in hooked in, so no test
    // touches host->chat on a page that is not there.
    host = new HostedPlugin;
    QVERIFY(host->waitHooked());
}

void tst_ChatTab::cleanup()
{
    // Deleting the host ends this test's page. The pointer is reset so nothing can reach a deleted
    // host before the next init().
    delete host;
    host = nullptr;
}

ChatTab* tst_ChatTab::makeTab(TabType type, const QString& label)
{
    // Status is never opened: the host's own Status tab is reused. Every other kind is opened with
    // false, so it starts behind the tab in front, as laterMessagesUpdateLines() shows by building
    // the document itself for a tab opened in front.
    ChatTab* tab = type == StatusTab ? host->tab("Status") : host->chat->openTab(label, type, false);
    // Each call gives the tab a new MyIrcBuffer named after the label and made with the session.
    // Tests then emit signals on tab->buffer() directly instead of receiving anything from a
    // server.
    tab->setBuffer(new MyIrcBuffer(label, host->chat->session()));
    return tab;
}

QString tst_ChatTab::lastLine(ChatTab* tab) const
{
    // Reads through tab->view(), which has the queued lines in first, as
    // queuedLinesAreInWhenTheViewIsRead() checks. The last line is trimmed so padding does not
    // matter; callers match its end because the line starts with its time stamp.
    const QStringList lines = tab->view()->toPlainText().split('\n');
    return lines.last().trimmed();
}

// The foreground colour of the fragment that holds text, in the last line.
QString tst_ChatTab::colourOf(ChatTab* tab, const QString& text) const
{
    // Only the document's last block is searched, and the first fragment holding the text decides.
    // An empty result means no fragment held it, which then fails the caller's comparison with
    // colourOfClass.
    const QTextBlock block = tab->view()->document()->lastBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().text().contains(text))
            return it.fragment().charFormat().foreground().color().name();
    }
    return QString();
}

void tst_ChatTab::writeDataFile(const QString& name, const QByteArray& content)
{
    // mkpath creates irc_plugin under the host's data folder when it is missing. The file is
    // opened with Truncate so a shorter new template leaves nothing of an older, longer one, and
    // it is closed when it goes out of scope, before the test goes on.
    QDir().mkpath(host->dataFolder() + "irc_plugin");
    QFile file(host->dataFolder() + "irc_plugin/" + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void tst_ChatTab::eventLines_data()
{
    // Each row pairs a tab kind with what its buffer emits. It gives the ending of the last line
    // shown, the LineColor number the line's last word must be painted in, and, for channel tabs,
    // the nick list afterwards. An empty line column means the view must stay exactly as it was.
    QTest::addColumn<int>("type");
    QTest::addColumn<Emit>("emitEvent");
    QTest::addColumn<QString>("line"); // empty: no line at all
    QTest::addColumn<int>("colour");
    QTest::addColumn<QStringList>("nicks"); // the nick list afterwards, "flags+nick" per row

    // The rows that only write a line keep this list unchanged. eventLines() starts every channel
    // tab from these two nicks through nicksReset.
    const QStringList start{"alice", "bob"};
    // The join, part, quit, rename and kick rows emit the nick-list signal before the event. Both
    // the line written and the list left behind are checked from the same row.
    QTest::newRow("join") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->nickAdded("carol", QString());
        emit b->event(ev(BufferEvent::Joined, "carol", "", "#chan"));
    }) << "== carol has joined #chan"
                          << 15 << QStringList{"alice", "bob", "carol"};
    QTest::newRow("part") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->nickRemoved("bob");
        emit b->event(ev(BufferEvent::Parted, "bob", "bye now", "#chan"));
    }) << "== bob has left [bye now]"
                          << 15 << QStringList{"alice"};
    QTest::newRow("quit") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->nickRemoved("alice");
        emit b->event(ev(BufferEvent::Quit, "alice", "Ping timeout"));
    }) << "== alice quit [Ping timeout]"
                          << 15 << QStringList{"bob"};
    QTest::newRow("nick") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->nickRenamed("alice", "zed");
        emit b->event(ev(BufferEvent::NickChanged, "alice", "zed"));
    }) << "== alice has changed nick to zed"
                          << 15 << QStringList{"bob", "zed"};
    QTest::newRow("channel mode") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::ModeChanged, "alice", "+o", "#chan", {"bob"}));
    }) << "== alice sets mode: +o bob"
                                  << 15 << start;
    // With no params the line stops at the mode itself, with no trailing blank or argument.
    QTest::newRow("channel mode without arguments") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::ModeChanged, "alice", "+m", "#chan"));
    }) << "== alice sets mode: +m" << 15 << start;
    QTest::newRow("user mode in status") << int(StatusTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::ModeChanged, "me", "+i", "me"));
    }) << "== Usermode change: +i" << 15 << QStringList();
    // A mode change in a query writes no line. Colour 0 is never compared, because eventLines()
    // checks colours only for rows with a line.
    QTest::newRow("mode in query") << int(QueryTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::ModeChanged, "x", "+i", "x"));
    }) << "" << 0 << QStringList();
    QTest::newRow("topic change") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::TopicChanged, "bob", "new topic", "#chan"));
    }) << "== bob changed the topic of #chan to: new topic"
                                  << 15 << start;
    // For an invitation, text carries the channel and target the nick invited, and the line goes
    // to Status.
    QTest::newRow("invite") << int(
        StatusTab) << Emit([](MyIrcBuffer* b) { emit b->event(ev(BufferEvent::Invited, "bob", "#secret", "me")); })
                            << "== bob invites you to join #secret" << 15 << QStringList();
    // For a kick, origin is the kicker and target the nick kicked. The channel in the line comes
    // from the tab, whose label here is "#chan".
    QTest::newRow("kick") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->nickRemoved("bob");
        emit b->event(ev(BufferEvent::Kicked, "alice", "flood", "bob"));
    }) << "== bob was kicked from #chan by alice [flood]"
                          << 13 << QStringList{"alice"};
    QTest::newRow("topic") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::Topic, "srv", "all about Qt", "#chan"));
    }) << "== Topic: all about Qt"
                           << 4 << start;
    // A message of the day comes as params. In Status the last line shown is its last param, so
    // two params end the view with "== second".
    QTest::newRow("motd in status") << int(StatusTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::Motd, "srv", "", "", {"first", "second"}));
    }) << "== second" << 4 << QStringList();
    // The same event in a channel tab writes nothing; the row's colour is never read.
    QTest::newRow("motd in channel") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::Motd, "srv", "", "", {"first"}));
    }) << "" << 0 << start;
    QTest::newRow("message") << int(ChannelTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::Message, "bob", "hello there", "#chan"));
    }) << "<bob> hello there" << 2
                             << start;
    QTest::newRow("action") << int(
        ChannelTab) << Emit([](MyIrcBuffer* b) { emit b->event(ev(BufferEvent::Action, "bob", "waves", "#chan")); })
                            << "== * bob waves" << 2 << start;
    QTest::newRow("action in a query") << int(QueryTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::Action, "bob", "nods", "me"));
    }) << "== * bob nods" << 19 << QStringList(); // private: a mention
    QTest::newRow("stray message in status") << int(StatusTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::StrayMessage, "bob", "psst", "someoneelse"));
    }) << "<bob> (to someoneelse) psst" << 2 << QStringList();
    QTest::newRow("stray action in status") << int(StatusTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::StrayAction, "bob", "waves", "Status"));
    }) << "== * bob (to Status) waves" << 2 << QStringList();
    // A CTCP request and an unknown command write nothing in Status; eventLines() then checks that
    // the whole text is unchanged.
    QTest::newRow("ctcp request") << int(StatusTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::CtcpRequest, "bob", "VERSION", "me"));
    }) << "" << 0 << QStringList();
    QTest::newRow("unknown") << int(StatusTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(ev(BufferEvent::Unknown, "srv", "FOO", "", {"x"}));
    }) << "" << 0 << QStringList();
    QTest::newRow("welcome numeric") << int(StatusTab) << Emit([](MyIrcBuffer* b) {
        emit b->event(numeric(1, {"me", "Welcome home"}));
    }) << "== Welcome home" << 2 << QStringList();
    // A welcome code with only the nick is not a Welcome in numeric(): it becomes a Numeric with
    // empty text, and nothing is written.
    QTest::newRow("short welcome") << int(StatusTab) << Emit([](MyIrcBuffer* b) { emit b->event(numeric(2, {"me"})); })
                                   << "" << 0 << QStringList();
    // named by the channel, in the tab in front when the channel has none (tst_conversation)
    QTest::newRow("join refused") << int(StatusTab) << Emit([](MyIrcBuffer* b) {
        emit b->session()->joinRefused("#x", "Cannot join channel (+b)", MyIrcSession::JoinRefusal::Banned);
    }) << "== #x: Cannot join channel (+b)"
                                  << 13 << QStringList();
}

void tst_ChatTab::eventLines()
{
    QFETCH(int, type);
    QFETCH(Emit, emitEvent);
    QFETCH(QString, line);
    QFETCH(int, colour);
    QFETCH(QStringList, nicks);

    // Labels fit the rows: "#chan" for channels and "bob" for queries. For Status the label only
    // names the new buffer, since makeTab reuses the existing Status tab.
    const QString label = type == ChannelTab ? "#chan" : type == QueryTab ? "bob" : "irc.test";
    ChatTab* tab = makeTab(TabType(type), label);
    // Each row logs into its own temporary folder, removed when the row ends. updateLogFile() runs
    // after setLogs and before the event, so the line the event writes goes into that folder.
    QTemporaryDir logFolder;
    ConversationLogs logs([&logFolder] { return logFolder.path() + '/'; });
    tab->setLogs(&logs);
    tab->updateLogFile();
    // alice and bob are given in reverse order, so the rows' expected lists also show the sort.
    if (type == ChannelTab)
        emit tab->buffer()->nicksReset({{"bob", QString()}, {"alice", QString()}});
    // The text before the event is kept whole, so a row without a line proves the event added
    // nothing, not even an empty line.
    const QString before = tab->view()->toPlainText();
    emitEvent(tab->buffer());

    if (line.isEmpty()) {
        QCOMPARE(tab->view()->toPlainText(), before);
    } else {
        QVERIFY2(lastLine(tab).endsWith(line), qPrintable(lastLine(tab)));
        // Only the last blank-separated word is looked up for its colour. For the kick row that is
        // "[flood]", for the join row "#chan", so the colour checked is the message part's, never
        // that of the stamp or the "==" marker.
        const QString text = line.section(' ', -1);
        QCOMPARE(colourOf(tab, text), colourOfClass(colour));
    }
    if (type == ChannelTab)
        QCOMPARE(nickRows(tab), nicks);

    // A conversation logs the line it shows, word for word (Status keeps no
    // log): the logged line, shown as its kind reads, is the line shown.
    const QStringList logged = type == StatusTab ? QStringList() : logs.lastLines(tab->logFile(), 2);
    // lastLines is asked for two lines, so a second logged line would show as a size of 2. Status
    // and rows without a line must log nothing at all.
    QCOMPARE(logged.size(), type == StatusTab || line.isEmpty() ? 0 : 1);
    if (!logged.isEmpty()) {
        LogLine::Kind kind = LogLine::Event;
        QString nick;
        QString text;
        // LogHistory::parse takes the stamp off the logged line, and LogLine::split recovers kind,
        // nick and text. The QVERIFY fails when the logged text cannot be split.
        QVERIFY(LogLine::split(LogHistory::parse(logged.first()).text, &kind, &nick, &text));
        // section(' ', 1) drops the first blank-separated field, the stamp, so the line shown
        // first and the one shown again compare equal although they were written at different
        // times.
        const auto shownLast = [tab] { return tab->view()->document()->lastBlock().text().section(' ', 1); };
        const QString shown = shownLast();
        // The logged line is shown again through the tab's own append calls, by kind: a message as
        // a chat line, an action with "* nick" put back in front, any other kind as a notice, all
        // in the row's colour. If the log lost or changed anything, the line shown again would
        // differ from the first.
        if (kind == LogLine::Message)
            tab->appendLine(nick, text, LineColor(colour));
        else
            tab->appendNotice(kind == LogLine::Action ? QStringLiteral("* %1 %2").arg(nick, text) : text,
                              LineColor(colour));
        QCOMPARE(shownLast(), shown);
    }
}

// Each reply in words, by its code (the event's params); the formatter's own
// table is in tst_whoisformatter.
void tst_ChatTab::whoisLineShapes_data()
{
    // The code goes in as the event's only param, the entry as the IRC layer lists a reply, and
    // the shown column holds the entry lines the tab must write between a header and an end line.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("entry");
    QTest::addColumn<QStringList>("shown");
    // An unknown code shows every param after the first, joined by blanks: {"a", "b", "c"} becomes
    // "  - b c".
    QTest::newRow("unknown code") << "399" << QStringList{"a", "b", "c"} << QStringList{"  - b c"};
    QTest::newRow("user reply") << "311" << QStringList{"me", "bob", "~bob", "host", "*", "Bob B"}
                                << QStringList{"  - user@host: ~bob@host", "  - real name: Bob B"};
    // 192 seconds idle read as "3 min 12 s"; the second number is read as the sign-on time and
    // shown on its own line.
    QTest::newRow("idle and sign-on") << "317" << QStringList{"me", "bob", "192", "1700049600", "seconds idle"}
                                      << QStringList{"  - idle 3 min 12 s", "  - signed on Nov 15 2023 "};
    QTest::newRow("account") << "330" << QStringList{"me", "bob", "bobacct", "is logged in as"}
                             << QStringList{"  - logged in as bobacct"};
    QTest::newRow("no code") << "" << QStringList{"me"} << QStringList{};
}

void tst_ChatTab::whoisLineShapes()
{
    QFETCH(QString, code);
    QFETCH(QStringList, entry);
    QFETCH(QStringList, shown);
    ChatTab* tab = makeTab(StatusTab, "irc.test");
    BufferEvent whois = ev(BufferEvent::Whois, "irc.test");
    whois.replies = {entry};
    whois.params = QStringList{code};
    // The target is the entry's second field, the nick asked about; the "no code" row has none, so
    // its target stays empty.
    whois.target = entry.value(1); // as the IRC layer names it
    emit tab->buffer()->event(whois);
    const QStringList lines = tab->view()->toPlainText().split('\n');
    // The entry lines sit between a header and an end line, so the view holds two lines more than
    // the shown column. The "no code" row writes the header and end line only.
    QCOMPARE(lines.size(), shown.size() + 2);
    // With no target the header names a whois list instead of a nick.
    const QString header = whois.target.isEmpty() ? "== - Whois list" : "== - Whois of " + whois.target;
    QVERIFY2(lines.first().trimmed().endsWith(header), qPrintable(lines.first()));
    QVERIFY(lines.last().trimmed().endsWith("== End of /WHOIS list."));
    QCOMPARE(colourOf(tab, "End of"), colourOfClass(15));
    // the entry lines keep their leading blanks, in the document's text and as shown
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(lines.at(i + 1).contains("== " + shown.at(i)), qPrintable(lines.at(i + 1)));
}

void tst_ChatTab::noticeLayoutPerTabKind_data()
{
    // In Status a notice is a plain "==" line with no speaker link. In channels and queries the
    // speaker reads "<bob whispers>" and links to "#query:bob whispers", which linkClicks() shows
    // still opens a query with bob.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("colour");
    QTest::addColumn<QString>("speakerLink");
    QTest::newRow("status") << int(StatusTab) << "== the notice" << 2 << "";
    QTest::newRow("channel") << int(ChannelTab) << "<bob whispers> the notice" << 14 << "#query:bob whispers";
    QTest::newRow("query") << int(QueryTab) << "<bob whispers> the notice" << 14 << "#query:bob whispers";
}

void tst_ChatTab::noticeLayoutPerTabKind()
{
    QFETCH(int, type);
    QFETCH(QString, line);
    QFETCH(int, colour);
    QFETCH(QString, speakerLink);
    ChatTab* tab = makeTab(TabType(type), type == ChannelTab ? "#chan" : "bob");
    emit tab->buffer()->event(ev(BufferEvent::Notice, "bob", "the notice", "me"));
    QVERIFY2(lastLine(tab).endsWith(line), qPrintable(lastLine(tab)));
    QCOMPARE(colourOf(tab, "the notice"), colourOfClass(colour));
    // Every anchor of the line is visited and the last one is kept, so the check is on the
    // speaker's link. Status's row expects an empty speakerLink.
    QString href;
    const QTextBlock block = tab->view()->document()->lastBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isAnchor())
            href = it.fragment().charFormat().anchorHref();
    }
    QCOMPARE(decodedLink(href), speakerLink);
}

void tst_ChatTab::emptyMessageLeavesNoTrace()
{
    // Status is put in front so the channel tab, at index 1, is behind. A message there would
    // otherwise colour its label.
    ChatTab* tab = makeTab(ChannelTab, "#chan");
    host->chat->selectTab("Status");
    const QColor before = host->chat->tabWidget()->tabBar()->tabTextColor(1);
    // An empty message must print nothing on stdout, add no line and leave the label's colour as
    // it was.
    StdoutCapture capture;
    emit tab->buffer()->event(ev(BufferEvent::Message, "bob", QString(), "#chan"));
    QCOMPARE(capture.finish(), QByteArray());
    QVERIFY(tab->view()->toPlainText().isEmpty());
    QCOMPARE(host->chat->tabWidget()->tabBar()->tabTextColor(1), before);
}

void tst_ChatTab::nickListKeepsOneRowPerNickSorted()
{
    ChatTab* tab = makeTab(ChannelTab, "#chan");
    // Two adds of the same nick must leave a single row.
    emit tab->buffer()->nickAdded("bob", QString());
    emit tab->buffer()->nickAdded("bob", QString());
    QCOMPARE(nickRows(tab), QStringList{"bob"});
    QCOMPARE(tab->nickTree()->header()->sectionSize(0), 15); // the flags column is narrow
    // These calls change the list directly, without the buffer's signals; the reset below then
    // shows what the buffer's whole list does to rows already flagged.
    tab->nickList().setFlags("bob", "+");
    tab->nickList().add("carol", "@", true);
    tab->nickList().add("adam", "", true);
    tab->nickList().add("dave", "@", true);
    // a names reply is the buffer's whole new list: erin is new, bob and
    // adam take the flags it gives them (none here), carol and dave theirs
    emit tab->buffer()->nicksReset(
        {{"bob", QString()}, {"erin", QString()}, {"adam", QString()}, {"carol", "@"}, {"dave", "@"}});
    // Flag rank comes first ("@" before none), then the name: carol and dave keep "@" from the
    // reply, and bob's earlier "+" is gone.
    QCOMPARE(nickRows(tab), (QStringList{"@carol", "@dave", "adam", "bob", "erin"}));
    tab->nickList().setFlags("bob", "+");
    QVERIFY(tab->nickList().find("erin").isValid());
    QVERIFY(!tab->nickList().find("Erin").isValid()); // nicks compare exactly
    emit tab->buffer()->nickRemoved("dave");
    // bob's "+", set again after the reset, now places him between the operators and the plain
    // nicks.
    QCOMPARE(nickRows(tab), (QStringList{"@carol", "+bob", "adam", "erin"}));
    tab->nickList().rename("adam", "aaron");
    // Removing a nick not in the list changes nothing, as the unchanged rows below show.
    tab->nickList().remove("nobody");
    QCOMPARE(nickRows(tab), (QStringList{"@carol", "+bob", "aaron", "erin"}));
    // After the rename only the new name is found and the row keeps its place by name, "aaron"
    // before "erin".
    QVERIFY(tab->nickList().find("aaron").isValid() && !tab->nickList().find("adam").isValid());
    // a rename onto a listed nick leaves one row for that nick
    emit tab->buffer()->nickRenamed("aaron", "erin");
    QCOMPARE(nickRows(tab), (QStringList{"@carol", "+bob", "erin"}));
    QVERIFY(!tab->nickList().find("aaron").isValid());
    tab->nickList().remove("erin");
    QCOMPARE(nickRows(tab), (QStringList{"@carol", "+bob"}));
}

void tst_ChatTab::nickListFlagsFromModeAndNames()
{
    // A mode with several nicks, or a channel mode, touches no row.
    ChatTab* tab = makeTab(ChannelTab, "#chan");
    emit tab->buffer()->nicksReset({{"bob", QString()}, {"carol", QString()}});
    // A mode with two nicks and a mode with none leave both rows without flags, though "+o" and
    // "+v" are among them.
    emit tab->buffer()->event(ev(BufferEvent::ModeChanged, "op", "+ov", "#chan", {"bob", "carol"}));
    emit tab->buffer()->event(ev(BufferEvent::ModeChanged, "op", "+m", "#chan"));
    QCOMPARE(nickRows(tab), (QStringList{"bob", "carol"}));
}

// Rows are put in their place one by one; the order must be the one a full
// sort gives: flag rank in the server's order, then the locale's order of nicks.
void tst_ChatTab::nickListOrderAfterManyChanges()
{
    // The tester is dropped after this many steps; reset() deletes it, so later steps get no
    // per-change model check, only the final order check.
    constexpr int testedSteps = 500;
    ChatTab* tab = makeTab(ChannelTab, "#chan");
    // Empty flags appear three times in seven, so most picks are plain nicks and every kind of
    // prefix still comes often.
    const QString flags[] = {"", "", "", "+", "@", "%", "~"};
    // A fixed seed makes every run apply the same 3000 changes, so a failure repeats the same way.
    std::mt19937 random(1234);
    QMap<QString, QString> model; // nick -> flags
    QStringList names;
    // (i * 37) % 300 reaches each number from 0 to 299 once, because 37 and 300 share no factor,
    // so the 300 names are distinct. The letter suffix mixes the locale's order against the
    // numeric one; i = 1 gives "n37_b".
    for (int i = 0; i < 300; ++i)
        names << QStringLiteral("n%1_%2").arg((i * 37) % 300).arg(QChar('a' + i % 26));
    QList<QPair<QString, QString>> start;
    // The first 100 names go into both the model and the starting list, their flags cycling
    // through the seven entries.
    for (int i = 0; i < 100; ++i) {
        model.insert(names.at(i), flags[i % 7]);
        start.append({names.at(i), flags[i % 7]});
    }
    // The list stays a consistent model through every change of the first
    // steps (every kind of change comes many times among them; the tester
    // reads the whole model at each, which under a sanitizer costs minutes
    // over all 3000), and in the right order after all of them.
    auto tester = std::make_unique<QAbstractItemModelTester>(&tab->nickList(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
    tab->nickList().addAll(start);
    for (int step = 0; step < 3000; ++step) {
        if (step == testedSteps)
            tester.reset();
        // Each step picks a nick, a flag and one of four changes; the QMap model records what the
        // list must hold afterwards.
        const QString nick = names.at(int(random() % names.size()));
        const QString flag = flags[random() % 7];
        switch (random() % 4) {
        case 0:
            // add() of a nick already listed leaves the model's flags as they were, so the final
            // comparison needs the list to keep the old flags too.
            tab->nickList().add(nick, flag, true);
            if (!model.contains(nick))
                model.insert(nick, flag);
            break;
        case 1:
            tab->nickList().remove(nick);
            model.remove(nick);
            break;
        case 2: {
            const QString to = names.at(int(random() % names.size()));
            // A rename is only tried from a listed nick onto a free name. A rename onto a listed
            // nick is covered by nickListKeepsOneRowPerNickSorted().
            if (model.contains(nick) && !model.contains(to)) {
                tab->nickList().rename(nick, to);
                model.insert(to, model.take(nick));
            }
            break;
        }
        default:
            // setFlags is called for unlisted nicks too. The model ignores those, so the list must
            // not gain a row from them.
            tab->nickList().setFlags(nick, flag);
            if (model.contains(nick))
                model[nick] = flag;
        }
    }
    // The prefix order "~&@%+" sets the rank; the rows must equal a full sort of the model by
    // rowsInOrder().
    QCOMPARE(nickRows(tab), rowsInOrder(model, "~&@%+"));
}

void tst_ChatTab::nickListNamesReplyIsOneModelChange_data()
{
    // The reply either fills an empty list or replaces 300 rows already listed; either way it must
    // be a single reset.
    QTest::addColumn<int>("listedBefore");
    QTest::newRow("first reply") << 0;
    QTest::newRow("a reply over a listed channel") << 300;
}

// A busy channel's names reply (up to a slice) replaces the rows in one
// model change, whatever was listed before: no reset to empty first, no
// row at a time. The rows are the reply's, one per nick, in order. And
// rows given again to addAll() take their own new flags, never another
// row's.
void tst_ChatTab::nickListNamesReplyIsOneModelChange()
{
    QFETCH(int, listedBefore);
    ChatTab* tab = makeTab(ChannelTab, "#chan");
    NickList& list = tab->nickList();
    // The prefix order is set on the list itself, so the ranking here does not depend on the
    // session's prefixes.
    list.setPrefixOrder("~&@%+");
    QList<QPair<QString, QString>> before;
    for (int i = 0; i < listedBefore; ++i)
        before.append({QStringLiteral("old%1").arg(i), QString()});
    list.replaceAll(before);
    const QString flags[] = {"", "", "+", "@", "%", "~", ""};
    QMap<QString, QString> model;
    QList<QPair<QString, QString>> reply;
    for (int i = 0; i < NickList::fillSlice; ++i) {
        // every tenth nick of the reply comes twice: the later flags count
        const QString nick = QStringLiteral("m%1x%2").arg(i % 7).arg(i % 10 == 9 ? i - 1 : i);
        // The model takes the same nicks and flags as the reply, so it holds exactly what the list
        // must show once the reply is in.
        reply.append({nick, flags[i % 7]});
        model.insert(nick, flags[i % 7]);
    }
    // Spies on the four ways a model reports change. A replace in one change means one reset and
    // not a single row-level signal.
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&list, &QAbstractItemModel::rowsMoved);
    list.replaceAll(reply);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(inserted.count() + removed.count() + moved.count(), 0);
    // A reply of exactly NickList::fillSlice rows is complete when replaceAll returns, with no
    // pass of the event loop needed.
    QVERIFY(!list.isFilling());
    QCOMPARE(list.rowCount(), model.size());
    QCOMPARE(nickRows(tab), rowsInOrder(model, "~&@%+"));
    // The 300 old rows are gone, not merged with the reply.
    QVERIFY(!list.contains("old0"));

    list.replaceAll({{"adam", QString()}, {"bob", QString()}});
    // A replace, then addAll with bob again: bob takes the "+" of the new pair and ranks first,
    // adam stays plain and erin is new.
    list.addAll({{"erin", QString()}, {"bob", "+"}});
    QCOMPARE(nickRows(tab), (QStringList{"+bob", "adam", "erin"}));
}

// A long names reply fills the list a slice per pass of the event loop.
// Joins, parts, renames, flags and what is known of nicks that come while
// rows still wait (before they are sorted, or while slices go in) must give
// the rows, the order and the tooltips a list built at once would have.
void tst_ChatTab::nickListChangesWhileFilling_data()
{
    QTest::addColumn<int>("shownFirst"); // rows in the tree before the changes start
    QTest::newRow("before the rows are sorted") << 0;
    QTest::newRow("while slices go in") << 2 * NickList::fillSlice;
}

// A long names reply is sorted and shown once the server's lines that
// follow it are handled (the PING after it, the rest of a burst): while the
// busy check says lines wait, filling waits, maxYields passes of the event
// loop at most; finishFill() does not wait.
void tst_ChatTab::nickListFillWaitsForTheLinesAfterIt()
{
    // A list outside any tab, so only the busy check below decides when it fills.
    NickList list;
    bool linesWait = true;
    int asked = 0;
    // The check counts how often filling asks, and answers whether server lines still wait.
    list.setBusyCheck([&] {
        ++asked;
        return linesWait;
    });
    QList<QPair<QString, QString>> reply;
    // Two slices and one row more, so the reply cannot go in within the replaceAll call.
    for (int i = 0; i < 2 * NickList::fillSlice + 1; ++i)
        reply.append({QStringLiteral("n%1").arg(i), QString()});

    list.replaceAll(reply);
    // The loop spins until filling has asked ten times; no row is in yet, so filling kept waiting
    // instead of going ahead.
    while (asked < 10)
        QCoreApplication::processEvents();
    QCOMPARE(list.rowCount(), 0);
    QVERIFY(list.isFilling());
    // Once no lines wait, filling completes and every row of the reply is in.
    linesWait = false;
    QTRY_VERIFY(!list.isFilling());
    QCOMPARE(list.rowCount(), reply.size());

    linesWait = true; // lines that never stop coming
    list.replaceAll(reply.mid(1));
    asked = 0;
    QTRY_VERIFY(!list.isFilling());
    QCOMPARE(list.rowCount(), reply.size() - 1);
    // With lines that never stop, filling asks exactly NickList::maxYields times and then fills
    // anyway.
    QCOMPARE(asked, NickList::maxYields);

    list.replaceAll(reply);
    // finishFill() puts all rows in at once, without asking the busy check or passing through the
    // event loop.
    list.finishFill();
    QCOMPARE(list.rowCount(), reply.size());
}

void tst_ChatTab::nickListChangesWhileFilling()
{
    QFETCH(int, shownFirst);
    ChatTab* tab = makeTab(ChannelTab, "#big");
    NickList& list = tab->nickList();
    const QString flags[] = {"", "", "", "+", "@", "%", "~"};
    std::mt19937 random(4321);
    // More than six slices' worth of nicks, so the reply goes in over several passes, the last
    // slice a partial one.
    const int listed = 6 * NickList::fillSlice + 17;
    QStringList names;
    // 2000 names more than the reply holds, so joins and renames can pick nicks that are not yet
    // listed.
    for (int i = 0; i < listed + 2000; ++i)
        names << QStringLiteral("n%1_%2").arg((i * 7919) % (listed + 2000)).arg(QChar('a' + i % 26));
    QMap<QString, QString> model; // nick -> flags
    QHash<QString, NickInfo> infos;
    NickRows rows;
    for (int i = 0; i < listed; ++i) {
        model.insert(names.at(i), flags[i % 7]);
        rows.append({names.at(i), flags[i % 7]});
    }
    // The reply goes in as insertions of at most a slice each.
    int largestInsertion = 0;
    // Records the largest single insertion. It must end equal to fillSlice: slices were never
    // merged into larger insertions, and at least one was a full slice.
    connect(&list, &QAbstractItemModel::rowsInserted, this,
            [&largestInsertion](const QModelIndex&, int first, int last) {
                largestInsertion = qMax(largestInsertion, last - first + 1);
            });
    // The reply comes through the buffer as the session delivers it, which starts the fill.
    emit tab->buffer()->nicksReset(rows);
    QVERIFY(list.isFilling());
    QCOMPARE(tab->nickTree()->model()->rowCount(), 0); // the reply's own pass shows nothing yet
    // For the second row the loop runs until two slices are in the tree. Filling must still go on
    // afterwards, so the changes meet a list only partly shown.
    while (tab->nickTree()->model()->rowCount() < shownFirst && list.isFilling())
        QCoreApplication::processEvents();
    QVERIFY(list.isFilling());

    for (int step = 0; step < 3000; ++step) {
        if (step % 200 == 199)
            QCoreApplication::processEvents(); // a slice may go in between the changes
        const QString nick = names.at(int(random() % names.size()));
        const QString flag = flags[random() % 7];
        // Five kinds of change: join, part, rename, prefix change and new info. Each is mirrored
        // in model and infos, and a rename goes only from a listed nick onto a free name.
        switch (random() % 5) {
        case 0:
            emit tab->buffer()->nickAdded(nick, flag);
            if (!model.contains(nick))
                model.insert(nick, flag);
            break;
        case 1:
            emit tab->buffer()->nickRemoved(nick);
            model.remove(nick);
            infos.remove(nick);
            break;
        case 2: {
            const QString to = names.at(int(random() % names.size()));
            if (model.contains(nick) && !model.contains(to)) {
                emit tab->buffer()->nickRenamed(nick, to);
                model.insert(to, model.take(nick));
                // What is known of a renamed nick moves with it, so the tooltip follows the new
                // name.
                if (infos.contains(nick))
                    infos.insert(to, infos.take(nick));
            }
            break;
        }
        case 3:
            emit tab->buffer()->nickPrefixChanged(nick, flag);
            if (model.contains(nick))
                model[nick] = flag;
            break;
        default:
            if (model.contains(nick)) {
                NickInfo info;
                // away alternates with the step and the user@host carries the step number, so each
                // setInfo leaves a tooltip of its own.
                info.away = step % 2;
                info.userHost = QStringLiteral("u%1@host").arg(step);
                list.setInfo(nick, info);
                infos.insert(nick, info);
            }
        }
        // After every change, membership must already be right, even for nicks whose rows still
        // wait to go in.
        QCOMPARE(list.contains(nick), model.contains(nick));
    }
    QTRY_VERIFY(!list.isFilling());
    QCOMPARE(largestInsertion, NickList::fillSlice);

    // The session's prefixes, as the names reply set them; flags it does not
    // know go after the known ones.
    QCOMPARE(nickRows(tab), rowsInOrder(model, host->chat->session()->nickPrefixes()));
    const QStringList nicks = model.keys();
    for (const QString& nick : nicks) {
        // Every nick of the model must have a row with that nick and the tooltip its info gives; a
        // nick never given info must show the tooltip of a default NickInfo.
        const QModelIndex row = list.find(nick);
        QVERIFY(row.isValid());
        QCOMPARE(NickList::nickOf(row), nick);
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), NickList::tooltipOf(infos.value(nick)));
    }
    // Completion holds as many nicks as the model, and the model's first nick among them.
    QCOMPARE(tab->completionNicks().size(), model.size());
    QVERIFY(tab->completionNicks().contains(nicks.constFirst()));
}

// Lines go into the document in the next pass of the event loop; whatever
// reads the view through the tab, and the host's probe, gets them all first.
void tst_ChatTab::queuedLinesAreInWhenTheViewIsRead()
{
    ChatTab* tab = makeTab(QueryTab, "bob");
    // findChild reaches the ChatView directly, not through tab->view(), so raw reads show only
    // what has already gone into the document.
    auto* raw = tab->findChild<ChatView*>("textEdit");
    QVERIFY(raw);
    // The tab is behind: read through the tab, its view holds a document
    // (see tabBehindKeepsItsLinesCompact() for one that does not).
    QVERIFY(tab->view()->hasDocument());
    // Two lines are queued; the document stays empty until the next pass of the event loop, and
    // QTRY_COMPARE spins that loop until both are in.
    tab->appendNotice("one", LineColor::Progress);
    tab->appendLine("bob", "two", LineColor::Message);
    QVERIFY(raw->document()->toPlainText().isEmpty()); // queued, not in yet
    QTRY_COMPARE(raw->document()->blockCount(), 2);    // the event loop puts them in
    tab->appendNotice("three", LineColor::Error);
    QVERIFY(QMetaObject::invokeMethod(raw, "flushLines")); // as hv9host's probe does
    QCOMPARE(raw->document()->blockCount(), 3);
    tab->appendNotice("four", LineColor::Error);
    // Reading through the tab puts "four" in first, so four lines are there.
    const QStringList lines = tab->view()->toPlainText().split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(3).trimmed().endsWith("== four"));

    // Right after a flush, the next line waits out the flush interval;
    // once the burst is over (the session caught up), it goes in at the
    // next pass of the event loop.
    tab->appendNotice("five", LineColor::Error);
    // Right after the flush, "five" waits in the queue instead of going in.
    QCOMPARE(raw->pendingLines(), 1);
    // flushSoon() asks for the flush at the next pass, so at most three passes of the event loop
    // empty the queue.
    raw->flushSoon();
    for (int i = 0; i < 3 && raw->pendingLines() > 0; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(raw->pendingLines(), 0);
}

// The view keeps ChatView::scrollbackLines lines; the oldest go, and a
// selection in the lines that stay keeps its text.
void tst_ChatTab::selectionStaysWhenOldLinesGo()
{
    ChatTab* tab = makeTab(QueryTab, "bob");
    // The view holds exactly scrollbackLines lines once filled, no more.
    const int limit = ChatView::scrollbackLines;
    for (int i = 0; i < limit; ++i)
        tab->appendLine("bob", QStringLiteral("line %1").arg(i), LineColor::Message);
    QTextDocument* document = tab->view()->document();
    QCOMPARE(document->blockCount(), limit);
    // The selection starts two characters into the middle line and ends five characters into the
    // next. gone is the third line, which the ten new lines will push out.
    const QTextBlock chosen = document->findBlockByNumber(limit / 2);
    const QTextBlock gone = document->findBlockByNumber(2);
    QTextCursor cursor = tab->view()->textCursor();
    cursor.setPosition(chosen.position() + 2);
    cursor.setPosition(chosen.next().position() + 5, QTextCursor::KeepAnchor);
    tab->view()->setTextCursor(cursor);
    const QString selected = cursor.selectedText();
    QVERIFY(selected.contains(QStringLiteral("line %1").arg(limit / 2)));
    QVERIFY(gone.text().contains("line 2"));

    for (int i = 0; i < 10; ++i)
        tab->appendLine("bob", QStringLiteral("more %1").arg(i), LineColor::Message);
    document = tab->view()->document(); // read through the tab: the queued lines are in
    QCOMPARE(document->blockCount(), limit);
    QVERIFY2(document->firstBlock().text().contains("line 10"), qPrintable(document->firstBlock().text()));
    QVERIFY(document->lastBlock().text().contains("more 9"));
    QCOMPARE(tab->view()->textCursor().selectedText(), selected);
    // The view stays at its end after the oldest lines go.
    QCOMPARE(tab->view()->verticalScrollBar()->value(), tab->view()->verticalScrollBar()->maximum());

    // a selection in lines that go keeps what is left of it
    cursor = tab->view()->textCursor();
    cursor.setPosition(document->findBlockByNumber(3).position());
    cursor.setPosition(document->findBlockByNumber(12).position() + 4, QTextCursor::KeepAnchor);
    tab->view()->setTextCursor(cursor);
    const QString tail = document->findBlockByNumber(12).text().left(4);
    for (int i = 0; i < 12; ++i)
        tab->appendLine("bob", QStringLiteral("last %1").arg(i), LineColor::Message);
    QCOMPARE(tab->view()->textCursor().selectedText(), tail);
    QVERIFY(tab->view()->document()->firstBlock().text().contains("line 22"));
}

// A tab behind keeps its lines in the view's compact store only: its
// document stays empty, and what reads the view there (its text, the line
// count, the time index, the read marker, the scrollback limit) works from
// the store. Built when the tab is read through ChatTab::view(), the
// document holds the same lines, the marker in the same place.
void tst_ChatTab::tabBehindKeepsItsLinesCompact()
{
    ChatTab* tab = makeTab(QueryTab, "bob");
    auto* raw = tab->findChild<ChatView*>("textEdit");
    QVERIFY(raw);
    const QDateTime base = QDateTime::currentDateTime().addDays(1); // later than the lines before
    const int extra = 5;
    for (int i = 0; i < ChatView::scrollbackLines + extra; ++i)
        tab->appendLine("bob", QStringLiteral("line %1 see http://example.org/%1").arg(i), LineColor::Message);
    // Lines of HTML too: a link, blocks joined into one line, an image not shown.
    raw->queueLine("<p>first <a href='http://example.org/x'>block</a></p><p>second&nbsp;block</p>", base);
    raw->queueLine("<img src='http://example.org/i.png' alt='[picture]'> after", base.addSecs(1));
    // flushLines() stores what is queued; a tab behind builds no document for it.
    raw->flushLines();
    QVERIFY(!raw->hasDocument());
    QVERIFY(raw->document()->isEmpty());
    QCOMPARE(raw->pendingLines(), 0);
    QCOMPARE(raw->lineCount(), ChatView::scrollbackLines);
    // base + 500 ms falls between the two HTML lines, so the marker sits before the last line, at
    // index scrollbackLines - 1 of scrollbackLines + 1 lines of text.
    raw->placeReadMarker(base.addMSecs(500)); // before the last line
    const int marker = raw->readMarkerBlock();
    QCOMPARE(marker, ChatView::scrollbackLines - 1);
    // lineAt and firstLineAfter from the store are kept to compare with the document built later.
    // The first line after base is the image line, right after the marker.
    const int at = raw->lineAt(base);
    const int after = raw->firstLineAfter(base);
    QCOMPARE(after, marker + 1);
    const QString stored = raw->plainText();
    const QStringList lines = stored.split('\n');
    QCOMPARE(lines.size(), ChatView::scrollbackLines + 1);
    QVERIFY2(lines.first().contains(QStringLiteral("line %1 ").arg(extra + 2)), qPrintable(lines.first()));
    QCOMPARE(lines.at(marker), ChatView::readMarkerText());
    QVERIFY(!raw->hasDocument());

    // Reading through the tab builds the document from the store; the checks below ask that it
    // holds the same text and the same positions.
    QVERIFY(tab->view()->hasDocument());
    QCOMPARE(raw->document()->toPlainText(), stored);
    QCOMPARE(raw->document()->blockCount(), ChatView::scrollbackLines + 1);
    QCOMPARE(raw->readMarkerBlock(), marker);
    QCOMPARE(raw->lineAt(base), at);
    QCOMPARE(raw->firstLineAfter(base), after);
    // The two HTML blocks are joined into one line with their text run together, and the image not
    // drawn becomes its alt text.
    QVERIFY(lines.at(marker - 1).contains("first block second block"));
    QVERIFY(lines.at(marker + 1).contains("[picture] after"));
    // The link of the HTML line survives the store, as do the nick's query link and the URL of a
    // plain line.
    QCOMPARE(lineLinks(tab, "first block"), QStringList{"http://example.org/x"});
    QCOMPARE(lineLinks(tab, QStringLiteral("line %1 ").arg(ChatView::scrollbackLines + extra - 1)),
             (QStringList{"#query:bob",
                          QStringLiteral("http://example.org/%1").arg(ChatView::scrollbackLines + extra - 1)}));
}

// A line with a link of its own gives the document a format of its own,
// which the document never forgets, even once the line went: the view
// builds its document again from its lines, at a line after a quiet spell
// (and during a flood only once a great many piled up). The lines and their
// links stay what they were.
void tst_ChatTab::documentForgetsFormatsOfLinesGone()
{
    ChatTab* tab = makeTab(QueryTab, "bob");
    ChatView* view = tab->view();
    ManualClock clock;
    view->setClock(&clock);
    // Two and a half times the scrollback, enough for formats to outnumber the lines shown.
    const int total = ChatView::scrollbackLines * 5 / 2;
    for (int i = 0; i < total; ++i) {
        tab->appendLine("bob", QStringLiteral("line %1 see http://example.org/%1").arg(i), LineColor::Message);
        // Reading through the tab every thousand lines puts the queued lines into the document
        // while the flood goes on.
        if (i % 1000 == 999)
            tab->view();
    }
    // A flood: more formats than lines.
    QVERIFY(view->document()->allFormats().size() > total);
    // The view's own manual clock advances by a whole quiet spell, with no real waiting.
    clock.advance(ChatView::quietMs);
    QVERIFY(view->isQuiet());
    // The first line after the quiet spell, once read through the tab, makes the view build its
    // document again from its lines.
    tab->appendLine("bob", QStringLiteral("line %1 see http://example.org/%1").arg(total), LineColor::Message);
    tab->view();
    // The scrollback's own links, and the nick's.
    QVERIFY2(view->document()->allFormats().size() <= ChatView::scrollbackLines + 100,
             qPrintable(QString::number(view->document()->allFormats().size())));
    QCOMPARE(view->lineCount(), ChatView::scrollbackLines);
    // total + 1 lines went in, so the first kept is "line (total + 1 - scrollbackLines)".
    QVERIFY(view->document()->firstBlock().text().contains(
        QStringLiteral("line %1 ").arg(total + 1 - ChatView::scrollbackLines)));
    QCOMPARE(lineLinks(tab, QStringLiteral("line %1 ").arg(total)),
             (QStringList{"#query:bob", QStringLiteral("http://example.org/%1").arg(total)}));
}

// A flood faster than the view paints, in a view whose user sees its end:
// the document shows the newest screen only, every line is kept, and the
// whole scrollback is there again once the flood is quiet or the user reads
// back (a page up lands a page above the end of all of it), clicks or
// anything reads the lines.
void tst_ChatTab::floodInFrontShowsItsTail_data()
{
    QTest::addColumn<QString>("leave");
    QTest::newRow("quiet") << "quiet";
    QTest::newRow("page up") << "page";
    QTest::newRow("to the top") << "top";
    QTest::newRow("click") << "click";
    QTest::newRow("read") << "read";
}

void tst_ChatTab::floodInFrontShowsItsTail()
{
    QFETCH(QString, leave);
    ManualClock clock;
    // A bare ChatView, shown and exposed, so painting and the scroll bar work as on screen.
    ChatView view;
    view.setClock(&clock);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The view counts as being in front, the only case in which a flood shows its tail.
    view.setInFront(true);
    // Queues a range of lines and waits until none is pending, within testTimeoutMs.
    const auto flood = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            view.queueLine(QStringLiteral("line %1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(view.pendingLines(), 0, testTimeoutMs);
    };
    const int total = 3000;
    flood(0, total - 100);
    QVERIFY(view.isTailShown());
    flood(total - 100, total); // lines while the tail shows go in too
    QVERIFY(view.isTailShown());
    // Fewer than 100 blocks are in the document while 3000 lines are kept.
    QVERIFY2(view.document()->blockCount() < 100, qPrintable(QString::number(view.document()->blockCount())));
    QCOMPARE(view.document()->lastBlock().text(), QStringLiteral("line %1").arg(total - 1));
    QScrollBar* bar = view.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    // The view's lines are all there while only the tail is shown.
    const QStringList lines = view.plainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), total);
    QCOMPARE(lines.first(), QStringLiteral("line 0"));

    int back = 0; // rows above the end the view shows afterwards
    if (leave == "quiet") {
        // One millisecond short of ChatView::quietMs the tail still shows; the last millisecond
        // ends it.
        clock.advance(ChatView::quietMs - 1);
        QVERIFY(view.isTailShown());
        clock.advance(1);
    } else if (leave == "page") {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        // A page up from the end must leave the view exactly one page step above the maximum.
        back = bar->pageStep();
    } else if (leave == "top") {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        // At the top the view must sit at the very start of the whole scrollback, a whole maximum
        // above the end.
        back = bar->maximum();
    } else if (leave == "click") {
        // A click near the viewport's top left corner.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    } else {
        // Only reading the line count here, and that read alone must bring the whole scrollback
        // back.
        QCOMPARE(view.lineCount(), total);
    }
    QVERIFY(!view.isTailShown());
    QCOMPARE(view.document()->blockCount(), total);
    QCOMPARE(view.document()->firstBlock().text(), QStringLiteral("line 0"));
    QCOMPARE(view.document()->lastBlock().text(), QStringLiteral("line %1").arg(total - 1));
    // For quiet, click and read the view must stay at its end; for page and top it must sit
    // exactly back rows above the end, back being greater than zero.
    QVERIFY(back > 0 || bar->value() == bar->maximum());
    QCOMPARE(bar->maximum() - bar->value(), back);

    // A line after that goes in as any other.
    view.queueLine(QStringLiteral("after"));
    QTRY_COMPARE_WITH_TIMEOUT(view.pendingLines(), 0, testTimeoutMs);
    QVERIFY(!view.isTailShown());
    QCOMPARE(view.document()->lastBlock().text(), QStringLiteral("after"));
}

void tst_ChatTab::linesAreSeparatedByExactlyOneBreak()
{
    ChatTab* tab = makeTab(QueryTab, "bob");
    QTextDocument* document = tab->view()->document();
    tab->appendNotice("one", LineColor::Progress);
    // The first line makes one block, with no empty block or leading line break before it.
    QCOMPARE(document->blockCount(), 1);
    QVERIFY(!tab->view()->toPlainText().startsWith('\n'));
    tab->appendLine("bob", "two", LineColor::Message);
    tab->appendNotice("three", LineColor::Error);
    const QStringList lines = tab->view()->toPlainText().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(1).trimmed().endsWith("<bob> two"));
    QCOMPARE(document->blockCount(), 3);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // No block has a top or bottom margin, so lines are set apart only by the one break
        // between them.
        QCOMPARE(block.blockFormat().topMargin(), 0.0);
        QCOMPARE(block.blockFormat().bottomMargin(), 0.0);
    }
    QCOMPARE(tab->view()->verticalScrollBar()->value(), tab->view()->verticalScrollBar()->maximum());
}

void tst_ChatTab::chatLineCarriesTimeOriginLinkAndClass()
{
    // The bundled chat.tpl, with no data folder given, must give exactly these three pieces, each
    // ending in CRLF.
    const QString line
        = renderLine(loadTextResource("chat.tpl", QString()), "Alice", "hi", LineColor::Message, "09:05");
    QCOMPARE(line,
             QStringLiteral("<span class=\"time\"> [09:05] </span>\r\n"
                            "<a href=\"#query:Alice\" class=\"origin\">&lt;Alice&gt;</a>\r\n"
                            "<span class=\"message color2\"> hi </span>\r\n"));
    // markers that the message or the origin brings along stay as they are
    QCOMPARE(renderLine("%%MESSAGE%%|%%COLOR%%", "x", "%%COLOR%%", LineColor::Error, "00:00"),
             QStringLiteral("%%COLOR%%|color13"));
    QCOMPARE(
        renderLine("%%ORIGIN%% %%MESSAGE%% %%TIME%%", "%%MESSAGE%%", "%%ORIGIN%%%%TIME%%", LineColor::Message, "12:34"),
        QStringLiteral("%%MESSAGE%% %%ORIGIN%%%%TIME%% 12:34"));
    // A marker with an extra percent sign on each side is still found, and the extra signs stay:
    // "%%%TIME%%%" becomes "%12:34%".
    QCOMPARE(renderLine("%%%TIME%%%", "x", "y", LineColor::Message, "12:34"), QStringLiteral("%12:34%"));
    // An empty template renders an empty line.
    QCOMPARE(renderLine(QString(), "x", "y", LineColor::Message, "00:00"), QString());
}

// A line of plain text goes into the view as its template's shape, parsed
// once, with the text put in; the view must then hold exactly what parsing
// the line's whole HTML gives: the same pieces of text in the same formats
// (colours from the style sheet, the link's target with the nick in it,
// bold for a mention). Lines whose text HTML would change (folded blanks,
// markup, a template's own marks) go as HTML; they are here to show the
// choice, and must come out the same too.
void tst_ChatTab::filledLinesEqualParsedLines_data()
{
    QTest::addColumn<QString>("tpl"); // empty: the bundled one
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("color");
    // filled says whether the view must take the filled way for the row (template parsed once,
    // text put in) instead of parsing the line's whole HTML.
    QTest::addColumn<bool>("filled");

    const int message = int(LineColor::Message);
    const QString bundled;
    QTest::newRow("everyday") << bundled << "bob"
                              << "hello there" << message << true;
    QTest::newRow("notice") << bundled << ""
                            << "bob has joined #c" << int(LineColor::Event) << true;
    QTest::newRow("mention") << bundled << "bob"
                             << "me: look" << int(LineColor::Mention) << true;
    QTest::newRow("escapes") << bundled << "b<o>&\"'"
                             << "<b>x</b> &amp; 'q' \"d\" <" << message << true;
    QTest::newRow("right-to-left nick") << bundled << QString::fromUtf8("\u05d0\u05d1") << "shalom" << message << true;
    QTest::newRow("controls in the nick") << bundled
                                          << QString(
                                                 "b\x01o\x7f"
                                                 "b")
                                          << "hi" << message << true;
    QTest::newRow("other scripts") << bundled << "bob" << QString::fromUtf8("\u00e9t\u00e9 \u65e5\u672c \U0001F600")
                                   << message << true;
    QTest::newRow("nick in attributes") << "<a href=\"#query:%%ORIGIN%%\" title=\"%%ORIGIN%% at %%TIME%%\" "
                                           "class=\"origin\">%%ORIGIN%%</a> <i>%%MESSAGE%%</i>"
                                        << "al&ce"
                                        << "hi" << message << true;
    QTest::newRow("plain template") << "%%TIME%% %%ORIGIN%%: %%MESSAGE%% (%%COLOR%%)"
                                    << "bob"
                                    << "x y" << int(LineColor::Error) << true;
    QTest::newRow("formatting") << bundled << "bob"
                                << "\x02"
                                   "bold\x02 and \x03"
                                   "4red"
                                << message << true;
    QTest::newRow("colours, styles, nested") << bundled << "bob"
                                             << "\x03"
                                                "04,01alert\x0f done \x1d"
                                                "it \x1f"
                                                "and under\x1d still\x1f \x03"
                                                "12,08x\x03"
                                                "6y"
                                             << message << true;
    QTest::newRow("hex colours, reverse, strike-through, monospace")
        << bundled << "bob"
        << "\x04"
           "ff8000,000080hex\x04 \x16rev\x16 \x1estruck\x1e \x11mono\x11 \x03"
           "4,2\x16"
           "both\x0f"
        << message << true;
    QTest::newRow("formatting in a mention") << bundled << "bob"
                                             << "me: \x02"
                                                "look\x02 here"
                                             << int(LineColor::Mention) << true;
    QTest::newRow("link") << bundled << "bob"
                          << "see https://example.org/a" << message << true;
    QTest::newRow("links, a query and mail") << bundled << "bob"
                                             << "see http://www.example.org/p/1?q=flood&x=1 and "
                                                "https://example.com/a/b#c or mail bob@example.net &lt;"
                                             << message << true;
    // A link whose text holds "&copy;" goes as HTML, since that text reads as an entity there.
    QTest::newRow("link with what reads as an entity") << bundled << "bob"
                                                       << "http://example.org/?a&copy;b=1" << message << false;
    QTest::newRow("escapes in link text") << bundled << "bob"
                                          << "<http://a.example/c>\"x\" & y" << message << true;
    QTest::newRow("an action's text") << bundled << ""
                                      << "* bob \x02waves\x02" << int(LineColor::Event) << true;
    QTest::newRow("formatting codes only") << bundled << "bob"
                                           << "\x02\x02" << message << true;
    QTest::newRow("blanks between styles") << bundled << "bob"
                                           << "\x02"
                                              "a \x02 \x1d b\x1d"
                                           << message << false;
    QTest::newRow("lone blanks between styles") << bundled << "bob"
                                                << "\x02"
                                                   "a\x02 \x1d"
                                                   "b \x1d"
                                                   "c"
                                                << message << true;
    // Forty numbers each wrapped in a pair of codes, each followed by a plain number, make more
    // pieces than the template has marks.
    QString many;
    for (int i = 0; i < 40; ++i)
        many += "\x02" + QString::number(i) + "\x02" + QString::number(i);
    QTest::newRow("more pieces than marks") << bundled << "bob" << many << message << false;
    // Two blanks in a row would be folded by HTML, so the line goes as HTML.
    QTest::newRow("double blank") << bundled << "bob"
                                  << "a  b" << message << false;
    // A single blank at each edge of the text still takes the filled way.
    QTest::newRow("edge blanks") << bundled << "bob"
                                 << " a " << message << true;
    QTest::newRow("tab to its stop") << bundled << "bob"
                                     << "a\tb" << message << false;
    QTest::newRow("tabs") << bundled << "bob"
                          << "a\t\tb" << message << false;
    QTest::newRow("other blank") << bundled << "bob" << QString::fromUtf8("a\u3000b\u00a0c") << message << false;
    // A character from the Unicode private use area makes the line go as HTML.
    QTest::newRow("a mark in the text") << bundled << "bob" << QString(QChar(0xE000)) << message << false;
    // The message inside an attribute, a template with blocks and one with a line break all go as
    // HTML.
    QTest::newRow("message in an attribute") << "<a title=\"%%MESSAGE%%\">%%ORIGIN%%</a>"
                                             << "bob"
                                             << "hi" << message << false;
    QTest::newRow("template with blocks") << "<p>%%ORIGIN%%</p><p>%%MESSAGE%%</p>"
                                          << "bob"
                                          << "hi" << message << false;
    QTest::newRow("template with a line break") << "%%ORIGIN%%<br>%%MESSAGE%%"
                                                << "bob"
                                                << "hi" << message << false;
    // An empty origin in the chat template is not filled either.
    QTest::newRow("empty origin in a chat template") << "[%%ORIGIN%%] %%MESSAGE%%"
                                                     << ""
                                                     << "hi" << message << false;
}

namespace {

// A line's pieces: text and the formats shown, for a readable comparison.
QStringList linePieces(const ChatView& from)
{
    // Reads only the first block, one entry per fragment: its text and the properties shown,
    // joined by " | ", so a failing QCOMPARE prints a readable difference.
    QStringList found;
    for (auto it = from.document()->firstBlock().begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        found << it.fragment().text() + " | " + format.foreground().color().name() + " | "
                + format.background().color().name() + " | " + QString::number(format.fontWeight()) + " | "
                + QString::number(format.fontItalic()) + " | " + QString::number(format.fontUnderline()) + " | "
                + QString::number(format.fontStrikeOut()) + " | " + format.anchorHref() + " | " + format.toolTip()
                + " | " + format.fontFamily();
    }
    return found;
}

// Every property of every piece.
QList<QTextCharFormat> lineFormats(const ChatView& from)
{
    // The whole formats, compared with ==, catch any property that linePieces leaves out.
    QList<QTextCharFormat> found;
    for (auto it = from.document()->firstBlock().begin(); !it.atEnd(); ++it)
        found << it.fragment().charFormat();
    return found;
}

// The line as LineRenderer puts it into a view, and as parsing its whole
// HTML puts it into another, for the template lineText from dataFolder.
// Returns whether the first was filled.
bool renderBothWays(const QString& dataFolder, const QString& lineText, const QString& origin, const QString& message,
                    LineColor color, ChatView* view, ChatView* parsed)
{
    // A fixed UTC time, so both ways get the same time text.
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6), Qt::UTC);
    // The renderer writes into view, reading templates from dataFolder each time it asks.
    LineRenderer renderer(
        view, [&] { return dataFolder; }, nullptr);
    // filledLines is read before and after the append, so the return value tells whether this one
    // line took the filled way.
    const int before = view->filledLines();
    renderer.append(origin, message, color, time);
    view->flushLines();
    // The parsed view takes the renderer's style sheet, so colours resolve the same on both sides.
    parsed->document()->setDefaultStyleSheet(view->document()->defaultStyleSheet());
    // The HTML the filled line must equal: the message converted by IrcFormat::toHtml, wrapped in
    // <b> for a mention, put into the template by renderLine with the same time text.
    const QString html
        = color == LineColor::Mention ? "<b>" + IrcFormat::toHtml(message) + "</b>" : IrcFormat::toHtml(message);
    parsed->queueLine(renderLine(lineText, origin, html, color, timeText(time)));
    parsed->flushLines();
    return view->filledLines() > before;
}

} // namespace

void tst_ChatTab::filledLinesEqualParsedLines()
{
    QFETCH(QString, tpl);
    QFETCH(QString, origin);
    QFETCH(QString, message);
    QFETCH(int, color);
    QFETCH(bool, filled);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString dataFolder = folder.path() + '/';
    // Lines without an origin use notice.tpl, others chat.tpl; a row's own template is written to
    // the data folder, where it takes the bundled one's place.
    const QString templateName = origin.isEmpty() ? "notice.tpl" : "chat.tpl";
    if (!tpl.isEmpty()) {
        QFile file(dataFolder + templateName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(tpl.toUtf8());
    }
    const QString lineText = loadTextResource(templateName, dataFolder);

    ChatView view;
    ChatView parsed;
    QCOMPARE(renderBothWays(dataFolder, lineText, origin, message, LineColor(color), &view, &parsed), filled);
    // Each side must hold exactly one block, the one line.
    QCOMPARE(view.document()->blockCount(), 1);
    QCOMPARE(parsed.document()->blockCount(), 1);
    const QStringList got = linePieces(view);
    QCOMPARE(got, linePieces(parsed));
    QVERIFY(!got.isEmpty());
    QVERIFY(lineFormats(view) == lineFormats(parsed));
    QCOMPARE(view.document()->toPlainText(), parsed.document()->toPlainText());
}

// Messages made at random from what IRC text holds (words, blanks, every
// formatting code with and without colour numbers, links with queries and
// entity-like text, mail, markup characters, other scripts, marks): each
// line, filled or not, comes out as parsing its HTML gives it.
void tst_ChatTab::randomLinesEqualParsedLines()
{
    // Blank tokens come several times, so single, double and edge blanks are frequent among the
    // messages built from them.
    static const QStringList tokens{"word",
                                    "x",
                                    QString::fromUtf8("\u00e9t\u00e9"),
                                    QString::fromUtf8("\u05d0\u05d1"),
                                    QString::fromUtf8("\U0001F600"),
                                    " ",
                                    " ",
                                    " ",
                                    "  ",
                                    "\t",
                                    "\x02",
                                    "\x1d",
                                    "\x1f",
                                    "\x16",
                                    "\x0f",
                                    "\x03",
                                    "\x03"
                                    "4",
                                    "\x03"
                                    "12,08",
                                    "\x03"
                                    "04,1",
                                    "\x03,",
                                    "\x04"
                                    "ff0000",
                                    "\x04"
                                    "00FF00,0000ff",
                                    "\x04"
                                    "ff00",
                                    "\x04",
                                    "\x11",
                                    "\x1e",
                                    "http://a.example/p?q=1&x=2",
                                    "https://b.example/a/b#c",
                                    "www.c.example",
                                    "d.example/ab",
                                    "bob@e.example",
                                    "http://f.example/?a&copy;b",
                                    "&amp;",
                                    "&copy;",
                                    "<b>",
                                    "<",
                                    ">",
                                    "&",
                                    "\"",
                                    "'",
                                    QString(QChar(0xE000)),
                                    QString(QChar(0xE005)),
                                    QString(QChar(0x00A0)),
                                    QString(QChar(0x2028)),
                                    "\x01"};
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString dataFolder = folder.path() + '/';
    // A fixed seed keeps the 2000 messages the same on every run.
    std::mt19937 random(20261214);
    int filled = 0;
    const int lines = 2000;
    for (int n = 0; n < lines; ++n) {
        QString message;
        const int length = 1 + int(random() % 12);
        for (int i = 0; i < length; ++i)
            message += tokens.at(int(random() % unsigned(tokens.size())));
        // One message in four is a notice without an origin; of the others, one in five is a
        // mention.
        const bool notice = random() % 4 == 0;
        const LineColor color
            = notice ? LineColor::Event : (random() % 5 == 0 ? LineColor::Mention : LineColor::Message);
        const QString origin = notice ? QString() : QStringLiteral("bob");
        const QString lineText = loadTextResource(notice ? "notice.tpl" : "chat.tpl", dataFolder);
        // Fresh views for each message, so every line is the first and only block, as linePieces
        // reads it.
        ChatView view;
        ChatView parsed;
        filled += renderBothWays(dataFolder, lineText, origin, message, color, &view, &parsed) ? 1 : 0;
        // The message is percent-encoded with blanks kept, so codes and marks print readably when
        // a check fails.
        const QString shown = message.toUtf8().toPercentEncoding(" ");
        QVERIFY2(linePieces(view) == linePieces(parsed),
                 qPrintable(shown + "\n" + linePieces(view).join('\n') + "\n--\n" + linePieces(parsed).join('\n')));
        QVERIFY2(lineFormats(view) == lineFormats(parsed), qPrintable(shown));
        QCOMPARE(view.document()->toPlainText(), parsed.document()->toPlainText());
    }
    // Many of them take the filled way, or this shows little.
    QVERIFY2(filled > lines / 3, qPrintable(QString::number(filled)));
}

void tst_ChatTab::coloursFromTheStyleSheet_data()
{
    QTest::addColumn<int>("number");
    // Each number is a LineColor painted on a notice; its colour must equal the one colourOfClass
    // gives for it.
    for (int number : {2, 4, 13, 14, 15, 16, 18, 7})
        QTest::newRow(qPrintable(QString::number(number))) << number;
}

void tst_ChatTab::coloursFromTheStyleSheet()
{
    QFETCH(int, number);
    ChatTab* tab = makeTab(QueryTab, "bob");
    tab->appendNotice("painted", LineColor(number));
    QCOMPARE(colourOf(tab, "painted"), colourOfClass(number));
    QCOMPARE(colourOf(tab, "=="), QStringLiteral("#d10000")); // span.line
}

void tst_ChatTab::hostileOriginAndMessageAreEscaped_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("writable"); // a click on the speaker opens a query
    // The rows put markup, quotes, link-breaking text and template markers into origin or message.
    QTest::newRow("markup in both") << "<b>evil</b>"
                                    << "<i>not italic</i> & a > b" << true;
    QTest::newRow("attribute break") << "x\" onclick=\"y"
                                     << "'quoted' \"text\"" << false;
    QTest::newRow("link injection") << "a</a><a href=\"http://evil\">b"
                                    << "fine" << false;
    QTest::newRow("irc nick chars") << "[a]\\b`c^{d}|e"
                                    << "%%ORIGIN%%" << true;
    QTest::newRow("template markers") << "bob"
                                      << "%%TIME%% %%COLOR%% %%MESSAGE%%" << true;
}

// What peers send is shown as sent: no markup, and no template marker filled.
void tst_ChatTab::hostileOriginAndMessageAreEscaped()
{
    QFETCH(QString, origin);
    QFETCH(QString, message);
    QFETCH(bool, writable);
    ChatTab* tab = makeTab(ChannelTab, "#chan");
    emit tab->buffer()->event(ev(BufferEvent::Message, origin, message));
    // The line must read as the raw text: nothing of it was taken as markup or filled as a marker.
    QVERIFY2(lastLine(tab).endsWith("<" + origin + "> " + message), qPrintable(lastLine(tab)));
    QStringList hrefs;
    const QTextBlock block = tab->view()->document()->lastBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (format.isAnchor() && !hrefs.contains(format.anchorHref()))
            hrefs << format.anchorHref();
    }
    // The line holds exactly one distinct link, the speaker's query link, whatever origin and
    // message hold.
    QCOMPARE(hrefs.size(), 1);
    QCOMPARE(decodedLink(hrefs.first()), "#query:" + origin);

    // clicking the speaker opens a query with exactly that nick, when one
    // can be written to; a name with blanks gets no tab
    const QStringList labelsBefore = host->labels();
    // The rows whose speaker holds blanks, "attribute break" and "link injection", must open no
    // query and add no tab.
    emit tab->view()->anchorClicked(QUrl(hrefs.first()));
    MyIrcBuffer* query = host->chat->session()->findBuffer(origin);
    if (writable) {
        QVERIFY(query);
        QCOMPARE(query->receiver(), origin);
    } else {
        QVERIFY(!query);
        QCOMPARE(host->labels(), labelsBefore);
    }
}

void tst_ChatTab::linkClicks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("query"); // the partner a query was opened with, or empty
    QTest::addColumn<bool>("toDesktop");
    QTest::newRow("query link") << "#query:carol"
                                << "carol" << false;
    QTest::newRow("speaker of a channel notice") << "#query:carol whispers"
                                                 << "carol" << false;
    QTest::newRow("speaker with a blank") << "#query:carol x"
                                          << "" << false;
    QTest::newRow("empty speaker") << "#query:"
                                   << "" << false;
    QTest::newRow("speaker with a nick prefix") << "#query:@carol"
                                                << "" << false;
    QTest::newRow("speaker is a channel") << "#query:#chan2"
                                          << "" << false;
    QTest::newRow("hash without colon") << "#carol"
                                        << "" << false;
    QTest::newRow("other word before colon") << "#queryx:carol"
                                             << "" << false;
    QTest::newRow("web link") << "http://www.example.org/"
                              << "" << true;
    QTest::newRow("mail link") << "mailto:bob@example.org"
                               << "" << true;
    QTest::newRow("local file") << "file:///etc/passwd"
                                << "" << false;
}

void tst_ChatTab::linkClicks()
{
    QFETCH(QString, link);
    QFETCH(QString, query);
    QFETCH(bool, toDesktop);
    LinkSink sink;
    // Every scheme tested, file and ftp included, goes to the sink, so a link that reached the
    // desktop would show up in its count.
    for (const char* scheme : {"http", "https", "mailto", "file", "ftp"})
        QDesktopServices::setUrlHandler(scheme, &sink, "open");
    ChatTab* tab = makeTab(ChannelTab, "#chan");
    const int buffersBefore = host->chat->session()->buffers().size();
    emit tab->view()->anchorClicked(QUrl(link));
    // The handlers are removed right after the click, so none outlives the sink on this function's
    // stack.
    for (const char* scheme : {"http", "https", "mailto", "file", "ftp"})
        QDesktopServices::unsetUrlHandler(scheme);

    QCOMPARE(sink.opened.size(), toDesktop ? 1 : 0);
    if (query.isEmpty()) {
        QCOMPARE(host->chat->session()->buffers().size(), buffersBefore);
        // Only Status and #chan are there: the click added no tab.
        QCOMPARE(host->labels(), (QStringList{"Status", "#chan"}));
    } else {
        QVERIFY(host->chat->session()->findBuffer(query));
    }
}

void tst_ChatTab::nickListCellClicks_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("nick");  // the row's nick; its flag is "@" or none
    QTest::addColumn<QString>("query"); // the query opened, or empty
    QTest::newRow("nick cell") << 1 << "carol"
                               << "carol";
    QTest::newRow("empty flags cell") << 0 << "dave"
                                      << "";
    QTest::newRow("flag cell") << 0 << "carol"
                               << "";
}

// Only a nick opens a query: an empty cell or a flag is none.
void tst_ChatTab::nickListCellClicks()
{
    QFETCH(int, column);
    QFETCH(QString, nick);
    QFETCH(QString, query);
    ChatTab* tab = makeTab(ChannelTab, "#chan");
    tab->nickList().add("carol", "@", true);
    tab->nickList().add("dave", "", true);
    const int buffersBefore = host->chat->session()->buffers().size();
    const QModelIndex row = tab->nickList().find(nick);
    // The double click is emitted on the chosen column of the nick's row: column 0 holds the
    // flags, column 1 the nick.
    emit tab->nickTree()->doubleClicked(row.sibling(row.row(), column));
    if (query.isEmpty()) {
        QCOMPARE(host->chat->session()->buffers().size(), buffersBefore);
        QCOMPARE(host->labels(), (QStringList{"Status", "#chan"}));
    } else {
        QVERIFY(host->chat->session()->findBuffer(query));
    }
}

void tst_ChatTab::selectionSurvivesANewLine_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::newRow("from the first character") << 0 << 5;
    QTest::newRow("inside the second line") << 12 << 20;
    QTest::newRow("across lines") << 3 << 30;
}

void tst_ChatTab::selectionSurvivesANewLine()
{
    QFETCH(int, start);
    QFETCH(int, end);
    ChatTab* tab = makeTab(QueryTab, "bob");
    tab->appendNotice("first line of text", LineColor::Progress);
    tab->appendLine("bob", "second line of text", LineColor::Message);
    QTextCursor cursor = tab->view()->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    tab->view()->setTextCursor(cursor);
    const QString selected = cursor.selectedText();
    tab->appendLine("bob", "third", LineColor::Message);
    const QTextCursor after = tab->view()->textCursor();
    // The new line changes neither end of the selection nor its text.
    QCOMPARE(after.selectionStart(), start);
    QCOMPARE(after.selectionEnd(), end);
    QCOMPARE(after.selectedText(), selected);
}

// A template is looked for again at most every LineRenderer::templateRecheckMs
// of the page's clock: a changed file applies from the first line after that,
// and every line before it is still in the old form.
void tst_ChatTab::dataFolderTemplateAppliesFromTheNextLine()
{
    // The page's clock is the manual one, so the template is looked for again only when the test
    // advances it.
    host->chat->setClock(&clock);
    ChatTab* tab = makeTab(QueryTab, "bob");
    // The stock form starts with the time of the line.
    const auto lineIs = [&](const QString& message, const QString& wanted) {
        tab->appendLine("bob", message, LineColor::Message);
        const QString line = lastLine(tab);
        // An expected line starting with "<" is the stock form and matches the end, after the
        // stamp; any other must be the whole line.
        QVERIFY2(wanted.startsWith('<') ? line.endsWith(' ' + wanted) : line == wanted, qPrintable(line));
    };
    // One millisecond before LineRenderer::templateRecheckMs the old form still holds; the last
    // millisecond brings the new one.
    const auto beforeAndAfterRecheck = [&](const QString& message, const QString& old, const QString& changed) {
        clock.advance(LineRenderer::templateRecheckMs - 1);
        STEP(lineIs(message, old));
        clock.advance(1);
        STEP(lineIs(message, changed));
    };
    STEP(lineIs("before", "<bob> before"));
    writeDataFile("chat.tpl", "OVERRIDE %%ORIGIN%%: %%MESSAGE%%");
    STEP(beforeAndAfterRecheck("after", "<bob> after", "OVERRIDE bob: after"));
    writeDataFile("chat.tpl", "CHANGED %%MESSAGE%% and more text"); // a changed file, other size
    STEP(beforeAndAfterRecheck("again", "OVERRIDE bob: again", "CHANGED again and more text"));
    // Removing the file brings the bundled template back at the next recheck.
    QVERIFY(QFile::remove(host->dataFolder() + "irc_plugin/chat.tpl"));
    STEP(beforeAndAfterRecheck("bundle", "CHANGED bundle and more text", "<bob> bundle"));
}

void tst_ChatTab::dataFolderStyleSheetAppliesToNewTabs()
{
    // A tab made before the style sheet file keeps the colours it was made with; one made after
    // takes the file's colour.
    ChatTab* early = makeTab(QueryTab, "early");
    early->appendNotice("x", LineColor::Message);
    writeDataFile("default.qss", "span.color2 { color: #123456; }");
    early->appendNotice("painted", LineColor::Message);
    QCOMPARE(colourOf(early, "painted"), colourOfClass(2));
    ChatTab* late = makeTab(QueryTab, "late");
    late->appendNotice("painted", LineColor::Message);
    QCOMPARE(colourOf(late, "painted"), QStringLiteral("#123456"));
}

void tst_ChatTab::emptyTemplateGivesAnEmptyLine()
{
    ChatTab* tab = makeTab(QueryTab, "bob");
    // An empty notice template makes each notice an empty line: the first leaves the text empty,
    // and one after a chat line adds an empty second line.
    writeDataFile("notice.tpl", "");
    tab->appendNotice("nothing", LineColor::Message);
    QVERIFY(tab->view()->toPlainText().isEmpty());
    tab->appendLine("bob", "something", LineColor::Message);
    tab->appendNotice("nothing", LineColor::Message);
    QCOMPARE(tab->view()->toPlainText().split('\n').size(), 2);
    QCOMPARE(lastLine(tab), QString());
}

void tst_ChatTab::templateEventStaysOneLine_data()
{
    QTest::addColumn<QByteArray>("chatTemplate");
    QTest::addColumn<QString>("shown"); // the line of "bob" saying "second", blanks simplified

    QTest::newRow("table") << QByteArray(
        "<table><tr><td>%%ORIGIN%%</td><td>says</td></tr>"
        "<tr><td colspan=2>%%MESSAGE%%</td></tr></table>")
                           << "bob says second";
    QTest::newRow("divs and paragraphs") << QByteArray("<div>%%ORIGIN%%</div><p>wrote</p><div><p>%%MESSAGE%%</p></div>")
                                         << "bob wrote second";
    QTest::newRow("line break") << QByteArray("%%ORIGIN%%<br>%%MESSAGE%%") << "bob second";
    QTest::newRow("list and heading") << QByteArray("<h3>%%ORIGIN%%</h3><ul><li>%%MESSAGE%%</li></ul>") << "bob second";
    QTest::newRow("inline only") << QByteArray("<b>%%ORIGIN%%</b>: <i>%%MESSAGE%%</i>") << "bob: second";
}

// Block elements of a template are flattened into the event's one line of the view.
void tst_ChatTab::templateEventStaysOneLine()
{
    QFETCH(QByteArray, chatTemplate);
    QFETCH(QString, shown);
    writeDataFile("chat.tpl", chatTemplate);
    ChatTab* tab = makeTab(QueryTab, "bob");
    tab->appendLine("bob", "first", LineColor::Message);
    tab->appendLine("bob", "second", LineColor::Message);
    // Two events make exactly two blocks and two lines of text, whatever blocks the template
    // holds.
    const QString text = tab->view()->toPlainText();
    QCOMPARE(tab->view()->document()->blockCount(), 2);
    const QStringList lines = text.split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1).simplified(), shown);
    QCOMPARE(lines.at(0).simplified(), QString(shown).replace("second", "first"));
    // Flattening leaves no object replacement character and no line separator in the text.
    QVERIFY(!text.contains(QChar::ObjectReplacementCharacter) && !text.contains(QChar::LineSeparator));
}

// The scrollback keeps ChatView::scrollbackLines events, whatever their template holds.
void tst_ChatTab::templateScrollbackCountsEvents()
{
    // A table and a paragraph per event; trimming still counts one block per event.
    writeDataFile("chat.tpl", "<table><tr><td>%%ORIGIN%%</td><td>%%MESSAGE%%</td></tr></table><p>end</p>");
    ChatTab* tab = makeTab(QueryTab, "bob");
    const int limit = ChatView::scrollbackLines;
    for (int i = 0; i < limit + 3; ++i)
        tab->appendLine("bob", QStringLiteral("line %1").arg(i), LineColor::Message);
    const QTextDocument* document = tab->view()->document();
    QCOMPARE(document->blockCount(), limit);
    QCOMPARE(document->firstBlock().text().simplified(), QStringLiteral("bob line 3 end"));
    QCOMPARE(document->lastBlock().text().simplified(), QStringLiteral("bob line %1 end").arg(limit + 2));
}

// Images of the plug-in's resources, data URLs and files in the data folder
// are drawn; any other (remote, outside the data folder, missing) shows its
// alt text.
void tst_ChatTab::templateImagesShownOrTheirAltText()
{
    // Encodes a single-colour image as PNG bytes, used for the local file, the file outside the
    // folder and the data URL.
    const auto png = [](const QSize& size, QColor colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    writeDataFile("smile.png", png(QSize(12, 10), Qt::magenta));
    QFile outside(host->dataFolder() + "outside.png"); // beside the plug-in's folder, not in it
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write(png(QSize(9, 9), Qt::cyan));
    outside.close();
    const QString outsidePath = QFileInfo(outside).absoluteFilePath();
    // A data URL, drawn without any file.
    const QByteArray dataUrl = "data:image/png;base64," + png(QSize(5, 7), Qt::green).toBase64();
    // Nine images: a file in the folder, a remote one, two paths out of the folder, a file URL out
    // of it, a resource, a data URL, a missing file, and a remote one without alt text.
    writeDataFile("chat.tpl",
                  "%%ORIGIN%% <img src=\"smile.png\" alt=\"[local]\">"
                  "<img src=\"http://127.0.0.1:9/remote.png\" alt=\"[remote]\">"
                  "<img src=\"../outside.png\" alt=\"[up]\">"
                  "<img src=\"" + outsidePath.toUtf8() + "\" alt=\"[absolute]\">"
                  "<img src=\"" + QUrl::fromLocalFile(outsidePath).toEncoded() + "\" alt=\"[file]\">"
                  "<img src=\":/base/irc-user.png\" alt=\"[resource]\">"
                  "<img src=\"" + dataUrl + "\" alt=\"[data]\">"
                  "<img src=\"missing.png\" alt=\"[missing]\">"
                  "<img src=\"https://127.0.0.1:9/none.png\"> %%MESSAGE%%");
    ChatTab* tab = makeTab(QueryTab, "bob");
    tab->appendLine("bob", "hi", LineColor::Message);
    QTextDocument* document = tab->view()->document();
    QCOMPARE(document->blockCount(), 1);
    const QChar image = QChar::ObjectReplacementCharacter;
    // The three images drawn show as object replacement characters, one at the start and two after
    // "[file]"; the last image has no alt text and shows nothing.
    QCOMPARE(document->toPlainText(), QStringLiteral("bob %1[remote][up][absolute][file]%1%1[missing] hi").arg(image));

    // each image as the view draws it, at its own size
    QTextObjectInterface* images = document->documentLayout()->handlerForObject(QTextFormat::ImageObject);
    QVERIFY(images);
    QList<QSize> sizes;
    const QTextBlock block = document->firstBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.charFormat().isImageFormat())
            sizes << images->intrinsicSize(document, fragment.position(), fragment.charFormat()).toSize();
    }
    QCOMPARE(sizes, (QList<QSize>{QSize(12, 10), QImage(":/base/irc-user.png").size(), QSize(5, 7)}));

    // and on screen
    tab->view()->resize(400, 200);
    const QImage shot = tab->view()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int magenta = 0;
    int cyan = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // Counts exact pixels: at least the 12x10 magenta image must be on screen, and no
            // pixel of the cyan one outside the folder.
            magenta += shot.pixel(x, y) == qRgb(255, 0, 255);
            cyan += shot.pixel(x, y) == qRgb(0, 255, 255);
        }
    }
    QVERIFY2(magenta >= 12 * 10, qPrintable(QString::number(magenta)));
    QCOMPARE(cyan, 0);

    // copied, an image is its alt text
    tab->view()->selectAll();
    tab->view()->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("bob [local][remote][up][absolute][file][resource][data][missing] hi"));
}

void tst_ChatTab::sendFromStatusTabDoesNothing()
{
    ChatTab* status = makeTab(StatusTab, "irc.test");
    // Sending from Status shows nothing and writes no line.
    status->sendMessage("hello");
    QVERIFY(status->view()->toPlainText().isEmpty());
    // A query opened without a buffer sends nothing, shows nothing and has no receiver.
    ChatTab* bare = host->chat->openTab("nobody", QueryTab, false);
    bare->sendMessage("hello");
    QVERIFY(bare->view()->toPlainText().isEmpty());
    QCOMPARE(bare->receiver(), QString());
}

void tst_ChatTab::incomingMessageNotification_data()
{
    // Rows vary the label's case, the tab in front, the window minimised, the speaker and the
    // sound setting, and give whether the label is coloured and a sound plays.
    QTest::addColumn<QString>("label"); // the tab's label; its buffer is "#Chan"
    QTest::addColumn<bool>("current");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<QString>("origin"); // the session's own nick is "me"
    QTest::addColumn<bool>("soundsOn");
    QTest::addColumn<bool>("highlighted");
    QTest::addColumn<bool>("sound");
    QTest::newRow("background tab") << "#chan" << false << false << "bob" << true << true << true;
    QTest::newRow("current tab") << "#chan" << true << false << "bob" << true << false << false;
    QTest::newRow("current tab, window minimized") << "#chan" << true << true << "bob" << true << true << true;
    QTest::newRow("own nick: colour, no sound") << "#chan" << false << false << "me" << true << true << false;
    // The own nick in another case is taken as another speaker: it colours and plays the sound.
    QTest::newRow("own nick in other case sounds") << "#chan" << false << false << "ME" << true << true << true;
    QTest::newRow("sounds switched off") << "#chan" << false << false << "bob" << false << true << false;
    // A label in another case than the buffer's name still gets the colour and the sound.
    QTest::newRow("label in other case") << "#CHAN" << false << false << "bob" << true << true << true;
}

void tst_ChatTab::incomingMessageNotification()
{
    QFETCH(QString, label);
    QFETCH(bool, current);
    QFETCH(bool, minimized);
    QFETCH(QString, origin);
    QFETCH(bool, soundsOn);
    QFETCH(bool, highlighted);
    QFETCH(bool, sound);
    // The sound setting is written to the store before the event arrives.
    Settings::openStore()->setValue(Settings::playSoundsKey, soundsOn);
    QStringList sounds;
    // The player only records the file it is given, so nothing is played.
    setSoundPlayer([&sounds](const QString& file) { sounds << file; });
    host->chat->session()->setNick("me");
    auto* tab = host->chat->openTab(label, ChannelTab, false);
    tab->setBuffer(new MyIrcBuffer("#Chan", host->chat->session()));
    host->chat->selectTab(current ? label : "Status");
    if (minimized) {
        host->window.showMinimized();
        QTRY_VERIFY(host->window.isMinimized());
    }

    StdoutCapture capture;
    emit tab->buffer()->event(ev(BufferEvent::Message, origin, "ping"));
    const QByteArray printed = capture.finish();
    setSoundPlayer(nullptr);

    // Each incoming message prints a block to stdout telling whether the window is minimised and
    // the tab active.
    QCOMPARE(printed,
             QByteArray("\n---------------\nbMinimized: ") + (minimized ? "true" : "false")
                 + "\nbActiveTab: " + (current ? "true" : "false") + "\n");
    const QColor colour = host->chat->tabWidget()->tabBar()->tabTextColor(host->chat->findTabIndex(label));
    // The label's highlight colour, compared against its exact RGB value.
    QCOMPARE(colour == QColor(0, 117, 196), highlighted);
    QCOMPARE(sounds, sound ? QStringList{"./sound/default/chat_message_inbound.wav"} : QStringList());
}

void tst_ChatTab::linesThatColourATabBehind_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<Show>("show");
    QTest::addColumn<QString>("label"); // the colour the label takes: "" (none), "blue", "mention"
    QTest::addColumn<bool>("sound");

    // own and history mark the event as our own line or as a replay.
    const auto event = [](BufferEvent::Kind kind, const QString& origin, const QString& text, bool own = false,
                          bool history = false) {
        BufferEvent e = ev(kind, origin, text, "me");
        e.own = own;
        e.history = history;
        return Show([e](ChatTab* tab, TabRegistry*) { emit tab->buffer()->event(e); });
    };
    // Adds one row: the tab kind, what to show, the label colour and whether a sound plays.
    const auto row = [](const char* name, TabType type, const Show& show, const char* label, bool sound) {
        QTest::newRow(name) << int(type) << show << QString(label) << sound;
    };
    row("private notice", QueryTab, event(BufferEvent::Notice, "bob", "hey there"), "blue", true);
    row("private notice naming us", QueryTab, event(BufferEvent::Notice, "bob", "hey me"), "mention", true);
    row("channel notice", ChannelTab, event(BufferEvent::Notice, "bob", "hey all"), "blue", true);
    row("channel notice naming us", ChannelTab, event(BufferEvent::Notice, "bob", "me: look"), "mention", true);
    row("own notice", QueryTab, event(BufferEvent::Notice, "me", "psst", true), "", false);
    row("replayed notice", QueryTab, event(BufferEvent::Notice, "bob", "hey me", false, true), "", false);
    row("server notice in Status", StatusTab, event(BufferEvent::Notice, "srv", "*** Looking up"), "blue", false);
    row("notice naming us in Status", StatusTab, event(BufferEvent::Notice, "NickServ", "me is taken"), "mention",
        true);
    row("replayed notice in Status", StatusTab, event(BufferEvent::Notice, "srv", "old", false, true), "", false);
    row("welcome in Status", StatusTab, event(BufferEvent::Welcome, "srv", "Welcome"), "blue", false);
    row("invitation in Status", StatusTab, event(BufferEvent::Invited, "bob", "#x"), "blue", false);
    row("replayed invitation", StatusTab, event(BufferEvent::Invited, "bob", "#x", false, true), "", false);
    row("user mode set by the server", StatusTab, event(BufferEvent::ModeChanged, "srv", "+w"), "blue", false);
    row("own user mode", StatusTab, event(BufferEvent::ModeChanged, "me", "+i", true), "", false);
    row("stray message in Status", StatusTab, event(BufferEvent::StrayMessage, "bob", "to another"), "blue", false);
    row("message of the day", StatusTab, Show([](ChatTab* tab, TabRegistry*) {
            BufferEvent motd = ev(BufferEvent::Motd, "srv");
            motd.params = QStringList{"- hello"};
            emit tab->buffer()->event(motd);
        }),
        "blue", false);
    row("whois answer", StatusTab, Show([](ChatTab* tab, TabRegistry*) {
            BufferEvent whois = ev(BufferEvent::Whois, "srv");
            whois.replies = {QStringList{"me", "bob", "b", "h", "*", "Bob"}};
            whois.params = QStringList{"311"};
            emit tab->buffer()->event(whois);
        }),
        "blue", false);
    // tellInStatus colours the Status label, while the plug-in's own showInStatus and
    // showInAllTabs colour nothing.
    row("a line of the server's or another's in Status", StatusTab,
        Show([](ChatTab*, TabRegistry* tabs) { tabs->tellInStatus("bob asked for VERSION", LineColor::Detail); }),
        "blue", false);
    row("a line of the plug-in's own in Status", StatusTab,
        Show([](ChatTab*, TabRegistry* tabs) { tabs->showInStatus("Trying to connect...", LineColor::Progress); }), "",
        false);
    row("the plug-in's line in every tab", StatusTab,
        Show([](ChatTab*, TabRegistry* tabs) { tabs->showInAllTabs("Connected", LineColor::Progress); }), "", false);
    // Besides Status a conversation's events colour nothing, as ever.
    row("join in a channel", ChannelTab, event(BufferEvent::Joined, "bob", QString()), "", false);
}

// The tab is behind #front: the lines of others and of the server colour
// its label (mention colour when they name us), our own and replayed ones do
// not; only what people say plays the sound.
void tst_ChatTab::linesThatColourATabBehind()
{
    QFETCH(int, type);
    QFETCH(Show, show);
    QFETCH(QString, label);
    QFETCH(bool, sound);
    Settings::openStore()->setValue(Settings::playSoundsKey, true);
    QStringList sounds;
    setSoundPlayer([&sounds](const QString& file) { sounds << file; });
    host->chat->session()->setNick("me");
    // #front is made after the tested tab and put in front, so the tested tab is behind.
    ChatTab* tab = makeTab(TabType(type), type == ChannelTab ? "#chan" : "bob");
    makeTab(ChannelTab, "#front");
    host->chat->selectTab("#front");
    TabWidget* tabs = host->chat->tabWidget();
    // Maps the label colour to the row's names: ChatWidget::mentionColor,
    // ChatWidget::activityColor, or none.
    const auto labelColour = [tabs, tab] {
        const QColor colour = tabs->tabBar()->tabTextColor(tabs->indexOf(tab));
        return colour == ChatWidget::mentionColor ? QStringLiteral("mention")
            : colour == ChatWidget::activityColor ? QStringLiteral("blue")
                                                  : QString();
    };
    QCOMPARE(labelColour(), QString());

    show(tab, host->chat->tabRegistry());
    setSoundPlayer(nullptr);
    QCOMPARE(labelColour(), label);
    QCOMPARE(sounds, sound ? QStringList{"./sound/default/chat_message_inbound.wav"} : QStringList());
    // In front, nothing colours.
    host->chat->selectTab(type == StatusTab ? QStringLiteral("Status") : tab->receiver());
    show(tab, host->chat->tabRegistry());
    QCOMPARE(labelColour(), QString());
}

void tst_ChatTab::failedSendShowsTheLineAndStillSounds()
{
    Settings::openStore()->setValue(Settings::playSoundsKey, true);
    QStringList sounds;
    setSoundPlayer([&sounds](const QString& file) { sounds << file; });
    ChatTab* tab = makeTab(QueryTab, "bob");
    // Sending without a connection shows an error line and still plays the outbound sound.
    tab->sendMessage("not connected, so refused");
    setSoundPlayer(nullptr);
    QVERIFY(lastLine(tab).endsWith("== Message could not be send"));
    QCOMPARE(colourOf(tab, "could not"), colourOfClass(13));
    QCOMPARE(sounds, QStringList{"./sound/default/chat_message_outbound.wav"});
}

void tst_ChatTab::receiverChangedLineIsEscaped_data()
{
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QByteArray>("printed");

    QTest::newRow("plain") << "irc.example.org" << QByteArray("receiver changed: irc.example.org\n");
    // Control characters become "\x" and two hex digits, a backslash is doubled so the escapes
    // stay unambiguous, and any other character is printed as UTF-8.
    QTest::newRow("terminal title") << "evil\x1b]0;owned\x07"
                                    << QByteArray("receiver changed: evil\\x1b]0;owned\\x07\n");
    QTest::newRow("c1 control") << QString("a") + QChar(0x9b) + "2J" << QByteArray("receiver changed: a\\x9b2J\n");
    // "\r\n" becomes "\x0d\x0a", so the name cannot break the printed line.
    QTest::newRow("line break and delete") << "a\r\nb\x7f" << QByteArray("receiver changed: a\\x0d\\x0ab\\x7f\n");
    QTest::newRow("backslash doubled") << "a\\x1b" << QByteArray("receiver changed: a\\\\x1b\n");
    QTest::newRow("other text kept") << QString("caf") + QChar(0xe9) << QByteArray("receiver changed: caf\xc3\xa9\n");
}

// The server chooses the name: its control characters never reach the terminal.
void tst_ChatTab::receiverChangedLineIsEscaped()
{
    QFETCH(QString, receiver);
    QFETCH(QByteArray, printed);
    ChatTab* tab = makeTab(StatusTab, "irc.example.org");
    StdoutCapture capture;
    emit tab->buffer()->event(ev(BufferEvent::ReceiverChanged, "srv", receiver));
    QCOMPARE(capture.finish(), printed);
}

// Typing notices as a tab gets them from its buffer, and the events that end
// one: the label's text after each step ("" hidden).
using TypingStep = std::function<void(ChatTab*)>;
// Registering TypingStep lets lists of steps be carried as test data.
Q_DECLARE_METATYPE(TypingStep)

void tst_ChatTab::typingLabelSaysWhoIsTyping_data()
{
    QTest::addColumn<QList<TypingStep>>("steps");
    QTest::addColumn<QStringList>("texts");

    // Calls the tab's typing slot directly, without a buffer in between.
    const auto notice = [](const char* nick, bool active) {
        return TypingStep([nick, active](ChatTab* tab) { tab->on_typingReceived(nick, active); });
    };
    // Hands the event to the tab's on_event directly.
    const auto event = [](BufferEvent::Kind kind, const char* origin, const char* text = "", const char* target = "") {
        return TypingStep([=](ChatTab* tab) { tab->on_event(ev(kind, origin, text, target)); });
    };
    using S = QList<TypingStep>;
    QTest::newRow("one, then done") << S{notice("bob", true), notice("bob", false)}
                                    << QStringList{"bob is typing\u2026", ""};
    QTest::newRow("two, then three, then two again")
        << S{notice("bob", true), notice("carol", true), notice("dave", true), notice("carol", false)}
        << QStringList{"bob is typing\u2026", "bob and carol are typing\u2026", "several people are typing\u2026",
                       "bob and dave are typing\u2026"};
    // Nicks compare without case: "BOB" renews bob, and the label keeps the first spelling.
    QTest::newRow("a renewed notice changes nothing")
        << S{notice("bob", true), notice("BOB", true)} << QStringList{"bob is typing\u2026", "bob is typing\u2026"};
    QTest::newRow("done in another case")
        << S{notice("bob", true), notice("Bob", false)} << QStringList{"bob is typing\u2026", ""};
    // A "done" from someone not typing changes nothing.
    QTest::newRow("done of someone not typing") << S{notice("bob", false), notice("carol", true), notice("bob", false)}
                                                << QStringList{"", "carol is typing\u2026", "carol is typing\u2026"};
    QTest::newRow("a message of theirs ends it")
        << S{notice("bob", true), notice("carol", true), event(BufferEvent::Message, "bob", "hi")}
        << QStringList{"bob is typing\u2026", "bob and carol are typing\u2026", "carol is typing\u2026"};
    QTest::newRow("an action and a notice end it too")
        << S{notice("bob", true), notice("carol", true), event(BufferEvent::Action, "bob", "waves"),
             event(BufferEvent::Notice, "carol", "psst")}
        << QStringList{"bob is typing\u2026", "bob and carol are typing\u2026", "carol is typing\u2026", ""};
    QTest::newRow("someone else's message does not")
        << S{notice("bob", true), event(BufferEvent::Message, "carol", "hi")}
        << QStringList{"bob is typing\u2026", "bob is typing\u2026"};
    QTest::newRow("part, quit and kick end it") << S{notice("bob", true),
                                                     notice("carol", true),
                                                     notice("dave", true),
                                                     event(BufferEvent::Parted, "bob"),
                                                     event(BufferEvent::Quit, "carol"),
                                                     event(BufferEvent::Kicked, "op", "", "dave")}
                                                << QStringList{"bob is typing\u2026",
                                                               "bob and carol are typing\u2026",
                                                               "several people are typing\u2026",
                                                               "carol and dave are typing\u2026",
                                                               "dave is typing\u2026",
                                                               ""};
    QTest::newRow("a nick change follows")
        << S{notice("bob", true), event(BufferEvent::NickChanged, "bob", "robert"), notice("robert", false)}
        << QStringList{"bob is typing\u2026", "robert is typing\u2026", ""};
    // A hidden direction character in a nick is shown as its code point.
    QTest::newRow("a nick that hides characters")
        << S{notice("b\u202Eob", true)} << QStringList{"b<U+202E>ob is typing\u2026"};
}

void tst_ChatTab::typingLabelSaysWhoIsTyping()
{
    QFETCH(QList<TypingStep>, steps);
    QFETCH(QStringList, texts);
    ChatTab* tab = makeTab(ChannelTab, "#typing");
    tab->setClock(&clock);
    QStringList seen;
    for (const TypingStep& step : steps) {
        step(tab);
        // No label exists before the first notice; once one exists, it is visible exactly when it
        // has text.
        const TypingLabel* label = tab->typingLabel();
        seen << (label ? label->text() : QString());
        if (label)
            QCOMPARE(label->isVisibleTo(tab), !label->text().isEmpty());
    }
    QCOMPARE(seen, texts);
    // The expiry timer runs while someone is typing, and only then.
    const bool typing = tab->typingWatch() && !tab->typingWatch()->isEmpty();
    QCOMPARE(tab->typingWatch() && tab->typingWatch()->isTimerActive(), typing);
}

// 6 seconds without news end a typer ("active" and "paused" renew them);
// no timer runs once nobody is typing; Status shows none.
void tst_ChatTab::typingExpiresOnTheClock()
{
    ChatTab* tab = makeTab(ChannelTab, "#typing");
    tab->setClock(&clock);
    // Timers are counted against what the host already runs.
    const int timersBefore = clock.activeTimers();
    tab->on_typingReceived("bob", true);
    clock.advance(3000);
    tab->on_typingReceived("carol", true);
    tab->on_typingReceived("bob", true);              // paused reads the same: renewed
    // The watch adds one timer in all for the tab, not one per typer.
    QCOMPARE(clock.activeTimers(), timersBefore + 1); // one timer for the tab
    // bob and carol were both renewed at 3000 ms, so both end exactly TypingWatch::expiryMs after
    // that.
    clock.advance(TypingWatch::expiryMs - 1);
    QCOMPARE(tab->typingLabel()->text(), QStringLiteral("bob and carol are typing\u2026"));
    clock.advance(1);
    QCOMPARE(tab->typingLabel()->text(), QString());
    QVERIFY(!tab->typingLabel()->isVisibleTo(tab));
    QVERIFY(!tab->typingWatch()->isTimerActive());
    QCOMPARE(clock.activeTimers(), timersBefore);

    ChatTab* status = host->tab("Status");
    status->on_typingReceived("bob", true);
    // Status makes no typing label at all.
    QVERIFY(!status->typingLabel());
    // A done before any notice makes nothing either.
    ChatTab* query = makeTab(QueryTab, "bob");
    query->on_typingReceived("bob", false);
    // A "done" before any notice makes no label either.
    QVERIFY(!query->typingLabel());
}

// Between the view and the bottom of the tab (the host's input line is under
// the page), one line of the tab's font high, cut to its width; no room
// taken while nobody is typing, and a long text never widens the tab.
void tst_ChatTab::typingLabelIsOneLineUnderTheView()
{
    // A channel tab made directly, not through the host, shown at 400 by 300.
    ChatTab tab(ChannelTab, [] { return QString(); });
    tab.setClock(&clock);
    tab.resize(400, 300);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    ChatView* view = tab.view();
    const QWidget* splitter = view->parentWidget();
    // While nobody is typing, the splitter holding the view fills the whole height of the tab.
    QTRY_COMPARE(splitter->height(), tab.height());
    const QSize minimum = tab.minimumSizeHint();

    // A 300-character nick, far wider than the tab.
    const QString longNick = QString(300, QLatin1Char('n'));
    tab.on_typingReceived(longNick, true);
    TypingLabel* label = tab.typingLabel();
    QVERIFY(label);
    QTRY_VERIFY(label->isVisible() && label->y() > 0);
    // Height is one line of the label's font plus twice TypingLabel::verticalMargin.
    QCOMPARE(label->height(), label->fontMetrics().height() + 2 * TypingLabel::verticalMargin);
    QVERIFY2(splitter->geometry().bottom() < label->geometry().top(), "the label is under the view");
    QCOMPARE(label->geometry().bottom(), tab.rect().bottom());
    QCOMPARE(label->width(), tab.width());
    // The text shown is cut, ends with an ellipsis and fits the width less both horizontal
    // margins.
    QVERIFY(label->shownText().endsWith(QChar(0x2026)));
    QVERIFY(label->shownText().size() < label->text().size());
    QVERIFY(label->fontMetrics().horizontalAdvance(label->shownText())
            <= label->width() - 2 * TypingLabel::horizontalMargin);
    // A long text changes neither the tab's minimum width nor its width.
    QCOMPARE(tab.minimumSizeHint().width(), minimum.width());
    QCOMPARE(tab.width(), 400);

    tab.on_typingReceived(longNick, false);
    // Once the typer is done, the view takes the whole height again and the label hides.
    QTRY_COMPARE(splitter->height(), tab.height());
    QVERIFY(!label->isVisible());
}

// What the input line holds is typing to the conversation unless it is a
// command line; an action is typing.
void tst_ChatTab::typingLineTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typing");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("blanks") << "   " << false;
    QTest::newRow("words") << "hello" << true;
    QTest::newRow("a command") << "/join #x" << false;
    QTest::newRow("a command being typed") << "/" << false;
    QTest::newRow("an action") << "/me waves" << true;
    QTest::newRow("an action in capitals") << "/ME waves" << true;
    QTest::newRow("an action not begun") << "/me" << false;
    QTest::newRow("another command") << "/meow" << false;
    // A blank before the slash makes it plain text, which counts as typing.
    QTest::newRow("a blank before the slash") << " /join" << true;
}

void tst_ChatTab::typingLineTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, typing);
    QCOMPARE(TypingSender::isTyping(text), typing);
}

IRC_TEST_MAIN(tst_ChatTab)
namespace {
// A message of bob's with an id (and further tags).
BufferEvent tagged(BufferEvent::Kind kind, const QString& origin, const QString& text,
                   const QHash<QString, QString>& tags, const QStringList& params = QStringList())
{
    // Every tagged event is for "#chan"; tags carry msgid and reply ids, params the id a deletion
    // or reaction points at.
    BufferEvent event = ev(kind, origin, text, "#chan", params);
    event.tags = tags;
    return event;
}

// The view's text, each line without its time stamp.
QStringList untimed(const QString& text)
{
    // Removes a leading bracketed stamp from each line after folding its blanks.
    static const QRegularExpression stamp(QStringLiteral("^\\[[^\\]]*\\]"));
    QStringList lines;
    for (const QString& line : text.split('\n'))
        lines << line.simplified().remove(stamp).trimmed();
    return lines;
}
} // namespace

void tst_ChatTab::laterMessagesUpdateLines_data()
{
    QTest::addColumn<QList<BufferEvent>>("later"); // after bob's "the question" (msgid q1)
    QTest::addColumn<QStringList>("shown");        // the view's text then, line by line, without times
    QTest::addColumn<int>("lines");                // the lines of the view (a line may break in two)

    using Events = QList<BufferEvent>;
    using Tags = QHash<QString, QString>;
    const QString question = "<bob> the question";
    QTest::newRow("deleted") << Events{tagged(BufferEvent::Redacted, "bob", "oops", {}, {"q1"})}
                             << QStringList{"<bob> " + MessageUpdates::deletedText()} << 1;
    QTest::newRow("deletion of an unknown id")
        << Events{tagged(BufferEvent::Redacted, "bob", QString(), {}, {"elsewhere"})} << QStringList{question} << 1;
    // "Alice" is alice again, so 👍 counts 2 (alice and dave) and 🎉 1.
    QTest::newRow("reactions") << Events{tagged(BufferEvent::Reaction, "alice", "👍", {}, {"q1"}),
                                         tagged(BufferEvent::Reaction, "carol", "🎉", {}, {"q1"}),
                                         tagged(BufferEvent::Reaction, "dave", "👍", {}, {"q1"}),
                                         tagged(BufferEvent::Reaction, "Alice", "👍", {}, {"q1"})}
                               << QStringList{question, "👍 2 · 🎉 1"} << 1;
    QTest::newRow("reaction to an unknown id")
        << Events{tagged(BufferEvent::Reaction, "alice", "👍", {}, {"elsewhere"})} << QStringList{question} << 1;
    // One character over MessageUpdates::maxReactionLength is dropped.
    QString tooLong(MessageUpdates::maxReactionLength + 1, 'x');
    QTest::newRow("reaction too long") << Events{tagged(BufferEvent::Reaction, "alice", tooLong, {}, {"q1"})}
                                       << QStringList{question} << 1;
    // A deletion after reactions shows only the deleted text; the reactions go too.
    QTest::newRow("reactions, then deleted") << Events{tagged(BufferEvent::Reaction, "alice", "👍", {}, {"q1"}),
                                                       tagged(BufferEvent::Redacted, "bob", QString(), {}, {"q1"})}
                                             << QStringList{"<bob> " + MessageUpdates::deletedText()} << 1;
    // A reply adds a quote line of the original before it, so the view holds three lines.
    QTest::newRow("reply quotes") << Events{tagged(BufferEvent::Message, "alice", "the answer",
                                                   Tags{{"msgid", "a1"}, {"+draft/reply", "q1"}})}
                                  << QStringList{question, "== ↪ bob: the question", "<alice> the answer"} << 3;
    QTest::newRow("reply to an unknown line")
        << Events{tagged(BufferEvent::Message, "alice", "the answer", Tags{{"+draft/reply", "gone"}})}
        << QStringList{question, "== ↪ (earlier message)", "<alice> the answer"} << 3;
    // Thirty words make a quote long enough to be cut; the expected quote comes from
    // MessageUpdates::quote.
    const QString longText = QString("word ").repeated(30).trimmed();
    QTest::newRow("a long quote is cut") << Events{tagged(BufferEvent::Message, "bob", longText, Tags{{"msgid", "l1"}}),
                                                   tagged(BufferEvent::Message, "alice", "yes",
                                                          Tags{{"+draft/reply", "l1"}})}
                                         << QStringList{question, "<bob> " + longText,
                                                        "== " + MessageUpdates::quote("bob", "<bob> " + longText),
                                                        "<alice> yes"}
                                         << 4;
    // A message of several lines is one view line with its breaks: three text lines, yet two view
    // lines with the question. untimed() folds "two  spaced" to "two spaced".
    BufferEvent lines = ev(BufferEvent::Message, "carol", "one\ntwo  spaced\nthree", "#chan");
    lines.multiline = true;
    QTest::newRow("several lines") << Events{lines} << QStringList{question, "<carol> one", "two spaced", "three"} << 2;
}

// Replies, deletions and reactions change the lines that hold their ids,
// in a tab in front (its document) and behind (its store) alike; an id the
// view does not hold changes nothing. A message of several lines is one
// line of the view with its line breaks.
void tst_ChatTab::laterMessagesUpdateLines()
{
    QFETCH(QList<BufferEvent>, later);
    QFETCH(QStringList, shown);
    QFETCH(int, lines);
    // Each row runs twice: once in front with a built document, once behind with the store only.
    for (const bool front : {true, false}) {
        const QString name = front ? "#front" : "#behind";
        ChatTab* tab = host->chat->openTab(name, ChannelTab, front);
        tab->setBuffer(new MyIrcBuffer(name, host->chat->session()));
        auto* view = tab->findChild<ChatView*>("textEdit");
        if (front) // as the tab in front has it
            view->buildDocument();
        emit tab->buffer()->event(tagged(BufferEvent::Message, "bob", "the question", {{"msgid", "q1"}}));
        for (const BufferEvent& event : later)
            emit tab->buffer()->event(event);
        // Puts the queued lines in before the checks; the front tab keeps its document and the one
        // behind has none.
        view->flushLines();
        QCOMPARE(view->hasDocument(), front);
        QCOMPARE(untimed(view->plainText()), shown);
        QCOMPARE(view->lineCount(), lines);
        // The document built from the store shows the same.
        QVERIFY(tab->view()->hasDocument());
        QCOMPARE(untimed(view->document()->toPlainText()), shown);
    }
}

// Hovering over a line's reactions tells who gave them.
void tst_ChatTab::reactionsTellWhoOnHover()
{
    ChatTab* tab = makeTab(ChannelTab, "#chan");
    emit tab->buffer()->event(tagged(BufferEvent::Message, "bob", "the question", {{"msgid", "q1"}}));
    emit tab->buffer()->event(tagged(BufferEvent::Reaction, "alice", "👍", {}, {"q1"}));
    emit tab->buffer()->event(tagged(BufferEvent::Reaction, "carol", "👍", {}, {"q1"}));
    const QTextBlock block = tab->view()->document()->lastBlock();
    QString tip;
    // The fragment holding the reaction carries who gave it as its tooltip.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().text().contains("👍"))
            tip = it.fragment().charFormat().toolTip();
    }
    QCOMPARE(tip, QStringLiteral("👍 alice, carol"));
}

// "Reply" in the menu of a line with an id makes a reply pending, which a
// line under the view tells of until it is called off; a line without an id
// offers none, and neither does any line where replies cannot go.
void tst_ChatTab::replyFromTheLineMenu()
{
    ChatTab* tab = makeTab(ChannelTab, "#chan");
    ChatView* view = tab->view();
    bool canReply = true;
    // setReplyCheck decides whether the menu may offer Reply at all.
    view->setReplyCheck([&canReply] { return canReply; });
    emit tab->buffer()->event(tagged(BufferEvent::Message, "bob", "the question", {{"msgid", "q1"}}));
    emit tab->buffer()->event(ev(BufferEvent::Message, "carol", "no id here", "#chan"));
    view->flushLines();
    // A point at the end of the block's text, where the menu is asked for.
    const auto pointAt = [view](int block) {
        const QTextBlock b = view->document()->findBlockByNumber(block);
        QTextCursor cursor(b);
        cursor.movePosition(QTextCursor::EndOfBlock);
        return view->cursorRect(cursor).center();
    };
    // Finds the Reply action and moves it under the view before the menu is deleted.
    const auto replyAction = [view](const QPoint& pos) -> QAction* {
        const std::unique_ptr<QMenu> menu(view->contextMenuAt(pos));
        for (QAction* action : menu->actions()) {
            if (action->text() == "Reply") {
                action->setParent(view); // outlives the menu
                return action;
            }
        }
        return nullptr;
    };
    // Block 1 is carol's line without an id, so no Reply.
    QVERIFY(!replyAction(pointAt(1)));
    canReply = false;
    // With replies not possible, even the line with an id offers none.
    QVERIFY(!replyAction(pointAt(0)));
    canReply = true;
    QAction* reply = replyAction(pointAt(0));
    QVERIFY(reply);
    QVERIFY(!tab->hasPendingReply());
    // Triggering Reply makes a reply pending and shows the label under the view; cancelReply()
    // ends it and hides the label.
    reply->trigger();
    QVERIFY(tab->hasPendingReply());
    QVERIFY(tab->replyLabel());
    QCOMPARE(tab->replyLabel()->text(), QStringLiteral("Reply to ↪ bob: the question (Esc cancels)"));
    QVERIFY(!tab->replyLabel()->isHidden());
    tab->cancelReply();
    QVERIFY(!tab->hasPendingReply());
    QVERIFY(tab->replyLabel()->isHidden());
}

#include "tst_chattab.moc"

// The server's history (draft/chathistory) in the host window, against the
// scripted server (no Debian server speaks it): the gaps of a reconnection
// filled, lines before the first one at a scroll to the top, and the log
// where the server has none.
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "conversationlogs.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "logline.h"
#include "myircsession.h"
#include "step.h"
#include "tabwidget.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTabBar>
#include <QTextBlock>

#include <algorithm>

namespace {

const QByteArray historyCaps = "batch server-time message-tags draft/chathistory";

QByteArray isoTime(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

// A batch of chathistory lines for target, each "TAGS :prefix PRIVMSG ...".
QByteArray historyBatch(const QByteArray& reference, const QByteArray& target, const QList<QByteArray>& lines)
{
    QByteArray out = ":fixture.test BATCH +" + reference + " chathistory " + target + "\n";
    for (const QByteArray& line : lines)
        out += "@batch=" + reference + (line.startsWith('@') ? ";" + line.mid(1) : " " + line) + "\n";
    return out + ":fixture.test BATCH -" + reference;
}

int countLines(const QList<QByteArray>& lines, const QByteArray& start)
{
    return int(
        std::count_if(lines.cbegin(), lines.cend(), [&](const QByteArray& line) { return line.startsWith(start); }));
}

} // namespace

class tst_History : public HostServerTest
{
    Q_OBJECT

private slots:
    void cleanup() { tearDown(); }
    void gapsOfAReconnectionAreFilled_data();
    void gapsOfAReconnectionAreFilled();
    void serverLimitAndFourInFlight();
    void targetsOpenAPrivateTabAsHistory();
    void scrollToTheTopInsertsOlderLinesAbove();
    void logServesWhereTheServerHasNoHistory_data();
    void logServesWhereTheServerHasNoHistory();

private:
    /// The plug-in on the scripted server, with the page's manual clock.
    void startOnFixture(const QByteArray& caps, int serverLimit);
    /// Capabilities negotiated and the login through (005 with
    /// CHATHISTORY=limit unless it is negative), on the connection open now.
    void registerWith(const QByteArray& caps, int serverLimit);
    /// The server drops the link; the plug-in connects and registers again.
    void reconnect(const QByteArray& caps, int serverLimit);
    /// Our join of channel, as the server confirms it.
    void joined(const QByteArray& channel);
    /// The line the plug-in sent that starts with start, once it came.
    QByteArray sentLine(const QByteArray& start);
    ChatView* view(const QString& label) const { return host->tab(label)->view(); }
    /// Whether the tab's label asks for attention (activity or mention colour).
    bool isLabelColoured(const QString& label) const;
};

void tst_History::startOnFixture(const QByteArray& caps, int serverLimit)
{
    STEP(startFixture());
    writePluginSettings(QStringLiteral("127.0.0.1"), QString::number(fixture->port()), QStringLiteral("me"));
    STEP(startHostedPlugin());
    STEP(useManualClock());
    // The view's scroll bar and what it shows need a window on screen.
    host->window.resize(900, 600);
    host->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host->window));
    QVERIFY(fixture->waitForClient(testTimeoutMs));
    STEP(registerWith(caps, serverLimit));
}

void tst_History::registerWith(const QByteArray& caps, int serverLimit)
{
    QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
    fixture->send(":fixture.test CAP * LS :" + caps);
    const QByteArray request = sentLine("CAP REQ :");
    fixture->send(":fixture.test CAP me ACK :" + request.mid(9));
    QVERIFY(fixture->waitForLine("CAP END", testTimeoutMs));
    QByteArray isupport = "CHANTYPES=#";
    if (serverLimit >= 0)
        isupport += " CHATHISTORY=" + QByteArray::number(serverLimit);
    fixture->send(":fixture.test 001 me :Welcome\n:fixture.test 005 me " + isupport
                  + " :are supported\n:fixture.test 422 me :No MOTD");
    QTRY_VERIFY_WITH_TIMEOUT(host->chat->session()->isRegistered(), testTimeoutMs);
}

void tst_History::reconnect(const QByteArray& caps, int serverLimit)
{
    QVERIFY(syncFixture());
    fixture->clear();
    const int connections = fixture->connectionCount();
    fixture->dropClient();
    QTRY_VERIFY_WITH_TIMEOUT(!host->chat->session()->isSocketConnected(), testTimeoutMs);
    STEP(passReconnectDelay());
    QTRY_COMPARE_WITH_TIMEOUT(fixture->connectionCount(), connections + 1, testTimeoutMs);
    STEP(registerWith(caps, serverLimit));
}

void tst_History::joined(const QByteArray& channel)
{
    fixture->send(":me!u@h JOIN " + channel);
    QVERIFY(waitLine(QString::fromLatin1(channel), "== me has joined " + QString::fromLatin1(channel)));
}

QByteArray tst_History::sentLine(const QByteArray& start)
{
    if (!fixture->waitForLine(start, testTimeoutMs))
        return QByteArray();
    const QList<QByteArray> lines = fixture->receivedLinesWith(start);
    const auto found
        = std::find_if(lines.cbegin(), lines.cend(), [&](const QByteArray& line) { return line.startsWith(start); });
    return found == lines.cend() ? QByteArray() : *found;
}

bool tst_History::isLabelColoured(const QString& label) const
{
    TabWidget* tabs = host->chat->tabWidget();
    const QColor color = tabs->tabBar()->tabTextColor(tabs->indexOf(host->tab(label)));
    return color == ChatWidget::activityColor || color == ChatWidget::mentionColor;
}

void tst_History::gapsOfAReconnectionAreFilled_data()
{
    QTest::addColumn<QByteArray>("msgid"); // the msgid tags of the server's lines start so; empty: none
    QTest::addColumn<bool>("byMsgid");     // the gap is asked for after the last line's msgid
    QTest::newRow("by msgid") << QByteArray("m") << true;
    QTest::newRow("by time") << QByteArray() << false;
    // A msgid that would change the request line is not passed back.
    QTest::newRow("msgid with a colon first") << QByteArray(":m") << false;
}

// A channel joined again asks for what came after the last line it shows;
// the answer's lines already shown are not shown again, the others are
// history: no colour, no sound.
void tst_History::gapsOfAReconnectionAreFilled()
{
    QFETCH(QByteArray, msgid);
    QFETCH(bool, byMsgid);
    STEP(startOnFixture(historyCaps, -1));
    captureSounds();
    host->enter("/join #a");
    STEP(joined("#a"));
    QCOMPARE(sentLine("CHATHISTORY "), QByteArray("CHATHISTORY LATEST #a * 50"));
    fixture->send(historyBatch("l1", "#a", {}));

    const QDateTime t0 = clock.now().addSecs(5);
    const auto tagged = [&](int n, const QByteArray& text) {
        const QByteArray id = msgid.isEmpty() ? QByteArray() : "msgid=" + msgid + QByteArray::number(n) + ";";
        return "@" + id + "time=" + isoTime(t0.addSecs(n)) + " :bob!b@h PRIVMSG #a :" + text;
    };
    fixture->send(tagged(1, "one") + "\n" + tagged(2, "two"));
    QVERIFY(waitLine("#a", "<bob> two"));
    host->chat->selectTab("Status");
    sounds.clear();

    STEP(reconnect(historyCaps, -1));
    QVERIFY(fixture->waitForLine("JOIN #a", testTimeoutMs));
    fixture->clear();
    STEP(joined("#a"));
    const QByteArray expected = byMsgid ? QByteArray("CHATHISTORY AFTER #a msgid=m2 1000")
                                        : "CHATHISTORY AFTER #a timestamp=" + isoTime(t0.addSecs(2)) + " 1000";
    QCOMPARE(sentLine("CHATHISTORY "), expected);
    // The server's span may hold the last line again (the same second).
    fixture->send(historyBatch("g1", "#a", {tagged(2, "two"), tagged(3, "three"), tagged(4, "four")}));
    QVERIFY(waitLine("#a", "<bob> four"));
    QVERIFY(syncFixture());
    const QStringList shown = host->lines("#a");
    QCOMPARE(shown.filter("<bob> two").size(), 1);
    QCOMPARE(shown.filter("<bob> three").size(), 1);
    QVERIFY(!isLabelColoured("#a"));
    QCOMPARE(sounds, QStringList());
}

// Each request asks for the server's limit; four wait for their answers at
// a time, the fifth goes when one is answered.
void tst_History::serverLimitAndFourInFlight()
{
    STEP(startOnFixture(historyCaps, 300));
    QByteArray joins;
    QByteArray said;
    for (int i = 1; i <= 6; ++i) {
        const QByteArray channel = "#c" + QByteArray::number(i);
        joins += ":me!u@h JOIN " + channel + "\n";
        said += "@msgid=c" + QByteArray::number(i) + ";time=" + isoTime(clock.now().addSecs(5)) + " :bob!b@h PRIVMSG "
            + channel + " :hello\n";
    }
    fixture->send(joins + said);
    QVERIFY(waitLine("#c6", "<bob> hello"));
    QVERIFY(syncFixture());
    QCOMPARE(countLines(fixture->receivedLines(), "CHATHISTORY LATEST"), 4);
    for (int i = 1; i <= 6; ++i)
        fixture->send(historyBatch("l" + QByteArray::number(i), "#c" + QByteArray::number(i), {}));

    // The question which conversations had lines is one of the four: answered first.
    STEP(reconnect(historyCaps, 300));
    QVERIFY(fixture->waitForLine("CHATHISTORY TARGETS", testTimeoutMs));
    QVERIFY(fixture->waitForLine("JOIN ", testTimeoutMs));
    fixture->clear();
    fixture->send(":fixture.test BATCH +t1 draft/chathistory-targets\n:fixture.test BATCH -t1\n" + joins);
    QVERIFY(syncFixture());
    const QList<QByteArray> asked = fixture->receivedLinesWith("CHATHISTORY");
    QCOMPARE(asked.size(), 4);
    for (int i = 0; i < asked.size(); ++i)
        QCOMPARE(asked.at(i),
                 "CHATHISTORY AFTER #c" + QByteArray::number(i + 1) + " msgid=c" + QByteArray::number(i + 1) + " 300");
    fixture->send(historyBatch("g2", "#c2", {}));
    QVERIFY(fixture->waitForLine("CHATHISTORY AFTER #c5 msgid=c5 300", testTimeoutMs));
    QVERIFY(syncFixture());
    QCOMPARE(fixture->receivedLinesWith("CHATHISTORY").size(), 5);
    // A refusal ends a request as an answer does.
    fixture->send(":fixture.test FAIL CHATHISTORY INVALID_TARGET AFTER #c3 :No such channel");
    QVERIFY(fixture->waitForLine("CHATHISTORY AFTER #c6 msgid=c6 300", testTimeoutMs));

    // Requests the server leaves unanswered are given up in time: a
    // channel joined again then asks at once.
    QVERIFY(syncFixture());
    clock.advance(MyIrcSession::historyTimeoutMs - 1);
    fixture->clear();
    fixture->send(":me!u@h JOIN #c1");
    QVERIFY(syncFixture());
    QCOMPARE(fixture->receivedLinesWith("CHATHISTORY").size(), 0);
    clock.advance(1);
    fixture->send(":me!u@h JOIN #c1");
    QVERIFY(fixture->waitForLine("CHATHISTORY AFTER #c1 timestamp=", testTimeoutMs)); // after its join line
}

// After a reconnection the server is asked which private conversations had
// lines since the newest line we have; one without a tab opens as history.
void tst_History::targetsOpenAPrivateTabAsHistory()
{
    STEP(startOnFixture(historyCaps, -1));
    captureSounds();
    const QDateTime said = clock.now().addSecs(5);
    fixture->send("@msgid=b1;time=" + isoTime(said) + " :bob!b@h PRIVMSG me :hi");
    QVERIFY(waitLine("bob", "<bob> hi"));
    host->chat->selectTab("Status");
    sounds.clear();

    STEP(reconnect(historyCaps, -1));
    QVERIFY(fixture->waitForLine("CHATHISTORY TARGETS", testTimeoutMs));
    QCOMPARE(sentLine("CHATHISTORY AFTER bob"), QByteArray("CHATHISTORY AFTER bob msgid=b1 1000"));
    const QByteArray targets = sentLine("CHATHISTORY TARGETS");
    QVERIFY2(targets.startsWith("CHATHISTORY TARGETS timestamp=" + isoTime(said) + " timestamp="), targets);
    QVERIFY2(targets.endsWith(" 50"), targets);
    const QByteArray later = isoTime(said.addSecs(60));
    fixture->send(
        ":fixture.test BATCH +t1 draft/chathistory-targets\n"
        "@batch=t1 :fixture.test CHATHISTORY TARGETS dave "
        + later + "\n@batch=t1 :fixture.test CHATHISTORY TARGETS #elsewhere " + later
        + "\n@batch=t1 :fixture.test CHATHISTORY TARGETS bob " + later + "\n:fixture.test BATCH -t1");
    QCOMPARE(sentLine("CHATHISTORY AFTER dave"), "CHATHISTORY AFTER dave timestamp=" + isoTime(said) + " 1000");
    fixture->send(historyBatch("d1", "dave", {"@time=" + later + " :dave!d@h PRIVMSG me :while you were away"}));
    QVERIFY(waitLine("dave", "<dave> while you were away"));
    QVERIFY(syncFixture());
    QCOMPARE(countLines(fixture->receivedLines(), "CHATHISTORY AFTER #elsewhere"), 0);
    QCOMPARE(countLines(fixture->receivedLines(), "CHATHISTORY AFTER bob"), 1);
    QCOMPARE(host->chat->currentTab(), host->tab("Status"));
    QVERIFY(!isLabelColoured("dave"));
    QCOMPARE(sounds, QStringList());
}

// The top of the scrollback asks for the 100 lines before the oldest line
// shown; they go above it and the view stays on what it showed.
void tst_History::scrollToTheTopInsertsOlderLinesAbove()
{
    STEP(startOnFixture(historyCaps, -1));
    host->enter("/join #a");
    STEP(joined("#a"));
    QVERIFY(fixture->waitForLine("CHATHISTORY LATEST #a * 50", testTimeoutMs));
    const QDateTime start = clock.now().addSecs(-3600);
    const auto line = [&](int n) {
        return "@msgid=h" + QByteArray::number(n) + ";time=" + isoTime(start.addSecs(n)) + " :bob!b@h PRIVMSG #a :line "
            + QByteArray::number(n);
    };
    QList<QByteArray> latest;
    for (int n = 100; n < 150; ++n)
        latest << line(n);
    QByteArray live;
    for (int n = 0; n < 100; ++n)
        live += "@time=" + isoTime(clock.now().addSecs(1)) + " :carol!c@h PRIVMSG #a :live " + QByteArray::number(n)
            + "\n";
    fixture->send(historyBatch("l1", "#a", latest) + "\n" + live);
    QVERIFY(waitLine("#a", "<carol> live 99"));
    ChatView* chat = view("#a");
    QScrollBar* bar = chat->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->isVisible(), testTimeoutMs);
    QVERIFY(syncFixture());
    fixture->clear();

    bar->setValue(bar->minimum());
    const QString top = chat->cursorForPosition(QPoint(1, 1)).block().text();
    QVERIFY2(top.contains("me has joined #a"), qPrintable(top));
    QCOMPARE(sentLine("CHATHISTORY BEFORE"), QByteArray("CHATHISTORY BEFORE #a msgid=h100 100"));
    const int before = chat->lineCount();
    QList<QByteArray> older;
    for (int n = 0; n < 100; ++n)
        older << line(n);
    fixture->send(historyBatch("b1", "#a", older));
    QTRY_COMPARE_WITH_TIMEOUT(chat->lineCount(), before + 100, testTimeoutMs);
    QVERIFY(chat->document()->firstBlock().text().trimmed().endsWith("<bob> line 0"));
    QVERIFY(chat->document()->findBlockByNumber(99).text().trimmed().endsWith("<bob> line 99"));
    QCOMPARE(chat->cursorForPosition(QPoint(1, 1)).block().text(), top);
    QVERIFY(!isLabelColoured("#a"));

    // The next scroll to the top asks from the oldest line now shown.
    fixture->clear();
    bar->setValue(bar->minimum());
    QCOMPARE(sentLine("CHATHISTORY BEFORE"), QByteArray("CHATHISTORY BEFORE #a msgid=h0 100"));
}

void tst_History::logServesWhereTheServerHasNoHistory_data()
{
    QTest::addColumn<QByteArray>("caps");
    QTest::newRow("no chathistory") << QByteArray("batch server-time");
    QTest::newRow("nothing older") << historyCaps;
}

// Without the server's history, a scroll to the top takes the 100 lines of
// the log said before the oldest line shown.
void tst_History::logServesWhereTheServerHasNoHistory()
{
    QFETCH(QByteArray, caps);
    STEP(startOnFixture(caps, -1));
    const QString path = host->chat->conversationLogs()->filePath(QStringLiteral("127.0.0.1"), QStringLiteral("#a"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile log(path);
    QVERIFY(log.open(QIODevice::WriteOnly));
    const QDateTime start = clock.now().addDays(-1).toLocalTime();
    for (int n = 0; n < 150; ++n)
        log.write(LogLine::format(start.addSecs(n), LogLine::Message, "bob", "logged " + QString::number(n)).toUtf8()
                  + "\n");
    log.close();

    host->enter("/join #a");
    STEP(joined("#a"));
    QVERIFY(waitLine("#a", ChatTab::historyEndText()));
    QByteArray live;
    for (int n = 0; n < 100; ++n)
        live += ":carol!c@h PRIVMSG #a :live " + QByteArray::number(n) + "\n";
    fixture->send(live);
    QVERIFY(waitLine("#a", "<carol> live 99"));
    ChatView* chat = view("#a");
    QScrollBar* bar = chat->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->isVisible(), testTimeoutMs);
    const bool history = caps.contains("chathistory");
    if (history)
        fixture->send(historyBatch("l1", "#a", {}));
    QVERIFY(syncFixture());
    fixture->clear();

    const int before = chat->lineCount();
    bar->setValue(bar->minimum());
    const QString top = chat->cursorForPosition(QPoint(1, 1)).block().text();
    if (history) {
        QVERIFY(fixture->waitForLine("CHATHISTORY BEFORE #a timestamp=", testTimeoutMs));
        fixture->send(historyBatch("b1", "#a", {}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(chat->lineCount(), before + 100, testTimeoutMs);
    QVERIFY(chat->document()->firstBlock().text().trimmed().endsWith("<bob> logged 0"));
    QVERIFY(chat->document()->findBlockByNumber(99).text().trimmed().endsWith("<bob> logged 99"));
    QVERIFY(chat->document()->findBlockByNumber(100).text().trimmed().endsWith("<bob> logged 100"));
    QCOMPARE(chat->cursorForPosition(QPoint(1, 1)).block().text(), top);
    QCOMPARE(host->lines("#a").filter("<bob> logged 100").size(), 1);
    if (!history)
        QCOMPARE(fixture->receivedLinesWith("CHATHISTORY").size(), 0);
}

IRC_TEST_MAIN(tst_History)
#include "tst_history.moc"

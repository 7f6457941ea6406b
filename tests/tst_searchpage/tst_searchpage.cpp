// The search page through the IRC page: Ctrl+Shift+F while the page is in
// front (and only then) and /search open it; typing searches every logged
// conversation; Enter on a line shows it in its tab, or in a read-only view
// of its log when the tab no longer holds it; Esc gives the tabs back.
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "clock.h"
#include "conversationlogs.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "loader.h"
#include "logline.h"
#include "logwriter.h"
#include "searchindex.h"
#include "searchpage.h"
#include "step.h"
#include "testmain.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTreeWidget>

class tst_SearchPage : public HostServerTest
{
    Q_OBJECT

private slots:
    void cleanup();
    void searchFromTheKeyOpensTheLineInItsTab();
    void oldLineOpensTheLogReadOnly();
    void searchCommandAndKeyOnlyOnThePage();

private:
    void logIn();
    void join(const QByteArray& channel);
    /// Moves the log clock past a batch, waits for the writing and the index.
    void flushLogs();
    /// The lines the page lists, as plain text.
    QStringList listed() const;
    // The page is looked up through `host->chat` on each call.
    SearchPage* page() const { return host->chat->searchView(); }
};

void tst_SearchPage::cleanup()
{
    tearDown();
}

void tst_SearchPage::logIn()
{
    STEP(startPluginOnFixture("me", {}, {}));
    // The log writer uses the test's clock, so `flushLogs` decides when its delayed flush is due.
    host->chat->conversationLogs()->setClock(&clock);
    host->window.show();
    // The window is shown, made active and waited for before any key is sent to it.
    QApplication::setActiveWindow(&host->window);
    QVERIFY(QTest::qWaitForWindowActive(&host->window));
}

void tst_SearchPage::join(const QByteArray& channel)
{
    // The server sends our own JOIN, and the wait ends when the tab shows the join line.
    fixture->send(":me!u@h JOIN " + channel);
    QVERIFY(waitLine(QString::fromUtf8(channel), "== me has joined " + QString::fromUtf8(channel)));
}

void tst_SearchPage::flushLogs()
{
    // Advancing by `FlushDelay` makes the pending batch due; the waits then cover the writing and
    // the indexing, so a search sees every line sent.
    clock.advance(LogWriter::FlushDelay);
    QVERIFY(host->chat->conversationLogs()->writer()->waitForWritten(testTimeoutMs));
    QVERIFY(host->chat->logIndex()->waitForIdle(testTimeoutMs));
}

QStringList tst_SearchPage::listed() const
{
    QStringList out;
    QTreeWidget* list = page()->resultList();
    // Top-level items are conversations and their children are lines. `mid(20)` drops the
    // 20-character timestamp and space, as in `2026-01-01 10:00:00 `.
    for (int g = 0; g < list->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = list->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            out << group->text(0) + QStringLiteral(": ") + group->child(i)->text(0).mid(20);
    }
    return out;
}

void tst_SearchPage::searchFromTheKeyOpensTheLineInItsTab()
{
    STEP(logIn());
    STEP(join("#fruit"));
    STEP(join("#veg"));
    QByteArray lines;
    for (int i = 0; i < 30; ++i)
        lines
            += ":alice!a@h PRIVMSG #fruit :fruit " + QByteArray::number(i) + (i % 10 == 3 ? " papaya" : " hay") + "\n";
    lines += ":bob!b@h PRIVMSG #veg :a <b>papaya</b> & leek\n";
    fixture->send(lines);
    // The `#veg` line is sent last, so once it is shown every `#fruit` line has arrived.
    QVERIFY(waitLine("#veg", "a <b>papaya</b> & leek"));
    STEP(flushLogs());

    host->window.inputLine()->setFocus();
    // The draft must survive opening the page with the key.
    host->window.inputLine()->setPlainText("draft");
    QTest::keyClick(host->window.inputLine(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(page()->isVisible() && page()->queryLine()->hasFocus(), testTimeoutMs);
    QCOMPARE(host->window.inputLine()->toPlainText(), QStringLiteral("draft"));

    QTest::keyClicks(page()->queryLine(), "papaya");
    // Lines of one second: in their order within a conversation.
    QTRY_COMPARE_WITH_TIMEOUT(listed().size(), 4, testTimeoutMs);
    QCOMPARE(listed().filter("#fruit"),
             QStringList({"#fruit (127.0.0.1): <alice> fruit 23 papaya", "#fruit (127.0.0.1): <alice> fruit 13 papaya",
                          "#fruit (127.0.0.1): <alice> fruit 3 papaya"}));
    QCOMPARE(listed().filter("#veg"), QStringList({"#veg (127.0.0.1): <bob> a <b>papaya</b> & leek"}));
    // The peer's text is text: escaped, the word highlighted.
    const QList<QTreeWidgetItem*> veg = page()->resultList()->findItems("#veg", Qt::MatchStartsWith);
    QCOMPARE(veg.size(), 1);
    // `Qt::UserRole + 2` holds the item's HTML, where the peer's markup is escaped and the word is
    // wrapped in a span.
    const QString html = veg.first()->child(0)->data(0, Qt::UserRole + 2).toString();
    QVERIFY2(html.contains("a &lt;b&gt;<span") && html.contains(">papaya</span>&lt;/b&gt; &amp; leek"),
             qPrintable(html));
    // with its neighbours
    const QVector<SearchHit> hits = page()->hits();
    const auto thirteen
        = std::find_if(hits.cbegin(), hits.cend(), [](const SearchHit& hit) { return hit.text == "fruit 13 papaya"; });
    QVERIFY(thirteen != hits.cend());
    const SearchHit hit = *thirteen;
    QCOMPARE(hit.before.mid(20), QStringLiteral("<alice> fruit 12 hay"));
    QCOMPARE(hit.after.mid(20), QStringLiteral("<alice> fruit 14 hay"));

    // Refining: a filter narrows the lines at once.
    QTest::keyClicks(page()->queryLine(), " from:bob");
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList({"#veg (127.0.0.1): <bob> a <b>papaya</b> & leek"}), testTimeoutMs);
    // `from:bob` together with `in:#fruit` matches nothing, and the status says so.
    QTest::keyClicks(page()->queryLine(), " in:#fruit");
    QTRY_VERIFY_WITH_TIMEOUT(listed().isEmpty() && page()->statusLabel()->text().contains("Nothing found"),
                             testTimeoutMs);
    // The query is replaced outright, and `papaya 13` matches only `fruit 13 papaya`.
    page()->queryLine()->setText("papaya 13");
    QTRY_COMPARE_WITH_TIMEOUT(listed().size(), 1, testTimeoutMs);

    // Enter: the tab of the line, the line selected.
    page()->resultList()->setFocus();
    // The first group's only line is `fruit 13 papaya`.
    page()->resultList()->setCurrentItem(page()->resultList()->topLevelItem(0)->child(0));
    QTest::keyClick(page()->resultList(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!page()->isVisible(), testTimeoutMs);
    ChatTab* tab = host->tab("#fruit");
    QCOMPARE(host->chat->currentTab(), tab);
    // The selection in the tab's view ends with the line's text, so Enter scrolled to and marked
    // that line.
    QVERIFY2(tab->view()->textCursor().selectedText().trimmed().endsWith("fruit 13 papaya"),
             qPrintable(tab->view()->textCursor().selectedText()));
}

void tst_SearchPage::oldLineOpensTheLogReadOnly()
{
    STEP(logIn());
    STEP(join("#old"));
    fixture->send(":alice!a@h PRIVMSG #old :today quince\n");
    QVERIFY(waitLine("#old", "today quince"));
    STEP(flushLogs());
    // A line of last year, in the log and not in the view.
    const QString file = host->tab("#old")->logFile();
    QFile log(file);
    QByteArray bytes;
    QVERIFY(log.open(QIODevice::ReadOnly));
    bytes = log.readAll();
    log.close();
    // The old line is put before today's bytes, so it is in the log but was never shown in the
    // tab.
    const QByteArray old = LogLine::format(QDateTime(QDate(2025, 5, 5), QTime(5, 5), Qt::LocalTime), LogLine::Message,
                                           "carol", "ancient quince")
                               .toUtf8();
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.write(old + "\n" + bytes);
    log.close();
    // The log was rewritten behind the writer, so the index is rebuilt before it can find the old
    // line.
    host->chat->logIndex()->rebuild();
    QVERIFY(host->chat->logIndex()->waitForIdle(testTimeoutMs));

    QVERIFY(host->chat->openSearch("ancient"));
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList({"#old (127.0.0.1): <carol> ancient quince"}), testTimeoutMs);
    // The signal is emitted directly, as Enter on the item would do.
    emit page()->resultList()->itemActivated(page()->resultList()->topLevelItem(0)->child(0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(page()->isShowingLog(), testTimeoutMs);
    QVERIFY(page()->isVisible());
    QVERIFY(page()->logView()->isReadOnly());
    // The read-only view selects exactly the old line and also shows the rest of the log.
    QCOMPARE(page()->logView()->textCursor().selectedText(), QString::fromUtf8(old));
    QVERIFY(page()->logView()->toPlainText().contains("today quince"));
    // Esc: back to the results, then back to the tabs.
    QTest::keyClick(page()->logView(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!page()->isShowingLog(), testTimeoutMs);
    QTest::keyClick(page()->queryLine(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!page()->isVisible(), testTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(host->window.inputLine()->hasFocus(), testTimeoutMs);
}

void tst_SearchPage::searchCommandAndKeyOnlyOnThePage()
{
    STEP(logIn());
    STEP(join("#cmd"));
    fixture->send(":alice!a@h PRIVMSG #cmd :a medlar here\n");
    QVERIFY(waitLine("#cmd", "a medlar here"));
    STEP(flushLogs());
    host->window.inputLine()->setFocus();
    // Enter on `/search` opens the page with the rest of the command as its query.
    host->window.inputLine()->setPlainText("/search medlar from:alice");
    QTest::keyClick(host->window.inputLine(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(page()->isVisible(), testTimeoutMs);
    QCOMPARE(page()->queryLine()->text(), QStringLiteral("medlar from:alice"));
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList({"#cmd (127.0.0.1): <alice> a medlar here"}), testTimeoutMs);
    QTest::keyClick(page()->queryLine(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!page()->isVisible(), testTimeoutMs);

    // Another page of the host in front: Ctrl+Shift+F is not ours.
    host->chat->loader()->chatTabWidget()->setCurrentIndex(0);
    host->window.inputLine()->setFocus();
    QTest::keyClick(host->window.inputLine(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    // Pending events are processed so that the key has been handled before the page is checked.
    QCoreApplication::processEvents();
    QVERIFY(!page()->isVisible());
}

IRC_TEST_MAIN(tst_SearchPage)
#include "tst_searchpage.moc"
